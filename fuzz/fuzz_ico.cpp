// The icon and cursor readers over arbitrary bytes: directories, entries,
// colour tables, AND masks, alpha and the hand-over to the bitmap and PNG
// readers must end cleanly on any input. The last byte steers the reader
// (icon or cursor), resource mode, native pixels, the 256-pixel test and
// the target bitmap.
#include <cstdint>
#include <memory>

#include "icofilt.h"
#include "iebitmap.h"
#include "ieexceptions.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iestreams.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[size - 1];
  const bool cursor = steer & 0x01;
  TIEMemoryViewStream input(data, size);
  DetectICO(input);
  DetectCUR(input);

  TIOParamsVals params;
  params.SetIsResource(steer & 0x02);
  params.SetImageIndex((steer >> 5) & 0x03);
  TIEBitmap bitmap;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  auto read = [&](bool preview) {
    input.SetPosition(0);
    try {
      if (cursor) ReadStreamCUR(input, &bitmap, params, preview, progress, mask, preview);
      else ReadStreamICO(input, &bitmap, params, preview, progress, mask, preview, steer & 0x04);
    } catch (const EIEException&) {
      // "Unsupported pixel format" and "Not valid 256x256 Icon" leave the reader.
      aborting = true;
    }
  };
  read(true);
  if (aborting || int64_t(params.Width()) * params.Height() > kMaxPixels) return 0;
  params.IsNativePixelFormat = steer & 0x08;
  if (steer & 0x10) bitmap.SetLocation(ieTBitmap);
  read(false);
  return 0;
}
