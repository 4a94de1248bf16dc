// The HD Photo reader over arbitrary bytes: the container's directory and
// image header checks, jxrlib behind our stream callbacks, the pixel formats,
// planar and interleaved alpha and thumbnails. The last byte steers the
// options: bit 0 asks for the drawable storage, bit 1 for native pixel
// formats, bit 2 for a thumbnail, bit 4 stops the read from the progress
// handler halfway.
#include <cstdint>

#include "fuzz_reader.h"
#include "hdphoto/hdphotoreader.h"
#include "iestreams.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  r.Params.IsNativePixelFormat = steer & 0x02;
  r.Params.SetGetThumbnail(steer & 0x04);
  ReadHDPhotoStream(input, &r.Bitmap, r.Params, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(int64_t(1) << 22)) return 0;
  r.Locate(steer & 0x01, false);
  if (steer & 0x10) r.StopAt(50);
  r.Rewind(input);
  ReadHDPhotoStream(input, &r.Bitmap, r.Params, /*Preview*/ false, r.Progress);
  return 0;
}
