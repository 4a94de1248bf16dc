// Row colour conversion on a 6000-pixel row, each measured against memcpy of
// the same output row (18,000 bytes) in the same run. Bytes per second count
// the blue-green-red row written, so the ratios read directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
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

const bool kRegistered = [] {
  for (const TIERowKernels& set : IERowKernelSets())
    benchmark::RegisterBenchmark((std::string("BM_YCbCrKernel/") + set.Name).c_str(), YCbCrKernel, set.YCbCrToBGR);
  return true;
}();

}  // namespace

MARVOLIN_BENCHMARK_MAIN()
