// Content detection on arbitrary bytes: it must answer, stay inside the data,
// and leave the stream where it found it, from the start and from inside.
#include <cstdint>

#include "fuzz_reader.h"
#include "iedetect.h"
#include "iestreams.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEMemoryViewStream s(data, size);
  const int64_t starts[] = {0, size > 0 ? int64_t(data[0] % (size + 1)) : 0};
  for (int64_t start : starts) {
    s.SetPosition(start);
    const int32_t id = DetectStreamFormat(s);
    FuzzCheck(id >= 0 && id <= 29 && s.Position() == start);
  }
  return 0;
}
