// The uncompressed bitmap readers against their floor, and the RLE8 reader
// against Pillow's decoder, on 24-megapixel files (6000 x 4000) generated
// once into the temporary folder:
//   - a 24-bit BMP and a P6 PPM: the reader's load into a fresh bitmap
//     against copying the same pixel bytes out of a memory-mapped file into
//     a fresh bitmap with the RGB-to-BGR row kernel (the least any load of
//     an uncompressed format can cost); goal: at most 1.2 times the floor;
//   - an RLE8 BMP: the reader's load against Pillow's Image.open().load() of
//     the same file, timed inside one Python process with timeit
//     (bench/pillow_decode.py under the system Python with python3-pil,
//     started once by this program); goal: at most 1.0 times Pillow.
//
//   bench_bmp [benchmark options]   the benchmarks, then the ratios
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "iebitmap.h"
#include "iecolorconvrows.h"
#include "ieformat.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

const std::string kBMP24 = benchsetup::TempPath("marvolin-bench-24mp.bmp");
const std::string kBMPRLE8 = benchsetup::TempPath("marvolin-bench-24mp-rle8.bmp");
const std::string kPPM = benchsetup::TempPath("marvolin-bench-24mp.ppm");

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& header, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(header.data(), 1, header.size(), f) != header.size() ||
      std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

std::vector<uint8_t> BMPHeaders(uint32_t bits, uint32_t compression, uint32_t paletteEntries, size_t dataSize) {
  const uint32_t offset = 14 + 40 + paletteEntries * 4;
  std::vector<uint8_t> h = {'B', 'M'};
  Put32(h, uint32_t(offset + dataSize));
  Put32(h, 0);
  Put32(h, offset);
  Put32(h, 40);
  Put32(h, kWidth);
  Put32(h, kHeight);
  Put16(h, 1);
  Put16(h, bits);
  Put32(h, compression);
  Put32(h, uint32_t(dataSize));
  Put32(h, 2835);
  Put32(h, 2835);
  Put32(h, paletteEntries);
  Put32(h, 0);
  for (uint32_t i = 0; i < paletteEntries; ++i) h.insert(h.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
  return h;
}

// The photograph's pixels as red, green, blue, top row first.
std::vector<uint8_t> Photo() {
  std::vector<uint8_t> data(size_t(kWidth) * 3 * kHeight);
  uint32_t seed = 1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      benchratio::PhotoPixel(x, y, kWidth, kHeight, 4, seed, &data[(size_t(y) * kWidth + x) * 3]);
  return data;
}

// Bottom-up rows of blue, green, red.
void MakeBMP24() {
  std::vector<uint8_t> data = Photo();
  const size_t rowBytes = size_t(kWidth) * 3;
  for (size_t y = 0; y < size_t(kHeight) / 2; ++y)
    std::swap_ranges(data.begin() + y * rowBytes, data.begin() + (y + 1) * rowBytes,
                     data.begin() + (kHeight - 1 - y) * rowBytes);
  IERowRGBToBGR(data.data(), data.data(), kWidth * kHeight);
  WriteFile(kBMP24, BMPHeaders(24, 0, 0, data.size()), data);
}

void MakePPM() {
  const std::vector<uint8_t> data = Photo();
  const std::string header =
      "P6\n# 24 megapixels\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  WriteFile(kPPM, std::vector<uint8_t>(header.begin(), header.end()), data);
}

// A palette picture of the kind RLE8 is written for: flat areas with
// edges, a dithered band and scattered specks, encoded with encoded runs
// where three or more indices repeat and absolute runs elsewhere.
void MakeRLE8() {
  std::vector<uint8_t> data;
  std::vector<uint8_t> row(kWidth);
  uint32_t seed = 7;
  for (int y = 0; y < kHeight; ++y) {  // stored bottom-up: y counts from the bottom
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t v = uint8_t(((x / 240) * 7 + (y / 160) * 13) % 200);
      if (y % 500 < 40) v = uint8_t(200 + ((x + y) & 7));  // dithered band
      if ((seed >> 24) < 3) v = uint8_t(seed >> 8);        // specks
      row[size_t(x)] = v;
    }
    int x = 0;
    while (x < kWidth) {
      int run = 1;
      while (x + run < kWidth && run < 255 && row[size_t(x + run)] == row[size_t(x)]) ++run;
      if (run >= 3) {
        data.insert(data.end(), {uint8_t(run), row[size_t(x)]});
        x += run;
        continue;
      }
      // Literal pixels up to the next run of three.
      int lit = 0;
      while (x + lit < kWidth && lit < 255) {
        const int at = x + lit;
        if (at + 2 < kWidth && row[size_t(at)] == row[size_t(at + 1)] && row[size_t(at)] == row[size_t(at + 2)]) break;
        ++lit;
      }
      if (lit < 3) {
        for (int i = 0; i < lit; ++i) data.insert(data.end(), {1, row[size_t(x + i)]});
      } else {
        data.insert(data.end(), {0, uint8_t(lit)});
        data.insert(data.end(), row.begin() + x, row.begin() + x + lit);
        if (lit & 1) data.push_back(0);
      }
      x += lit;
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  WriteFile(kBMPRLE8, BMPHeaders(8, 1, 256, data.size()), data);
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// ------------------------------------------------------------ the loads

// The library's load of a file through its format's reader, as the load
// pipeline calls it.
bool ReadFile(const std::string& path, TIEBitmap& bmp, int32_t fileType) {
  TFileStream file(path);
  benchsetup::TRead r;
  TIEReaderCall call{nullptr, file, &bmp, r.Params, r.Progress, false, true, file.Size(), nullptr, 0};
  IERunFormatReader(*IEFindFormat(fileType), call);
  return !r.Aborting && bmp.Width() == kWidth;
}

// The floor: the pixel bytes of a mapped file through the RGB-to-BGR row
// kernel into the rows of a fresh bitmap. Offset: where the pixels start;
// BottomUp: the first stored row is the last bitmap row.
bool Floor(const std::string& path, int64_t Offset, bool BottomUp) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  ::fstat(fd, &st);
  void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  TIEBitmap bmp;
  bmp.SetLocation(ieMemory);
  bmp.Allocate(kWidth, kHeight, ie24RGB);
  const uint8_t* src = static_cast<const uint8_t*>(map) + Offset;
  const int64_t rowBytes = int64_t(kWidth) * 3;
  for (int32_t k = 0; k < kHeight; ++k)
    IERowRGBToBGR(src + k * rowBytes, bmp.ScanLine(BottomUp ? kHeight - 1 - k : k), kWidth);
  benchmark::DoNotOptimize(bmp.ScanLine(0));
  ::munmap(map, size_t(st.st_size));
  return true;
}

// Where the pixels of a generated file start: the BMP's data offset, or the
// end of the PPM's header.
int64_t DataOffset(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char head[14] = {};
  f.read(head, 14);
  if (head[0] == 'B' && head[1] == 'M') {
    const uint8_t* u = reinterpret_cast<const uint8_t*>(head);
    return int64_t(u[10]) | int64_t(u[11]) << 8 | int64_t(u[12]) << 16 | int64_t(u[13]) << 24;
  }
  f.seekg(0);
  std::string magic, comment;
  std::getline(f, magic);
  std::getline(f, comment);
  int w = 0, h = 0, maxval = 0;
  f >> w >> h >> maxval;
  f.get();
  return int64_t(f.tellg());
}

void BM_Floor(benchmark::State& state, const std::string* path, bool bottomUp) {
  const int64_t offset = DataOffset(*path);
  for (auto _ : state)
    if (!Floor(*path, offset, bottomUp)) state.SkipWithError("map failed");
}

void BM_Reader(benchmark::State& state, const std::string* path, int32_t fileType) {
  for (auto _ : state) {
    TIEBitmap bmp;
    bmp.SetLocation(ieMemory);
    if (!ReadFile(*path, bmp, fileType)) state.SkipWithError("load failed");
  }
}

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// on a shared machine: the ratios then compare medians of interleaved runs.
BENCHMARK_CAPTURE(BM_Floor, BMP24, &kBMP24, true)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Reader, BMP24, &kBMP24, ftBMP)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Floor, PPM, &kPPM, false)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Reader, PPM, &kPPM, ftPXM)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Reader, RLE8, &kBMPRLE8, ftBMP)->Unit(benchmark::kMillisecond)->MinTime(1);

// Pillow's decode of the RLE8 file in milliseconds (the best of its timeit
// repeats), or a negative value when Pillow cannot be run.
double PillowMilliseconds(const std::string& path) {
  const std::string command = std::string("/usr/bin/python3 ") + MARVOLIN_BENCH_PILLOW_SCRIPT + " " + path;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char line[256] = {};
  double ms = -1;
  // Every line is read, so that the script is not cut off in mid-print.
  while (std::fgets(line, sizeof line, p)) std::sscanf(line, "pillow best ms %lf", &ms);
  ::pclose(p);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Exists(kBMP24)) MakeBMP24();
  if (!Exists(kPPM)) MakePPM();
  if (!Exists(kBMPRLE8)) MakeRLE8();
  IERegisterDefaultFormats();
  return benchsetup::RunWithRatios(argc, argv, [](benchratio::RatioReporter& reporter) {
    std::printf("\nratios (goal: uncompressed loads at most 1.2 of the floor, RLE8 at most 1.0 of Pillow)\n");
    reporter.PrintRatio("BM_Reader/BMP24", "BM_Floor/BMP24");
    reporter.PrintRatio("BM_Reader/PPM", "BM_Floor/PPM");
    const double pillow = PillowMilliseconds(kBMPRLE8);
    const double rle = reporter.Median("BM_Reader/RLE8");
    if (pillow > 0 && rle > 0)
      std::printf("%-26s / %-26s = %.3f median (%.3g / %.3g ms, Pillow: the best of its timeit repeats)\n",
                  "BM_Reader/RLE8", "Pillow RLE8", rle / pillow, rle, pillow);
    else
      std::printf("Pillow could not be run (python3-pil): no RLE8 ratio\n");
  });
}
