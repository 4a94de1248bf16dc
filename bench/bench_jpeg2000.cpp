// The JPEG 2000 reader against OpenJPEG's own opj_decompress (Debian's
// libopenjp2-tools), whole process against whole process, on a 4000 x 3000
// photograph-like image coded at 10:1 by opj_compress into the temporary
// folder at run time. opj_decompress writes its output to /dev/null through
// a link whose name gives it the format: TIFF, whose writer hands libtiff
// whole rows (its raw and PNM writers write one sample per call, which
// would weigh on the peer's side).
//
//   bench_jpeg2000                  the benchmarks, then the ratio
//   bench_jpeg2000 --decode PATH    one load through the image object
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
const std::string kPicture = "/tmp/marvolin_bench_4000x3000.ppm";
const std::string kFile = "/tmp/marvolin_bench_4000x3000.j2k";
const std::string kNull = "/tmp/marvolin_bench_null.tif";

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
  const int rc = benchprocess::Run({"opj_compress", "-i", kPicture, "-o", kFile, "-r", "10"});
  std::remove(kPicture.c_str());
  return rc == 0;
}

void BM_Ours_WholeProcess(benchmark::State& State) {
  benchprocess::Time(State, {benchprocess::Self(), "--decode", kFile});
}
void BM_OpjDecompress_WholeProcess(benchmark::State& State) {
  benchprocess::Time(State, {"opj_decompress", "-quiet", "-i", kFile, "-o", kNull});
}
BENCHMARK(BM_Ours_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_OpjDecompress_WholeProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") {
    IERegisterDefaultFormats();
    TImageIO io;
    return io.LoadFromFile(std::string(argv[2])) ? 0 : 1;
  }
  if (!MakeFile()) {
    std::fprintf(stderr, "cannot make %s (is opj_compress of libopenjp2-tools there?)\n", kFile.c_str());
    return 1;
  }
  unlink(kNull.c_str());
  if (symlink("/dev/null", kNull.c_str()) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nwhole process against opj_decompress (goal: at most 1.05)\n");
  reporter.PrintRatio("BM_Ours_WholeProcess", "BM_OpjDecompress_WholeProcess");
  benchmark::Shutdown();
  unlink(kNull.c_str());
  return 0;
}
