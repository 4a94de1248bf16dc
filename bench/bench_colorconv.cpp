// Row colour conversion on a 6000-pixel row, each measured against memcpy of
// the same output row (18,000 bytes) in the same run. Bytes per second count
// the blue-green-red row written, so the ratios read directly.
//
// The YCbCr kernels are measured twice: on one row with input and output in
// the first-level cache (the kernel's own speed), and row after row into a
// 6000 x 4000 bitmap, as a decoder fills one, against memcpy filling the same
// bitmap (the output then goes to memory, as in a real load).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "formats.h"
#include "iecolorconv.h"
#include "iecolorconvrows.h"
#include "iesettings.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr size_t kOutBytes = size_t(kWidth) * 3;

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

void BM_Memcpy(benchmark::State& state) {
  auto in = RandomBytes(kOutBytes);
  std::vector<uint8_t> out(kOutBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kOutBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOutBytes));
}
BENCHMARK(BM_Memcpy);

void Convert(benchmark::State& state, TIEColorSpace from, size_t inPixel, bool profile) {
  auto& s = IEGlobalSettings();
  const bool saved = s.UseCMYKProfile;
  s.UseCMYKProfile = profile;
  auto in = RandomBytes(size_t(kWidth) * inPixel);
  std::vector<uint8_t> out(kOutBytes);
  for (auto _ : state) {
    s.ConvertColorFunction(in.data(), from, out.data(), iecmsBGR, kWidth, nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOutBytes));
  s.UseCMYKProfile = saved;
}

void BM_RGBToBGR(benchmark::State& st) { Convert(st, iecmsRGB, 3, false); }
void BM_BGRToBGR(benchmark::State& st) { Convert(st, iecmsBGR, 3, false); }
void BM_Gray8ToBGR(benchmark::State& st) { Convert(st, iecmsGray8, 1, false); }
void BM_YCbCrToBGR(benchmark::State& st) { Convert(st, iecmsYCBCR, 3, false); }
void BM_CMYKToBGR_Formula(benchmark::State& st) { Convert(st, iecmsCMYK, 4, false); }
void BM_CMYKToBGR_Profile(benchmark::State& st) { Convert(st, iecmsCMYK, 4, true); }
BENCHMARK(BM_RGBToBGR);
BENCHMARK(BM_BGRToBGR);
BENCHMARK(BM_Gray8ToBGR);
BENCHMARK(BM_YCbCrToBGR);
BENCHMARK(BM_CMYKToBGR_Formula);
BENCHMARK(BM_CMYKToBGR_Profile);

// Every YCbCr kernel this processor runs, by name, so that each vector width
// is measured whichever one the conversion above picks.
void YCbCrKernel(benchmark::State& state, TIERowFunction fn) {
  auto in = RandomBytes(kOutBytes);
  std::vector<uint8_t> out(kOutBytes);
  for (auto _ : state) {
    fn(in.data(), out.data(), kWidth);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOutBytes));
}

constexpr int32_t kBitmapRows = 4000;

// The bitmap a 24-megapixel photograph decodes into, its pages touched once
// beforehand so that neither side pays their first touch.
std::vector<uint8_t>& Bitmap() {
  static std::vector<uint8_t> bitmap(kOutBytes * kBitmapRows, 1);
  return bitmap;
}

template <typename F>
void FillBitmap(benchmark::State& state, F row) {
  auto in = RandomBytes(kOutBytes);
  std::vector<uint8_t>& bitmap = Bitmap();
  for (auto _ : state) {
    for (int32_t y = 0; y < kBitmapRows; ++y) row(in.data(), bitmap.data() + size_t(y) * kOutBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOutBytes) * kBitmapRows);
}

void BM_Memcpy_Bitmap(benchmark::State& state) {
  FillBitmap(state, [](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, kOutBytes); });
}
BENCHMARK(BM_Memcpy_Bitmap)->Unit(benchmark::kMillisecond);

void YCbCrKernelBitmap(benchmark::State& state, TIERowFunction fn) {
  FillBitmap(state, [fn](const uint8_t* in, uint8_t* out) { fn(in, out, kWidth); });
}

// MARVOLIN_BENCH_NO_AVX512=1 leaves the AVX-512 kernels out, so that a
// processor with them shows the figures of one without (the AVX2 kernel is
// then the fastest measured).
bool SkipKernel(const std::string& Name) {
  const char* v = std::getenv("MARVOLIN_BENCH_NO_AVX512");
  return v && *v && *v != '0' && Name.rfind("avx512", 0) == 0;
}

std::vector<std::string> RegisterKernels() {
  std::vector<std::string> names;
  for (const TIERowKernels& set : IERowKernelSets()) {
    if (SkipKernel(set.Name)) continue;
    names.push_back(std::string("BM_YCbCrKernel/") + set.Name);
    benchmark::RegisterBenchmark(names.back().c_str(), YCbCrKernel, set.YCbCrToBGR);
  }
  for (const TIERowKernels& set : IERowKernelSets()) {
    if (SkipKernel(set.Name)) continue;
    names.push_back(std::string("BM_YCbCrKernel_Bitmap/") + set.Name);
    benchmark::RegisterBenchmark(names.back().c_str(), YCbCrKernelBitmap, set.YCbCrToBGR)
        ->Unit(benchmark::kMillisecond);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  const std::vector<std::string> kernels = RegisterKernels();
  return benchsetup::RunWithRatios(argc, argv, [&kernels](benchratio::RatioReporter& reporter) {
    std::printf("\nYCbCr kernels against memcpy of the same output (goal: AVX2 at least 0.25 of memcpy's speed,\n"
                "that is at most 4 times its time)%s\n",
                SkipKernel("avx512") ? "; AVX-512 kernels left out" : "");
    std::printf("one row, input and output in the first-level cache:\n");
    for (const std::string& k : kernels)
      if (k.find("_Bitmap") == std::string::npos) reporter.PrintRatio(k.c_str(), "BM_Memcpy", "ns");
    std::printf("row after row into a 6000 x 4000 bitmap, as a decoder fills it:\n");
    for (const std::string& k : kernels)
      if (k.find("_Bitmap") != std::string::npos) reporter.PrintRatio(k.c_str(), "BM_Memcpy_Bitmap", "ms");
  });
}
