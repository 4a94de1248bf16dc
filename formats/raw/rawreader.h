#pragma once
// The camera RAW reader on LibRaw.
#include <cstdint>

#include "ietypes.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Reads the camera file that starts at the stream's position: its EXIF and
// GPS fields, its thumbnail candidates, the camera and the developed picture
// (the record only with Preview). Failure: the abort flag and a reason
// through Progress; LibRaw's errors never leave this call.
void ReadRAWStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress);

// The output curve of a developed picture: the white level from the
// luminance histogram (the level below which all but Share of the pixels
// lie, in steps of 16; 1 when that is 0) and the table of multipliers by
// luminance, scaled for 8-bit (Max 255) or 16-bit (Max 65535) samples.
int32_t IERawWhiteLevel(const uint32_t (&Histogram)[4096], int64_t Pixels, double Share);
void IERawOutputCurve(float* Lut, int32_t White, double Gamma, double Bright, int32_t Max);
