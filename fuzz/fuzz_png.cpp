// The PNG reader over arbitrary bytes: the libpng boundary (its longjmp,
// the read callback), the size checks and the row paths must end cleanly on
// any input. The last byte steers the options (for a real PNG it is the last
// byte of the end chunk's CRC, 0x82, so seeds decode with a fixed set).
#include <cstdint>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "png/pngreader.h"

namespace {

// Pixels decoded at most per input, so that the fuzzer spends its time on
// parsing, not on memory.
constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[size - 1];
  TIEMemoryViewStream input(data, size);

  TIOParamsVals params;
  TIEBitmap bitmap;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadStreamPNG(input, &bitmap, params, /*Preview*/ true, progress);
  if (aborting) return 0;
  if (int64_t(params.Width()) * params.Height() > kMaxPixels) return 0;

  params.IsNativePixelFormat = steer & 0x01;
  if ((steer & 0x28) == 0x08) bitmap.SetLocation(ieTBitmap);
  if ((steer & 0x28) == 0x20) bitmap.SetLocation(ieFile);
  // Bit 4 stops the read from the progress handler halfway.
  if (steer & 0x10) progress.fOnProgress = [&aborting](TImageIO*, int32_t per) { aborting = per >= 50; };
  input.SetPosition(0);
  aborting = false;
  ReadStreamPNG(input, &bitmap, params, /*Preview*/ false, progress);
  return 0;
}
