#pragma once
// The Windows icon and cursor reader: one image of a directory (or of a
// resource) with its transparency.
#include <memory>

#include "ietypes.h"

class TIEMask;

// Reads the image ICO_ImageIndex selects (an icon resource when
// IOParams.IsResource). An icon file that is a plain bitmap ("BM") goes to
// the bitmap reader, a PNG-compressed image to the PNG reader. Check256 asks
// for the validity test of 256-pixel images (raises "Not valid 256x256
// Icon"). Failure is reported through Progress (the abort flag and a reason).
void ReadStreamICO(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha, bool Check256);

// Reads the image CUR_ImageIndex selects (a cursor resource, which starts
// with its hot spot, when IOParams.IsResource), with its hot spot.
void ReadStreamCUR(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);
