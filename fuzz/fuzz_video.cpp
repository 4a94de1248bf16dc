// Video frames over arbitrary bytes: the container probe (AVI, or MPEG and
// ASF), the stream choice and frame count, and the decoding of a frame, all
// through our stream callbacks. The last byte steers: bit 0 takes the input
// as an AVI file, else as a media file; bit 1 also asks for the last frame
// (a seek), bit 2 for a frame past the end.
#include <cstdint>

#include "fuzz_reader.h"
#include "iemedia.h"
#include "iestreams.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steer = FuzzSteer(data, size);
  TIEMemoryViewStream input(data, size);
  TFuzzRead r;
  TIEReadError error;
  r.Progress.Error = &error;
  std::unique_ptr<TIEVideoSource> video =
      IEOpenVideo(input, nullptr, (steer & 0x01) ? ievcAVI : ievcMedia, r.Progress);
  if (!video) return 0;
  r.Aborting = false;
  video->DecodeFrame(0, r.Bitmap, r.Progress);
  if (steer & 0x02) video->DecodeFrame(video->FrameCount() - 1, r.Bitmap, r.Progress);
  if (steer & 0x04) video->DecodeFrame(video->FrameCount(), r.Bitmap, r.Progress);
  return 0;
}
