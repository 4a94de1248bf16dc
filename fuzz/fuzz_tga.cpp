// The TGA reader over arbitrary bytes: footer and extension area, header,
// image ID, colour maps, raw and run-length rows in every order, the alpha
// mask. The last byte steers the options: bit 0 skips alpha, bit 4 stops
// the read from the progress handler halfway.
#include <cstdint>
#include <memory>

#include "iebitmap.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "tgafilt.h"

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
  std::unique_ptr<TIEMask> mask;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadStreamTGA(input, &bitmap, params, true, mask, /*Preview*/ true, progress);
  if (aborting) return 0;
  if (int64_t(params.Width()) * params.Height() > kMaxPixels) return 0;
  if (steer & 0x10) progress.fOnProgress = [&aborting](TImageIO*, int32_t per) { aborting = per >= 50; };
  input.SetPosition(0);
  aborting = false;
  ReadStreamTGA(input, &bitmap, params, steer & 0x01, mask, /*Preview*/ false, progress);
  if (mask && !aborting) bitmap.AlphaChannel()->CopyFromTIEMask(mask.get());
  return 0;
}
