// The Photoshop reader against Pillow's PSD decoder on the merged image of a
// 4000 x 3000 RGB photograph, 8 bits per channel, PackBits rows, written once
// into the temporary folder; and the parameters-only read. Pillow is timed by
// bench/pillow_peer.py in the same run.
//
//   bench_psd          the benchmarks, then the ratios
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pillow.h"
#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "psd/psdreader.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

// PackBits as Photoshop writes it: runs of two or more, literals between.
void PackBits(const uint8_t* Row, int n, std::vector<uint8_t>& Out) {
  for (int i = 0; i < n;) {
    int run = 1;
    while (i + run < n && run < 128 && Row[i + run] == Row[i]) ++run;
    if (run >= 2) {
      Out.push_back(uint8_t(257 - run));
      Out.push_back(Row[i]);
      i += run;
      continue;
    }
    int lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && Row[i + lit] == Row[i + lit + 1])) ++lit;
    Out.push_back(uint8_t(lit - 1));
    Out.insert(Out.end(), Row + i, Row + i + lit);
    i += lit;
  }
}

const std::string& FilePath() {
  static std::string path;
  if (!path.empty()) return path;
  path = benchsetup::TempPath("marvolin-bench-rgb-packbits.psd");
  if (std::ifstream(path).good()) return path;
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S'};
  Put16(f, 1);
  f.insert(f.end(), 6, 0);
  Put16(f, 3);
  Put32(f, kHeight);
  Put32(f, kWidth);
  Put16(f, 8);
  Put16(f, 3);
  Put32(f, 0);  // colour mode data
  Put32(f, 0);  // image resources
  Put32(f, 0);  // layers
  Put16(f, 1);
  // The photograph with its low bits dropped, so that flat parts give runs.
  std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(size_t(kWidth) * kHeight));
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t rgb[3];
      benchratio::PhotoPixel(x, y, kWidth, kHeight, 3, seed, rgb);
      for (int k = 0; k < 3; ++k) planes[size_t(k)][size_t(y) * kWidth + size_t(x)] = uint8_t(rgb[k] & 0xF8);
    }
  std::vector<uint8_t> table, rows, row;
  for (const auto& plane : planes)
    for (int y = 0; y < kHeight; ++y) {
      row.clear();
      PackBits(plane.data() + size_t(y) * kWidth, kWidth, row);
      Put16(table, uint32_t(row.size()));
      rows.insert(rows.end(), row.begin(), row.end());
    }
  f.insert(f.end(), table.begin(), table.end());
  f.insert(f.end(), rows.begin(), rows.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return path;
}

// The reader on the file, as the pipeline runs it.
bool ReadOurs(TIEBitmap& bmp, bool preview = false) {
  TFileStream file(FilePath());
  benchsetup::TRead r;
  TIELayerList layers;
  ReadStreamPSD(file, preview ? nullptr : &bmp, r.Params, preview ? nullptr : &layers, false, r.Progress);
  return r.Found(kWidth);
}

void BM_Reader_RGB8_PackBits(benchmark::State& state) { benchpillow::TimeLoads(state, ReadOurs, false); }
void BM_Reader_Params(benchmark::State& state) { benchpillow::TimeLoads(state, ReadOurs, true); }

BENCHMARK(BM_Reader_RGB8_PackBits)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(7);
BENCHMARK(BM_Reader_Params)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  return benchpillow::Main(argc, argv, "BM_Reader_RGB8_PackBits", "BM_Reader_Params", FilePath());
}
