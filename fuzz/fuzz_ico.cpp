// The icon and cursor readers over arbitrary bytes: directories, entries,
// colour tables, AND masks, alpha and the hand-over to the bitmap and PNG
// readers must end cleanly on any input. The last byte steers the reader
// (icon or cursor), resource mode, native pixels, the 256-pixel test and
// the bitmap's storage.
#include <cstdint>
#include <memory>

#include "fuzz_reader.h"
#include "ico/icoreader.h"
#include "ieexceptions.h"
#include "iestreams.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 20;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  const bool cursor = steer & 0x01;
  TIEMemoryViewStream input(data, size);
  DetectICO(input);
  DetectCUR(input);

  TFuzzRead r;
  r.Params.SetIsResource(steer & 0x02);
  r.Params.SetImageIndex((steer >> 5) & 0x03);
  std::unique_ptr<TIEMask> mask;
  auto read = [&](bool preview) {
    input.SetPosition(0);
    try {
      if (cursor)
        ReadStreamCUR(input, &r.Bitmap, r.Params, preview, r.Progress, mask, preview);
      else
        ReadStreamICO(input, &r.Bitmap, r.Params, preview, r.Progress, mask, preview, steer & 0x04);
    } catch (const EIEException&) {
      // "Unsupported pixel format" and "Not valid 256x256 Icon" leave the reader.
      r.Aborting = true;
    }
  };
  read(true);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Params.IsNativePixelFormat = steer & 0x08;
  r.Locate(steer & 0x10, steer & 0x80);
  read(false);
  return 0;
}
