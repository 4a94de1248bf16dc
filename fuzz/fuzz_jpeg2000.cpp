// The JPEG 2000 reader over arbitrary bytes: the JP2 box walk and main
// header checks, OpenJPEG behind our stream callbacks, the colour families
// and subsampled components. The last byte steers the options: bit 0 asks
// for the drawable storage, bit 4 stops the read from the progress handler
// halfway.
#include <cstdint>

#include "fuzz_reader.h"
#include "jpeg2000/jpeg2000reader.h"
#include "iestreams.h"

namespace {

// Samples decoded at most per input over every component, so that the
// fuzzer spends its time on parsing, not on memory: the reference grid's
// area times the component count bounds every component's plane.
constexpr double kMaxSamples = double(1 << 23);

bool DeclaresLittleWork(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 42 <= size && i < 4096; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0x51) continue;
    const auto be32 = [&](size_t at) {
      return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    const double w = double(be32(i + 6)) - be32(i + 14), h = double(be32(i + 10)) - be32(i + 18);
    const double comps = double(uint32_t(data[i + 38]) << 8 | data[i + 39]);
    return w * h * comps <= kMaxSamples;
  }
  return false;
}

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);

  TFuzzRead r;
  ReadJ2000Stream(input, &r.Bitmap, r.Params, /*Preview*/ true, r.Progress);
  if (!r.WorthDecoding(int64_t(1) << 22) || !DeclaresLittleWork(data, size)) return 0;
  r.Locate(steer & 0x01, false);
  if (steer & 0x10) r.StopAt(50);
  r.Rewind(input);
  ReadJ2000Stream(input, &r.Bitmap, r.Params, /*Preview*/ false, r.Progress);
  return 0;
}
