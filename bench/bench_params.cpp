// The record's parameters by text key. The figure to read is the time per
// key of GetProperty (clean-up, lookup and the value's text; goal < 100 ns),
// against the same lookup done as a scan over the list of keys, the peer a
// chain of comparisons amounts to.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "formats.h"
#include "ieparams.h"
#include "iestrings.h"

namespace {

// Keys from the whole list, some as a user types them, one unknown.
const std::u16string kKeys[] = {u"WIDTH",         u"exif_gpslatitude",         u"XMP_INFO",
                                u"BITSPERSAMPLE", u"TIFF_PHOTOMETINTEPRETSTR", u"EXIF_YCBCRCOEFFICIENTS2",
                                u"COLORMAPITEM1", u"tga_background",           u"EXIF_MAKE",
                                u"NO_SUCH_KEY"};
constexpr int64_t kKeyCount = int64_t(std::size(kKeys));

TIOParamsVals& Record() {
  static TIOParamsVals p;
  static const bool filled = [] {
    p.SetWidth(4000);
    p.SetEXIF_GPSLatitude(48.8584);
    p.SetEXIF_Make("Canon");
    p.AllocColorMap(4);
    return true;
  }();
  (void)filled;
  return p;
}

void BM_GetProperty(benchmark::State& state) {
  const TIOParamsVals& p = Record();
  for (auto _ : state)
    for (const auto& k : kKeys) benchmark::DoNotOptimize(p.GetProperty(k));
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_GetProperty)->Repetitions(5);

// One key at a time: what the lookup costs next to the value's text.
void BM_GetPropertyOf(benchmark::State& state, const char16_t* Key) {
  const TIOParamsVals& p = Record();
  const std::u16string key = Key;
  for (auto _ : state) benchmark::DoNotOptimize(p.GetProperty(key));
}
BENCHMARK_CAPTURE(BM_GetPropertyOf, Width, u"WIDTH");
BENCHMARK_CAPTURE(BM_GetPropertyOf, GPSLatitude, u"exif_gpslatitude");
BENCHMARK_CAPTURE(BM_GetPropertyOf, Make, u"EXIF_MAKE");
BENCHMARK_CAPTURE(BM_GetPropertyOf, ColorMapItem, u"COLORMAPITEM1");
BENCHMARK_CAPTURE(BM_GetPropertyOf, Unknown, u"NO_SUCH_KEY");

// A write to a read-only or unknown key stops once the key is looked up:
// the clean-up and lookup alone.
void BM_LookupOnly(benchmark::State& state, const char16_t* Key) {
  TIOParamsVals& p = Record();
  const std::u16string key = Key, value = u"1";
  for (auto _ : state) p.SetProperty(key, value);
}
BENCHMARK_CAPTURE(BM_LookupOnly, FileTypeStr, u"FILETYPESTR");
BENCHMARK_CAPTURE(BM_LookupOnly, TIFFImageCount, u"tiff_imagecount");
BENCHMARK_CAPTURE(BM_LookupOnly, Unknown, u"NO_SUCH_KEY");

void BM_SetProperty(benchmark::State& state) {
  TIOParamsVals& p = Record();
  const std::u16string value = u"1";
  for (auto _ : state)
    for (const auto& k : kKeys) p.SetProperty(k, value);
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_SetProperty)->Repetitions(5);

// The peer: the same clean-up, then the key compared with each known key in
// turn until one matches. It finds the key only; no value is read.
void BM_ScanPeer(benchmark::State& state) {
  const auto& keys = TIOParamsVals::PropertyKeys();
  for (auto _ : state)
    for (const auto& k : kKeys) {
      const std::string key = ie::ToUTF8(TIOParamsVals::PropertyKey(k));
      size_t found = keys.size();
      for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].Key == key) {
          found = i;
          break;
        }
      benchmark::DoNotOptimize(found);
    }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_ScanPeer)->Repetitions(5);

// The ratio reporter keeps real times; on a shared machine the processor
// time tells what the code itself costs, so its medians are kept too.
class Reporter : public benchratio::RatioReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
    RatioReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  return benchsetup::RunWithRatios<Reporter>(argc, argv, [](Reporter& reporter) {
    std::printf("\nper key, median of 5, real (processor) time; goal: GetProperty < 100 ns\n");
    for (const char* name : {"BM_GetProperty", "BM_SetProperty", "BM_ScanPeer"})
      std::printf("  %-16s %6.1f ns (%6.1f ns)\n", name, reporter.Median(name) / kKeyCount,
                  reporter.cpu[name] / kKeyCount);
    reporter.PrintRatio("BM_GetProperty", "BM_ScanPeer", "ns");
  });
}
