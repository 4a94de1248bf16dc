#pragma once
// The JPEG reader on libjpeg (version-62 API), with the stream routines of the
// same unit: the search for the start of the JPEG data, the ICC profile
// collector and the measuring of a datastream's length.
#include <cstdint>
#include <vector>

#include "ietypes.h"

class TIEIPTCInfoList;

// Reads one JPEG image at or shortly after the stream's position. Returns the
// number of rows stored (0 for Preview and for the EXIF thumbnail shortcut).
// Failure is reported through Progress.Aborting; only an error in TableStream's
// tables-only datastream raises EIEJpegException.
int32_t ReadStreamJPEG(TStream& Stream, TStream* TableStream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetaTags, bool InvertCMYK,
                       bool DiscardAppliedProfile, bool LoadICCProfile, int32_t MaxRows, bool NativePixelFormat);

// The ICC profile split over APP2 "ICC_PROFILE" chunks before the first frame
// header, joined in sequence order (empty when there is none). The position is
// restored.
std::vector<uint8_t> CollectJPEGICCProfile(TStream& Stream);
// Joins an ICC profile split over APP2 markers into IOParams' input profile.
void ReadJPEGICCProfile(TStream& Stream, TIOParamsVals& IOParams);
// Bytes from the position up to and including the first end-of-image marker
// (or to the end of the stream). The stream position is restored.
int64_t MeasureJPEGStream(TStream& Stream);

// The metadata readers that APP1 and APP13 payloads go to. They belong to the
// metadata modules, which install them at start-up (the settings' creation);
// while one is nullptr the reader skips that kind of block.
// ReadEXIF: answers whether the payload was an EXIF block (and then filled Params).
using TIEReadEXIFFromAPP1Func = bool (*)(const uint8_t* Data, int64_t Length, TIOParamsVals& Params);
// LoadIPTC: parses a Photoshop resource block into List; answers whether it held IPTC data.
using TIELoadIPTCFromBufferFunc = bool (*)(TIEIPTCInfoList& List, const uint8_t* Buffer, int64_t Length);
struct TIEJPEGMetadataReaders {
  TIEReadEXIFFromAPP1Func ReadEXIF = nullptr;
  TIELoadIPTCFromBufferFunc LoadIPTC = nullptr;
};
// The readers in force (one set per process, like the settings).
TIEJPEGMetadataReaders& IEJPEGMetadataReaders();

