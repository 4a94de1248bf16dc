#pragma once
// Pillow as the peer of a reader: bench/pillow_peer.py times its decoder
// on the same files inside one Python process, run from the benchmark
// program so that both figures come from the same run.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "iebitmap.h"

namespace benchpillow {

struct TTimes {
  double Median = 0, Fastest = 0;  // ms per load
};

// The times per file; empty when Python or Pillow is missing
// (/usr/bin/python3 with Debian's python3-pil, or $MARVOLIN_PYTHON).
inline std::map<std::string, TTimes> Measure(const std::vector<std::string>& Files) {
  const char* python = std::getenv("MARVOLIN_PYTHON");
  std::string command =
      std::string(python && *python ? python : "/usr/bin/python3") + " " MARVOLIN_BENCH_DIR "/pillow_peer.py";
  for (const std::string& f : Files) command += " '" + f + "'";
  std::map<std::string, TTimes> times;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return times;
  char path[4096];
  TTimes t;
  while (std::fscanf(p, "%4095s %lf %lf", path, &t.Median, &t.Fastest) == 3) times[path] = t;
  pclose(p);
  return times;
}

// Prints ours against Pillow's for one file, median and fastest.
inline void PrintRatio(benchratio::RatioReporter& Reporter, const char* Ours, const std::string& File,
                       const std::map<std::string, TTimes>& Pillow) {
  auto it = Pillow.find(File);
  const double median = Reporter.Median(Ours), fastest = Reporter.Min(Ours);
  if (it == Pillow.end() || median <= 0) {
    std::printf("%-24s %.3g ms; Pillow's time is missing (is /usr/bin/python3 with python3-pil there?)\n", Ours,
                median);
    return;
  }
  std::printf("%-24s / Pillow = %.3f median (%.3g / %.3g ms), %.3f fastest (%.3g / %.3g ms)\n", Ours,
              median / it->second.Median, median, it->second.Median, fastest / it->second.Fastest, fastest,
              it->second.Fastest);
}

// A reader's load as a benchmark: Read(bitmap, preview) answers whether it
// worked. The bitmap is filled once untimed first: its pages are then in
// place, as for an image object that loads again.
template <class TRead>
void TimeLoads(benchmark::State& State, TRead Read, bool Preview) {
  TIEBitmap bmp;
  Read(bmp, Preview);
  for (auto _ : State)
    if (!Read(bmp, Preview)) State.SkipWithError("load failed");
}

// The program: the benchmarks, then Pillow on the same file and the ratio
// of Benchmark's time to Pillow's, and the time of ParamsBenchmark.
inline int Main(int argc, char** argv, const char* Benchmark, const char* ParamsBenchmark, const std::string& File) {
  return benchsetup::RunWithRatios(argc, argv, [&](benchratio::RatioReporter& reporter) {
    const auto pillow = Measure({File});
    std::printf("\nratios against Pillow (Image.open().load(), bench/pillow_peer.py; goal: at most 1.0)\n");
    PrintRatio(reporter, Benchmark, File, pillow);
    std::printf("parameters only: %.1f us\n", reporter.Median(ParamsBenchmark));
  });
}

}  // namespace benchpillow
