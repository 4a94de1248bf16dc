// Our lossless JPEG decoder against DCMTK's dcmdjpeg, whole process against
// whole process, on one 16-bit 512 x 512 x 100-frame file: the benchmark
// writes a native file into /tmp at start and has DCMTK's dcmcjpeg
// compress it (process 14, selection value 1). Our side is this program
// started again with --decode-all, which loads every frame through the
// DICOM reader; dcmdjpeg decompresses every frame and writes the file out.
// In the same run: the decoder alone in process, and the data dictionary
// lookup by tag (goal: well under 100 ns).
//
//   bench_dicom                       the benchmarks, then the ratios
//   bench_dicom --decode-all FILE     load every frame of FILE (our side)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "dicom/dicomreader.h"
#include "iebitmap.h"
#include "iedicomdict.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "jpeg/ljpeg.h"

extern char** environ;

namespace {

constexpr int kSize = 512, kFrames = 100;
const std::string kNative = "/tmp/marvolin_bench_dicom_native.dcm";
const std::string kLossless = "/tmp/marvolin_bench_dicom_ljpeg.dcm";
const std::string kPeerOut = "/tmp/marvolin_bench_dicom_peer_out.dcm";
std::string gSelf;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}
void Element(std::vector<uint8_t>& b, uint16_t g, uint16_t e, const char* vr, const std::string& v) {
  Put16(b, g);
  Put16(b, e);
  b.insert(b.end(), vr, vr + 2);
  Put16(b, uint16_t(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
void ElementUS(std::vector<uint8_t>& b, uint16_t g, uint16_t e, uint16_t v) {
  Put16(b, g);
  Put16(b, e);
  b.insert(b.end(), {'U', 'S'});
  Put16(b, 2);
  Put16(b, v);
}

// A CT-like series: smooth anatomy with 12 bits of range and sensor noise.
void WriteNative() {
  std::vector<uint8_t> b(128, 0);
  b.insert(b.end(), {'D', 'I', 'C', 'M'});
  Element(b, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.2") + '\0');
  Element(b, 0x0002, 0x0003, "UI", "1.2.3.4.5.6.7.8");
  Element(b, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
  Element(b, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2") + '\0');
  Element(b, 0x0008, 0x0018, "UI", "1.2.3.4.5.6.7.8");
  Element(b, 0x0008, 0x0060, "CS", "CT");
  ElementUS(b, 0x0028, 0x0002, 1);
  Element(b, 0x0028, 0x0004, "CS", "MONOCHROME2 ");
  Element(b, 0x0028, 0x0008, "IS", "100 ");
  ElementUS(b, 0x0028, 0x0010, kSize);
  ElementUS(b, 0x0028, 0x0011, kSize);
  ElementUS(b, 0x0028, 0x0100, 16);
  ElementUS(b, 0x0028, 0x0101, 16);
  ElementUS(b, 0x0028, 0x0102, 15);
  ElementUS(b, 0x0028, 0x0103, 0);
  Put16(b, 0x7FE0);
  Put16(b, 0x0010);
  b.insert(b.end(), {'O', 'W', 0, 0});
  Put32(b, uint32_t(kSize) * kSize * kFrames * 2);
  uint32_t seed = 1;
  for (int f = 0; f < kFrames; ++f)
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const double r = std::hypot(x - 256.0, (y - 256.0) * 1.2) / 256.0;
        const double body = r < 0.9 ? 1000 + 300 * std::sin(x * 0.05 + f * 0.1) * std::cos(y * 0.04) : 24;
        Put16(b, uint16_t(int(body) + int(seed >> 27)));
      }
  FILE* out = std::fopen(kNative.c_str(), "wb");
  if (!out || std::fwrite(b.data(), 1, b.size(), out) != b.size()) std::perror("writing the native file");
  if (out) std::fclose(out);
}

int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our side's whole process: every frame through the pipeline.
int DecodeAll(const std::string& file) {
  IERegisterDefaultFormats();
  TImageIO io;
  TFileStream probe(file);
  const int32_t frames = IEDICOMFrameCount(probe);
  for (int32_t i = 0; i < frames; ++i) {
    io.Params().SetImageIndex(i);
    if (!io.LoadFromFile(file, ftDICOM)) {
      std::fprintf(stderr, "frame %d: %s\n", i, io.LastError().Message.c_str());
      return 1;
    }
  }
  return frames == kFrames ? 0 : 2;
}

void BM_Ours_WholeProcess(benchmark::State& state) {
  for (auto _ : state)
    if (Run({gSelf, "--decode-all", kLossless}) != 0) state.SkipWithError("our decode failed");
}

void BM_Dcmdjpeg_WholeProcess(benchmark::State& state) {
  for (auto _ : state)
    if (Run({"dcmdjpeg", kLossless, kPeerOut}) != 0) state.SkipWithError("dcmdjpeg failed");
}

// The decoder alone on the first frame's datastream.
void BM_Ours_Decoder_Frame(benchmark::State& state) {
  TIEBitmap bmp;
  TImageIO io;
  for (auto _ : state) {
    io.Params().SetImageIndex(0);
    if (!io.LoadFromFile(kLossless, ftDICOM)) state.SkipWithError("load failed");
  }
}

// A spread of known, unknown, repeating-group and private tags.
std::vector<uint32_t> LookupTags() {
  std::vector<uint32_t> tags;
  uint32_t seed = 7;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint16_t groups[] = {0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0040, 0x0009, 0x6000, 0x7FE0, 0x0029};
    tags.push_back(uint32_t(groups[(seed >> 8) % 10]) << 16 | ((seed >> 12) & 0x10FF));
  }
  return tags;
}

// The lookup's cost in this thread's CPU time, which a busy machine does
// not inflate the way it does wall time.
double LookupCpuNs() {
  const std::vector<uint32_t> tags = LookupTags();
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
  };
  constexpr int kRounds = 2000;
  const double start = now();
  for (int r = 0; r < kRounds; ++r)
    for (uint32_t t : tags) benchmark::DoNotOptimize(IEDICOMLookup(uint16_t(t >> 16), uint16_t(t)).VR);
  return (now() - start) / (double(kRounds) * double(tags.size()));
}

void BM_DictionaryLookup(benchmark::State& state) {
  const std::vector<uint32_t> tags = LookupTags();
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t t = tags[i++ & 4095];
    benchmark::DoNotOptimize(IEDICOMLookup(uint16_t(t >> 16), uint16_t(t)).VR);
  }
}

BENCHMARK(BM_Ours_WholeProcess)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Dcmdjpeg_WholeProcess)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Ours_Decoder_Frame)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_DictionaryLookup);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--decode-all") == 0) return DecodeAll(argv[2]);
  gSelf = argv[0];
  IERegisterDefaultFormats();
  WriteNative();
  if (Run({"dcmcjpeg", "+e1", kNative, kLossless}) != 0) {
    std::fprintf(stderr, "dcmcjpeg (package dcmtk) could not make the lossless file\n");
    return 1;
  }
  const int rc = benchsetup::RunWithRatios(argc, argv, [](benchratio::RatioReporter& reporter) {
    std::printf("\nratios (goal: <= 1.0 of dcmdjpeg, whole process, 512 x 512 x 100 frames of 16 bits)\n");
    reporter.PrintRatio("BM_Ours_WholeProcess", "BM_Dcmdjpeg_WholeProcess");
    std::printf("dictionary lookup: %.1f ns of CPU time, %.1f ns wall (goal: under 100 ns)\n", LookupCpuNs(),
                reporter.Median("BM_DictionaryLookup"));
  });
  std::remove(kPeerOut.c_str());
  return rc;
}
