// The metafile player over arbitrary bytes: the headers, the record tables
// of both formats (sizes, counts, handle indexes, nesting), the bitmaps of
// records and the drawing state must end cleanly on any input. The last
// byte steers the request: bits 0-5 the width, bit 6 a square target
// instead of the picture's proportions, bit 7 the transparency pass.
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "imageio.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // One image object for every input: its bitmap in memory.
  static TImageIO* io = [] {
    auto* o = new TImageIO;
    o->IEBitmap()->SetLocation(ieMemory);
    return o;
  }();
  const uint8_t steer = FuzzSteer(data, size);
  const int32_t width = 1 + (steer & 0x3F) * 4;
  TIEMemoryViewStream input(data, size);
  io->ParamsFromStream(input);
  input.SetPosition(0);
  io->ImportMetafile(input, width, (steer & 0x40) ? width : -1, steer & 0x80);
  return 0;
}
