#pragma once
// The JPEG 2000 reader (JP2 files and bare code streams) on OpenJPEG.
#include <cstdint>

#include "ietypes.h"

class TStream;
class TIEBitmap;
class TIOParamsVals;

// Reads the JP2 file or code stream that starts at the stream's position; the
// kind is told by the first bytes, whatever the caller's file type. With
// Preview only the record is filled. Failure: the abort flag and a reason
// through Progress. Readers of other formats that hold a JPEG 2000 code
// stream (DICOM) call this, or the ftJ2K descriptor through IERunFormatReader.
void ReadJ2000Stream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                     TProgressRec& Progress);
