// The WebP reader over arbitrary bytes: the RIFF header, libwebpdemux's
// chunk walk, the canvas check, still pictures decoded straight into the
// bitmap's rows or through a buffer, animations composed frame by frame,
// and the EXIF, XMP and ICC chunks. The last byte steers the options: bit 0
// asks for the drawable storage, bit 1 for the temporary-file storage (rows
// one at a time), bits 2-3 pick the frame.
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "webp/webpreader.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  r.Params.SetImageIndex((steer >> 2) & 3);
  ReadWEBPStream(input, &r.Bitmap, r.Params, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(int64_t(1) << 22)) return 0;
  r.Locate(steer & 0x01, (steer & 0x03) == 0x02);
  r.Rewind(input);
  ReadWEBPStream(input, &r.Bitmap, r.Params, /*Preview*/ false, r.Progress);
  return 0;
}
