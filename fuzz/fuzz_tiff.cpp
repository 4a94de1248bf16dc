// Arbitrary bytes through the TIFF reader, as a file load reads them (through
// a buffered stream, offsets from the header) and with the options the other
// callers use: the last byte picks page, sub-image, single tile, native
// pixel formats, orientation, alpha, parameters only, thumbnail mode and a
// view's bitmap (the drawable location).
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_reader.h"
#include "ieexceptions.h"
#include "iestreams.h"
#include "tiff/tiffreader.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t opt = FuzzSteer(data, size);
  FuzzSplitOddSizes(size);
  TIEMemoryViewStream input(data, size);
  TIEBufferedReadStream stream(&input, 8192);
  // Bits 5-7 pick one mode. Patterns 0x80, 0xC0 and 0xE0 stay plain memory
  // loads, as they were when the regression inputs that end in them were kept.
  const uint8_t mode = opt & 0xE0;
  const bool preview = mode == 0x20;
  const bool ignoreAlpha = mode == 0x40;
  const bool thumb = mode == 0x60;
  const bool drawable = mode == 0xA0;
  TFuzzRead r;
  r.Locate(drawable, false);
  r.Params.SetImageIndex(opt & 1);
  r.Params.fTIFF_SubIndex = (opt & 2) ? 0 : -1;
  r.Params.fTIFF_GetTile = (opt & 4) ? 1 : -1;
  r.Params.IsNativePixelFormat = (opt & 8) != 0;
  r.Params.fTIFF_EnableAdjustOrientation = (opt & 16) != 0;
  std::unique_ptr<TIEMask> mask;
  int32_t count = -1;
  try {
    ReadTIFFStream(&r.Bitmap, stream, count, &r.Params, r.Progress, preview, mask, true, ignoreAlpha, thumb, false,
                   nullptr);
  } catch (const EIEException& e) {
    // A decompression library's error reaches the caller by design; a pixel
    // format a view cannot hold must have been converted before allocation.
    FuzzCheck(!drawable || std::string_view(e.what()).find("Location=ieTBitmap") == std::string_view::npos);
    return 0;
  }
  FuzzCheck(count >= 0);
  if (!r.Aborting && r.Bitmap.Width() > 0) {
    FuzzCheck(r.Bitmap.Height() > 0);
    if (thumb) FuzzCheck(r.Bitmap.Width() <= 400 && r.Bitmap.Height() <= 400);
    // A view wraps the block as it is: whole rows at one stride.
    if (drawable)
      FuzzCheck(r.Bitmap.DrawableBits() &&
                r.Bitmap.DrawableStride() * 8 >= int64_t(r.Bitmap.Width()) * r.Bitmap.BitCount());
    // Touch every row: a row handed out must be whole.
    for (int32_t y = 0; y < r.Bitmap.Height(); ++y) {
      volatile uint8_t sink = r.Bitmap.ScanLine(y)[r.Bitmap.RowLen() - 1];
      (void)sink;
    }
  }
  return 0;
}
