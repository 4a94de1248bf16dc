#pragma once
// Ratios of benchmarks run in the same process: a reporter that keeps the
// real time of every repetition, and the line that compares two benchmarks
// by their medians and by their fastest repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Collects the real time per iteration of every repetition of each
// benchmark; the ratios use the medians and the fastest repetitions, which a
// busy machine disturbs least.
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
  // One line: A / B by median and by fastest repetition.
  void PrintRatio(const char* a, const char* b) {
    const double ta = Median(a), tb = Median(b);
    const double fa = Min(a), fb = Min(b);
    if (ta <= 0 || tb <= 0) return;
    std::printf("%-26s / %-26s = %.3f median (%.1f / %.1f ms)", a, b, ta / tb, ta, tb);
    if (fa > 0 && fb > 0) std::printf(", %.3f fastest", fa / fb);
    std::printf("\n");
  }
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, double> medians;
};
