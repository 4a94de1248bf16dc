// The HEIF reader against libheif's own heif-convert (Debian's
// libheif-examples), whole process against whole process, on a 12-megapixel
// (4032 x 3024) photograph-like HEIC coded by heif-enc into the temporary
// folder at run time. heif-convert writes its output to /dev/null through a
// link whose name asks for Y4M, the format it writes without converting or
// compressing anything: the peer's side is decoding only, while ours also
// turns the picture into RGB rows.
//
//   bench_heif                  the benchmarks, then the ratio
//   bench_heif --decode PATH    one load through the image object
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_setup.h"
#include "formats.h"
#include "imageio.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024;
const std::string kSource = "/tmp/marvolin_bench_4032x3024.y4m";
const std::string kFile = "/tmp/marvolin_bench_4032x3024.heic";
const std::string kNull = "/tmp/marvolin_bench_null.y4m";

uint8_t Clamp(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// The photograph-like picture as full-range 4:2:0 luma and chroma planes.
bool WriteSource() {
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) benchsetup::PhotoRow(y, kWidth, kHeight, &rgb[size_t(y) * kWidth * 3]);
  std::vector<uint8_t> luma(size_t(kWidth) * kHeight), cb(size_t(kWidth / 2) * (kHeight / 2)), cr(cb.size());
  for (size_t i = 0; i < luma.size(); ++i)
    luma[i] = Clamp(0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2]);
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      const uint8_t* p = &rgb[(size_t(2 * y) * kWidth + size_t(2 * x)) * 3];
      cb[size_t(y) * (kWidth / 2) + size_t(x)] = Clamp(128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]);
      cr[size_t(y) * (kWidth / 2) + size_t(x)] = Clamp(128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]);
    }
  std::ofstream out(kSource, std::ios::binary);
  out << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F25:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\nFRAME\n";
  for (const auto* plane : {&luma, &cb, &cr})
    out.write(reinterpret_cast<const char*>(plane->data()), std::streamsize(plane->size()));
  return bool(out);
}

bool MakeFile() {
  if (access(kFile.c_str(), R_OK) == 0) return true;
  if (!WriteSource()) return false;
  const int rc = benchprocess::Run({"heif-enc", "-q", "85", kSource, "-o", kFile});
  std::remove(kSource.c_str());
  return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
  return benchprocess::WholeProcessMain(
      argc, argv,
      {.File = kFile,
       .Make = MakeFile,
       .MakeHint = "is heif-enc of libheif-examples there?",
       .PeerName = "HeifConvert",
       .PeerArgv = {"heif-convert", kFile, kNull},
       .NullLink = kNull,
       .Repetitions = 7});
}
