#pragma once
// EXIF, GPS and interoperability metadata: the directories hanging off IFD0 of
// a TIFF file or of the TIFF structure inside a JPEG APP1 "Exif" block.
#include <cstdint>
#include <memory>

#include "tiffdir.h"

class TIOParamsVals;
class TIEBitmap;
class TIEMask;
class TStream;
struct TProgressRec;

// Called by the TIFF reader core once IFD0 is loaded: walks the EXIF, GPS and
// interoperability directories and writes every EXIF and GPS field of Params
// (absent tags write their defaults). IsEXIF: the structure is an EXIF block.
void IEReadEXIFDirectories(const TTIFFEnv& IFD0, bool IsEXIF, TIOParamsVals& Params);

// The TIFF reader core as the EXIF reader runs it over an EXIF block: the
// block's directories into Params (Thumbnail false), or its IFD1 image
// (ImageIndex 1 of Params) into Bitmap. The JPEG reader passes the TIFF
// reader's; without one the EXIF fields are still read (IFD0 straight
// through IEReadEXIFDirectories) but no thumbnail is decoded.
using TIEEXIFTIFFCore = void (*)(TIEBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress,
                                 bool Thumbnail);

// For each APP1 payload (after the segment length) until one answers true;
// false, changing nothing, when the payload is no EXIF block.
bool ReadEXIFFromAPP1(const uint8_t* Data, int64_t Length, TIOParamsVals& Params, TIEEXIFTIFFCore Core = nullptr);

// Copies the list of present EXIF tags, EXIF_HasEXIFData, every EXIF and GPS
// field and the maker note from Source to Dest.
void CopyEXIFFields(const TIOParamsVals& Source, TIOParamsVals& Dest);
