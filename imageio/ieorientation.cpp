/*
 * Reorients a bitmap in place by an EXIF/TIFF orientation value. The pixels are copied aside, and
 * for values 5 to 8 the bitmap is reallocated with its sides swapped. Each destination row is then
 * built in a buffer from the source pixels that TSourceOf maps back to, and written in one copy.
 * The alpha channel is reoriented by a recursive call.
 */
#include "ieorientation.h"

#include <cstring>
#include <vector>

#include "iebitmap.h"
#include "ieexceptions.h"

namespace {

// Where destination pixel (x, y) comes from, for a source of W x H pixels.
struct TSourceOf {
  // W and H are the source's sides. Example for orientation 6 on a 4 x 3 source: destination (0,
  // 0) reads sx = 0, sy = 2, the source's bottom-left pixel, which is a clockwise quarter turn.
  int32_t Orientation, W, H;
  void operator()(int32_t x, int32_t y, int32_t& sx, int32_t& sy) const {
    switch (Orientation) {
      case 2: sx = W - 1 - x; sy = y; break;
      case 3: sx = W - 1 - x; sy = H - 1 - y; break;
      case 4: sx = x; sy = H - 1 - y; break;
      case 5: sx = y; sy = x; break;
      case 6: sx = y; sy = H - 1 - x; break;
      case 7: sx = W - 1 - y; sy = H - 1 - x; break;
      default: sx = W - 1 - y; sy = x; break;  // 8
    }
  }
};

// Pixels are packed most significant bit first: x = 10 is byte 1 with bit mask 0x20.
bool GetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
void PutBit(uint8_t* row, int32_t x, bool v) {
  const uint8_t m = uint8_t(0x80 >> (x & 7));
  row[x >> 3] = v ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
}

}  // namespace

void IEApplyOrientation(TIEBitmap& Bitmap, int32_t Orientation) {
  if (Orientation < 2 || Orientation > 8 || Bitmap.IsEmpty()) return;
  const int32_t W = Bitmap.Width(), H = Bitmap.Height();
  const int32_t bits = Bitmap.BitCount();
  // Formats whose pixels are neither one bit nor whole bytes are left unchanged.
  if (W <= 0 || H <= 0 || bits <= 0 || (bits != 1 && bits % 8 != 0)) return;
  const bool swapSides = Orientation >= 5;
  const TIEPixelFormat format = Bitmap.PixelFormat();

  // The pixels are read from a copy, so every orientation is one pass that
  // writes each destination row once, whatever storage the bitmap uses.
  TIEBitmap source;
  source.Assign(Bitmap);
  if (swapSides && !Bitmap.Allocate(H, W, format)) throw EIEException("Not enough memory to turn the image");
  source.CopyPaletteTo(Bitmap);

  const int32_t dw = Bitmap.Width(), dh = Bitmap.Height();
  const TSourceOf from{Orientation, W, H};
  const size_t bpp = size_t(bits / 8);
  std::vector<uint8_t> line(size_t(Bitmap.RowLen()));
  for (int32_t y = 0; y < dh; ++y) {
    int32_t sx, sy;
    if (!swapSides) {
      // One source row per destination row: fetch it once.
      from(0, y, sx, sy);
      const uint8_t* src = source.GetScanLine(sy);
      for (int32_t x = 0; x < dw; ++x) {
        from(x, y, sx, sy);
        if (bits == 1)
          PutBit(line.data(), x, GetBit(src, sx));
        else
          std::memcpy(line.data() + size_t(x) * bpp, src + size_t(sx) * bpp, bpp);
      }
    } else {
      for (int32_t x = 0; x < dw; ++x) {
        from(x, y, sx, sy);
        // With the sides swapped, neighbouring destination pixels come from different source rows.
        const uint8_t* src = source.GetScanLine(sy);
        if (bits == 1)
          PutBit(line.data(), x, GetBit(src, sx));
        else
          std::memcpy(line.data() + size_t(x) * bpp, src + size_t(sx) * bpp, bpp);
      }
    }
    std::memcpy(Bitmap.GetScanLine(y), line.data(), line.size());
  }

  if (source.HasAlphaChannel()) {
    TIEBitmap* alpha = source.AlphaChannel();
    // The copy's alpha is reoriented in place by the same value and then assigned to the result's
    // alpha.
    IEApplyOrientation(*alpha, Orientation);
    Bitmap.AlphaChannel()->Assign(*alpha);
  }
}
