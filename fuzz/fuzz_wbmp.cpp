// The WBMP reader over arbitrary bytes: the multi-byte header and the rows
// must end cleanly on any input. The last byte steers the target bitmap.
#include <cstdint>

#include "iebitmap.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "wbmpfilt.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TIEMemoryViewStream input(data, size);
  TIOParamsVals params;
  TIEBitmap bitmap;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadStreamWBMP(input, &bitmap, params, progress, true);
  if (aborting || int64_t(params.Width()) * params.Height() > kMaxPixels) return 0;
  if (data[size - 1] & 0x01) bitmap.SetLocation(ieTBitmap);
  input.SetPosition(0);
  ReadStreamWBMP(input, &bitmap, params, progress, false);
  return 0;
}
