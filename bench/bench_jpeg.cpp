// The JPEG reader against a minimal direct libjpeg-turbo decode of the same
// file, on a 24-megapixel baseline photograph (6000 x 4000, 4:2:0, with an
// EXIF block) generated once into the temporary folder.
//
//   bench_jpeg                       the benchmarks, then the ratios
//   bench_jpeg --make-file PATH      writes the test photograph
//   bench_jpeg --peak-memory PATH    one full load; peak memory above the bitmap
//
// The reader decodes this photograph in two bands on two threads; the
// one-thread figures are measured beside it, and the whole process is timed
// against djpeg writing to /dev/null.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iethreads.h"
#include "imageio.h"
#include "jpeg/jpegreader.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A little-endian EXIF block of the kind a camera writes (IFD0 with make,
// model, orientation and resolution, pointing at an EXIF directory).
std::vector<uint8_t> ExifBlock() {
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Offsets are counted from the TIFF header (6 bytes into the block).
  const uint32_t ifd0 = 8, ifd0Entries = 7, exifIfd = ifd0 + 2 + ifd0Entries * 12 + 4, exifEntries = 2;
  const uint32_t data = exifIfd + 2 + exifEntries * 12 + 4;
  const Entry entries0[ifd0Entries] = {{0x010F, 2, 8, data},      {0x0110, 2, 8, data + 8},  {0x0112, 3, 1, 1},
                                       {0x011A, 5, 1, data + 16}, {0x011B, 5, 1, data + 24}, {0x0128, 3, 1, 2},
                                       {0x8769, 4, 1, exifIfd}};
  const Entry entries1[exifEntries] = {{0x829A, 5, 1, data + 32}, {0x8827, 3, 1, 200}};
  put16(ifd0Entries);
  for (const Entry& e : entries0) put16(e.tag), put16(e.type), put32(e.count), put32(e.value);
  put32(0);
  put16(exifEntries);
  for (const Entry& e : entries1) put16(e.tag), put16(e.type), put32(e.count), put32(e.value);
  put32(0);
  for (const char* s : {"Camera\0\0", "Model-1\0"}) b.insert(b.end(), s, s + 8);
  put32(300), put32(1), put32(300), put32(1), put32(1), put32(250);
  return b;
}

// Photo-like content: smooth colour fields, hard edges and fine texture, so
// the entropy decoder and the IDCT see the work a camera picture gives them.
void MakePhoto(const std::string& path, int restartRows = 0) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);  // 4:2:0 is the default sampling
  c.optimize_coding = TRUE;
  c.restart_in_rows = restartRows;
  jpeg_start_compress(&c, TRUE);
  const std::vector<uint8_t> exif = ExifBlock();
  jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  std::vector<JSAMPLE> row(size_t(kWidth) * 3);
  uint32_t seed = 12345;
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < kWidth; ++x) benchratio::PhotoPixel(x, y, kWidth, kHeight, 5, seed, &row[size_t(x) * 3]);
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

std::string PhotoPath() { return benchsetup::TempPath("marvolin-bench-24mp.jpg"); }

// The same photograph with a restart marker after every MCU row, as many
// cameras write them.
std::string RestartPhotoPath() { return benchsetup::TempPath("marvolin-bench-24mp-restart.jpg"); }

// The library's load of a JPEG file: buffered stream of 65536 bytes counting
// relative, the full-load arguments.
bool LoadWithReader(const std::string& path, TIEBitmap& bmp, TIOJPEGScale scale) {
  TFileStream file(path);
  TIEBufferedReadStream stream(&file, 65536, true);
  benchsetup::TRead r;
  r.Params.SetJPEG_Scale(scale);
  ReadStreamJPEG(stream, nullptr, &bmp, r.Params, r.Progress, false, false, true, false, true, true, -1,
                 r.Params.IsNativePixelFormat);
  return !r.Aborting;
}

// The peer: libjpeg-turbo straight from the file to one row buffer, or, with
// Image, into the rows of a whole image (which pays the memory traffic of
// writing every pixel out, as any load into a bitmap does).
bool LoadDirect(const std::string& path, unsigned scaleDenom, std::vector<uint8_t>* Image = nullptr) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  d.scale_num = 1;
  d.scale_denom = scaleDenom;
  jpeg_start_decompress(&d);
  const size_t stride = (size_t(d.output_width) * 3 + 3) & ~size_t(3);
  std::vector<JSAMPLE> row(stride);
  if (Image) Image->resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rp = Image ? Image->data() + stride * d.output_scanline : row.data();
    jpeg_read_scanlines(&d, &rp, 1);
  }
  benchmark::DoNotOptimize(row.data());
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return true;
}

// The bitmap of the timed loads is loaded once untimed first: its pages are
// then in place, as for an image object that loads into the same bitmap
// again. What a fresh bitmap costs is measured on its own below.
void BM_Reader_Full(benchmark::State& state) {
  TIEBitmap bmp;
  LoadWithReader(PhotoPath(), bmp, ioJPEG_FULLSIZE);
  for (auto _ : state)
    if (!LoadWithReader(PhotoPath(), bmp, ioJPEG_FULLSIZE)) state.SkipWithError("load failed");
  state.counters["MPix"] = double(bmp.Width()) * bmp.Height() / 1e6;
}

void BM_Reader_Full_OneThread(benchmark::State& state) {
  IESetDecodeThreads(1);
  TIEBitmap bmp;
  LoadWithReader(PhotoPath(), bmp, ioJPEG_FULLSIZE);
  for (auto _ : state)
    if (!LoadWithReader(PhotoPath(), bmp, ioJPEG_FULLSIZE)) state.SkipWithError("load failed");
  IESetDecodeThreads(0);
}

// The whole process: the command-line locator's full load and report (the
// product a user runs), on N decode threads, against djpeg to /dev/null.
void WholeProcess(benchmark::State& state, const std::string& path, const char* threads) {
  setenv("MARVOLIN_DECODE_THREADS", threads, 1);
  benchprocess::Time(state, {MARVOLIN_LOCATE_EXE, path});
  unsetenv("MARVOLIN_DECODE_THREADS");
}
void BM_Ours_WholeProcess(benchmark::State& state) { WholeProcess(state, PhotoPath(), "2"); }
void BM_Ours_WholeProcess_OneThread(benchmark::State& state) { WholeProcess(state, PhotoPath(), "1"); }
void BM_Djpeg_WholeProcess(benchmark::State& state) {
  benchprocess::Time(state, {"djpeg", "-outfile", "/dev/null", PhotoPath()});
}
// The machine's own control: two djpeg processes at once against one. On
// two free cores they take as long as one; where the two cores share one
// core's execution units (SMT siblings, a quota) they take up to twice as
// long, and no split of a decode can beat what this allows.
void BM_Djpeg_TwoAtOnce(benchmark::State& state) {
  const std::vector<std::string> argv = {"djpeg", "-outfile", "/dev/null", PhotoPath()};
  for (auto _ : state) {
    std::thread other([&] { benchprocess::Run(argv); });
    if (benchprocess::Run(argv) != 0) state.SkipWithError("djpeg failed");
    other.join();
  }
}

void BM_Ours_WholeProcess_Restart(benchmark::State& state) { WholeProcess(state, RestartPhotoPath(), "2"); }
void BM_Ours_WholeProcess_Restart_OneThread(benchmark::State& state) {
  WholeProcess(state, RestartPhotoPath(), "1");
}
void BM_Djpeg_WholeProcess_Restart(benchmark::State& state) {
  benchprocess::Time(state, {"djpeg", "-outfile", "/dev/null", RestartPhotoPath()});
}

void BM_Reader_Full_Restart(benchmark::State& state) {
  TIEBitmap bmp;
  LoadWithReader(RestartPhotoPath(), bmp, ioJPEG_FULLSIZE);
  for (auto _ : state)
    if (!LoadWithReader(RestartPhotoPath(), bmp, ioJPEG_FULLSIZE)) state.SkipWithError("load failed");
}

void BM_Reader_Eighth(benchmark::State& state) {
  TIEBitmap bmp;
  LoadWithReader(PhotoPath(), bmp, ioJPEG_EIGHTH);
  for (auto _ : state)
    if (!LoadWithReader(PhotoPath(), bmp, ioJPEG_EIGHTH)) state.SkipWithError("load failed");
}

// A fresh bitmap per load, as a load into a new image object pays for it.
void BM_Reader_Full_NewBitmap(benchmark::State& state) {
  for (auto _ : state) {
    TIEBitmap bmp;
    if (!LoadWithReader(PhotoPath(), bmp, ioJPEG_FULLSIZE)) state.SkipWithError("load failed");
  }
}

void BM_Direct_Full(benchmark::State& state) {
  for (auto _ : state)
    if (!LoadDirect(PhotoPath(), 1)) state.SkipWithError("load failed");
}

void BM_Direct_Full_ToImage(benchmark::State& state) {
  std::vector<uint8_t> image;
  LoadDirect(PhotoPath(), 1, &image);
  for (auto _ : state)
    if (!LoadDirect(PhotoPath(), 1, &image)) state.SkipWithError("load failed");
}

void BM_Direct_Eighth(benchmark::State& state) {
  for (auto _ : state)
    if (!LoadDirect(PhotoPath(), 8)) state.SkipWithError("load failed");
}

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// on a shared machine: the ratios then compare medians of interleaved runs.
BENCHMARK(BM_Direct_Full)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Direct_Full_ToImage)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reader_Full)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reader_Full_OneThread)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reader_Full_NewBitmap)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reader_Full_Restart)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Ours_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Ours_WholeProcess_OneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Djpeg_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Djpeg_TwoAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Ours_WholeProcess_Restart)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Ours_WholeProcess_Restart_OneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Djpeg_WholeProcess_Restart)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
BENCHMARK(BM_Direct_Eighth)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reader_Eighth)->Unit(benchmark::kMillisecond)->MinTime(1);

using benchratio::RatioReporter;
using benchratio::ReadStatusKiB;

int PeakMemory(const std::string& path) {
  IERegisterDefaultFormats();
  benchratio::ResetPeakMemory();
  const long before = ReadStatusKiB("VmRSS");
  TIEBitmap bmp;
  const bool ok = LoadWithReader(path, bmp, ioJPEG_FULLSIZE);
  const long peak = ReadStatusKiB("VmHWM");
  const double bitmapKiB = double(bmp.RowLen()) * bmp.Height() / 1024.0;
  std::printf("load %s: %dx%d\n", ok ? "ok" : "FAILED", bmp.Width(), bmp.Height());
  std::printf("peak rise %.1f MiB, bitmap %.1f MiB, above the bitmap %.2f MiB\n", (peak - before) / 1024.0,
              bitmapKiB / 1024.0, (peak - before - bitmapKiB) / 1024.0);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-file") == 0) {
    MakePhoto(argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0) return PeakMemory(argv[2]);

  if (!std::ifstream(PhotoPath()).good()) MakePhoto(PhotoPath());
  if (!std::ifstream(RestartPhotoPath()).good()) MakePhoto(RestartPhotoPath(), 1);
  IERegisterDefaultFormats();
  for (const std::string& path : {PhotoPath(), RestartPhotoPath()}) {
    // The two-band decode must be the one-thread decode, byte for byte.
    TIEBitmap one, two;
    IESetDecodeThreads(1);
    LoadWithReader(path, one, ioJPEG_FULLSIZE);
    IESetDecodeThreads(2);
    const int64_t splits = IESplitDecodes();
    LoadWithReader(path, two, ioJPEG_FULLSIZE);
    IESetDecodeThreads(0);
    bool same = one.Width() == two.Width() && one.Height() == two.Height() && IESplitDecodes() == splits + 1;
    for (int32_t y = 0; same && y < one.Height(); ++y)
      same = std::memcmp(one.GetScanLine(y), two.GetScanLine(y), size_t(one.Width()) * 3) == 0;
    std::printf("%s: two-band decode identical to the one-thread decode: %s\n", path.c_str(), same ? "yes" : "NO");
    if (!same) return 1;
  }
  return benchsetup::RunWithRatios(argc, argv, [](RatioReporter& reporter) {
    auto ratio = [&](const char* a, const char* b) { reporter.PrintRatio(a, b); };
    std::printf("\nthe machine's control: two djpeg at once / one (1.0 on two free cores, 2.0 on one core's worth)\n");
    ratio("BM_Djpeg_TwoAtOnce", "BM_Djpeg_WholeProcess");
    for (const std::string file : {"", "_Restart"}) {
      std::printf(
          "whole process (marvolin-locate FILE) against djpeg to /dev/null, %s (goal: two threads at most 0.75)\n",
          file.empty() ? "no restart markers" : "a restart marker after every MCU row");
      const std::string two = "BM_Ours_WholeProcess" + file, one = two + "_OneThread",
                        peer = "BM_Djpeg_WholeProcess" + file;
      ratio(two.c_str(), peer.c_str());
      ratio(one.c_str(), peer.c_str());
      ratio(two.c_str(), one.c_str());
    }
    std::printf("\nratios (goal: full <= 1.05 of the direct decode on one thread; eighth <= 0.2 of the full load)\n");
    ratio("BM_Reader_Full_OneThread", "BM_Direct_Full");
    ratio("BM_Reader_Full", "BM_Direct_Full");
    ratio("BM_Reader_Full", "BM_Reader_Full_OneThread");
    ratio("BM_Reader_Full_Restart", "BM_Reader_Full_OneThread");
    ratio("BM_Reader_Full", "BM_Direct_Full_ToImage");
    ratio("BM_Direct_Full_ToImage", "BM_Direct_Full");
    ratio("BM_Reader_Full_NewBitmap", "BM_Direct_Full");
    ratio("BM_Reader_Eighth", "BM_Reader_Full");
    ratio("BM_Reader_Eighth", "BM_Direct_Eighth");
    ratio("BM_Direct_Eighth", "BM_Direct_Full");
  });
}
