// Arbitrary bytes through the TIFF reader, as a file load reads them (through
// a buffered stream, offsets from the header) and with the options the other
// callers use: the last byte picks page, sub-image, single tile, native
// pixel formats, orientation, alpha, parameters only, thumbnail mode and a
// view's bitmap (the drawable location).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iethreads.h"
#include "tiff/tiffreader.h"
#include "formats.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// The built-in formats and decoders, registered as every program does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t opt = data[size - 1];
  // Odd-sized inputs go through the two-thread decode wherever a picture
  // qualifies, whatever its size, as the largest files do.
  IESetSplitMinPixels((size & 1) ? 1 : 0);
  IESetDecodeThreads((size & 1) ? 2 : 1);
  TIEMemoryViewStream input(data, size);
  TIEBufferedReadStream stream(&input, 8192);
  // Bits 5-7 pick one mode. Patterns 0x80, 0xC0 and 0xE0 stay plain memory
  // loads, as they were when the regression inputs that end in them were kept.
  const uint8_t mode = opt & 0xE0;
  const bool preview = mode == 0x20;
  const bool ignoreAlpha = mode == 0x40;
  const bool thumb = mode == 0x60;
  const bool drawable = mode == 0xA0;
  TIEBitmap bitmap;
  bitmap.SetLocation(drawable ? ieTBitmap : ieMemory);
  TIOParamsVals params;
  params.SetImageIndex(opt & 1);
  params.fTIFF_SubIndex = (opt & 2) ? 0 : -1;
  params.fTIFF_GetTile = (opt & 4) ? 1 : -1;
  params.IsNativePixelFormat = (opt & 8) != 0;
  params.fTIFF_EnableAdjustOrientation = (opt & 16) != 0;
  std::unique_ptr<TIEMask> mask;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int32_t count = -1;
  try {
    ReadTIFFStream(&bitmap, stream, count, &params, progress, preview, mask, true, ignoreAlpha, thumb, false,
                   nullptr);
  } catch (const EIEException& e) {
    // A decompression library's error reaches the caller by design; a pixel
    // format a view cannot hold must have been converted before allocation.
    Check(!drawable || std::string_view(e.what()).find("Location=ieTBitmap") == std::string_view::npos);
    return 0;
  }
  Check(count >= 0);
  if (!aborting && bitmap.Width() > 0) {
    Check(bitmap.Height() > 0);
    if (thumb) Check(bitmap.Width() <= 400 && bitmap.Height() <= 400);
    // A view wraps the block as it is: whole rows at one stride.
    if (drawable)
      Check(bitmap.DrawableBits() && bitmap.DrawableStride() * 8 >= int64_t(bitmap.Width()) * bitmap.BitCount());
    // Touch every row: a row handed out must be whole.
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      volatile uint8_t sink = bitmap.ScanLine(y)[bitmap.RowLen() - 1];
      (void)sink;
    }
  }
  return 0;
}
