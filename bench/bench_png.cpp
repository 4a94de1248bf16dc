// The PNG reader against libpng called directly (png_read_image into a
// preallocated buffer) on 3000 x 2000 photographs, RGB and RGBA, written
// once into the temporary folder; and the parameters-only read.
//
//   bench_png                       the benchmarks, then the ratios
//   bench_png --peak-memory rgb|rgba|rgba-interlaced
//                                   one full load; peak memory above the bitmap
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iestrings.h"
#include "imageio.h"
#include "png/pngreader.h"

namespace {

constexpr int kWidth = 3000, kHeight = 2000;

// Photo-like content (smooth fields, edges, sensor noise) so that the
// filters and inflate see what a photograph gives them; the alpha of the
// RGBA image is a soft vignette with a hard-edged hole.
void MakeFile(const std::string& path, bool alpha, bool interlaced) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const int channels = alpha ? 4 : 3;
  std::vector<png_byte> image(size_t(kWidth) * kHeight * channels);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    png_byte* row = image.data() + size_t(y) * kWidth * channels;
    for (int x = 0; x < kWidth; ++x) {
      benchratio::PhotoPixel(x, y, kWidth, kHeight, 3, seed, &row[size_t(x) * channels]);
      const double u = x / double(kWidth), v = y / double(kHeight);
      if (alpha) {
        const double d = std::hypot(u - 0.5, v - 0.5);
        const bool hole = std::abs(u - 0.3) < 0.05 && std::abs(v - 0.6) < 0.08;
        row[size_t(x) * 4 + 3] = hole ? 0 : png_byte(std::max(0.0, 255 * (1 - d * 1.2)));
      }
    }
  }
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = image.data() + size_t(y) * kWidth * channels;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

const std::string& PathOf(const char* name) {
  static std::map<std::string, std::string> paths;
  auto it = paths.find(name);
  if (it != paths.end()) return it->second;
  const std::string path = benchsetup::TempPath(std::string("marvolin-bench-") + name + ".png");
  if (!std::ifstream(path).good())
    MakeFile(path, std::strstr(name, "rgba") != nullptr, std::strstr(name, "interlaced") != nullptr);
  return paths[name] = path;
}

// The library's full load, as the pipeline runs it on a file.
bool ReadOurs(const std::string& path, TIEBitmap& bmp, bool preview = false) {
  TFileStream file(path);
  benchsetup::TRead r;
  ReadStreamPNG(file, &bmp, r.Params, preview, r.Progress);
  return r.Found(kWidth);
}

// The peer: libpng from a stdio file into the rows of a preallocated image,
// in the layout it stores (RGB or RGBA), nothing asked of it.
bool ReadDirect(const std::string& path, std::vector<png_byte>& image) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  image.resize(stride * h);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.data() + stride * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

// The bitmap and the peer's buffer are filled once untimed first: their
// pages are then in place, as for an image object that loads again.
void BM_Reader(benchmark::State& state, const char* name) {
  TIEBitmap bmp;
  ReadOurs(PathOf(name), bmp);
  for (auto _ : state)
    if (!ReadOurs(PathOf(name), bmp)) state.SkipWithError("load failed");
}
void BM_Direct(benchmark::State& state, const char* name) {
  std::vector<png_byte> image;
  ReadDirect(PathOf(name), image);
  for (auto _ : state)
    if (!ReadDirect(PathOf(name), image)) state.SkipWithError("load failed");
}
void BM_Reader_Params(benchmark::State& state) {
  TIEBitmap bmp;
  for (auto _ : state)
    if (!ReadOurs(PathOf("rgb"), bmp, /*preview*/ true)) state.SkipWithError("read failed");
}
// The whole parameters-only path of the image object: opening the file,
// the extension's format, the record reset.
void BM_Pipeline_ParamsFromFile(benchmark::State& state) {
  TImageIO io;
  const std::u16string name = ie::FileNameFromBytes(PathOf("rgb"));
  for (auto _ : state) {
    io.ParamsFromFile(name);
    if (io.Params().Width() != kWidth) state.SkipWithError("read failed");
  }
}

BENCHMARK_CAPTURE(BM_Direct, RGB, "rgb")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Reader, RGB, "rgb")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Direct, RGBA, "rgba")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Reader, RGBA, "rgba")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Direct, RGBA_Interlaced, "rgba-interlaced")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_Reader, RGBA_Interlaced, "rgba-interlaced")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Reader_Params)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pipeline_ParamsFromFile)->Unit(benchmark::kMicrosecond);

int PeakMemory(const char* name) {
  const std::string path = PathOf(name);
  {
    // Once first, so that the libraries' code pages and the allocator's
    // arenas are in before the figure is taken.
    TIEBitmap warm;
    ReadOurs(path, warm);
  }
  benchratio::ResetPeakMemory();
  const long before = benchratio::ReadStatusKiB("VmRSS");
  TIEBitmap bmp;
  const bool ok = ReadOurs(path, bmp);
  const long peak = benchratio::ReadStatusKiB("VmHWM");
  double bitmapKiB = double(bmp.RowLen()) * bmp.Height() / 1024.0;
  if (bmp.HasAlphaChannel()) bitmapKiB += double(bmp.AlphaChannel()->RowLen()) * bmp.Height() / 1024.0;
  std::printf("load %s %s: %dx%d%s\n", name, ok ? "ok" : "FAILED", bmp.Width(), bmp.Height(),
              bmp.HasAlphaChannel() ? " with alpha" : "");
  std::printf(
      "peak rise %.1f MiB, bitmap and alpha %.1f MiB, above them %.1f KiB (one row of 4 bytes a pixel: %.1f KiB)\n",
      (peak - before) / 1024.0, bitmapKiB / 1024.0, double(peak - before) - bitmapKiB, kWidth * 4 / 1024.0);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0) return PeakMemory(argv[2]);
  for (const char* name : {"rgb", "rgba", "rgba-interlaced"}) PathOf(name);
  return benchsetup::RunWithRatios(argc, argv, [](benchratio::RatioReporter& reporter) {
    std::printf("\nratios (goal: at most 1.05 of libpng's own time)\n");
    reporter.PrintRatio("BM_Reader/RGB", "BM_Direct/RGB");
    reporter.PrintRatio("BM_Reader/RGBA", "BM_Direct/RGBA");
    reporter.PrintRatio("BM_Reader/RGBA_Interlaced", "BM_Direct/RGBA_Interlaced");
    std::printf("parameters only: %.1f us (reader), %.1f us (pipeline from the file name); goal < 50 us\n",
                reporter.Median("BM_Reader_Params"), reporter.Median("BM_Pipeline_ParamsFromFile"));
  });
}
