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

bool TestAVI(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

}  // namespace

// jxrlib is linked into every build of the library.
bool IEHDPhotoAvailable() { return true; }

// Chosen by the extension ".avi" and by content; it has no registry row.
const TIEFormatDescriptor IEAVIFormat = {
    .FileType = ftAVI, .FullName = "AVI video", .ShortName = "AVI", .Registered = false,
    .Detect = {{18, TestAVI}}};
const TIEFormatDescriptor IEHDPFormat = {
    .FileType = ftHDP, .FullName = "Microsoft HD Photo", .ShortName = "HD Photo", .Extensions = "WDP;HDP;JXR",
    .SuitableExtension = "hdp", .Writable = true, .Available = IEHDPhotoAvailable, .Detect = {{8, TestHDPhoto}}};

bool IsHDPhotoStream(TStream& Stream) { return IERunContentTest(Stream, TestHDPhoto); }
bool DetectAVI(TStream& Stream) { return IERunContentTest(Stream, TestAVI); }
