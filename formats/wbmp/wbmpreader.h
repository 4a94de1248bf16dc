#pragma once
// The wireless bitmap (WBMP type 0) reader.
#include "ietypes.h"

// Reads one image from the stream's position into a 1-bit bitmap (Preview:
// the record only). Failure is reported through Progress (the abort flag and
// a reason).
void ReadStreamWBMP(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview);
