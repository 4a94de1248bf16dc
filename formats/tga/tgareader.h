#pragma once
// The Truevision Targa reader.
#include <memory>

class TIEBitmap;
class TIEMask;
class TIOParamsVals;
class TStream;
struct TProgressRec;

// Reads one TGA image from the stream's position, with the metadata of its
// extension area. Transparency (32-bit pixels, or a 32-bit colour map) is
// collected into AlphaMask, created when empty, unless SkipAlpha; a mask
// whose values are all 0 is dropped again. Preview: the parameters only,
// Bitmap is left as it was. A failure sets the flag behind
// Progress.Aborting and gives its reason; rows decoded before the data ran
// out stay in the bitmap, the others are black.
void ReadStreamTGA(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool SkipAlpha,
                   std::unique_ptr<TIEMask>& AlphaMask, bool Preview, TProgressRec& Progress);
