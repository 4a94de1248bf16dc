#pragma once
// The set-up the benchmark programs repeat: where their test files go, the
// record of one reader call, the run that keeps every repetition for the
// ratios, and the photograph-like rows the peers' encoders are fed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "ieparams.h"

namespace benchsetup {

// A test file the program makes for itself, in $TMPDIR (or /tmp), where it
// stays for the next run.
inline std::string TempPath(const std::string& Name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + Name;
}

// The record, abort flag and progress of one reader call, set up as the load
// pipeline sets them up, inside the timed loop as the pipeline pays for them.
struct TRead {
  TIOParamsVals Params;
  bool Aborting = false;
  TProgressRec Progress;

  TRead() { Progress.Aborting = &Aborting; }
  // The progress record points into this object.
  TRead(const TRead&) = delete;
  TRead& operator=(const TRead&) = delete;

  // The read ran to its end and found the picture the program wrote.
  bool Found(int32_t Width) const { return !Aborting && Params.Width() == Width; }
};

// Runs the benchmarks the command line selects (an unknown option stops the
// program, rather than a misspelt filter timing everything), keeping every
// repetition; then Report(reporter) prints the ratios of this run.
template <class TReporter = benchratio::RatioReporter, class TReport>
int RunWithRatios(int argc, char** argv, TReport Report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Report(reporter);
  benchmark::Shutdown();
  return 0;
}

// Row Y of the photograph-like picture the whole-process peers' encoders are
// given: red, green and blue, the noise seeded per row so that any row can be
// made on its own.
inline void PhotoRow(int Y, int Width, int Height, uint8_t* Rgb) {
  uint32_t seed = uint32_t(Y) * 2654435761u;
  for (int x = 0; x < Width; ++x) benchratio::PhotoPixel(x, Y, Width, Height, 3, seed, &Rgb[size_t(x) * 3]);
}

// That picture as a binary PPM, the input most encoders take.
inline bool WritePhotoPPM(const std::string& Path, int Width, int Height) {
  std::ofstream out(Path, std::ios::binary);
  out << "P6\n" << Width << " " << Height << "\n255\n";
  std::vector<uint8_t> row(size_t(Width) * 3);
  for (int y = 0; y < Height; ++y) {
    PhotoRow(y, Width, Height, row.data());
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return bool(out);
}

}  // namespace benchsetup
