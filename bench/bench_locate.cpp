// marvolin-locate over a photo library: a folder of 1,000 photographs with a
// GPS position (the corpus's GPS JPEG and TIFF files, copied round robin),
// walked with -r. Measured whole process against whole process:
//
//   -j 2 against -j 1, metadata only and full loads (goal for the metadata:
//   at most 1/1.7 = 0.588, on a machine with two cores), as whole processes
//   and net of the program's start (the same run over an empty folder),
//   which no number of threads shortens;
//   the cost per photograph against exiv2 started once per photograph, as a
//   shell loop over a library would (goal: at most 0.3).
//
// The repetitions of all benchmarks are interleaved at random, so that a
// build starting next to the run slows every side alike; the load average
// is printed before and after, and a control (fixed arithmetic on two
// threads against one) shows how many cores the machine actually gave.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_process.h"
#include "bench_setup.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 1000;
constexpr int kExivSample = 100;  // exiv2 costs a process per photograph: a sample is enough

std::string gFolder, gEmpty;
std::vector<std::string> gSample;

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The corpus's photographs with a position, by gps.tsv (has_gps = 1), as
// JPEG or TIFF: the formats a camera library holds.
std::vector<std::string> GpsPhotos() {
  const std::string corpus = std::string(MARVOLIN_SHARED_DIR) + "/corpus";
  std::ifstream tsv(corpus + "/gps.tsv");
  std::vector<std::string> photos;
  std::string line;
  std::getline(tsv, line);  // the header
  while (std::getline(tsv, line)) {
    std::istringstream row(line);
    std::string file, hasGps;
    std::getline(row, file, '\t');
    std::getline(row, hasGps, '\t');
    const std::string ext = fs::path(file).extension().string();
    if (hasGps == "1" && (ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff"))
      photos.push_back(corpus + "/" + file);
  }
  return photos;
}

bool MakeLibrary() {
  const std::vector<std::string> photos = GpsPhotos();
  if (photos.empty()) return false;
  char pattern[] = "/tmp/marvolin-bench-locate-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  gFolder = pattern;
  gEmpty = gFolder + "/empty";
  fs::create_directory(gEmpty);
  // Ten folders of a hundred, as a camera's card or a year's albums would be.
  for (int i = 0; i < kPhotos; ++i) {
    const std::string& src = photos[size_t(i) % photos.size()];
    char name[32];
    std::snprintf(name, sizeof name, "/%02d/%04d-", i / 100, i);
    fs::create_directories(gFolder + "/" + std::string(name + 1, 2));
    const std::string to = gFolder + name + fs::path(src).filename().string();
    std::error_code ec;
    fs::copy_file(src, to, ec);
    if (ec) return false;
    if (i % (kPhotos / kExivSample) == 0) gSample.push_back(to);
  }
  std::printf("%zu distinct photographs, %d files in %s\n", photos.size(), kPhotos, gFolder.c_str());
  return true;
}

void Locate(benchmark::State& State, const char* Jobs, bool ParamsOnly, const std::string& Folder = gFolder) {
  std::vector<std::string> argv = {MARVOLIN_LOCATE_EXE, "-j", Jobs, "-r", Folder};
  if (ParamsOnly) argv.push_back("--params-only");
  benchprocess::Time(State, argv);
}

void BM_ParamsOnly_J1(benchmark::State& State) { Locate(State, "1", true); }
void BM_ParamsOnly_J2(benchmark::State& State) { Locate(State, "2", true); }
void BM_FullLoad_J1(benchmark::State& State) { Locate(State, "1", false); }
void BM_FullLoad_J2(benchmark::State& State) { Locate(State, "2", false); }
void BM_Start_EmptyFolder(benchmark::State& State) { Locate(State, "1", true, gEmpty); }

// One exiv2 process per photograph of the sample, printing its GPS tags.
void BM_Exiv2_PerPhoto_Sample(benchmark::State& State) {
  for (auto _ : State)
    for (const std::string& file : gSample)
      if (benchprocess::Run({"exiv2", "-g", "Exif.GPSInfo", "-Pkv", file}) != 0)
        State.SkipWithError(("exiv2 failed on " + file).c_str());
}

// What the machine itself gives two threads at the time: the same fixed
// arithmetic done twice on one thread, and once on each of two threads.
// About 0.5 when two cores are free, about 1 when others take one.
double Unit() {
  double x = 0;
  for (int i = 1; i < 30'000'000; ++i) x += 1.0 / i;
  return x;
}
void BM_Machine_OneThread(benchmark::State& State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(Unit());
    benchmark::DoNotOptimize(Unit());
  }
}
void BM_Machine_TwoThreads(benchmark::State& State) {
  for (auto _ : State) {
    std::thread other([] { benchmark::DoNotOptimize(Unit()); });
    benchmark::DoNotOptimize(Unit());
    other.join();
  }
}

BENCHMARK(BM_Machine_OneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_Machine_TwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_ParamsOnly_J1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_ParamsOnly_J2)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_FullLoad_J1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FullLoad_J2)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Start_EmptyFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_Exiv2_PerPhoto_Sample)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// What the run shows: the machine, then ours on two threads against one and
// against exiv2. Before: the load average when the run started.
void PrintRatios(benchratio::RatioReporter& reporter, const std::string& before) {
  std::printf("\nload average before %s, after %s (%ld cores)\n", before.c_str(), LoadAverage().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("the machine: the same arithmetic on two threads against one (0.5 with two free cores)\n");
  reporter.PrintRatio("BM_Machine_TwoThreads", "BM_Machine_OneThread");
  std::printf("two threads against one, %d photographs (goal for the metadata: at most 0.588)\n", kPhotos);
  reporter.PrintRatio("BM_ParamsOnly_J2", "BM_ParamsOnly_J1");
  reporter.PrintRatio("BM_FullLoad_J2", "BM_FullLoad_J1");
  // The start (loading the program and its libraries, registering the
  // formats) is the same for any -j; what the threads share is the rest.
  const double start = reporter.Median("BM_Start_EmptyFolder"), startFastest = reporter.Min("BM_Start_EmptyFolder");
  if (start > 0)
    std::printf("net of the start (%.3g ms median, %.3g ms fastest, over an empty folder)\n", start, startFastest);
  for (const auto& [two, one] : {std::pair{"BM_ParamsOnly_J2", "BM_ParamsOnly_J1"}, {"BM_FullLoad_J2", "BM_FullLoad_J1"}}) {
    const double t2 = reporter.Median(two) - start, t1 = reporter.Median(one) - start;
    const double f2 = reporter.Min(two) - startFastest, f1 = reporter.Min(one) - startFastest;
    if (t1 > 0 && t2 > 0 && f1 > 0 && f2 > 0)
      std::printf("%-26s / %-26s = %.3f median (%.3g / %.3g ms), %.3f fastest\n", two, one, t2 / t1, t2, t1, f2 / f1);
  }
  // Per photograph: ours over the whole library, exiv2 over its sample.
  const double exiv = reporter.Median("BM_Exiv2_PerPhoto_Sample") / kExivSample;
  const double exivFastest = reporter.Min("BM_Exiv2_PerPhoto_Sample") / kExivSample;
  std::printf("per photograph against one exiv2 process per photograph (goal: at most 0.3)\n");
  for (const char* ours : {"BM_ParamsOnly_J1", "BM_ParamsOnly_J2"}) {
    const double t = reporter.Median(ours) / kPhotos, fastest = reporter.Min(ours) / kPhotos;
    if (t > 0 && exiv > 0)
      std::printf("%-26s / %-26s = %.3f median (%.3g / %.3g ms per photograph), %.3f fastest\n", ours,
                  "BM_Exiv2_PerPhoto_Sample", t / exiv, t, exiv, fastest / exivFastest);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!MakeLibrary()) {
    std::fprintf(stderr, "cannot make the photo library from %s/corpus/gps.tsv\n", MARVOLIN_SHARED_DIR);
    return 1;
  }
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  const std::string before = LoadAverage();
  const int rc = benchsetup::RunWithRatios(int(args.size()), args.data(),
                                           [&before](benchratio::RatioReporter& r) { PrintRatios(r, before); });
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  return rc;
}
