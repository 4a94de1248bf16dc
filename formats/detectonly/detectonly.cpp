// Formats the library already knows by name and content but whose readers are
// still to come: their registry rows and content tests. Each descriptor moves
// into its reader's own file when that reader is written; until then a load
// of the format fails with an "unsupported" reason.
#include <algorithm>
#include <cstring>

#include "iebytereader.h"
#include "formats.h"
#include "iestreams.h"

namespace {

uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }

// ---------------------------------------------------------------- signatures

// ------------------------------------------------------- more signatures

// The view's own formats; their blocks may stand anywhere in the stream, so
// these take absolute positions.
bool IEVAt(TStream& s, int64_t pos) {
  uint8_t b[4];
  return s.ReadExactAt(pos, b, 4) && std::memcmp(b, "IEV", 3) == 0 && b[3] >= 49 && b[3] <= 84;
}

bool LYRAt(TStream& s, int64_t pos) {
  uint8_t b[25];
  return s.ReadExactAt(pos, b, 25) && std::memcmp(b, "IMGVIEWLAYERS", 13) == 0 && int32_t(LE32(b + 21)) > 0;
}

bool TestIEV(TIEDetectInput& in) { return IEVAt(in.Stream, in.Start); }
bool TestLYR(TIEDetectInput& in) { return LYRAt(in.Stream, in.Start); }

// A layers block after a 4-byte position of the objects block; that position
// is absolute in the stream.
bool TestALL(TIEDetectInput& in) {
  uint8_t b[4];
  if (!in.ReadAt(0, b, 4)) return false;
  const int64_t objects = int32_t(LE32(b));
  if (objects < 0 || objects > in.Stream.Size()) return false;
  return LYRAt(in.Stream, in.Start + 4) && IEVAt(in.Stream, objects);
}

// The view's own formats are read by its loaders, never by a reader.
constexpr TIEPipelineRules kViewLoader = {.ViewLoader = true};
// No DPI fix, no square pixels, no DPI push.
constexpr TIEPipelineRules kNoDpi = {.FixDpi = false, .AutoAdjustDpi = false, .PushDpiFile = false,
                                     .PushDpiStream = false};

}  // namespace

// Rows in registry order; the ranks are the places of the tests in detection.
const TIEFormatDescriptor IEPSFormat = {
    .FileType = ftPS, .FullName = "PostScript Level 2", .ShortName = "PostScript", .Extensions = "PS;EPS",
    .SuitableExtension = "eps", .Readable = false, .Writable = true};
const TIEFormatDescriptor IEPDFFormat = {
    .FileType = ftPDF, .FullName = "Adobe PDF", .ShortName = "PDF", .Extensions = "PDF", .SuitableExtension = "pdf",
    .Readable = false, .Writable = true};
const TIEFormatDescriptor IEIEVFormat = {
    .FileType = ftIEV, .FullName = "Vectorial objects", .ShortName = "vector objects", .Extensions = "IEV",
    .SuitableExtension = "iev", .Writable = true, .Detect = {TestIEV}, .Pipeline = kViewLoader,
    .Dialog = {.Caption = "Vectorial objects", .Common = "*.iev"}};
const TIEFormatDescriptor IELYRFormat = {
    .FileType = ftLYR, .FullName = "Layers", .ShortName = "layers", .Extensions = "LYR", .SuitableExtension = "lyr",
    .Writable = true, .Detect = {TestLYR}, .Pipeline = kViewLoader,
    .Dialog = {.Caption = "Layers", .Common = "*.lyr"}};
const TIEFormatDescriptor IEALLFormat = {
    .FileType = ftALL, .FullName = "Layers and objects", .ShortName = "layers and objects", .Extensions = "ALL",
    .SuitableExtension = "all", .Writable = true, .Detect = {TestALL}, .Pipeline = kViewLoader,
    .Dialog = {.Caption = "Layers and objects", .Common = "*.all"}};

bool DetectIEV(TStream& Stream) { return IERunContentTest(Stream, TestIEV); }
bool DetectLYR(TStream& Stream) { return IERunContentTest(Stream, TestLYR); }
bool DetectALL(TStream& Stream) { return IERunContentTest(Stream, TestALL); }
