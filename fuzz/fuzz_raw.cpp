// The camera RAW reader over arbitrary bytes: the TIFF header search with the
// EXIF read and thumbnail candidates, the CIFF parser, LibRaw behind our
// stream adapter, and the output curve. The last byte steers the options:
// bit 0 native 16-bit output, bit 1 half size, bit 2 the drawable storage,
// bit 3 the thumbnail shortcut, bit 4 stops the read from the progress
// handler.
#include <cstdint>

#include "fuzz_reader.h"
#include "raw/rawreader.h"
#include "iestreams.h"

namespace {

// LibRaw parses every directory it meets and develops the whole sensor:
// inputs and pictures are kept small so that the fuzzer explores parsing.
constexpr size_t kMaxInput = size_t(1) << 18;
constexpr int64_t kMaxPixels = int64_t(1) << 20;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  ReadRAWStream(input, &r.Bitmap, r.Params, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Params.IsNativePixelFormat = steer & 0x01;
  r.Params.SetRAW_HalfSize(steer & 0x02);
  r.Locate(steer & 0x04, false);
  r.Params.SetRAW_GetExifThumbnail(steer & 0x08);
  if (steer & 0x10) r.StopAt(85);
  r.Rewind(input);
  ReadRAWStream(input, &r.Bitmap, r.Params, /*Preview*/ false, r.Progress);
  return 0;
}
