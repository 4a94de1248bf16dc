#pragma once
// The TIFF reader: one page (or sub-image, or tile) of a TIFF structure into a
// bitmap, with the parameter record filled from its tags. The same core reads
// the TIFF structure of an EXIF block (IsEXIF) and its thumbnail (IsExifThumb).
#include <cstdint>
#include <memory>

#include "ietypes.h"
#include "tiffdir.h"

class TIEMask;

// Failure is reported through Progress.Aborting. Bitmap and Params may be
// nullptr when only the image count is wanted. AlphaChannel: the caller's mask,
// or empty; the reader may create one. Header: the 8 header bytes the caller
// already read, or nullptr.
void ReadTIFFStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel,
                    bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIF,
                    const TTIFFHeader* Header);
