// "Load Image" in the window against the pipeline's own load of the same
// file: from the dialog's confirmed answer to the labels showing their texts
// (load into the view, Fit, labels, button), on the 24-megapixel photograph
// that bench_jpeg writes (6000 x 4000, 4:2:0, with an EXIF block).
//
//   bench_window [--benchmark_repetitions=N --benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "browserpane.h"
#include "formats.h"
#include "iesettings.h"
#include "imageio.h"
#include "main.h"

namespace {

std::string PhotoPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/marvolin-bench-24mp.jpg";
}

// The browser stays out of the measurement.
class TNoBrowser : public TBrowserPane {
public:
  using TBrowserPane::TBrowserPane;
  void Load(const QString&) override {}
};

struct TWindowRig {
  TForm3 form{[](QWidget* p) { return new TNoBrowser(p); }};
  TWindowRig() {
    const QString path = QString::fromStdString(PhotoPath());
    form.OpenImageDialog->SetAnswer([path] { return std::optional<QString>(path); });
    form.show();
    QCoreApplication::processEvents();
  }
};

// The view's bitmap keeps its pages between loads, as the program's does;
// the first load is untimed.
void BM_Window_LoadImage(benchmark::State& state) {
  TWindowRig rig;
  rig.form.btn3Click();
  for (auto _ : state) {
    rig.form.btn3Click();
    benchmark::DoNotOptimize(rig.form.lblAttitude->text().size());
  }
  if (rig.form.ImageView->Bitmap().Width() != 6000) state.SkipWithError("photo not loaded");
}

// The same, until the window has also repainted (view and labels).
void BM_Window_LoadImage_Painted(benchmark::State& state) {
  TWindowRig rig;
  rig.form.btn3Click();
  for (auto _ : state) {
    rig.form.btn3Click();
    rig.form.repaint();
  }
}

// The peer: the pipeline's LoadFromFile on a stand-alone image object.
void BM_Pipeline_LoadFromFile(benchmark::State& state) {
  TImageIO io;
  io.LoadFromFile(PhotoPath());
  for (auto _ : state)
    if (!io.LoadFromFile(PhotoPath())) state.SkipWithError("load failed");
}

BENCHMARK(BM_Pipeline_LoadFromFile)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Window_LoadImage)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Window_LoadImage_Painted)->Unit(benchmark::kMillisecond)->MinTime(1);

using benchratio::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  IERegisterDefaultFormats();
  if (FILE* f = std::fopen(PhotoPath().c_str(), "rb")) {
    std::fclose(f);
  } else {
    const std::string make = std::string(MARVOLIN_BENCH_JPEG_EXE) + " --make-file '" + PhotoPath() + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "could not write %s\n", PhotoPath().c_str());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double peer = reporter.Median("BM_Pipeline_LoadFromFile");
  if (peer > 0) {
    std::printf("\nwindow Load Image / pipeline LoadFromFile: %.3f (goal <= 1.15)\n",
                reporter.Median("BM_Window_LoadImage") / peer);
    std::printf("with the repaint:                           %.3f\n",
                reporter.Median("BM_Window_LoadImage_Painted") / peer);
  }
  benchmark::Shutdown();
  return 0;
}
