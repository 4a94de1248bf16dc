#pragma once
// The JPEG reader on libjpeg (version-62 API), with the stream routines of the
// same unit: the search for the start of the JPEG data, the ICC profile
// collector and the measuring of a datastream's length.
#include <cstdint>
#include <vector>

#include "ietypes.h"

class TIEIPTCInfoList;

// The metadata readers that APP1 and APP13 payloads go to.
// ReadEXIF: answers whether the payload was an EXIF block (and then filled Params).
using TIEReadEXIFFromAPP1Func = bool (*)(const uint8_t* Data, int64_t Length, TIOParamsVals& Params);
// LoadIPTC: parses a Photoshop resource block into List; answers whether it held IPTC data.
using TIELoadIPTCFromBufferFunc = bool (*)(TIEIPTCInfoList& List, const uint8_t* Buffer, int64_t Length);
// The library's own: the EXIF reader (with the TIFF core for the thumbnail)
// and the IPTC reader.
bool IEReadJPEGEXIF(const uint8_t* Data, int64_t Length, TIOParamsVals& Params);
bool IELoadJPEGIPTC(TIEIPTCInfoList& List, const uint8_t* Buffer, int64_t Length);
struct TIEJPEGMetadataReaders {
  TIEReadEXIFFromAPP1Func ReadEXIF = IEReadJPEGEXIF;
  TIELoadIPTCFromBufferFunc LoadIPTC = IELoadJPEGIPTC;
};

// How a read goes. TableStream: an abbreviated tables-only datastream read
// before the image (JPEG-compressed TIFF). Preview: the record only.
// RawYCbCr: the samples as stored, unconverted. ReadMetaTags: IPTC, EXIF and
// XMP from the markers. InvertCMYK: complement CMYK samples (Adobe's
// inverted storage). DiscardAppliedProfile: drop the input profile once
// applied. LoadICCProfile: read an embedded profile. MaxRows: stop after that
// many rows (-1: all). NativePixelFormat: keep grey and CMYK as they are.
struct TIEJPEGReadOptions {
  TStream* TableStream = nullptr;
  bool Preview = false;
  bool RawYCbCr = false;
  bool ReadMetaTags = true;
  bool InvertCMYK = false;
  bool DiscardAppliedProfile = true;
  bool LoadICCProfile = true;
  int32_t MaxRows = -1;
  bool NativePixelFormat = false;
  TIEJPEGMetadataReaders Metadata;
};

// Reads one JPEG image at or shortly after the stream's position. Returns the
// number of rows stored (0 for Preview and for the EXIF thumbnail shortcut).
// Failure is reported through Progress (the abort flag and a reason); only an
// error in the tables-only datastream raises EIEJpegException.
int32_t ReadJPEG(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                 const TIEJPEGReadOptions& Options);

// The same read with the options as a row of arguments.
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

