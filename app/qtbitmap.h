#pragma once
// The bridge from the library's bitmaps to Qt images.
#include <QImage>

class TIEBitmap;

// The rows of a drawable bitmap (ieTBitmap location) as a QImage that shares
// them: no pixel is copied, so the image is valid only while the bitmap keeps
// its pixels unchanged. Null when the bitmap is empty or not drawable.
QImage IEWrapDrawable(const TIEBitmap& Bitmap);

// Any bitmap as a QImage of its own, with its alpha channel applied when it
// has a partial one (ARGB32 then). Null when the bitmap is empty.
QImage IEToQImage(TIEBitmap& Bitmap);

// Puts the bitmap's alpha channel into a copy of Image (same size); Image
// unchanged when the bitmap has no alpha channel or a fully opaque one.
QImage IEApplyAlpha(const QImage& Image, TIEBitmap& Bitmap);
