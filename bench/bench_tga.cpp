// The TGA reader against Pillow's TGA decoder on a 6000 x 4000 photograph of
// 24 bits per pixel, run-length coded, rows bottom-up, written once into the
// temporary folder; and the parameters-only read. Pillow is timed by
// bench/pillow_peer.py in the same run.
//
//   bench_tga          the benchmarks, then the ratios
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_pillow.h"
#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "tga/tgareader.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Raw and run packets of a row (packets stay inside it here).
void PutPackets(const uint8_t* Row, std::vector<uint8_t>& Out) {
  auto same = [Row](int a, int b) { return std::memcmp(Row + a * 3, Row + b * 3, 3) == 0; };
  for (int x = 0; x < kWidth;) {
    int n = 1;
    while (x + n < kWidth && n < 128 && same(x, x + n)) ++n;
    if (n >= 2) {
      Out.push_back(uint8_t(0x80 | (n - 1)));
      Out.insert(Out.end(), Row + x * 3, Row + x * 3 + 3);
    } else {
      while (x + n < kWidth && n < 128 && !(x + n + 1 < kWidth && same(x + n, x + n + 1))) ++n;
      Out.push_back(uint8_t(n - 1));
      Out.insert(Out.end(), Row + x * 3, Row + (x + n) * 3);
    }
    x += n;
  }
}

const std::string& FilePath() {
  static std::string path;
  if (!path.empty()) return path;
  path = benchsetup::TempPath("marvolin-bench-rgb24-rle.tga");
  if (std::ifstream(path).good()) return path;
  std::vector<uint8_t> f(18, 0);
  f[2] = 10;
  f[12] = uint8_t(kWidth);
  f[13] = uint8_t(kWidth >> 8);
  f[14] = uint8_t(kHeight);
  f[15] = uint8_t(kHeight >> 8);
  f[16] = 24;
  // The photograph with its low bits dropped, so that flat parts give runs.
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  uint32_t seed = 12345;
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t rgb[3];
      benchratio::PhotoPixel(x, y, kWidth, kHeight, 3, seed, rgb);
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = uint8_t(rgb[2 - k] & 0xF8);
    }
    PutPackets(row.data(), f);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return path;
}

// The reader on the file, as the pipeline runs it.
bool ReadOurs(TIEBitmap& bmp, bool preview = false) {
  TFileStream file(FilePath());
  benchsetup::TRead r;
  std::unique_ptr<TIEMask> mask;
  ReadStreamTGA(file, &bmp, r.Params, preview, mask, preview, r.Progress);
  return r.Found(kWidth);
}

void BM_Reader_RGB24_RLE(benchmark::State& state) { benchpillow::TimeLoads(state, ReadOurs, false); }
void BM_Reader_Params(benchmark::State& state) { benchpillow::TimeLoads(state, ReadOurs, true); }

BENCHMARK(BM_Reader_RGB24_RLE)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(7);
BENCHMARK(BM_Reader_Params)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  return benchpillow::Main(argc, argv, "BM_Reader_RGB24_RLE", "BM_Reader_Params", FilePath());
}
