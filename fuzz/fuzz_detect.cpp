// Content detection on arbitrary bytes: it must answer, stay inside the data,
// and leave the stream where it found it, from the start and from inside.
#include <cstdint>
#include <cstdlib>

#include "iedetect.h"
#include "iestreams.h"
#include "formats.h"

// The built-in formats and decoders, registered as every program does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEMemoryViewStream s(data, size);
  const int64_t starts[] = {0, size > 0 ? int64_t(data[0] % (size + 1)) : 0};
  for (int64_t start : starts) {
    s.SetPosition(start);
    const int32_t id = DetectStreamFormat(s);
    if (id < 0 || id > 29 || s.Position() != start) std::abort();
  }
  return 0;
}
