// The TGA reader over arbitrary bytes: footer and extension area, header,
// image ID, colour maps, raw and run-length rows in every order, the alpha
// mask. The last byte steers the options: bit 0 skips alpha, bit 4 stops
// the read from the progress handler halfway, bits 2 and 3 choose the
// bitmap's storage.
#include <cstdint>
#include <memory>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "tga/tgareader.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  std::unique_ptr<TIEMask> mask;
  ReadStreamTGA(input, &r.Bitmap, r.Params, true, mask, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Locate(steer & 0x04, (steer & 0x0C) == 0x08);
  if (steer & 0x10) r.StopAt(50);
  r.Rewind(input);
  ReadStreamTGA(input, &r.Bitmap, r.Params, steer & 0x01, mask, /*Preview*/ false, r.Progress);
  if (mask && !r.Aborting) r.Bitmap.AlphaChannel()->CopyFromTIEMask(mask.get());
  return 0;
}
