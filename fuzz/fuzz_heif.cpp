// The HEIF reader over arbitrary bytes: the brand test, our walk of the meta
// box for reference loops, libheif behind our stream callbacks (boxes, item
// tables, grids, alpha, transforms), the decoders and the metadata blocks
// handed to the EXIF reader. The last byte steers the options: bit 0 asks
// for the drawable storage, bit 1 for 16-bit samples, bits 2-3 pick the
// image index.
#include <cstdint>

#include "fuzz_reader.h"
#include "heif/heifreader.h"
#include "iestreams.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  r.Params.SetImageIndex((steer >> 2) & 3);
  ReadHEIFStream(input, &r.Bitmap, r.Params, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(int64_t(1) << 22)) return 0;
  r.Locate(steer & 0x01, false);
  r.Params.IsNativePixelFormat = (steer & 0x02) != 0;
  r.Rewind(input);
  ReadHEIFStream(input, &r.Bitmap, r.Params, /*Preview*/ false, r.Progress);
  return 0;
}
