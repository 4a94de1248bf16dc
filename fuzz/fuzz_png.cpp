// The PNG reader over arbitrary bytes: the libpng boundary (its longjmp,
// the read callback), the size checks and the row paths must end cleanly on
// any input. The last byte steers the options (for a real PNG it is the last
// byte of the end chunk's CRC, 0x82, so seeds decode with a fixed set).
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "png/pngreader.h"

namespace {

// Pixels decoded at most per input, so that the fuzzer spends its time on
// parsing, not on memory.
constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  ReadStreamPNG(input, &r.Bitmap, r.Params, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(kMaxPixels)) return 0;

  r.Params.IsNativePixelFormat = steer & 0x01;
  // Otherwise the bitmap keeps the storage a new one starts with.
  if ((steer & 0x28) == 0x08) r.Bitmap.SetLocation(ieTBitmap);
  if ((steer & 0x28) == 0x20) r.Bitmap.SetLocation(ieFile);
  // Bit 4 stops the read from the progress handler halfway.
  if (steer & 0x10) r.StopAt(50);
  r.Rewind(input);
  ReadStreamPNG(input, &r.Bitmap, r.Params, /*Preview*/ false, r.Progress);
  return 0;
}
