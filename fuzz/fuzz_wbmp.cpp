// The WBMP reader over arbitrary bytes: the multi-byte header and the rows
// must end cleanly on any input. The last byte steers the bitmap's storage.
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "wbmp/wbmpreader.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 24;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);
  TFuzzRead r;
  ReadStreamWBMP(input, &r.Bitmap, r.Params, r.Progress, true);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Locate(steer & 0x01, steer & 0x02);
  input.SetPosition(0);
  ReadStreamWBMP(input, &r.Bitmap, r.Params, r.Progress, false);
  return 0;
}
