// The Photoshop reader over arbitrary bytes: header, colour table, image
// resources (the JPEG thumbnail through the JPEG reader), layer records,
// masks and channels, the merged image in every mode and depth, and the
// pipeline's use of a single layer's transparency. The last byte steers
// the options: bit 0 asks for the layers, bit 1 for the thumbnail, bit 5
// keeps the native pixel formats, bit 4 stops the read from the progress
// handler halfway, bits 2 and 3 choose the bitmap's storage.
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "psd/psdreader.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  ReadStreamPSD(input, nullptr, r.Params, nullptr, false, r.Progress);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Locate(steer & 0x04, (steer & 0x0C) == 0x08);
  if (steer & 0x10) r.StopAt(50);
  r.Params.SetGetThumbnail(steer & 0x02);
  r.Params.IsNativePixelFormat = steer & 0x20;
  r.Rewind(input);
  TIELayerList layers;
  ReadStreamPSD(input, &r.Bitmap, r.Params, &layers, steer & 0x01, r.Progress);
  if (!r.Aborting && layers.size() == 1) IEPutLayerAlphaOnCanvas(*layers.front(), r.Bitmap);
  return 0;
}
