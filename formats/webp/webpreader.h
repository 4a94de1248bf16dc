#pragma once
// The WebP reader (still pictures and animations) on libwebp.
#include "ietypes.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Reads the WebP file that starts at the stream's position: a still picture,
// or the frame of an animation that ImageIndex names as a player shows it
// (the frames before it composed on the canvas). With Preview only the record
// is filled. Failure: the abort flag and a reason through Progress.
void ReadWEBPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress);
