// The buffered read stream and the byte reader over arbitrary bytes: random
// seeks, reads of random sizes and lent ranges must stay inside the input.
#include <cstdint>
#include <vector>

#include "iebytereader.h"
#include "ieexceptions.h"
#include "iestreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The first bytes steer the operations; the whole input is the stream.
  TIEMemoryViewStream input(data, size);
  int32_t bufSize = 16 + data[0] * 7;
  bool relative = data[1] & 1;
  input.Seek(data[2] % size, soBeginning);
  {
    TIEBufferedReadStream bs(&input, bufSize, relative);
    std::vector<uint8_t> out(512);
    for (size_t i = 3; i + 1 < size && i < 64; i += 2) {
      uint8_t op = data[i], arg = data[i + 1];
      switch (op % 5) {
        case 0: bs.Read(out.data(), arg * 2); break;
        case 1: bs.Seek(int64_t(arg) * 3 - 200, soCurrent); break;
        case 2: bs.Seek(arg, soBeginning); break;
        case 3: bs.Seek(-int64_t(arg), soEnd); break;
        case 4: {
          // A lent range must be readable to its last byte.
          const int64_t at = int64_t(arg) - 16, count = arg % 37;
          if (const uint8_t* p = bs.View(at, count)) out[0] = uint8_t(p[0] + p[count - 1]);
          break;
        }
      }
    }
  }
  TIEByteReader r(data, size, data[0] & 1);
  try {
    while (!r.AtEnd()) {
      uint8_t k = r.U8();
      switch (k % 5) {
        case 0: r.U16(); break;
        case 1: r.U32(); break;
        case 2: r.Sub(r.Pos(), k % 17).Bytes(k % 17); break;
        case 3: r.Skip(k % 9); break;
        case 4: r.U32At(k); break;
      }
    }
  } catch (const EIEReadError&) {
  }
  return 0;
}
