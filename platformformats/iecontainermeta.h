#pragma once
// Metadata blocks that container formats (HEIF, WebP) carry beside their
// coded picture, handed to the readers of the metadata: the EXIF block to the
// EXIF reader (GPS position, thumbnail), the XMP packet into the record.
#include <cstddef>
#include <cstdint>

class TIOParamsVals;

// An EXIF block as containers store it: the TIFF structure itself, or the
// same behind the "Exif\0\0" signature of a JPEG APP1 segment. The fields and
// the thumbnail go into Params; a block that is no TIFF structure changes
// nothing and answers false.
bool IEReadContainerEXIF(const uint8_t* Data, size_t Size, TIOParamsVals& Params);

// An XMP packet, kept as stored (a packet padded with zero bytes loses them).
void IEStoreContainerXMP(const uint8_t* Data, size_t Size, TIOParamsVals& Params);
