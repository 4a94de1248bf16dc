#pragma once
// The HD Photo (JPEG XR) reader on jxrlib.
#include <cstdint>

#include "ietypes.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Reads the HD Photo file that starts at the stream's position: the
// container's directory and the image header are checked here before jxrlib
// sees them, the EXIF and GPS fields come from the TIFF reader over the
// container, and the pixels (the record only with Preview) from jxrlib,
// decoded a band of rows at a time. With GetThumbnail the picture is decoded
// at a reduced resolution. Failure: the abort flag and a reason through
// Progress; jxrlib's errors never leave this call.
void ReadHDPhotoStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                       TProgressRec& Progress);
