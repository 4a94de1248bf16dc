// The JPEG reader over arbitrary bytes: the marker scans, the libjpeg
// boundary and the row loop must end cleanly on any input. The last byte
// steers the reader's options (for a real JPEG it is the 0xD9 of the end
// marker, so seeds decode with a fixed, representative set).
#include <cstdint>
#include <vector>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iethreads.h"
#include "jpeg/jpegreader.h"
#include "formats.h"

namespace {

// Pixels decoded at most per input; larger images are read at 1/8 or only
// their parameters, so the fuzzer spends its time on parsing, not on memory.
constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

// The built-in formats and decoders, registered as every program does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[size - 1];
  // Odd-sized inputs go through the two-thread decode wherever a picture
  // qualifies, whatever its size, as the largest files do.
  IESetSplitMinPixels((size & 1) ? 1 : 0);
  IESetDecodeThreads((size & 1) ? 2 : 1);
  TIEMemoryViewStream input(data, size);

  MeasureJPEGStream(input);
  CollectJPEGICCProfile(input);

  // Parameters first, to size the decode.
  TIOParamsVals params;
  TIEBitmap bitmap;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadStreamJPEG(input, nullptr, &bitmap, params, progress, true, false, true, false, true, true, -1, false);
  if (aborting) return 0;
  const int64_t pixels = int64_t(params.Width()) * params.Height();
  if (pixels > kMaxPixels * 64) return 0;
  if (pixels > kMaxPixels) params.SetJPEG_Scale(ioJPEG_EIGHTH);

  params.SetJPEG_DCTMethod(TIOJPEGDctMethod(steer % 3));
  if (steer & 0x08) bitmap.SetLocation(ieTBitmap);
  // The native formats are asked for as a load asks for them: in the
  // parameters, which the EXIF thumbnail shortcut reads as well.
  params.IsNativePixelFormat = steer & 0x01;
  const bool raw = steer & 0x02, invert = steer & 0x04;
  const int32_t maxRows = (steer & 0x30) == 0x20 ? 16 : -1;
  // Pattern 0x30 (0x10 ends every real JPEG) takes the thumbnail shortcut.
  if ((steer & 0x30) == 0x30) params.SetJPEG_GetExifThumbnail(true);
  input.SetPosition(0);
  aborting = false;
  try {
    // With bit 6 the input is also offered as the tables stream, which a
    // complete datastream is not.
    TIEMemoryViewStream tables(data, size);
    ReadStreamJPEG(input, (steer & 0x40) ? &tables : nullptr, &bitmap, params, progress, false, raw, true, invert,
                   true, true, maxRows, params.IsNativePixelFormat);
  } catch (const EIEJpegException&) {
    // An error in the tables stream is the one error the reader lets through.
  }
  return 0;
}
