// Arbitrary bytes through our lossless JPEG decoder: markers, Huffman
// tables, frame and scan headers, restart intervals and the coded data. A
// decode that succeeds fills every sample; none may read outside the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_reader.h"
#include "jpeg/ljpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLJPEGFrame frame;
  std::string error;
  if (!LJPEGReadHeader(data, size, frame, error)) return 0;
  // what the DICOM reader would allow for so many bytes, and small enough to be quick
  const int64_t samples = int64_t(frame.Width) * frame.Height * frame.Components;
  if (samples > (int64_t(1) << 22) || samples > int64_t(size) * 64) return 0;
  std::vector<uint16_t> out;
  const bool ok = LJPEGDecode(data, size, frame, out, error);
  FuzzCheck(out.size() == size_t(samples));
  FuzzCheck(ok || !error.empty());
  return 0;
}
