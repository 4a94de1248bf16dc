#pragma once
// The PaintBrush reader (PCX) and its multi-page container (DCX).
#include <cstdint>

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TProgressRec;

// Reads one PCX image from the stream's position; BlockSize is the number of
// bytes of the image from there (the 256-colour table is the last 768 of
// them). Preview: the parameters only, Bitmap is left as it was. A failure
// sets the flag behind Progress.Aborting and gives its reason; rows decoded
// before the data ran out stay in the bitmap, the others are black.
void ReadStreamPCX(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, int64_t BlockSize, TProgressRec& Progress,
                   bool Preview);

// Reads page DCX_ImageIndex (clamped to the pages there are) of a DCX
// container from the stream's position; ImageCount becomes the page count.
void ReadStreamDCX(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview);
