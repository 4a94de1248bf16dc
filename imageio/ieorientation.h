#pragma once
// Turning an image upright by the orientation value that EXIF and TIFF store
// (the same eight values in both): the EXIF thumbnail, TIFF pages and JPEG
// images all go through this one transform.
#include <cstdint>

class TIEBitmap;

// Orientation, as stored:
//   1 upright (nothing to do)       5 transpose (rotate 90 clockwise, then mirror left-right)
//   2 mirror left-right             6 rotate 90 clockwise
//   3 rotate 180                    7 transverse (rotate 90 counter-clockwise, then mirror left-right)
//   4 mirror top-bottom             8 rotate 90 counter-clockwise
// Any other value, and an empty bitmap, leave the bitmap alone. Values 5 to 8
// swap width and height. Works on every pixel format (ie1g bit by bit); the
// palette and an alpha channel go along with the pixels.
void IEApplyOrientation(TIEBitmap& Bitmap, int32_t Orientation);
