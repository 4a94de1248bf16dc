// The WebP reader against libwebp's own dwebp (Debian's webp), whole process
// against whole process, on a 4000 x 3000 photograph-like picture coded by
// cwebp into the temporary folder at run time. dwebp writes a PPM to
// /dev/null; both sides decode to interleaved colour rows.
//
//   bench_webp                  the benchmarks, then the ratio
//   bench_webp --decode PATH    one load through the image object
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_ratio.h"
#include "ieformats.h"
#include "imageio.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const std::string kPicture = "/tmp/marvolin_bench_4000x3000_webp.ppm";
const std::string kFile = "/tmp/marvolin_bench_4000x3000.webp";

bool MakeFile() {
  if (access(kFile.c_str(), R_OK) == 0) return true;
  {
    std::ofstream out(kPicture, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
      uint32_t seed = uint32_t(y) * 2654435761u;
      for (int x = 0; x < kWidth; ++x) benchratio::PhotoPixel(x, y, kWidth, kHeight, 3, seed, &row[size_t(x) * 3]);
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
  }
  const int rc = benchprocess::Run({"cwebp", "-quiet", "-q", "80", kPicture, "-o", kFile});
  std::remove(kPicture.c_str());
  return rc == 0;
}

void BM_Ours_WholeProcess(benchmark::State& State) {
  benchprocess::Time(State, {benchprocess::Self(), "--decode", kFile});
}
void BM_Dwebp_WholeProcess(benchmark::State& State) {
  benchprocess::Time(State, {"dwebp", "-quiet", kFile, "-ppm", "-o", "/dev/null"});
}
BENCHMARK(BM_Ours_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
BENCHMARK(BM_Dwebp_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") {
    IERegisterDefaultFormats();
    TImageIO io;
    return io.LoadFromFile(std::string(argv[2])) ? 0 : 1;
  }
  if (!MakeFile()) {
    std::fprintf(stderr, "cannot make %s (is cwebp of webp there?)\n", kFile.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nwhole process against dwebp (goal: at most 1.05)\n");
  reporter.PrintRatio("BM_Ours_WholeProcess", "BM_Dwebp_WholeProcess");
  benchmark::Shutdown();
  return 0;
}
