// The TIFF reader against libtiff on the same files. The files are written
// once by libtiff's own writer into a temporary folder: 24-megapixel RGB
// photographs-like images (LZW with predictor, PackBits, Deflate, and one
// uncompressed single strip) and an 8000 x 8000 Group 4 page. Ours reads each
// file as a file load does (file stream, 8192-byte buffered stream) into a
// memory bitmap; libtiff decodes every strip with TIFFReadEncodedStrip into
// one image buffer. Both allocate their output inside the timed loop, from
// fresh pages of the system. After the run, one line per file gives our time
// as a ratio of libtiff's.
//
// Compressed strips decode on two threads on a machine with two cores;
// BM_Marvolin_OneThread measures the same read on one, beside it.
//
// The uncompressed single strip also reports the reader's heap use beside
// the bitmap (the allocator's figures sampled at every progress step; the
// bitmap's block comes straight from the system), against one row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iethreads.h"
#include "tiff/tiffreader.h"

namespace {

// --------------------------------------------------------------- test files
constexpr uint32_t kW = 6000, kH = 4000;  // 24 megapixels
constexpr uint32_t kFaxSide = 8000;

struct TFileCase {
  const char* name;
  uint16_t compression;
  uint16_t predictor;
  bool singleStrip;
  bool bilevel;
};
const TFileCase kFiles[] = {
    {"lzw_predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, false, false},
    {"packbits", COMPRESSION_PACKBITS, PREDICTOR_NONE, false, false},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, false, false},
    {"uncompressed", COMPRESSION_NONE, PREDICTOR_NONE, true, false},
    {"group4", COMPRESSION_CCITTFAX4, PREDICTOR_NONE, false, true},
};

std::string gFolder;
std::map<std::string, std::string> gPaths;

// A photograph-like picture: smooth gradients, a few hard edges and noise,
// so that every compression meets realistic runs and repeats.
void MakeRGBRow(uint32_t y, std::vector<uint8_t>& row, std::mt19937& rng) {
  std::uniform_int_distribution<int> noise(-3, 3);
  for (uint32_t x = 0; x < kW; ++x) {
    const int band = ((x / 750) + (y / 500)) % 3;
    int r = int(x * 255 / kW), g = int(y * 255 / kH), b = 128 + band * 40;
    if ((x / 37) % 11 == 0) r = g = b = 20;
    uint8_t* p = &row[size_t(x) * 3];
    p[0] = uint8_t(std::clamp(r + noise(rng), 0, 255));
    p[1] = uint8_t(std::clamp(g + noise(rng), 0, 255));
    p[2] = uint8_t(std::clamp(b + noise(rng), 0, 255));
  }
}

// A text page: lines of short black strokes on white.
void MakeFaxRow(uint32_t y, std::vector<uint8_t>& row) {
  std::fill(row.begin(), row.end(), 0);  // min-is-white: 0 is white
  if ((y % 60) < 40 && (y % 60) > 8)
    for (uint32_t x = 200; x + 200 < kFaxSide; ++x)
      if (((x * 7 + y * 3) / 23) % 5 == 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

void WriteFile(const TFileCase& c, const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) std::abort();
  const uint32_t w = c.bilevel ? kFaxSide : kW, h = c.bilevel ? kFaxSide : kH;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.bilevel) {
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  } else {
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.singleStrip ? h : TIFFDefaultStripSize(t, 0));
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < h; ++y) {
    if (c.bilevel)
      MakeFaxRow(y, row);
    else
      MakeRGBRow(y, row, rng);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) std::abort();
  }
  TIFFClose(t);
}

void MakeFiles() {
  if (!gFolder.empty()) return;
  std::string tmpl = benchsetup::TempPath("marvolin-bench-tiff-XXXXXX");
  if (!mkdtemp(tmpl.data())) std::abort();
  gFolder = tmpl;
  for (const TFileCase& c : kFiles) {
    const std::string path = gFolder + "/" + c.name + ".tif";
    WriteFile(c, path);
    gPaths[c.name] = path;
  }
}

void RemoveFiles() {
  for (const auto& [name, path] : gPaths) std::remove(path.c_str());
  if (!gFolder.empty()) rmdir(gFolder.c_str());
}

// ------------------------------------------------------------------- reads
bool ReadOurs(const std::string& path, TIEBitmap& bmp, TIEProgressEvent onProgress = nullptr) {
  TFileStream file(path);
  TIEBufferedReadStream stream(&file, 8192);
  benchsetup::TRead r;
  std::unique_ptr<TIEMask> mask;
  r.Progress.fOnProgress = std::move(onProgress);
  int32_t count = 0;
  ReadTIFFStream(&bmp, stream, count, &r.Params, r.Progress, false, mask, true, false, false, false, nullptr);
  return !r.Aborting;
}

int64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return int64_t(m.uordblks + m.hblkhd);
}

void BM_Marvolin(benchmark::State& state, const char* name) {
  MakeFiles();
  const std::string& path = gPaths[name];
  for (auto _ : state) {
    TIEBitmap bmp;
    bmp.SetLocation(ieMemory);
    if (!ReadOurs(path, bmp)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bmp.ScanLine(0));
  }
}

void BM_Marvolin_OneThread(benchmark::State& state, const char* name) {
  IESetDecodeThreads(1);
  BM_Marvolin(state, name);
  IESetDecodeThreads(0);
}

// Two threads whatever the machine's own measure says, to show the split.
void BM_Marvolin_TwoThreads(benchmark::State& state, const char* name) {
  IESetDecodeThreads(2);
  BM_Marvolin(state, name);
  IESetDecodeThreads(0);
}

// libtiff's output: fresh pages of the system with the same page policy as
// the bitmap's large blocks (huge pages, the block starting on a 2 MB
// boundary), so that the ratio compares decoding, not page faults.
class TPeerBuffer {
public:
  explicit TPeerBuffer(size_t Bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    fSpan = Bytes + kHuge;
    fMap = mmap(nullptr, fSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fMap == MAP_FAILED) std::abort();
    const uintptr_t start = reinterpret_cast<uintptr_t>(fMap);
    fData = reinterpret_cast<uint8_t*>((start + kHuge - 1) & ~uintptr_t(kHuge - 1));
    madvise(fData, Bytes, MADV_HUGEPAGE);
  }
  ~TPeerBuffer() { munmap(fMap, fSpan); }
  TPeerBuffer(const TPeerBuffer&) = delete;
  TPeerBuffer& operator=(const TPeerBuffer&) = delete;
  uint8_t* Data() const { return fData; }

private:
  void* fMap = nullptr;
  size_t fSpan = 0;
  uint8_t* fData = nullptr;
};

void BM_libtiff(benchmark::State& state, const char* name) {
  MakeFiles();
  const std::string& path = gPaths[name];
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    const tmsize_t stripSize = TIFFStripSize(t);
    const uint32_t strips = TIFFNumberOfStrips(t);
    // Fresh pages from the system, as the bitmap's large blocks are (a
    // recycled heap block would spare libtiff the first touch of each page),
    // with the same huge-page advice.
    const size_t bytes = size_t(stripSize) * strips;
    TPeerBuffer buffer(bytes);
    uint8_t* image = buffer.Data();
    for (uint32_t s = 0; s < strips; ++s)
      if (TIFFReadEncodedStrip(t, s, image + size_t(stripSize) * s, stripSize) < 0)
        state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(image);
    TIFFClose(t);
  }
}

// Resident file pages of this process (the pages of mapped files), in kB.
// Read without the heap, which is being measured at the same time.
int64_t ResidentFileKB() {
  char text[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  const char* at = std::strstr(text, "RssFile:");
  return at ? std::atoll(at + 8) : -1;
}

// Heap use of one read of the single-strip file besides the bitmap, and the
// file's pages mapped at the peak (page-cache pages a read by pread would
// hold in the cache all the same, only not counted to this process).
void ReportPeakHeap() {
  MakeFiles();
  TIEBitmap bmp;
  bmp.SetLocation(ieMemory);
  const int64_t base = HeapInUse(), fileBase = ResidentFileKB();
  int64_t peak = 0, filePeak = 0;
  const bool ok = ReadOurs(gPaths["uncompressed"], bmp, [&](TImageIO*, int32_t) {
    peak = std::max(peak, HeapInUse() - base);
    filePeak = std::max(filePeak, ResidentFileKB() - fileBase);
  });
  std::printf("uncompressed single strip: reader's heap use beside the bitmap %lld bytes (one row: %u bytes)%s\n",
              static_cast<long long>(peak), kW * 3, ok ? "" : " (read failed)");
  std::printf("uncompressed single strip: file pages mapped at the peak %lld kB (the file: %u kB)\n",
              static_cast<long long>(filePeak), kW * kH * 3 / 1024);
}

// Collects the run times (the mean when runs are repeated) and prints ours
// over libtiff's per file, for wall-clock and for CPU time (the steadier one
// on a shared machine).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name.empty() || r.aggregate_name == "mean")
        fTimes[r.run_name.str()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const TFileCase& c : kFiles) {
      auto ours = fTimes.find(std::string("BM_Marvolin/") + c.name);
      auto peer = fTimes.find(std::string("BM_libtiff/") + c.name);
      if (ours == fTimes.end() || peer == fTimes.end() || peer->second.first <= 0 || peer->second.second <= 0) continue;
      std::printf("ratio %-14s ours on two threads / libtiff: real time %.2f, CPU time of the calling thread %.2f\n", c.name,
                  ours->second.first / peer->second.first, ours->second.second / peer->second.second);
      auto one = fTimes.find(std::string("BM_Marvolin_OneThread/") + c.name);
      if (one != fTimes.end())
        std::printf("ratio %-14s ours on one thread / libtiff: real time %.2f, CPU time %.2f\n", c.name,
                    one->second.first / peer->second.first, one->second.second / peer->second.second);
    }
  }

private:
  std::map<std::string, std::pair<double, double>> fTimes;
};

}  // namespace

int main(int argc, char** argv) {
  IERegisterDefaultFormats();
  for (const TFileCase& c : kFiles) {
    benchmark::RegisterBenchmark((std::string("BM_Marvolin/") + c.name).c_str(), BM_Marvolin_TwoThreads, c.name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_Marvolin_OneThread/") + c.name).c_str(), BM_Marvolin_OneThread,
                                 c.name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_libtiff/") + c.name).c_str(), BM_libtiff, c.name)
        ->Unit(benchmark::kMillisecond);
  }
  return benchsetup::RunWithRatios<TRatioReporter>(argc, argv, [](TRatioReporter& reporter) {
    reporter.PrintRatios();
    ReportPeakHeap();
    RemoveFiles();
  });
}
