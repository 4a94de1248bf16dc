// The PCX and DCX readers over arbitrary bytes: header checks, the table at
// the end of the block, runs that cross scan lines and planes, the DCX page
// table, every layout. The last byte steers the options: bit 0 reads the
// bytes as a DCX container (bits 5 to 7 its page), bit 1 gives a byte
// budget shorter than the stream, bit 4 stops the read from the progress
// handler halfway, bits 2 and 3 choose the bitmap's storage.
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "pcx/pcxreader.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  const bool dcx = steer & 0x01;
  const int64_t budget = (steer & 0x02) ? int64_t(size) / 2 : int64_t(size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  r.Params.SetDCX_ImageIndex(steer >> 5);
  auto read = [&](bool preview) {
    r.Rewind(input);
    if (dcx)
      ReadStreamDCX(input, &r.Bitmap, r.Params, r.Progress, preview);
    else
      ReadStreamPCX(input, &r.Bitmap, r.Params, budget, r.Progress, preview);
  };
  read(true);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Locate(steer & 0x04, (steer & 0x0C) == 0x08);
  if (steer & 0x10) r.StopAt(50);
  read(false);
  return 0;
}
