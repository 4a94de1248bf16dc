/*
 * Turns library bitmaps into QImages. IEWrapDrawable wraps the rows of a drawable bitmap in place
 * for five pixel formats. IEToQImage copies that wrap, or else converts a copy of the bitmap to
 * 24-bit RGB and copies its rows. Either way, IEApplyAlpha then writes the bitmap's alpha channel
 * into an ARGB32 copy.
 */
#include "qtbitmap.h"

#include <cstring>

#include "iebitmap.h"

namespace {

// Always 256 entries so every 8-bit index has a colour: a 16-entry palette gives 16 colours and
// 240 black.
QVector<QRgb> PaletteOf(const TIEBitmap& Bitmap) {
  QVector<QRgb> table;
  const TRGB* pal = Bitmap.PaletteBuffer();
  const int n = pal ? Bitmap.PaletteLength() : 0;
  table.reserve(256);
  for (int i = 0; i < n && i < 256; ++i) table.push_back(qRgb(pal[i].r, pal[i].g, pal[i].b));
  // Indices past the palette draw black rather than reading outside the table.
  while (table.size() < 256) table.push_back(qRgb(0, 0, 0));
  return table;
}

}  // namespace

QImage IEWrapDrawable(const TIEBitmap& Bitmap) {
  const uint8_t* bits = Bitmap.DrawableBits();
  const int64_t stride = Bitmap.DrawableStride();
  const int w = Bitmap.Width(), h = Bitmap.Height();
  // A null image here tells IEToQImage to take the conversion path.
  if (!bits || stride <= 0 || w <= 0 || h <= 0 || stride > INT32_MAX) return {};
  const qsizetype bpl = qsizetype(stride);
  switch (Bitmap.PixelFormat()) {
    case ie24RGB:
      // TRGB keeps blue, green, red in memory order.
      return QImage(bits, w, h, bpl, QImage::Format_BGR888);
    case ie32RGB:
      // Blue, green, red, unused: a little-endian 0xffRRGGBB word.
      return QImage(bits, w, h, bpl, QImage::Format_RGB32);
    case ie8g:
      return QImage(bits, w, h, bpl, QImage::Format_Grayscale8);
    case ie8p: {
      QImage img(bits, w, h, bpl, QImage::Format_Indexed8);
      img.setColorTable(PaletteOf(Bitmap));
      return img;
    }
    case ie1g: {
      // Most significant bit first, 1 is white.
      QImage img(bits, w, h, bpl, QImage::Format_Mono);
      img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      return img;
    }
    default:
      return {};
  }
}

QImage IEApplyAlpha(const QImage& Image, TIEBitmap& Bitmap) {
  if (!Bitmap.HasAlphaChannel() || Image.isNull()) return Image;
  TIEBitmap* alpha = Bitmap.AlphaChannel();
  // The alpha plane must match the image pixel for pixel; a Full plane is treated as fully opaque
  // and changes nothing.
  if (!alpha || alpha->Full() || alpha->Width() != Image.width() || alpha->Height() != Image.height()) return Image;
  QImage out = Image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    const uint8_t* a = alpha->GetScanLine(y);
    if (!a) continue;
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    // One bit per pixel, read from the most significant bit: pixel 10 is bit 5 of byte 1. A clear
    // bit makes the pixel transparent, while a set bit keeps the alpha of 255 from the conversion.
    if (alpha->PixelFormat() == ie1g) {
      for (int x = 0; x < out.width(); ++x)
        if (!((a[x >> 3] >> (7 - (x & 7))) & 1)) row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), 0);
    } else {
      // Eight-bit alpha is copied as it stands.
      for (int x = 0; x < out.width(); ++x) row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), a[x]);
    }
  }
  return out;
}

QImage IEToQImage(TIEBitmap& Bitmap) {
  if (Bitmap.IsEmpty()) return {};
  QImage img = IEWrapDrawable(Bitmap);
  // copy() detaches the pixels from the bitmap, so the result stays valid after the bitmap
  // changes.
  if (!img.isNull()) return IEApplyAlpha(img.copy(), Bitmap);

  // Other storages and sample layouts go through 24-bit RGB.
  TIEBitmap rgb;
  // Conversion happens on a copy, so the caller's bitmap keeps its pixel format.
  rgb.Assign(Bitmap);
  if (rgb.PixelFormat() != ie24RGB) rgb.SetPixelFormat(ie24RGB);
  if (rgb.IsEmpty() || rgb.PixelFormat() != ie24RGB) return {};
  img = QImage(rgb.Width(), rgb.Height(), QImage::Format_BGR888);
  if (img.isNull()) return {};
  const size_t rowBytes = size_t(rgb.Width()) * 3;
  for (int y = 0; y < rgb.Height(); ++y) {
    const uint8_t* src = rgb.GetScanLine(y);
    if (src) std::memcpy(img.scanLine(y), src, rowBytes);
  }
  // The alpha comes from the original bitmap, whose size is the same as the converted one.
  return IEApplyAlpha(img, Bitmap);
}
