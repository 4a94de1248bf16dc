// Content detection over the whole corpus, every file already in memory.
// The figure to read is the time per file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_main.h"
#include "iedetect.h"
#include "formats.h"
#include "iestreams.h"

namespace {

// Reads the manifest under the shared corpus folder, skips its header line, and loads each listed
// file whole. A file that fails to open is left out, and a missing manifest yields an empty list.
std::vector<std::vector<uint8_t>> LoadCorpus() {
  const std::string dir = std::string(MARVOLIN_SHARED_DIR) + "/corpus";
  std::ifstream manifest(dir + "/manifest.tsv");
  std::vector<std::vector<uint8_t>> files;
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    // The name is the first tab-separated column; a line without a tab is taken whole, because
    // find returns npos.
    const std::string name = line.substr(0, line.find('\t'));
    std::ifstream f(dir + "/" + name, std::ios::binary);
    if (f) files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return files;
}

void BM_DetectStreamFormatCorpus(benchmark::State& state) {
  // Static, so the corpus is read once, outside every timed loop.
  static const std::vector<std::vector<uint8_t>> files = LoadCorpus();
  if (files.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& bytes : files) {
      TIEMemoryViewStream s(bytes.data(), bytes.size());
      // Counts the files given a nonzero result; this sum is kept alive after the loop so the
      // detection calls are not dropped.
      found += DetectStreamFormat(s) != 0;
    }
  }
  benchmark::DoNotOptimize(found);
  // Items are files, so items per second reads as files per second.
  state.SetItemsProcessed(state.iterations() * int64_t(files.size()));
  // Wall-clock time per file.
  state.counters["per_file"] = benchmark::Counter(double(state.iterations()) * double(files.size()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetectStreamFormatCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

MARVOLIN_BENCHMARK_MAIN()
