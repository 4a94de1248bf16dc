#pragma once
// The console reporter of the benchmarks that compare themselves with a peer:
// it collects the real time per iteration of every repetition of each
// benchmark, so that a program can print ratios of medians and of the
// fastest repetitions (which a busy machine disturbs least) after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration)
        samples[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
      else if (r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of the repetitions (or of the single run); 0 when none ran.
  double Median(const std::string& name) {
    if (medians.count(name)) return medians[name];
    std::vector<double>& v = samples[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // The fastest repetition: what the code costs when nothing else competes.
  double Min(const std::string& name) {
    const std::vector<double>& v = samples[name];
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  }
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, double> medians;
};
