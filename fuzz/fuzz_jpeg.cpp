// The JPEG reader over arbitrary bytes: the marker scans, the libjpeg
// boundary and the row loop must end cleanly on any input. The last byte
// steers the reader's options (for a real JPEG it is the 0xD9 of the end
// marker, so seeds decode with a fixed, representative set).
#include <cstdint>
#include <vector>

#include "fuzz_reader.h"
#include "ieexceptions.h"
#include "iestreams.h"
#include "jpeg/jpegreader.h"

namespace {

// Pixels decoded at most per input; larger images are read at 1/8 or only
// their parameters, so the fuzzer spends its time on parsing, not on memory.
constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  FuzzSplitOddSizes(size);
  TIEMemoryViewStream input(data, size);

  MeasureJPEGStream(input);
  CollectJPEGICCProfile(input);

  // Parameters first, to size the decode.
  TFuzzRead r;
  ReadStreamJPEG(input, nullptr, &r.Bitmap, r.Params, r.Progress, true, false, true, false, true, true, -1, false);
  if (!r.WorthDecoding(kMaxPixels * 64)) return 0;
  if (int64_t(r.Params.Width()) * r.Params.Height() > kMaxPixels) r.Params.SetJPEG_Scale(ioJPEG_EIGHTH);

  r.Params.SetJPEG_DCTMethod(TIOJPEGDctMethod(steer % 3));
  // Otherwise the bitmap keeps the storage a new one starts with.
  if (steer & 0x08) r.Bitmap.SetLocation(ieTBitmap);
  // The native formats are asked for as a load asks for them: in the
  // parameters, which the EXIF thumbnail shortcut reads as well.
  r.Params.IsNativePixelFormat = steer & 0x01;
  const bool raw = steer & 0x02, invert = steer & 0x04;
  const int32_t maxRows = (steer & 0x30) == 0x20 ? 16 : -1;
  // Pattern 0x30 (0x10 ends every real JPEG) takes the thumbnail shortcut.
  if ((steer & 0x30) == 0x30) r.Params.SetJPEG_GetExifThumbnail(true);
  r.Rewind(input);
  try {
    // With bit 6 the input is also offered as the tables stream, which a
    // complete datastream is not.
    TIEMemoryViewStream tables(data, size);
    ReadStreamJPEG(input, (steer & 0x40) ? &tables : nullptr, &r.Bitmap, r.Params, r.Progress, false, raw, true, invert,
                   true, true, maxRows, r.Params.IsNativePixelFormat);
  } catch (const EIEJpegException&) {
    // An error in the tables stream is the one error the reader lets through.
  }
  return 0;
}
