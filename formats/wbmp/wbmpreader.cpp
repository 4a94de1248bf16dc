// The wireless bitmap reader (type 0: black and white, uncompressed): a
// header of four multi-byte integers, then rows of bits in the bitmap's own
// convention (1 = white, leftmost pixel in the high bit).
#include "wbmp/wbmpreader.h"

#include <cstring>
#include <string>

#include "iebitmap.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreamrows.h"
#include "iestreams.h"

namespace {

// Seven value bits per byte, most significant group first; a set top bit
// announces another byte, the fourth ends the number whatever its top bit.
bool ReadMultiByte(TStream& S, uint32_t& Value) {
  Value = 0;
  for (int32_t i = 0; i < 4; ++i) {
    uint8_t b;
    if (S.Read(&b, 1) != 1) return false;
    Value = (Value << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return true;
}

}  // namespace

void ReadStreamWBMP(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview) {
  TIEReaderBase reader("WBMP", Progress);
  uint32_t type = 0, fixed = 0, width = 0, height = 0;
  if (!ReadMultiByte(Stream, type) || !ReadMultiByte(Stream, fixed) || !ReadMultiByte(Stream, width) ||
      !ReadMultiByte(Stream, height)) {
    reader.Fail(iereTruncated, "the file ends inside its header");
    return;
  }
  if (type != 0) {
    reader.Fail(iereUnsupported,
                "only type 0 (black and white) is supported, the file is type " + std::to_string(type));
    return;
  }
  if (fixed != 0) {
    reader.Fail(iereUnsupported, "extension headers are not supported");
    return;
  }
  if (width == 0 || height == 0) {
    reader.Fail(iereInvalid, "the image has no width or no height");
    return;
  }
  // Four 7-bit groups: at most 2^28 - 1, well inside an int32.
  const int32_t W = int32_t(width), H = int32_t(height);
  auto& settings = IEGlobalSettings();
  IOParams.SetBitsPerSample(1);
  IOParams.SetSamplesPerPixel(1);
  IOParams.SetWidth(W);
  IOParams.SetHeight(H);
  IOParams.SetOriginalWidth(W);
  IOParams.SetOriginalHeight(H);
  IOParams.SetDpiX(settings.DefaultDPIX);
  IOParams.SetDpiY(settings.DefaultDPIY);
  IOParams.FreeColorMap();
  if (Preview) return;
  if (!Bitmap) {
    reader.Fail(iereInvalid, "there is no bitmap to load into");
    return;
  }

  const int64_t rowBytes = (int64_t(W) - 1) / 8 + 1;
  const int64_t pos = Stream.Position();
  if (!IEAllocatePlausible(*Bitmap, W, H, ie1g, double(Stream.Size() - pos), 1, Progress, "WBMP")) return;
  reader.StartRows(H, true);
  const TIEStreamRowsResult got = IEReadStreamRows(
      Stream, pos, rowBytes, H, Bitmap->RowsInPlace(), [&](int32_t y) { return Bitmap->ScanLine(y); },
      [&](const uint8_t* src, uint8_t* dst, int32_t) {
        if (dst) std::memcpy(dst, src, size_t(rowBytes));
      },
      [&](int32_t y) { return reader.RowsDone(y); });
  if (got.Faulted)
    reader.Fail(iereIOError, "the file could not be read while it was loaded (cut short or a read error)");
}

// ------------------------------------------------------------ the format

namespace {

void ReadWBMPCall(TIEReaderCall& c) { ReadStreamWBMP(c.Stream, c.Bitmap, c.Params, c.Progress, c.Preview); }

}  // namespace

// No signature: chosen by the extension or an explicit format only.
const TIEFormatDescriptor IEWBMPFormat = {
    .FileType = ftWBMP,
    .FullName = "Wireless Bitmap",
    .ShortName = "WBMP",
    .Extensions = "WBMP",
    .SuitableExtension = "wbmp",
    .Writable = true,
    .Read = ReadWBMPCall,
    .Pipeline = {.AutoAdjustDpi = false, .PushDpiFile = false, .PushDpiStream = false},
    .Dialog = {.Caption = "Wireless Bitmap", .Common = "*.wbmp"}};
