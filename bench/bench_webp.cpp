// The WebP reader against libwebp's own dwebp (Debian's webp), whole process
// against whole process, on a 4000 x 3000 photograph-like picture coded by
// cwebp into the temporary folder at run time. dwebp writes a PPM to
// /dev/null; both sides decode to interleaved colour rows.
//
//   bench_webp                  the benchmarks, then the ratio
//   bench_webp --decode PATH    one load through the image object
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_process.h"
#include "bench_setup.h"
#include "formats.h"
#include "imageio.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const std::string kPicture = "/tmp/marvolin_bench_4000x3000_webp.ppm";
const std::string kFile = "/tmp/marvolin_bench_4000x3000.webp";

bool MakeFile() {
  if (access(kFile.c_str(), R_OK) == 0) return true;
  if (!benchsetup::WritePhotoPPM(kPicture, kWidth, kHeight)) return false;
  const int rc = benchprocess::Run({"cwebp", "-quiet", "-q", "80", kPicture, "-o", kFile});
  std::remove(kPicture.c_str());
  return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
  return benchprocess::WholeProcessMain(
      argc, argv,
      {.File = kFile,
       .Make = MakeFile,
       .MakeHint = "is cwebp of webp there?",
       .PeerName = "Dwebp",
       .PeerArgv = {"dwebp", "-quiet", kFile, "-ppm", "-o", "/dev/null"},
       .NullLink = "",
       .Repetitions = 7});
}
