// Formats decoded through libraries, known so far by name and content: their
// registry rows and content tests. Each descriptor moves beside its decoder's
// entry point when that is written; until then a load fails with an
// "unsupported" reason.
#include <cstring>

#include "ieformats.h"
#include "iestreams.h"

namespace {

// HD Photo files carry TIFF-style directories with the HD Photo image
// width, height, pixel format, image offset and byte count.
bool TestHDPhoto(TIEDetectInput& in) {
  static constexpr int32_t kTags[] = {48256, 48257, 48129, 48320, 48321};
  const TTIFFProbe& p = in.TIFF();
  if (in.Avail <= 8 || !p.Loaded || !p.Intel) return false;
  for (int32_t tag : kTags)
    if (!TagExists(p.Env, tag)) return false;
  return true;
}

}  // namespace

// jxrlib is linked into every build of the library.
bool IEHDPhotoAvailable() { return true; }

const TIEFormatDescriptor IEHDPFormat = {
    .FileType = ftHDP, .FullName = "Microsoft HD Photo", .ShortName = "HD Photo", .Extensions = "WDP;HDP;JXR",
    .SuitableExtension = "hdp", .Writable = true, .Available = IEHDPhotoAvailable, .Detect = {{8, TestHDPhoto}}};

bool IsHDPhotoStream(TStream& Stream) { return IERunContentTest(Stream, TestHDPhoto); }
