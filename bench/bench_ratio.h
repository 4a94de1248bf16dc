#pragma once
// What the benchmark programs share: a reporter that keeps every repetition
// so that ratios can be taken between benchmarks of one run, and the peak
// memory figures of the process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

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
  // Prints "a / b = median ratio (times), fastest ratio".
  void PrintRatio(const char* a, const char* b, const char* unit = "ms") {
    const double ta = Median(a), tb = Median(b);
    const double fa = Min(a), fb = Min(b);
    if (ta <= 0 || tb <= 0) return;
    std::printf("%-26s / %-26s = %.3f median (%.3g / %.3g %s)", a, b, ta / tb, ta, tb, unit);
    if (fa > 0 && fb > 0) std::printf(", %.3f fastest", fa / fb);
    std::printf("\n");
  }
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, double> medians;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
inline long ReadStatusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// Resets the peak resident size to the current one.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Photo-like content for the generated test pictures: smooth colour fields,
// hard edges and sensor noise of the given amplitude, so that the decoders
// see the work a camera picture gives them. Seed carries the noise along a
// row; Out receives red, green and blue.
inline void PhotoPixel(int x, int y, int Width, int Height, int NoiseBits, uint32_t& Seed, uint8_t* Out) {
  Seed = Seed * 1664525u + 1013904223u;
  const int noise = int(Seed >> (32 - NoiseBits)) - (1 << (NoiseBits - 1));
  const double u = x / double(Width), v = y / double(Height);
  const bool edge = ((x / 370) + (y / 290)) % 3 == 0;
  const double base[3] = {120 + 80 * std::sin(6.3 * u + 1.7 * v), 110 + 70 * std::cos(4.1 * v - 2.3 * u),
                          100 + 60 * std::sin(3.3 * (u + v))};
  for (int k = 0; k < 3; ++k) {
    const int val = int(base[k]) + noise + (edge ? 40 : 0);
    Out[k] = uint8_t(val < 0 ? 0 : val > 255 ? 255 : val);
  }
}

}  // namespace benchratio
