// Formats decoded through libraries, known so far by name and content: their
// registry rows and content tests. Each descriptor moves beside its decoder's
// entry point when that is written; until then a load fails with an
// "unsupported" reason.
#include <cstring>

#include "iebytereader.h"
#include "ieformats.h"
#include "iestreams.h"

namespace {

uint16_t BE16(const uint8_t* p) { return TIEByteReader::Load16(p, true); }
uint32_t BE32(const uint8_t* p) { return TIEByteReader::Load32(p, true); }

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

bool TestJP2(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && BE32(b) == 12 && BE32(b + 4) == 0x6A502020 && BE32(b + 8) == 0x0D0A870A;
}

bool TestJ2K(TIEDetectInput& in) {
  uint8_t b[4];
  return in.ReadAt(0, b, 4) && BE16(b) == 0xFF4F && BE16(b + 2) == 0xFF51;
}

bool TestAVI(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

}  // namespace

// jxrlib is linked into every build of the library.
bool IEHDPhotoAvailable() { return true; }

const TIEFormatDescriptor IEJP2Format = {
    .FileType = ftJP2, .FullName = "JPEG2000", .ShortName = "JPEG 2000", .Extensions = "JP2",
    .SuitableExtension = "jp2", .DialogPage = ppJ2000, .Writable = true, .Detect = {{16, TestJP2}}};
const TIEFormatDescriptor IEJ2KFormat = {
    .FileType = ftJ2K, .FullName = "JPEG2000 Code Stream", .ShortName = "JPEG 2000", .Extensions = "J2K;JPC;J2C",
    .SuitableExtension = "j2k", .DialogPage = ppJ2000, .Writable = true, .Detect = {{17, TestJ2K}}};
// Chosen by the extension ".avi" and by content; it has no registry row.
const TIEFormatDescriptor IEAVIFormat = {
    .FileType = ftAVI, .FullName = "AVI video", .ShortName = "AVI", .Registered = false,
    .Detect = {{18, TestAVI}}};
const TIEFormatDescriptor IEHDPFormat = {
    .FileType = ftHDP, .FullName = "Microsoft HD Photo", .ShortName = "HD Photo", .Extensions = "WDP;HDP;JXR",
    .SuitableExtension = "hdp", .Writable = true, .Available = IEHDPhotoAvailable, .Detect = {{8, TestHDPhoto}}};

bool IsHDPhotoStream(TStream& Stream) { return IERunContentTest(Stream, TestHDPhoto); }
bool DetectJP2(TStream& Stream) { return IERunContentTest(Stream, TestJP2); }
bool DetectJ2K(TStream& Stream) { return IERunContentTest(Stream, TestJ2K); }
bool DetectAVI(TStream& Stream) { return IERunContentTest(Stream, TestAVI); }
