#pragma once
// What the readers of container formats (HEIF, WebP) put in the record alike:
// the picture's fields, and the metadata blocks carried beside the coded
// picture, handed to the readers of the metadata (the EXIF block to the EXIF
// reader for the GPS position and thumbnail, the XMP packet into the record).
#include <cstddef>
#include <cstdint>

class TIOParamsVals;

// The picture's size (also as the original size), its samples and bits, the
// image count, the default resolution (these files carry none the record
// keeps) and no colour map.
void IESetContainerPicture(TIOParamsVals& Params, int32_t Width, int32_t Height, int32_t Samples, int32_t Bits,
                           int32_t ImageCount);

// An EXIF block as containers store it: the TIFF structure itself, or the
// same behind the "Exif\0\0" signature of a JPEG APP1 segment. The fields and
// the thumbnail go into Params; a block that is no TIFF structure changes
// nothing and answers false.
bool IEReadContainerEXIF(const uint8_t* Data, size_t Size, TIOParamsVals& Params);

// An XMP packet, kept as stored (a packet padded with zero bytes loses them).
void IEStoreContainerXMP(const uint8_t* Data, size_t Size, TIOParamsVals& Params);
