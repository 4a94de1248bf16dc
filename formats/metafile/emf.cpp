// Enhanced metafile records: libUEMF checks each record against its own
// size and gives the layouts; one table maps record types to handlers that
// read the fields through a bounds-checked reader and call the player.
#include <array>
#include <cstddef>
#include <cstring>

#include "iebitmap.h"
#include "iebytereader.h"
#include "metafile/mflibs.h"
#include "metafile/player.h"
#include "metafile/records.h"

namespace {

// One record's bytes; reads past its end throw and skip the record.
class TEmfRecord {
public:
  // Wraps one record's bytes from its start, including the 8 bytes of type and size, so every
  // field offset below counts from the record's first byte: the first field after the type and
  // size sits at 8.
  TEmfRecord(const uint8_t* p, uint32_t n) : fR(p, n) {}
  // When MFPlayEMF builds the record, Size is the record's own size field, so it is at least 8 and
  // a multiple of 4.
  uint32_t Size() const { return uint32_t(fR.Size()); }
  const uint8_t* Data() const { return fR.Data(); }
  uint32_t U(size_t off) const { return fR.U32At(off); }
  int32_t I(size_t off) const { return int32_t(fR.U32At(off)); }
  // Copies the 32 bits into a float with memcpy, which keeps the reinterpretation well defined in
  // C++; for example, bits 0x3F800000 give 1.0.
  double F(size_t off) const {
    const uint32_t u = fR.U32At(off);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  // Two signed 32-bit values, x then y, 8 bytes in all.
  TMFPoint PointL(size_t off) const { return {double(I(off)), double(I(off + 4))}; }
  // Two 16-bit values, x then y, each sign-extended, so 0xFFFF becomes -1.
  TMFPoint Point16(size_t off) const { return {double(int16_t(fR.U16At(off))), double(int16_t(fR.U16At(off + 2)))}; }
  // Four signed 32-bit values in record order, 16 bytes in all.
  TMFRectL RectL(size_t off) const {
    return {double(I(off)), double(I(off + 4)), double(I(off + 8)), double(I(off + 12))};
  }
  // Six floats in the order a to f, 24 bytes; a transform at 8 therefore ends at 32, where
  // ModifyWorldTransform reads its mode.
  TMFMatrix XForm(size_t off) const {
    TMFMatrix m;
    m.a = F(off);
    m.b = F(off + 4);
    m.c = F(off + 8);
    m.d = F(off + 12);
    m.e = F(off + 16);
    m.f = F(off + 20);
    return m;
  }
  // Count points of 8 (32-bit) or 4 (16-bit) bytes at off.
  std::vector<TMFPoint> Points(size_t off, uint32_t Count, bool Small) const {
    const size_t each = Small ? 4 : 8;
    // Checks the whole span once, so a count from the file that the record cannot hold throws
    // before Count points are allocated; Count times 8 cannot wrap in size_t.
    if (!fR.HasAt(off, size_t(Count) * each)) throw EIEReadError("record too short for its points");
    std::vector<TMFPoint> v(Count);
    for (uint32_t i = 0; i < Count; ++i) v[i] = Small ? Point16(off + i * each) : PointL(off + i * each);
    return v;
  }
  // Bytes [off, off + n) inside the record, or nullptr.
  const uint8_t* Span(uint32_t off, uint32_t n) const { return fR.HasAt(off, n) ? fR.Data() + off : nullptr; }

private:
  TIEByteReader fR;
};

using THandler = void (*)(TMFPlayer&, const TEmfRecord&);

// ------------------------------------------------------------ polygons

template <bool Small>
std::vector<TMFPoint> PolyPoints(const TEmfRecord& r) {
  // Both layouts: bounds, then the count and the points.
  static_assert(offsetof(U_EMRPOLYLINE, cptl) == 24 && offsetof(U_EMRPOLYLINE16, cpts) == 24);
  // The count is at 24 and the points start at 28; three 16-bit points, for example, need the 12
  // bytes from 28 to 40.
  return r.Points(28, r.U(24), Small);
}

// Small selects the 16-bit-point records, which share the layout of the 32-bit ones.
template <bool Small>
void PolyBezier(TMFPlayer& p, const TEmfRecord& r) {
  p.PolyBezier(PolyPoints<Small>(r));
}
template <bool Small>
void Polygon(TMFPlayer& p, const TEmfRecord& r) {
  p.Polygon(PolyPoints<Small>(r));
}
template <bool Small>
void Polyline(TMFPlayer& p, const TEmfRecord& r) {
  p.Polyline(PolyPoints<Small>(r));
}
template <bool Small>
void PolyBezierTo(TMFPlayer& p, const TEmfRecord& r) {
  p.PolyBezierTo(PolyPoints<Small>(r));
}
template <bool Small>
void PolylineTo(TMFPlayer& p, const TEmfRecord& r) {
  p.PolylineTo(PolyPoints<Small>(r));
}

template <bool Small, bool Closed>
void PolyPoly(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMRPOLYPOLYLINE, aPolyCounts) == 32);
  // Layout: the polygon count at 24, the total point count at 28, the per-polygon counts from 32,
  // then the points right after those counts.
  const uint32_t polys = r.U(24), total = r.U(28);
  // Span is tested first so that Size() - 32 cannot wrap; a 48-byte record then allows at most (48
  // - 32) / 4 = 4 counts, and a larger count drops the record silently.
  if (!r.Span(32, 0) || polys > (r.Size() - 32) / 4) return;
  std::vector<uint32_t> counts(polys);
  uint64_t sum = 0;
  // The sum is kept in 64 bits, so adding many 32-bit counts cannot overflow.
  for (uint32_t i = 0; i < polys; ++i) sum += counts[i] = r.U(32 + 4 * size_t(i));
  // The polygons may not claim more points than the total; a sum below the total is accepted.
  if (sum > total) return;
  // The points begin after the polys counts; if the record is too short for total points, this
  // throws and the record is skipped.
  const std::vector<TMFPoint> pts = r.Points(32 + 4 * size_t(polys), total, Small);
  if (Closed)
    p.PolyPolygon(counts, pts);
  else
    p.PolyPolyline(counts, pts);
}

// ------------------------------------------------------------ mapping

void SetWindowExt(TMFPlayer& p, const TEmfRecord& r) { p.SetWindowExt(r.I(8), r.I(12)); }
// Each of these mapping records reads two signed values at 8 and 12 and passes them on in record
// order.
void SetWindowOrg(TMFPlayer& p, const TEmfRecord& r) { p.SetWindowOrg(r.I(8), r.I(12)); }
void SetViewportExt(TMFPlayer& p, const TEmfRecord& r) { p.SetViewportExt(r.I(8), r.I(12)); }
void SetViewportOrg(TMFPlayer& p, const TEmfRecord& r) { p.SetViewportOrg(r.I(8), r.I(12)); }
// The scale records pass four signed values, from 8 to 20, in record order.
void ScaleViewportExt(TMFPlayer& p, const TEmfRecord& r) { p.ScaleViewportExt(r.I(8), r.I(12), r.I(16), r.I(20)); }
void ScaleWindowExt(TMFPlayer& p, const TEmfRecord& r) { p.ScaleWindowExt(r.I(8), r.I(12), r.I(16), r.I(20)); }
void SetMapMode(TMFPlayer& p, const TEmfRecord& r) { p.SetMapMode(r.I(8)); }
void SetWorldTransform(TMFPlayer& p, const TEmfRecord& r) { p.SetWorldTransform(r.XForm(8)); }
void ModifyWorldTransform(TMFPlayer& p, const TEmfRecord& r) {
  // The transform occupies 8 to 32, and the mode follows it at 32.
  static_assert(offsetof(U_EMRMODIFYWORLDTRANSFORM, iMode) == 32);
  p.ModifyWorldTransform(r.XForm(8), r.U(32));
}

// ------------------------------------------------------------ attributes

void SetBkMode(TMFPlayer& p, const TEmfRecord& r) { p.SetBkMode(r.I(8)); }
// Each attribute record carries one value at 8; modes are read as signed and colours, alignment
// and the miter limit as unsigned.
void SetPolyFillMode(TMFPlayer& p, const TEmfRecord& r) { p.SetPolyFillMode(r.I(8)); }
void SetRop2(TMFPlayer& p, const TEmfRecord& r) { p.SetRop2(r.I(8)); }
void SetStretchMode(TMFPlayer& p, const TEmfRecord& r) { p.SetStretchMode(r.I(8)); }
void SetTextAlign(TMFPlayer& p, const TEmfRecord& r) { p.SetTextAlign(r.U(8)); }
void SetTextColor(TMFPlayer& p, const TEmfRecord& r) { p.SetTextColor(r.U(8)); }
void SetBkColor(TMFPlayer& p, const TEmfRecord& r) { p.SetBkColor(r.U(8)); }
void SetMiterLimit(TMFPlayer& p, const TEmfRecord& r) { p.SetMiterLimit(r.U(8)); }
void SetArcDirection(TMFPlayer& p, const TEmfRecord& r) { p.SetArcDirection(r.I(8)); }

// ------------------------------------------------------------ objects

void SelectObject(TMFPlayer& p, const TEmfRecord& r) { p.SelectObject(r.U(8)); }
// The index at 8 names a slot in the player's object table, the same slots that the create
// handlers fill through PutObject.
void DeleteObject(TMFPlayer& p, const TEmfRecord& r) { p.DeleteObject(r.U(8)); }

// The object index is at 8 and the pen from 12: style at 12, width at 16 (the x of a point; the
// value at 20 is not read) and colour at 24.
void CreatePen(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMRCREATEPEN, lopn) == 12);
  TMFObject o;
  o.Kind = mokPen;
  o.Pen.Style = r.U(12);
  o.Pen.Width = r.I(16);
  o.Pen.Color = r.U(24);
  p.PutObject(r.U(8), std::move(o));
}

// The extended pen starts at 28: style at 28, width at 32, brush style at 36, colour at 40, dash
// count at 48 and dashes from 52.
void ExtCreatePen(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMREXTCREATEPEN, elp) == 28);
  TMFObject o;
  o.Kind = mokPen;
  o.Pen.Style = r.U(28);
  o.Pen.Width = r.U(32);
  o.Pen.Color = r.U(40);
  // Only the low nibble is replaced, so style 0x00010202 becomes 0x00010205.
  if (r.U(36) == 1) o.Pen.Style = (o.Pen.Style & ~0xFu) | 5;  // a hollow brush draws nothing
  const uint32_t entries = r.U(48);
  // User dashes are kept only for style nibble 7 and at most 64 entries; a dash read past the
  // record throws, and the whole pen is dropped before PutObject.
  if ((o.Pen.Style & 0xF) == 7 && entries <= 64)
    for (uint32_t i = 0; i < entries; ++i) o.Pen.UserDashes.push_back(r.U(52 + 4 * size_t(i)));
  p.PutObject(r.U(8), std::move(o));
}

// The brush record holds the index at 8, then style, colour and hatch at 12, 16 and 20.
void CreateBrush(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMRCREATEBRUSHINDIRECT, lb) == 12);
  TMFObject o;
  o.Kind = mokBrush;
  o.Brush.Style = r.U(12);
  o.Brush.Color = r.U(16);
  o.Brush.Hatch = r.U(20);
  p.PutObject(r.U(8), std::move(o));
}

// A bitmap of a record given by its offset/size pairs (header, then bits).
bool RecordDIB(const TEmfRecord& r, uint32_t OffBmi, uint32_t CbBmi, uint32_t OffBits, uint32_t CbBits,
               TIEBitmap& Out) {
  // The header and the bits must both lie inside the record; a zero-size header is refused even
  // when Span accepts it.
  const uint8_t* bmi = r.Span(OffBmi, CbBmi);
  const uint8_t* bits = r.Span(OffBits, CbBits);
  return bmi && bits && CbBmi > 0 && MFDecodeDIB(bmi, CbBmi, bits, CbBits, Out);
}

void CreateDIBPatternBrush(TMFPlayer& p, const TEmfRecord& r) {
  // The usage value at 12 is not read; the header offset and size are at 16 and 20 and the bits at
  // 24 and 28. The mono-brush record uses this handler too.
  static_assert(offsetof(U_EMRCREATEDIBPATTERNBRUSHPT, offBmi) == 16);
  TIEBitmap image;
  TMFObject o;
  o.Kind = mokBrush;
  // Style 5 carries the pattern image; it stays only when the DIB decodes and MFMakePatternImage
  // yields an image.
  o.Brush.Style = 5;
  if (RecordDIB(r, r.U(16), r.U(20), r.U(24), r.U(28), image)) o.Brush.Image = MFMakePatternImage(image);
  if (!o.Brush.Image) o.Brush.Style = 0;  // a solid black brush stands in
  o.Brush.Color = 0;
  p.PutObject(r.U(8), std::move(o));
}

// Fills the index with a palette-kind object; the palette's entries are not read.
void CreatePalette(TMFPlayer& p, const TEmfRecord& r) {
  TMFObject o;
  o.Kind = mokPalette;
  p.PutObject(r.U(8), std::move(o));
}

void CreateFont(TMFPlayer& p, const TEmfRecord& r) {
  // The font starts at 12: height at 12, escapement at 20, weight at 28, a packed flag word at 32
  // and the face name at 40.
  static_assert(offsetof(U_EMREXTCREATEFONTINDIRECTW, elfw) == 12 && offsetof(U_LOGFONT, lfFaceName) == 28);
  TMFObject o;
  o.Kind = mokFont;
  TMFFont& f = o.Font;
  f.Height = r.I(12);
  f.Escapement = r.I(20);
  f.Weight = r.I(28);
  const uint32_t flags = r.U(32);  // italic, underline, strike-out, charset
  // One byte per flag, so flags 0x00000101 give italic and underline nonzero and strike-out zero;
  // the charset byte is not used.
  f.Italic = flags & 0xFF;
  f.Underline = (flags >> 8) & 0xFF;
  f.StrikeOut = (flags >> 16) & 0xFF;
  std::u16string face;
  // Reads UTF-16 code units until U_LF_FACESIZE, a zero unit or the record's end, whichever comes
  // first; the per-unit Span check truncates the name on a short record instead of throwing.
  for (size_t i = 0; i < U_LF_FACESIZE && r.Span(uint32_t(40 + 2 * i), 2); ++i) {
    const uint8_t* c = r.Data() + 40 + 2 * i;
    // Builds each code unit from two bytes, low byte first.
    const char16_t ch = char16_t(c[0] | (c[1] << 8));
    if (ch == 0) break;
    face += ch;
  }
  f.Face = MFFontFamily(face);
  p.PutObject(r.U(8), std::move(o));
}

// ------------------------------------------------------------ figures

void SetPixel(TMFPlayer& p, const TEmfRecord& r) { p.SetPixel(r.PointL(8), r.U(16)); }
// Points are read at 8 as a 32-bit point.
void MoveTo(TMFPlayer& p, const TEmfRecord& r) { p.MoveTo(r.PointL(8)); }
void LineTo(TMFPlayer& p, const TEmfRecord& r) { p.LineTo(r.PointL(8)); }
void Ellipse(TMFPlayer& p, const TEmfRecord& r) { p.Ellipse(r.RectL(8)); }
void Rectangle(TMFPlayer& p, const TEmfRecord& r) { p.Rectangle(r.RectL(8)); }
// The box is at 8 and the corner width and height at 24 and 28.
void RoundRect(TMFPlayer& p, const TEmfRecord& r) { p.RoundRect(r.RectL(8), r.I(24), r.I(28)); }
template <TMFArcKind Kind>
void ArcRecord(TMFPlayer& p, const TEmfRecord& r) {
  // Arc, chord, pie and arc-to share one layout: the box at 8, the start point at 24 and the end
  // point at 32.
  static_assert(offsetof(U_EMRARC, ptlStart) == 24 && offsetof(U_EMRARC, ptlEnd) == 32);
  p.Arc(Kind, r.RectL(8), r.PointL(24), r.PointL(32));
}
void AngleArc(TMFPlayer& p, const TEmfRecord& r) {
  // The centre is at 8, an unsigned radius at 16, and two floats at 20 and 24 are passed as the
  // start angle and the sweep.
  static_assert(offsetof(U_EMRANGLEARC, eStartAngle) == 20);
  p.AngleArc(r.PointL(8), r.U(16), r.F(20), r.F(24));
}

// Points with their kinds: move, line, Bézier (with the close flag).
void PolyDraw(TMFPlayer& p, const TEmfRecord& r, bool Small) {
  // The count is at 24 and the points start at 28, with one kind byte per point right after them;
  // for 3 32-bit points the kinds start at 28 + 24 = 52.
  const uint32_t n = r.U(24);
  const std::vector<TMFPoint> pts = r.Points(28, n, Small);
  const uint8_t* kinds = r.Span(uint32_t(28 + size_t(n) * (Small ? 4 : 8)), n);
  if (!kinds) return;
  for (uint32_t i = 0; i < n; ++i) {
    // Bit 0 is the close flag, so it is cleared before the kind is compared.
    const uint8_t k = kinds[i] & ~1u;
    if (k == 6) {
      p.MoveTo(pts[i]);
    } else if (k == 2) {
      p.LineTo(pts[i]);
    } else if (k == 4 && i + 2 < n) {
      p.PolyBezierTo({pts[i], pts[i + 1], pts[i + 2]});
      i += 2;
    }
    // The close is tested after the point or points are drawn, so it closes the figure that
    // includes them.
    if (kinds[i] & 1) p.CloseFigure();
  }
}
// These wrappers give PolyDraw the THandler signature for the table.
void PolyDraw32(TMFPlayer& p, const TEmfRecord& r) { PolyDraw(p, r, false); }
void PolyDraw16(TMFPlayer& p, const TEmfRecord& r) { PolyDraw(p, r, true); }

// ------------------------------------------------------------ paths and clipping

void BeginPath(TMFPlayer& p, const TEmfRecord&) { p.BeginPath(); }
void EndPath(TMFPlayer& p, const TEmfRecord&) { p.EndPath(); }
void CloseFigure(TMFPlayer& p, const TEmfRecord&) { p.CloseFigure(); }
void FillPath(TMFPlayer& p, const TEmfRecord&) { p.FillPath(); }
void StrokeAndFillPath(TMFPlayer& p, const TEmfRecord&) { p.StrokeAndFillPath(); }
void StrokePath(TMFPlayer& p, const TEmfRecord&) { p.StrokePath(); }
void AbortPath(TMFPlayer& p, const TEmfRecord&) { p.AbortPath(); }
// The mode at 8 is passed through unchanged.
void SelectClipPath(TMFPlayer& p, const TEmfRecord& r) { p.SelectClipPath(r.U(8)); }
void ExcludeClipRect(TMFPlayer& p, const TEmfRecord& r) { p.ExcludeClipRect(r.RectL(8)); }
void IntersectClipRect(TMFPlayer& p, const TEmfRecord& r) { p.IntersectClipRect(r.RectL(8)); }
void SaveDC(TMFPlayer& p, const TEmfRecord&) { p.SaveDC(); }
// Read as signed, so a negative value reaches the player unchanged.
void RestoreDC(TMFPlayer& p, const TEmfRecord& r) { p.RestoreDC(r.I(8)); }

// The rectangles of region data (a 32-byte header, then the rectangles).
std::vector<TMFRectL> RegionRects(const TEmfRecord& r, uint32_t Off, uint32_t Size) {
  // Region data has a 32-byte header with the rectangle count at 8, followed by 16-byte
  // rectangles. The count is capped by what Size holds: with Size 80, (80 - 32) / 16 = 3
  // rectangles, even if the header says 10. A Size below 32 or outside the record gives an empty
  // list.
  std::vector<TMFRectL> rects;
  if (Size < 32 || !r.Span(Off, Size)) return rects;
  const uint32_t count = std::min(r.U(Off + 8), (Size - 32) / 16);
  for (uint32_t i = 0; i < count; ++i) rects.push_back(r.RectL(Off + 32 + 16 * size_t(i)));
  return rects;
}

void ExtSelectClipRgn(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMREXTSELECTCLIPRGN, RgnData) == 16);
  // The region size is at 8, the mode at 12 and the region at 16; an empty list is still passed on
  // with its mode.
  const uint32_t size = r.U(8), mode = r.U(12);
  p.SelectClipRects(RegionRects(r, 16, size), mode, false);
}

void FillRgn(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMRFILLRGN, RgnData) == 32);
  // The bounds occupy 8 to 24, the region size is at 24, the brush index at 28 and the region at
  // 32; nothing is drawn unless the index names a brush object.
  const TMFObject* brush = p.Object(r.U(28));
  if (brush && brush->Kind == mokBrush) p.FillRects(RegionRects(r, 32, r.U(24)), brush->Brush);
}

// The region size is at 24 and the region at 28.
void PaintRgn(TMFPlayer& p, const TEmfRecord& r) { p.FillRectsWithCurrentBrush(RegionRects(r, 28, r.U(24))); }

// ------------------------------------------------------------ bitmaps

void StretchDIBits(TMFPlayer& p, const TEmfRecord& r) {
  // Fields: destination at 24, source at 32, source extent at 40, header offset and size at 48 and
  // 52, bits at 56 and 60, raster operation at 68 and destination extent at 72.
  static_assert(offsetof(U_EMRSTRETCHDIBITS, cDest) == 72);
  TIEBitmap image;
  if (!RecordDIB(r, r.U(48), r.U(52), r.U(56), r.U(60), image)) return;
  const TMFPoint dest = r.PointL(24), src = r.PointL(32), cSrc = r.PointL(40), cDest = r.PointL(72);
  // The header pointer given to MFSourceTop lies inside the record, because RecordDIB has checked
  // the span at r.U(48) with a nonzero size.
  p.Bitmap(image, dest.x, dest.y, cDest.x, cDest.y, src.x, MFSourceTop(r.Data() + r.U(48), image, src.y, cSrc.y),
           cSrc.x, cSrc.y, r.U(68));
}

void SetDIBitsToDevice(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMRSETDIBITSTODEVICE, offBmiSrc) == 48);
  TIEBitmap image;
  if (!RecordDIB(r, r.U(48), r.U(52), r.U(56), r.U(60), image)) return;
  // One extent, at 40, serves as both the source and the destination size, so the bitmap is placed
  // without scaling, with a fixed raster operation.
  const TMFPoint dest = r.PointL(24), src = r.PointL(32), c = r.PointL(40);
  p.Bitmap(image, dest.x, dest.y, c.x, c.y, src.x, MFSourceTop(r.Data() + r.U(48), image, src.y, c.y), c.x, c.y,
           0x00CC0020);
}

// BitBlt and StretchBlt: with a source bitmap, or a pattern fill without.
template <bool Stretch>
void Blt(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMRBITBLT, offBmiSrc) == 84 && offsetof(U_EMRSTRETCHBLT, cSrc) == 100);
  // Fields: destination at 24, destination extent at 32, raster operation at 40, source at 44,
  // header offset and size at 84 and 88, bits at 92 and 96, and for StretchBlt the source extent
  // at 100.
  const TMFPoint dest = r.PointL(24), cDest = r.PointL(32), src = r.PointL(44);
  const uint32_t rop = r.U(40);
  // A header size of 0 means no source bitmap, so the record becomes a pattern fill with the
  // raster operation.
  if (r.U(88) == 0) return p.PatBlt(dest.x, dest.y, cDest.x, cDest.y, rop);
  TIEBitmap image;
  if (!RecordDIB(r, r.U(84), r.U(88), r.U(92), r.U(96), image)) return;
  // BitBlt uses the destination extent as the source extent, which copies without scaling.
  const TMFPoint cSrc = Stretch ? r.PointL(100) : cDest;
  p.Bitmap(image, dest.x, dest.y, cDest.x, cDest.y, src.x, MFSourceTop(r.Data() + r.U(84), image, src.y, cSrc.y),
           cSrc.x, cSrc.y, rop);
}

// ------------------------------------------------------------ text

template <bool Wide>
void ExtTextOut(TMFPlayer& p, const TEmfRecord& r) {
  static_assert(offsetof(U_EMREXTTEXTOUTW, emrtext) == 36);
  // The text block starts at 36: reference point at 36, character count at 44, string offset at
  // 48, options at 52, clip rectangle at 56 and spacing offset at 72; the offsets count from the
  // record start.
  const TMFPoint ref = r.PointL(36);
  const uint32_t chars = r.U(44), offString = r.U(48), options = r.U(52), offDx = r.U(72);
  const TMFRectL rect = r.RectL(56);
  // Bounding the count by the record size keeps chars * 2 from wrapping in 32 bits.
  if (chars > r.Size()) return;
  const uint8_t* s = r.Span(offString, chars * (Wide ? 2 : 1));
  if (!s) return;
  std::u16string text;
  text.reserve(chars);
  // Wide text takes two bytes per unit, low byte first; ANSI bytes are mapped one by one through
  // MFAnsiChar.
  for (uint32_t i = 0; i < chars; ++i) text += Wide ? char16_t(s[2 * i] | (s[2 * i + 1] << 8)) : MFAnsiChar(s[i]);
  std::vector<double> dx;
  // Spacing is used only with a nonzero offset and all chars * 4 bytes inside the record;
  // otherwise the player receives nullptr.
  if (offDx && r.Span(offDx, chars * 4))
    for (uint32_t i = 0; i < chars; ++i) dx.push_back(r.I(offDx + 4 * size_t(i)));
  p.Text(ref, text, options, &rect, dx.empty() ? nullptr : &dx);
}

// ------------------------------------------------------------ the table

struct TEntry {
  // Record type, used as the index into kTable.
  uint32_t Type;
  THandler Handler;
};

// Types that are not listed get a null slot and are skipped while still being stepped over; the
// mono brush and the DIB pattern brush share one handler.
constexpr TEntry kRecords[] = {
    {U_EMR_POLYBEZIER, PolyBezier<false>},
    {U_EMR_POLYGON, Polygon<false>},
    {U_EMR_POLYLINE, Polyline<false>},
    {U_EMR_POLYBEZIERTO, PolyBezierTo<false>},
    {U_EMR_POLYLINETO, PolylineTo<false>},
    {U_EMR_POLYPOLYLINE, PolyPoly<false, false>},
    {U_EMR_POLYPOLYGON, PolyPoly<false, true>},
    {U_EMR_SETWINDOWEXTEX, SetWindowExt},
    {U_EMR_SETWINDOWORGEX, SetWindowOrg},
    {U_EMR_SETVIEWPORTEXTEX, SetViewportExt},
    {U_EMR_SETVIEWPORTORGEX, SetViewportOrg},
    {U_EMR_SETPIXELV, SetPixel},
    {U_EMR_SETMAPMODE, SetMapMode},
    {U_EMR_SETBKMODE, SetBkMode},
    {U_EMR_SETPOLYFILLMODE, SetPolyFillMode},
    {U_EMR_SETROP2, SetRop2},
    {U_EMR_SETSTRETCHBLTMODE, SetStretchMode},
    {U_EMR_SETTEXTALIGN, SetTextAlign},
    {U_EMR_SETTEXTCOLOR, SetTextColor},
    {U_EMR_SETBKCOLOR, SetBkColor},
    {U_EMR_MOVETOEX, MoveTo},
    {U_EMR_EXCLUDECLIPRECT, ExcludeClipRect},
    {U_EMR_INTERSECTCLIPRECT, IntersectClipRect},
    {U_EMR_SCALEVIEWPORTEXTEX, ScaleViewportExt},
    {U_EMR_SCALEWINDOWEXTEX, ScaleWindowExt},
    {U_EMR_SAVEDC, SaveDC},
    {U_EMR_RESTOREDC, RestoreDC},
    {U_EMR_SETWORLDTRANSFORM, SetWorldTransform},
    {U_EMR_MODIFYWORLDTRANSFORM, ModifyWorldTransform},
    {U_EMR_SELECTOBJECT, SelectObject},
    {U_EMR_CREATEPEN, CreatePen},
    {U_EMR_CREATEBRUSHINDIRECT, CreateBrush},
    {U_EMR_DELETEOBJECT, DeleteObject},
    {U_EMR_ANGLEARC, AngleArc},
    {U_EMR_ELLIPSE, Ellipse},
    {U_EMR_RECTANGLE, Rectangle},
    {U_EMR_ROUNDRECT, RoundRect},
    {U_EMR_ARC, ArcRecord<makArc>},
    {U_EMR_CHORD, ArcRecord<makChord>},
    {U_EMR_PIE, ArcRecord<makPie>},
    {U_EMR_CREATEPALETTE, CreatePalette},
    {U_EMR_LINETO, LineTo},
    {U_EMR_ARCTO, ArcRecord<makArcTo>},
    {U_EMR_POLYDRAW, PolyDraw32},
    {U_EMR_SETARCDIRECTION, SetArcDirection},
    {U_EMR_SETMITERLIMIT, SetMiterLimit},
    {U_EMR_BEGINPATH, BeginPath},
    {U_EMR_ENDPATH, EndPath},
    {U_EMR_CLOSEFIGURE, CloseFigure},
    {U_EMR_FILLPATH, FillPath},
    {U_EMR_STROKEANDFILLPATH, StrokeAndFillPath},
    {U_EMR_STROKEPATH, StrokePath},
    {U_EMR_SELECTCLIPPATH, SelectClipPath},
    {U_EMR_ABORTPATH, AbortPath},
    {U_EMR_FILLRGN, FillRgn},
    {U_EMR_PAINTRGN, PaintRgn},
    {U_EMR_EXTSELECTCLIPRGN, ExtSelectClipRgn},
    {U_EMR_BITBLT, Blt<false>},
    {U_EMR_STRETCHBLT, Blt<true>},
    {U_EMR_SETDIBITSTODEVICE, SetDIBitsToDevice},
    {U_EMR_STRETCHDIBITS, StretchDIBits},
    {U_EMR_EXTCREATEFONTINDIRECTW, CreateFont},
    {U_EMR_EXTTEXTOUTA, ExtTextOut<false>},
    {U_EMR_EXTTEXTOUTW, ExtTextOut<true>},
    {U_EMR_POLYBEZIER16, PolyBezier<true>},
    {U_EMR_POLYGON16, Polygon<true>},
    {U_EMR_POLYLINE16, Polyline<true>},
    {U_EMR_POLYBEZIERTO16, PolyBezierTo<true>},
    {U_EMR_POLYLINETO16, PolylineTo<true>},
    {U_EMR_POLYPOLYLINE16, PolyPoly<true, false>},
    {U_EMR_POLYPOLYGON16, PolyPoly<true, true>},
    {U_EMR_POLYDRAW16, PolyDraw16},
    {U_EMR_CREATEMONOBRUSH, CreateDIBPatternBrush},
    {U_EMR_CREATEDIBPATTERNBRUSHPT, CreateDIBPatternBrush},
    {U_EMR_EXTCREATEPEN, ExtCreatePen},
};

// Builds the dense lookup at compile time; if a type were listed twice, the later entry would win.
constexpr std::array<THandler, U_EMR_MAX + 1> MakeTable() {
  std::array<THandler, U_EMR_MAX + 1> t{};
  for (const TEntry& e : kRecords) t[e.Type] = e.Handler;
  return t;
}
constexpr std::array<THandler, U_EMR_MAX + 1> kTable = MakeTable();

}  // namespace

// Walks the records from the start of the data, the header record included; each record has its
// type at 0 and its size at 4.
bool MFPlayEMF(TMFPlayer& Player, const uint8_t* Data, size_t Size, TMFPlayProgress& Progress) {
  size_t pos = 0;
  uint32_t count = 0;
  // The size test below keeps pos at or below Size, so Size - pos never wraps.
  while (Size - pos >= 8) {
    const uint32_t type = TIEByteReader::Load32(Data + pos, false);
    const uint32_t size = TIEByteReader::Load32(Data + pos + 4, false);
    // A bad size ends playing without failing; a size of 10, for example, stops the loop and the
    // result is still true.
    if (size < 8 || size % 4 || size > Size - pos) break;  // the records end here
    if (type == U_EMR_EOF) break;
    // libUEMF reads a record through its own layout; the record must hold it.
    if (type != U_EMR_HEADER && type <= U_EMR_MAX && kTable[type] &&
        Uemf().U_emf_record_safe(reinterpret_cast<const char*>(Data + pos))) {
      try {
        kTable[type](Player, TEmfRecord(Data + pos, size));
      } catch (const EIEException&) {
        // a record shorter than its fields: skipped
      }
    }
    // Advances by the record's size field, whether or not the record was played.
    pos += size;
    // Progress is checked every 256 records; a false from Step makes MFPlayEMF return false, which
    // Render treats as a stopped load.
    if ((++count & 255) == 0 && !Progress.Step(pos, Size)) return false;
  }
  return true;
}
