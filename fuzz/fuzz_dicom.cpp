// The DICOM reader over arbitrary bytes: the element loop in every encoding,
// sequences, the attributes, frame selection and every decoder behind it.
// The last byte steers the options: bits 0-1 the frame index, bit 2 the
// range mode, bits 3 and 4 the bitmap's storage, bit 5 a stop from the
// progress handler halfway.
#include <cstdint>

#include "dicom/dicomreader.h"
#include "fuzz_reader.h"
#include "iestreams.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  ReadStreamDICOM(input, r.Params, &r.Bitmap, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(kMaxPixels)) return 0;
  r.Locate(steer & 0x08, (steer & 0x18) == 0x10);
  if (steer & 0x20) r.StopAt(50);
  r.Params.SetImageIndex(steer & 3);
  r.Params.SetDICOM_Range(steer & 4 ? iedrSetBlackWhite : iedrAdjust);
  r.Rewind(input);
  ReadStreamDICOM(input, r.Params, &r.Bitmap, /*Preview*/ false, r.Progress);
  input.SetPosition(0);
  (void)IEDICOMFrameCount(input);
  return 0;
}
