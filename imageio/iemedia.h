#pragma once
// Video files seen by the image object: an open video whose frames are
// decoded one at a time by index. The decoder lives in a library-backed
// module, which installs its opener when the built-in formats are
// registered; the core only holds the object between open and close.
#include <cstdint>
#include <memory>

#include "ietypes.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Which containers an open accepts: the AVI entry points take AVI only, the
// media-file entry points MPEG program and elementary streams and ASF (WMV).
enum TIEVideoContainer : uint8_t { ievcAVI = 0, ievcMedia = 1 };

class TIEVideoSource {
public:
  virtual ~TIEVideoSource() = default;
  // Frames of the video stream; at least 1 for an open source.
  virtual int32_t FrameCount() const = 0;
  // Milliseconds between frames; 0 when the file gives no usable rate.
  virtual double FrameDelayTime() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // The depth the stream's own pixels have (a palette of 8 bits is 8 and 1),
  // whatever the bitmap is given.
  virtual int32_t BitsPerSample() const = 0;
  virtual int32_t SamplesPerPixel() const = 0;
  // Decodes frame Index (counted from 0) into Bitmap as ie24RGB. On failure
  // the bitmap is left as it was and the reason goes through Progress.
  virtual bool DecodeFrame(int32_t Index, TIEBitmap& Bitmap, TProgressRec& Progress) = 0;
};

// Opens the video in Stream from its current position. Owner, when given,
// is the object that keeps Stream alive (the source then owns it); without
// one the caller keeps Stream alive as long as the source. Failure: nullptr,
// with the reason through Progress.
using TIEVideoOpener = std::unique_ptr<TIEVideoSource> (*)(TStream& Stream, std::unique_ptr<TStream> Owner,
                                                           TIEVideoContainer Container, TProgressRec& Progress);

void IESetVideoOpener(TIEVideoOpener Opener);
// The installed opener's answer; without an opener, nullptr and an
// "unsupported" reason.
std::unique_ptr<TIEVideoSource> IEOpenVideo(TStream& Stream, std::unique_ptr<TStream> Owner,
                                            TIEVideoContainer Container, TProgressRec& Progress);

// What a decoded frame tells the record: the frame count (ImageCount and the
// counts kept equal to it), the frame delay of the container's field, the
// stream's depth, the default resolution, and the sizes of Frame (the
// source's frame size when Frame is nullptr); the colour map is freed.
void IEApplyVideoParams(const TIEVideoSource& Video, TIOParamsVals& Params, TIEVideoContainer Container,
                        const TIEBitmap* Frame);
