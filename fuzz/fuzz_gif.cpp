// Arbitrary bytes through the GIF reader: its parameters-only read, then the
// image object's load, which composes frames (or, raw, reads one as stored).
// The last byte steers the load: bits 0-3 the image index (a real GIF ends in
// 0x3B, index 11: past the last frame of most files, so all are composed),
// bit 4 a view's bitmap (the drawable location), bit 6 native pixel
// formats, bit 7 the raw load.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "gif/gifreader.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"

namespace {

// Larger images and screens are read as parameters only, so the fuzzer spends
// its time on parsing rather than on filling memory (the size guards
// themselves run before anything is allocated, in every case).
constexpr int64_t kMaxPixels = int64_t(1) << 22;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// The built-in formats and decoders, registered as every program does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterDefaultFormats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = data[size - 1];
  const int32_t index = steer & 0x0F;

  TIOParamsVals params;
  params.SetImageIndex(index);
  TIEBitmap untouched;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int32_t count = -1;
  std::unique_ptr<TIEMask> none;
  TIEMemoryViewStream input(data, size);
  ReadStreamGIF(input, &untouched, count, params, progress, true, none, true);
  Check(untouched.IsEmpty() && !none);
  Check(aborting || count >= 0);
  const int64_t screen = int64_t(params.GIF_WinWidth()) * params.GIF_WinHeight();
  const int64_t image = int64_t(params.Width()) * params.Height();
  if (aborting || screen > kMaxPixels || image > kMaxPixels) return 0;

  TImageIO io;
  if (steer & 0x10) io.IEBitmap()->SetLocation(ieTBitmap);
  io.Params().SetImageIndex(index);
  io.Params().IsNativePixelFormat = steer & 0x40;
  io.Params().SetGIF_RAWLoad(steer & 0x80);
  TIEMemoryViewStream again(data, size);
  const int32_t loaded = io.LoadFromStreamGIF(again);
  // A load answers the count of the parameters-only read, or fails with a reason.
  Check(loaded == -1 ? io.Aborting() && io.LastError().Failed() : loaded == count);
  Check(io.Params().GIF_ImageIndex() == index);
  return 0;
}
