#pragma once
// The TIFF reader: one page (or sub-image, or tile) of a TIFF structure into a
// bitmap, with the parameter record filled from its tags. The same core reads
// the TIFF structure of an EXIF block (IsEXIF) and its thumbnail (IsExifThumb).
#include <cstdint>
#include <memory>

#include "ietypes.h"
#include "tiffdir.h"

class TIEMask;

// How a read goes: the record only (Preview), offsets counted from the
// header's position (TranslateBase) or from the stream's start, alpha
// ignored, the structure an EXIF block (IsEXIF) or its thumbnail
// (IsExifThumb), and the 8 header bytes when the caller already read them.
struct TIETIFFReadOptions {
  bool Preview = false;
  bool TranslateBase = true;
  bool IgnoreAlpha = false;
  bool IsExifThumb = false;
  bool IsEXIF = false;
  const TTIFFHeader* Header = nullptr;
};

// Failure is reported through Progress (the abort flag and a reason).
// Bitmap and Params may be nullptr when only the image count is wanted.
// AlphaChannel: the caller's mask, or empty; the reader may create one.
void ReadTIFF(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params, TProgressRec& Progress,
              std::unique_ptr<TIEMask>& AlphaChannel, const TIETIFFReadOptions& Options);

// The same read with the options as a row of arguments.
void ReadTIFFStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel,
                    bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIF,
                    const TTIFFHeader* Header);

// The TIFF core as the EXIF reader runs it over an EXIF block (see exif.h):
// the block's directories into Params, or with Thumbnail its IFD1 image
// (ImageIndex 1 of Params) into Bitmap.
void ReadEXIFTIFFCore(TIEBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress,
                      bool Thumbnail);
