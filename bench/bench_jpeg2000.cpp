// The JPEG 2000 reader against OpenJPEG's own opj_decompress (Debian's
// libopenjp2-tools), whole process against whole process, on a 4000 x 3000
// photograph-like image coded at 10:1 by opj_compress into the temporary
// folder at run time. opj_decompress writes its output to /dev/null through
// a link whose name gives it the format: TIFF, whose writer hands libtiff
// whole rows (its raw and PNM writers write one sample per call, which
// would weigh on the peer's side).
//
//   bench_jpeg2000                  the benchmarks, then the ratio
//   bench_jpeg2000 --decode PATH    one load through the image object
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
const std::string kPicture = "/tmp/marvolin_bench_4000x3000.ppm";
const std::string kFile = "/tmp/marvolin_bench_4000x3000.j2k";
const std::string kNull = "/tmp/marvolin_bench_null.tif";

bool MakeFile() {
  if (access(kFile.c_str(), R_OK) == 0) return true;
  if (!benchsetup::WritePhotoPPM(kPicture, kWidth, kHeight)) return false;
  const int rc = benchprocess::Run({"opj_compress", "-i", kPicture, "-o", kFile, "-r", "10"});
  std::remove(kPicture.c_str());
  return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
  return benchprocess::WholeProcessMain(
      argc, argv,
      {.File = kFile,
       .Make = MakeFile,
       .MakeHint = "is opj_compress of libopenjp2-tools there?",
       .PeerName = "OpjDecompress",
       .PeerArgv = {"opj_decompress", "-quiet", "-i", kFile, "-o", kNull},
       .NullLink = kNull,
       .Repetitions = 5});
}
