#pragma once
// Whole-process timing: a program started, waited for and timed as a
// benchmark iteration, so that a decoder of ours and a peer's command-line
// tool are measured the same way (start-up, reading the file, decoding,
// writing nowhere).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "formats.h"
#include "imageio.h"
#include "runquiet.h"

namespace benchprocess {

// Runs the program with its standard output and error sent to /dev/null;
// the exit status, or -1 when it could not be started.
inline int Run(const std::vector<std::string>& Argv) { return ieproc::RunQuiet(Argv); }

// A benchmark body: one run of the program per iteration.
inline void Time(benchmark::State& State, const std::vector<std::string>& Argv) {
  for (auto _ : State)
    if (Run(Argv) != 0) State.SkipWithError(("failed: " + Argv[0]).c_str());
}

// This program's own path, to start it again in a decoding mode.
inline std::string Self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// A benchmark of our whole process against a peer's command-line tool on
// one test file.
struct TWholeProcess {
  std::string File;                   // the test file, made by Make when missing
  std::function<bool()> Make;
  const char* MakeHint;               // what is missing when Make fails ("is cwebp of webp there?")
  const char* PeerName;               // the peer's benchmark is "BM_<PeerName>_WholeProcess"
  std::vector<std::string> PeerArgv;  // the peer's command
  // A link to /dev/null made for the run, for peers that choose their
  // output format by the file name; empty for none.
  std::string NullLink;
  int Repetitions = 5;
};

// The program: "--decode PATH" is one load through the image object (what
// BM_Ours_WholeProcess starts); otherwise the test file is made, both
// benchmarks run, and our time is printed as a ratio of the peer's.
inline int WholeProcessMain(int argc, char** argv, const TWholeProcess& W) {
  if (argc == 3 && std::string(argv[1]) == "--decode") {
    IERegisterDefaultFormats();
    TImageIO io;
    return io.LoadFromFile(std::string(argv[2])) ? 0 : 1;
  }
  if (!W.Make()) {
    std::fprintf(stderr, "cannot make %s (%s)\n", W.File.c_str(), W.MakeHint);
    return 1;
  }
  if (!W.NullLink.empty()) {
    unlink(W.NullLink.c_str());
    if (symlink("/dev/null", W.NullLink.c_str()) != 0) return 1;
  }
  const std::string peer = std::string("BM_") + W.PeerName + "_WholeProcess";
  const std::vector<std::string> ours = {Self(), "--decode", W.File};
  benchmark::RegisterBenchmark("BM_Ours_WholeProcess", [ours](benchmark::State& S) { Time(S, ours); })
      ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(W.Repetitions);
  benchmark::RegisterBenchmark(peer.c_str(), [argv = W.PeerArgv](benchmark::State& S) { Time(S, argv); })
      ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(W.Repetitions);
  const int rc = benchsetup::RunWithRatios(argc, argv, [&](benchratio::RatioReporter& reporter) {
    std::printf("\nwhole process against %s (goal: at most 1.05)\n", W.PeerArgv.front().c_str());
    reporter.PrintRatio("BM_Ours_WholeProcess", peer.c_str());
  });
  if (!W.NullLink.empty()) unlink(W.NullLink.c_str());
  return rc;
}

}  // namespace benchprocess
