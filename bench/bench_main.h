#pragma once
// The start of a benchmark program: the built-in formats are registered as
// every program of the project registers them, then the benchmarks run.
#include <benchmark/benchmark.h>

#include "formats.h"

#define MARVOLIN_BENCHMARK_MAIN()                                         \
  int main(int argc, char** argv) {                                       \
    IERegisterDefaultFormats();                                           \
    ::benchmark::Initialize(&argc, argv);                                 \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;   \
    ::benchmark::RunSpecifiedBenchmarks();                                \
    ::benchmark::Shutdown();                                              \
    return 0;                                                             \
  }
