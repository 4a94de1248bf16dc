/*
 * Resizes a bitmap in place: it copies the bitmap to a memory bitmap, reallocates it at the new
 * size in the same pixel format (copying the palette for ie8p), then fills each new row from the
 * copy. Bilinear filtering is used only for ie8g, ie24RGB and ie32RGB when Filtered is set; every
 * other case is nearest neighbour through a column map, bit by bit for 1-bit rows.
 */
#include "ieresample.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "iebitmap.h"

void IEResampleBitmap(TIEBitmap& Bitmap, int32_t NewWidth, int32_t NewHeight, bool Filtered) {
  // An empty bitmap or a non-positive size leaves the bitmap untouched.
  if (Bitmap.IsEmpty() || NewWidth <= 0 || NewHeight <= 0) return;
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  const TIEPixelFormat pf = Bitmap.PixelFormat();
  TIEBitmap src;
  src.SetLocation(ieMemory);
  src.Assign(Bitmap);
  if (!Bitmap.Allocate(NewWidth, NewHeight, pf)) return;
  if (pf == ie8p) src.CopyPaletteTo(Bitmap);
  const int32_t bits = Bitmap.BitCount();
  const int32_t bpp = bits / 8;  // bytes per pixel; 0 for ie1g
  const bool canFilter = Filtered && (pf == ie8g || pf == ie24RGB || pf == ie32RGB);

  std::vector<int32_t> sx(static_cast<size_t>(NewWidth));
  // The product is taken in 64 bits. With w=3 and NewWidth=6, sx is 0,0,1,1,2,2.
  for (int32_t x = 0; x < NewWidth; ++x) sx[size_t(x)] = int32_t(int64_t(x) * w / NewWidth);
  for (int32_t y = 0; y < NewHeight; ++y) {
    uint8_t* dst = Bitmap.GetScanLine(y);
    if (canFilter) {
      // Bilinear: sample centres mapped back into the source.
      double fy = (y + 0.5) * h / NewHeight - 0.5;
      int32_t y0 = std::clamp(int32_t(fy), 0, h - 1), y1 = std::min(y0 + 1, h - 1);
      double wy = std::clamp(fy - y0, 0.0, 1.0);
      std::vector<uint8_t> r0(src.GetScanLine(y0), src.GetScanLine(y0) + src.RowLen());
      const uint8_t* r1 = src.GetScanLine(y1);
      for (int32_t x = 0; x < NewWidth; ++x) {
        double fx = (x + 0.5) * w / NewWidth - 0.5;
        int32_t x0 = std::clamp(int32_t(fx), 0, w - 1), x1 = std::min(x0 + 1, w - 1);
        double wx = std::clamp(fx - x0, 0.0, 1.0);
        for (int32_t c = 0; c < bpp; ++c) {
          double a = r0[size_t(x0 * bpp + c)] * (1 - wx) + r0[size_t(x1 * bpp + c)] * wx;
          double b = r1[x0 * bpp + c] * (1 - wx) + r1[x1 * bpp + c] * wx;
          // Adding 0.5 rounds to nearest before truncation, and the clamp keeps the result within
          // 0..255.
          dst[x * bpp + c] = uint8_t(std::clamp(a * (1 - wy) + b * wy + 0.5, 0.0, 255.0));
        }
      }
    } else {
      const uint8_t* s = src.GetScanLine(int32_t(int64_t(y) * h / NewHeight));
      if (bits == 1) {
        std::memset(dst, 0, size_t(Bitmap.RowLen()));
        for (int32_t x = 0; x < NewWidth; ++x) {
          int32_t from = sx[size_t(x)];
          // Bit 7 holds the leftmost pixel. The destination row was zeroed first, so only set
          // pixels are ORed in.
          if (s[from >> 3] & (0x80 >> (from & 7))) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      } else {
        for (int32_t x = 0; x < NewWidth; ++x) std::memcpy(dst + x * bpp, s + sx[size_t(x)] * bpp, size_t(bpp));
      }
    }
  }
}
