// The whole stream load on arbitrary bytes: detection picks a format and its
// reader runs, as for a download whose content is unknown.
#include <cstdint>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "imageio.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEMemoryViewStream s(data, size);
  TImageIO io;
  try {
    io.LoadFromStream(s);
  } catch (const std::exception&) {
    // A reader may let a library error reach the caller; it must not crash.
  }
  TIEMemoryViewStream p(data, size);
  try {
    io.ParamsFromStream(p);
  } catch (const std::exception&) {
  }
  return 0;
}
