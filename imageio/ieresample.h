#pragma once
// Resampling a bitmap to a new size in place (used for square pixels after a
// load). Filtered: bilinear on 8-bit layouts; otherwise nearest neighbour.
#include <cstdint>

class TIEBitmap;

void IEResampleBitmap(TIEBitmap& Bitmap, int32_t NewWidth, int32_t NewHeight, bool Filtered);
