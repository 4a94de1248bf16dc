#pragma once
// Video frames through FFmpeg: AVI, MPEG program streams and ASF (WMV) read
// through our own stream, one frame at a time by index.
#include <memory>

#include "iemedia.h"

// The opener the core's video entry points use (installed by
// IERegisterVideoDecoder, which IERegisterDefaultFormats calls).
std::unique_ptr<TIEVideoSource> IEOpenFFmpegVideo(TStream& Stream, std::unique_ptr<TStream> Owner,
                                                  TIEVideoContainer Container, TProgressRec& Progress);
