// The PCX reader against Pillow's PCX decoder on a 6000 x 4000 photograph
// of 8 bits per pixel (one plane, run-length coded, 256-colour table),
// written once into the temporary folder; and the parameters-only read.
// Pillow is timed by bench/pillow_peer.py in the same run.
//
//   bench_pcx          the benchmarks, then the ratios
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pillow.h"
#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "pcx/pcxreader.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

const std::string& FilePath() {
  static std::string path;
  if (!path.empty()) return path;
  path = benchsetup::TempPath("marvolin-bench-pal8.pcx");
  if (std::ifstream(path).good()) return path;
  // The photograph reduced to a 3-3-2 colour cube: runs where the picture
  // is flat, literals and single runs (values from 0xC0) where it is not.
  std::vector<uint8_t> f(128, 0);
  const auto put16 = [&f](size_t at, int v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
  };
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 1;
  f[3] = 8;
  put16(8, kWidth - 1);
  put16(10, kHeight - 1);
  put16(12, 300);
  put16(14, 300);
  f[65] = 1;
  put16(66, kWidth);
  std::vector<uint8_t> line(kWidth);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t rgb[3];
      benchratio::PhotoPixel(x, y, kWidth, kHeight, 3, seed, rgb);
      line[size_t(x)] = uint8_t((rgb[0] & 0xE0) | ((rgb[1] >> 3) & 0x1C) | (rgb[2] >> 6));
    }
    for (int x = 0; x < kWidth;) {
      int n = 1;
      while (x + n < kWidth && n < 63 && line[size_t(x + n)] == line[size_t(x)]) ++n;
      if (n > 1 || line[size_t(x)] >= 0xC0) f.push_back(uint8_t(0xC0 | n));
      f.push_back(line[size_t(x)]);
      x += n;
    }
  }
  f.push_back(0x0C);
  for (int i = 0; i < 256; ++i) {
    f.push_back(uint8_t((i >> 5) * 36));
    f.push_back(uint8_t(((i >> 2) & 7) * 36));
    f.push_back(uint8_t((i & 3) * 85));
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return path;
}

// The reader on the file, as the pipeline runs it.
bool ReadOurs(TIEBitmap& bmp, bool preview = false) {
  TFileStream file(FilePath());
  benchsetup::TRead r;
  ReadStreamPCX(file, &bmp, r.Params, file.Size(), r.Progress, preview);
  return r.Found(kWidth);
}

void BM_Reader_Pal8(benchmark::State& state) { benchpillow::TimeLoads(state, ReadOurs, false); }
void BM_Reader_Params(benchmark::State& state) { benchpillow::TimeLoads(state, ReadOurs, true); }

BENCHMARK(BM_Reader_Pal8)->Unit(benchmark::kMillisecond)->MinTime(1)->Repetitions(7);
BENCHMARK(BM_Reader_Params)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  return benchpillow::Main(argc, argv, "BM_Reader_Pal8", "BM_Reader_Params", FilePath());
}
