// The PCX and DCX readers over arbitrary bytes: header checks, the table at
// the end of the block, runs that cross scan lines and planes, the DCX page
// table, every layout. The last byte steers the options: bit 0 reads the
// bytes as a DCX container, bit 1 gives a byte budget shorter than the
// stream, bit 4 stops the read from the progress handler halfway.
#include <cstdint>

#include "iebitmap.h"
#include "ieformats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "pcxfilt.h"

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
  const bool dcx = steer & 0x01;
  const int64_t budget = (steer & 0x02) ? int64_t(size) / 2 : int64_t(size);
  TIEMemoryViewStream input(data, size);

  TIOParamsVals params;
  params.SetDCX_ImageIndex(steer >> 5);
  TIEBitmap bitmap;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  auto read = [&](bool preview) {
    input.SetPosition(0);
    aborting = false;
    if (dcx)
      ReadStreamDCX(input, &bitmap, params, progress, preview);
    else
      ReadStreamPCX(input, &bitmap, params, budget, progress, preview);
  };
  read(true);
  if (aborting) return 0;
  if (int64_t(params.Width()) * params.Height() > kMaxPixels) return 0;
  if (steer & 0x10) progress.fOnProgress = [&aborting](TImageIO*, int32_t per) { aborting = per >= 50; };
  read(false);
  return 0;
}
