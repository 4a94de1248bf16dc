// Arbitrary bytes through the GIF LZW routine, as the reader calls it: the
// first byte gives the width (1 to 64), the second the height (1 to 64) and
// whether the rows are interlaced (bit 7); the rest is the stream (minimum
// code size and data sub-blocks). The routine must either decode and move the
// stream, or fail and leave it where it was; every index it writes is
// defined. The same bytes also go to the code decoder directly.
#include <cstdint>
#include <vector>

#include "fuzz_reader.h"
#include "gif/giflzw.h"
#include "iestreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t width = 1 + (data[0] & 63), height = 1 + (data[1] & 63);
  const bool interlaced = data[1] & 0x80;
  TIEMemoryViewStream stream(data + 2, size - 2);
  std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0xEE);
  const TGIFLZWResult result = GIFLZWDecode(stream, height, width, interlaced, pixels.data());
  FuzzCheck(result == glzOK ? stream.Position() > 0 : stream.Position() == 0);
  if (result == glzOK) {
    const uint8_t minCodeSize = data[2];
    // Literals above 255 (minimum code size 9) are written as 0, so no index
    // exceeds what the code size can name.
    for (uint8_t v : pixels) FuzzCheck(minCodeSize >= 8 || v < (1u << minCodeSize));
  }

  std::vector<uint8_t> out(size_t(width) * size_t(height));
  GIFLZWDecodeCodes(data + 3, size - 3, 2 + data[2] % 8, out.data(), out.size());
  return 0;
}
