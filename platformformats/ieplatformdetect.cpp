// Formats decoded through libraries, known so far by name and content: their
// registry rows and content tests. Each descriptor moves beside its decoder's
// entry point when that is written; until then a load fails with an
// "unsupported" reason.
#include <cstring>

#include "iebytereader.h"
#include "ieformats.h"
#include "iestreams.h"

namespace {

uint16_t LE16(const uint8_t* p) { return TIEByteReader::Load16(p, false); }
uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }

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

bool TestWMF(TIEDetectInput& in) {
  constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
  uint8_t b[18];
  if (!in.ReadAt(0, b, 4)) return false;
  const int64_t header = LE32(b) == kPlaceableKey ? 22 : 0;
  if (!in.ReadAt(header, b, 18)) return false;
  return LE16(b) == 1 && LE16(b + 2) == 9 && LE16(b + 16) == 0;
}

bool TestEMF(TIEDetectInput& in) {
  uint8_t b[44];
  return in.ReadAt(0, b, 44) && LE32(b) == 1 && LE32(b + 40) == 0x464D4520;  // " EMF"
}

}  // namespace

// jxrlib is linked into every build of the library.
bool IEHDPhotoAvailable() { return true; }

const TIEFormatDescriptor IEWMFFormat = {
    .FileType = ftWMF, .FullName = "Windows Metafile", .ShortName = "WMF", .Extensions = "WMF",
    .SuitableExtension = "wmf", .Detect = {{20, TestWMF}}};
const TIEFormatDescriptor IEEMFFormat = {
    .FileType = ftEMF, .FullName = "Enhanced Windows Metafile", .ShortName = "EMF", .Extensions = "EMF",
    .SuitableExtension = "emf", .Detect = {{21, TestEMF}}};
// Chosen by the extension ".avi" and by content; it has no registry row.
const TIEFormatDescriptor IEAVIFormat = {
    .FileType = ftAVI, .FullName = "AVI video", .ShortName = "AVI", .Registered = false,
    .Detect = {{18, TestAVI}}};
const TIEFormatDescriptor IEHDPFormat = {
    .FileType = ftHDP, .FullName = "Microsoft HD Photo", .ShortName = "HD Photo", .Extensions = "WDP;HDP;JXR",
    .SuitableExtension = "hdp", .Writable = true, .Available = IEHDPhotoAvailable, .Detect = {{8, TestHDPhoto}}};

bool IsHDPhotoStream(TStream& Stream) { return IERunContentTest(Stream, TestHDPhoto); }
bool DetectAVI(TStream& Stream) { return IERunContentTest(Stream, TestAVI); }
bool DetectWMF(TStream& Stream) { return IERunContentTest(Stream, TestWMF); }
bool DetectEMF(TStream& Stream) { return IERunContentTest(Stream, TestEMF); }
