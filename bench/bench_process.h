#pragma once
// Whole-process timing: a program started, waited for and timed as a
// benchmark iteration, so that a decoder of ours and a peer's command-line
// tool are measured the same way (start-up, reading the file, decoding,
// writing nowhere).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/runquiet.h"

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

}  // namespace benchprocess
