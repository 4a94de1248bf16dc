// Formats decoded through libraries, known so far by name and content: their
// registry rows and content tests. Each descriptor moves beside its decoder's
// entry point when that is written; until then a load fails with an
// "unsupported" reason.
#include <cstring>

#include "ieformats.h"
#include "iestreams.h"

namespace {

bool TestAVI(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

}  // namespace

// Chosen by the extension ".avi" and by content; it has no registry row.
const TIEFormatDescriptor IEAVIFormat = {
    .FileType = ftAVI, .FullName = "AVI video", .ShortName = "AVI", .Registered = false,
    .Detect = {{18, TestAVI}}};
bool DetectAVI(TStream& Stream) { return IERunContentTest(Stream, TestAVI); }
