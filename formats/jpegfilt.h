#pragma once
// The JPEG reader on libjpeg (version-62 API), with the stream routines of the
// same unit: the search for the start of the JPEG data, the ICC profile
// collector and the measuring of a datastream's length.
#include <cstdint>
#include <vector>

#include "ietypes.h"

// Reads one JPEG image at or shortly after the stream's position. Returns the
// number of rows stored (0 for Preview and for the EXIF thumbnail shortcut).
// Failure is reported through Progress.Aborting; only an error in TableStream's
// tables-only datastream raises EIEJpegException.
int32_t ReadStreamJPEG(TStream& Stream, TStream* TableStream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetaTags, bool InvertCMYK,
                       bool DiscardAppliedProfile, bool LoadICCProfile, int32_t MaxRows, bool NativePixelFormat);

// Where JPEG data (FF D8 FF) starts. With Search: the position of the first of
// the 150 positions from the current one that holds it; without: 0 when the
// current position holds it. -1 when not found. The position is restored.
int64_t FindJPEGStreamStart(TStream& Stream, bool Search);

// The ICC profile split over APP2 "ICC_PROFILE" chunks before the first frame
// header, joined in sequence order (empty when there is none). The position is
// restored.
std::vector<uint8_t> CollectJPEGICCProfile(TStream& Stream);
// Joins an ICC profile split over APP2 markers into IOParams' input profile.
void ReadJPEGICCProfile(TStream& Stream, TIOParamsVals& IOParams);
// Bytes from the position up to and including the first end-of-image marker
// (or to the end of the stream). The stream position is restored.
int64_t MeasureJPEGStream(TStream& Stream);
