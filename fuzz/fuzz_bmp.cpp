// The BMP reader over arbitrary bytes: every header size, depth,
// compression, bit mask and RLE escape must end cleanly on any input. The
// last byte steers the options (resource mode, native pixels, alpha, the
// bitmap's storage, a stream that lends no memory).
#include <cstdint>
#include <memory>

#include "bmp/bmpreader.h"
#include "fuzz_reader.h"
#include "iestreams.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 20;

// A stream over the same bytes that lends none of them, so rows are read
// through the row buffer.
class TNoViewStream : public TStream {
public:
  TNoViewStream(const uint8_t* Data, size_t Size) : fInner(Data, Size) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fInner.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return fInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return fInner.Seek(Offset, Origin); }
  int64_t Size() override { return fInner.Size(); }

private:
  TIEMemoryViewStream fInner;
};

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  const bool noFileHeader = steer & 0x10;
  TIEMemoryViewStream lending(data, size);
  TNoViewStream plain(data, size);
  TStream& input = (steer & 0x20) ? static_cast<TStream&>(plain) : lending;

  TFuzzRead r;
  r.Params.SetIsResource(steer & 0x40);
  std::unique_ptr<TIEMask> mask;
  ReadStreamBMP(input, &r.Bitmap, int64_t(size), r.Params, r.Progress, true, noFileHeader, mask, true);
  if (!r.WorthDecoding(kMaxPixels)) return 0;

  r.Params.IsNativePixelFormat = steer & 0x01;
  r.Locate(steer & 0x08, steer & 0x80);
  input.SetPosition(0);
  ReadStreamBMP(input, &r.Bitmap, (steer & 0x04) ? int64_t(size) : 0, r.Params, r.Progress, false, noFileHeader, mask,
                steer & 0x02);
  return 0;
}
