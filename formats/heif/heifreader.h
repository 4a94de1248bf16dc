#pragma once
// The HEIF reader (HEIC, AVIF and the other image brands of the container)
// on libheif.
#include "ietypes.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Reads the HEIF file that starts at the stream's position: the image that
// ImageIndex names (0: the primary image, then the other top-level images in
// file order), with the container's rotation and mirroring applied. With
// Preview only the record is filled. Failure: the abort flag and a reason
// through Progress.
void ReadHEIFStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress);
