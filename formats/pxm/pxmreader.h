#pragma once
// The portable bitmap, graymap and pixmap reader (P1 to P6).
#include "ietypes.h"

// Reads one image from the stream's position (Preview: the record only) and
// leaves the stream right after the last byte it used, so that images
// stored one after another can be read in turn. Failure is reported through
// Progress (the abort flag and a reason).
void ReadStreamPXM(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress);
