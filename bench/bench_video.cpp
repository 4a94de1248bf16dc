// Seeking in a video against decoding its first frame, in one run: a
// 10-second MPEG-4 part 2 clip in AVI at 25 frames per second with a group
// of pictures of 12 frames (ffmpeg's default), 640 x 480, coded by the
// ffmpeg program into the temporary folder at run time. Both loads are the
// whole file load the window runs (open, frame ImageIndex, close); the goal
// is that the last frame costs at most 3 times the first. The same pair is
// also measured as an MPEG-1 program stream with B-frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_process.h"
#include "bench_setup.h"
#include "formats.h"
#include "iebitmap.h"
#include "ieparams.h"
#include "imageio.h"

namespace {

constexpr int kFrames = 250;
const std::string kAVI = "/tmp/marvolin_bench_video_10s.avi";
const std::string kMPEG = "/tmp/marvolin_bench_video_10s.mpg";

bool MakeClip(const std::string& File, const std::vector<std::string>& Codec) {
  if (access(File.c_str(), R_OK) == 0) return true;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                   "-i",     "testsrc=size=640x480:rate=25", "-frames:v", std::to_string(kFrames)};
  argv.insert(argv.end(), Codec.begin(), Codec.end());
  argv.push_back(File);
  return benchprocess::Run(argv) == 0;
}

void LoadFrame(benchmark::State& State, const std::string& File, int32_t Index) {
  TImageIO io;
  for (auto _ : State) {
    io.Params().SetImageIndex(Index);
    if (!io.LoadFromFile(File)) State.SkipWithError(io.LastError().Message.c_str());
    benchmark::DoNotOptimize(io.IEBitmap()->GetScanLine(0));
  }
}

void BM_AVI_FirstFrame(benchmark::State& State) { LoadFrame(State, kAVI, 0); }
void BM_AVI_LastFrame(benchmark::State& State) { LoadFrame(State, kAVI, kFrames - 1); }
void BM_MPEG_FirstFrame(benchmark::State& State) { LoadFrame(State, kMPEG, 0); }
void BM_MPEG_LastFrame(benchmark::State& State) { LoadFrame(State, kMPEG, kFrames - 1); }
BENCHMARK(BM_AVI_FirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_AVI_LastFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_MPEG_FirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_MPEG_LastFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  if (!MakeClip(kAVI, {"-c:v", "mpeg4", "-g", "12", "-q:v", "4"}) ||
      !MakeClip(kMPEG, {"-c:v", "mpeg1video", "-g", "12", "-bf", "2", "-q:v", "4", "-f", "mpeg"})) {
    std::fprintf(stderr, "cannot make the clips (is the ffmpeg program there?)\n");
    return 1;
  }
  return benchsetup::RunWithRatios(argc, argv, [](benchratio::RatioReporter& reporter) {
    std::printf("\nlast frame of a 10-second clip against the first (goal: at most 3)\n");
    reporter.PrintRatio("BM_AVI_LastFrame", "BM_AVI_FirstFrame");
    reporter.PrintRatio("BM_MPEG_LastFrame", "BM_MPEG_FirstFrame");
  });
}
