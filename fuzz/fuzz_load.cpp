// The whole stream load on arbitrary bytes: detection picks a format and its
// reader runs, as for a download whose content is unknown.
#include <cstdint>

#include "iestreams.h"
#include "imageio.h"
#include "formats.h"

// The built-in formats and decoders, registered as every program does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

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
