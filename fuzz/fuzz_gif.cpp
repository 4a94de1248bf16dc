// Arbitrary bytes through the GIF reader: its parameters-only read, then the
// image object's load, which composes frames (or, raw, reads one as stored).
// The last byte steers the load: bits 0-3 the image index (a real GIF ends in
// 0x3B, index 11: past the last frame of most files, so all are composed),
// bit 4 a view's bitmap (the drawable location), bit 6 native pixel
// formats, bit 7 the raw load.
#include <cstdint>
#include <memory>

#include "fuzz_reader.h"
#include "gif/gifreader.h"
#include "iestreams.h"
#include "imageio.h"

namespace {

// Larger images and screens are read as parameters only, so the fuzzer spends
// its time on parsing rather than on filling memory (the size guards
// themselves run before anything is allocated, in every case).
constexpr int64_t kMaxPixels = int64_t(1) << 22;

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  const int32_t index = steer & 0x0F;

  // The parameters-only read must leave the bitmap untouched.
  TFuzzRead r;
  r.Params.SetImageIndex(index);
  int32_t count = -1;
  std::unique_ptr<TIEMask> none;
  TIEMemoryViewStream input(data, size);
  ReadStreamGIF(input, &r.Bitmap, count, r.Params, r.Progress, true, none, true);
  FuzzCheck(r.Bitmap.IsEmpty() && !none);
  FuzzCheck(r.Aborting || count >= 0);
  const int64_t screen = int64_t(r.Params.GIF_WinWidth()) * r.Params.GIF_WinHeight();
  if (!r.WorthDecoding(kMaxPixels) || screen > kMaxPixels) return 0;

  TImageIO io;
  if (steer & 0x10) io.IEBitmap()->SetLocation(ieTBitmap);
  io.Params().SetImageIndex(index);
  io.Params().IsNativePixelFormat = steer & 0x40;
  io.Params().SetGIF_RAWLoad(steer & 0x80);
  TIEMemoryViewStream again(data, size);
  const int32_t loaded = io.LoadFromStreamGIF(again);
  // A load answers the count of the parameters-only read, or fails with a reason.
  FuzzCheck(loaded == -1 ? io.Aborting() && io.LastError().Failed() : loaded == count);
  FuzzCheck(io.Params().GIF_ImageIndex() == index);
  return 0;
}
