// The HD Photo reader against jxrlib's own JxrDecApp (Debian's libjxr-tools),
// whole process against whole process, on a 4000 x 3000 photograph-like
// image coded by JxrEncApp (quality 0.8, 24-bit BGR) into the temporary
// folder at run time. JxrDecApp picks its writer by the output name: it
// writes a BMP (the picture's own layout, no conversion) to /dev/null
// through a link of that name.
//
//   bench_hdphoto                  the benchmarks, then the ratio
//   bench_hdphoto --decode PATH    one load through the image object
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_setup.h"
#include "formats.h"
#include "imageio.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const std::string kPicture = "/tmp/marvolin_bench_4000x3000_hdp.bmp";
const std::string kFile = "/tmp/marvolin_bench_4000x3000.jxr";
const std::string kNull = "/tmp/marvolin_bench_null.bmp";

void Put32(std::ofstream& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.write(b, 4);
}
void Put16(std::ofstream& out, uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  out.write(b, 2);
}

// A bottom-up 24-bit BMP, the encoder's input for 24-bit BGR.
void WritePicture() {
  std::ofstream out(kPicture, std::ios::binary);
  const uint32_t row = (uint32_t(kWidth) * 3 + 3) & ~3u, data = row * uint32_t(kHeight);
  out.write("BM", 2);
  Put32(out, 54 + data);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, uint32_t(kWidth));
  Put32(out, uint32_t(kHeight));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, data);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  std::vector<uint8_t> rgb(size_t(kWidth) * 3), bgr(row);
  for (int y = kHeight - 1; y >= 0; --y) {
    benchsetup::PhotoRow(y, kWidth, kHeight, rgb.data());
    for (int x = 0; x < kWidth; ++x) {
      bgr[size_t(x) * 3] = rgb[size_t(x) * 3 + 2];
      bgr[size_t(x) * 3 + 1] = rgb[size_t(x) * 3 + 1];
      bgr[size_t(x) * 3 + 2] = rgb[size_t(x) * 3];
    }
    out.write(reinterpret_cast<const char*>(bgr.data()), std::streamsize(bgr.size()));
  }
}

bool MakeFile() {
  if (access(kFile.c_str(), R_OK) == 0) return true;
  WritePicture();
  const int rc = benchprocess::Run({"JxrEncApp", "-i", kPicture, "-o", kFile, "-c", "0", "-q", "0.8"});
  std::remove(kPicture.c_str());
  return rc == 0 && access(kFile.c_str(), R_OK) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  return benchprocess::WholeProcessMain(
      argc, argv,
      {.File = kFile,
       .Make = MakeFile,
       .MakeHint = "is JxrEncApp of libjxr-tools there?",
       .PeerName = "JxrDecApp",
       .PeerArgv = {"JxrDecApp", "-i", kFile, "-o", kNull},
       .NullLink = kNull,
       .Repetitions = 5});
}
