// The PXM reader over arbitrary bytes: header tokens and comments, plain
// and raw samples of every depth, and images one after another must end
// cleanly on any input. The last byte steers native pixels and the
// bitmap's storage.
#include <cstdint>

#include "fuzz_reader.h"
#include "ieexceptions.h"
#include "iestreams.h"
#include "pxm/pxmreader.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 20;
constexpr int kMaxImages = 4;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);
  DetectPXM(input);
  TFuzzRead r;
  r.Params.IsNativePixelFormat = steer & 0x01;
  // The drawable bitmap holds no 16-bit colour: it refuses it with an error.
  r.Locate(steer & 0x02, steer & 0x04);
  // Images stored one after another, each read from where the last ended.
  for (int i = 0; i < kMaxImages && !r.Aborting && input.Position() < input.Size(); ++i) {
    const int64_t start = input.Position();
    ReadStreamPXM(input, &r.Bitmap, r.Params, true, r.Progress);
    if (!r.WorthDecoding(kMaxPixels)) return 0;
    input.SetPosition(start);
    try {
      ReadStreamPXM(input, &r.Bitmap, r.Params, false, r.Progress);
    } catch (const EIEException&) {
      return 0;
    }
    if (input.Position() <= start) return 0;
  }
  return 0;
}
