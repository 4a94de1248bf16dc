// The PXM reader over arbitrary bytes: header tokens and comments, plain
// and raw samples of every depth, and images one after another must end
// cleanly on any input. The last byte steers native pixels and the target
// bitmap.
#include <cstdint>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "pxmfilt.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;
constexpr int kMaxImages = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[size - 1];
  TIEMemoryViewStream input(data, size);
  DetectPXM(input);
  TIOParamsVals params;
  params.IsNativePixelFormat = steer & 0x01;
  TIEBitmap bitmap;
  // The drawable bitmap holds no 16-bit colour: it refuses it with an error.
  if (steer & 0x02) bitmap.SetLocation(ieTBitmap);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // Images stored one after another, each read from where the last ended.
  for (int i = 0; i < kMaxImages && !aborting && input.Position() < input.Size(); ++i) {
    const int64_t start = input.Position();
    ReadStreamPXM(input, &bitmap, params, true, progress);
    if (aborting || int64_t(params.Width()) * params.Height() > kMaxPixels) return 0;
    input.SetPosition(start);
    try {
      ReadStreamPXM(input, &bitmap, params, false, progress);
    } catch (const EIEException&) {
      return 0;
    }
    if (input.Position() <= start) return 0;
  }
  return 0;
}
