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

// For each APP1 payload (after the segment length) until one answers true;
// false, changing nothing, when the payload is no EXIF block.
bool ReadEXIFFromAPP1(const uint8_t* Data, int64_t Length, TIOParamsVals& Params);

// Copies the list of present EXIF tags, EXIF_HasEXIFData, every EXIF and GPS
// field and the maker note from Source to Dest.
void CopyEXIFFields(const TIOParamsVals& Source, TIOParamsVals& Dest);

// The TIFF reader core that ReadEXIFFromAPP1 runs over an EXIF block (same
// arguments as ReadTIFFStream). The TIFF reader installs it at start-up, from
// the settings object's creation hooks: IESetEXIFTIFFCore(&ReadTIFFStream).
// While none is installed, the EXIF fields are still read (IFD0 straight
// through IEReadEXIFDirectories) but no thumbnail is decoded.
using TIEEXIFTIFFCore = void (*)(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params,
                                 TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel,
                                 bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIF,
                                 const TTIFFHeader* Header);
void IESetEXIFTIFFCore(TIEEXIFTIFFCore Core);
// The installed core (after the start-up hooks have run), or nullptr.
TIEEXIFTIFFCore IEEXIFTIFFCore();
