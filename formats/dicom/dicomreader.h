#pragma once
// The DICOM reader: Part 10 files and bare data sets, every data element
// into DICOM_Tags, one frame of the pixel data into the bitmap.
#include <cstdint>

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TProgressRec;

// Note the order: the record before the bitmap. Bitmap may be nullptr (the
// record only, as with Preview). ImageIndex selects the frame; ImageCount
// becomes the number of frames.
void ReadStreamDICOM(TStream& Stream, TIOParamsVals& Params, TIEBitmap* Bitmap, bool Preview, TProgressRec& Progress);

// The number of frames of the data set at the stream's position (0 when it
// cannot be read); the position is restored.
int32_t IEDICOMFrameCount(TStream& Stream);
