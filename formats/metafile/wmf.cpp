// Windows metafile records: libUEMF checks each record's size against the
// data and parses its fields; one table maps the record function's low byte
// to a handler. Arrays that libUEMF hands back as pointers are checked
// against the record's end here before they are read.
#include <array>
#include <cstring>

#include "iebitmap.h"
#include "iebytereader.h"
#include "metafile/mflibs.h"
#include "metafile/player.h"
#include "metafile/records.h"

namespace {

// One record: its bytes and where they end.
struct TWmfRecord {
  // The record's first byte and its length in bytes as the record walk measured it, so End()
  // points one past its last byte.
  const char* p;
  uint32_t size;
  const char* End() const { return p + size; }
  // Whether n bytes at q lie inside the record.
  bool Holds(const void* q, size_t n) const {
    // A null pointer is never held; q must lie between p and End(), and n must fit in what
    // remains, compared as a length so that no pointer past the end is formed. With size 20 and q
    // = p + 16, n = 4 holds and n = 5 does not; n = 0 only tests that q is inside, which callers
    // use before taking End() - q as a size.
    const char* c = static_cast<const char*>(q);
    return c && c >= p && c <= End() && n <= size_t(End() - c);
  }
};

using THandler = void (*)(TMFPlayer&, const TWmfRecord&);

// Coordinates stay logical here: the 16-bit values are only widened, and the player applies the
// window, viewport and output maps.
TMFPoint Pt(const U_POINT16& p) { return {double(p.x), double(p.y)}; }
TMFRectL Rect(const U_RECT16& r) { return {double(r.left), double(r.top), double(r.right), double(r.bottom)}; }
// Packs the three channels as 0x00bbggrr, the layout the player's colours use: red 0x12, green
// 0x34, blue 0x56 give 0x563412.
uint32_t Colour(const U_COLORREF& c) { return uint32_t(c.Red) | (uint32_t(c.Green) << 8) | (uint32_t(c.Blue) << 16); }
// Reads from bytes that need not be aligned; S16 keeps the same bits as a signed value, so 0xFFFF
// reads as -1.
int16_t S16(const char* q) { return int16_t(TIEByteReader::Load16(reinterpret_cast<const uint8_t*>(q), false)); }
uint16_t U16(const char* q) { return TIEByteReader::Load16(reinterpret_cast<const uint8_t*>(q), false); }
uint32_t U32(const char* q) { return TIEByteReader::Load32(reinterpret_cast<const uint8_t*>(q), false); }

// Each point takes 4 bytes, x then y, both signed. When the record cannot hold Count * 4 bytes
// from Data the result is empty, so callers either draw nothing or, like PolyPolygon, compare its
// size with the count they asked for.
std::vector<TMFPoint> Points(const TWmfRecord& r, const char* Data, size_t Count) {
  std::vector<TMFPoint> v;
  if (!r.Holds(Data, Count * 4)) return v;
  v.resize(Count);
  for (size_t i = 0; i < Count; ++i) v[i] = {double(S16(Data + 4 * i)), double(S16(Data + 4 * i + 2))};
  return v;
}

// ------------------------------------------------------------ state

// Records of one colour, one 16-bit value or one point, handed to the
// player's setter. Get names libUEMF's reader of the record in its table.
template <class T>
using TUemfGet = int (*TIEUemfApi::*)(const char*, T*);
// The setter is called only when libUEMF's reader returns nonzero, so a record it rejects changes
// no state.
template <TUemfGet<U_COLORREF> Get, void (TMFPlayer::*Set)(uint32_t)>
void ColourRecord(TMFPlayer& p, const TWmfRecord& r) {
  U_COLORREF c;
  if ((Uemf().*Get)(r.p, &c)) (p.*Set)(Colour(c));
}
// The 16-bit field is converted to the setter's parameter type T, so a mode of 2 reaches SetBkMode
// as the int32_t 2.
template <TUemfGet<uint16_t> Get, class T, void (TMFPlayer::*Set)(T)>
void ValueRecord(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t v;
  if ((Uemf().*Get)(r.p, &v)) (p.*Set)(T(v));
}
// The picture's window is mapped onto the whole output, whatever map mode
// and viewport the records ask for.
template <TUemfGet<U_POINT16> Get, void (TMFPlayer::*Set)(double, double)>
void PointRecord(TMFPlayer& p, const TWmfRecord& r) {
  // The point's x and y become the setter's two arguments in that order, e.g. SetWindowExt(x, y).
  U_POINT16 v;
  if ((Uemf().*Get)(r.p, &v)) (p.*Set)(v.x, v.y);
}
void ScaleWindowExt(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 denom, num;
  // The reader yields the denominators before the numerators; they are reordered into the player's
  // xNum, xDenom, yNum, yDenom order.
  if (Uemf().U_WMRSCALEWINDOWEXT_get(r.p, &denom, &num)) p.ScaleWindowExt(num.x, denom.x, num.y, denom.y);
}
void SaveDC(TMFPlayer& p, const TWmfRecord&) { p.SaveDC(); }
void RestoreDC(TMFPlayer& p, const TWmfRecord& r) {
  int16_t v;
  // The level stays signed, so a negative value reaches the player as a relative level and a
  // positive one as an absolute level.
  if (Uemf().U_WMRRESTOREDC_get(r.p, &v)) p.RestoreDC(v);
}

// ------------------------------------------------------------ objects

void CreatePen(TMFPlayer& p, const TWmfRecord& r) {
  U_PEN pen;
  // A record that fails to parse adds no object at all, unlike the brush, font and region handlers
  // below, which add a default object instead.
  if (!Uemf().U_WMRCREATEPENINDIRECT_get(r.p, &pen)) return;
  TMFObject o;
  o.Kind = mokPen;
  o.Pen.Style = pen.Style;
  // Only the first width value becomes the pen width; the style bits pass through unchanged for
  // the player to interpret.
  o.Pen.Width = pen.Widthw[0];
  o.Pen.Color = Colour(pen.Color);
  p.AddObject(std::move(o));
}

void CreateBrush(TMFPlayer& p, const TWmfRecord& r) {
  const char* b = nullptr;
  TMFObject o;
  o.Kind = mokBrush;
  // The brush is read by hand, 8 bytes checked by Holds: a 16-bit style, a 32-bit colour of which
  // the low 24 bits are kept, and a 16-bit hatch. When reading fails the object keeps its
  // defaults, a solid white brush, and still takes a slot.
  if (Uemf().U_WMRCREATEBRUSHINDIRECT_get(r.p, &b) && r.Holds(b, 8)) {
    o.Brush.Style = U16(b);
    o.Brush.Color = U32(b + 2) & 0xFFFFFF;
    o.Brush.Hatch = U16(b + 6);
  }
  // Style 3 (BS_PATTERN) is drawn as a solid brush of the record's colour.
  if (o.Brush.Style == 3) o.Brush.Style = 0;  // pattern brushes come through their own record
  p.AddObject(std::move(o));
}

void CreateFont(TMFPlayer& p, const TWmfRecord& r) {
  const char* f = nullptr;
  TMFObject o;
  o.Kind = mokFont;
  // Fixed fields: height at 0, escapement at 4, weight at 8, then single bytes for italic,
  // underline and strike-out at 10 to 12; the face name starts at 18. The name stops at a zero
  // byte, the record's end or 32 characters, each byte mapped through code page 1252.
  if (Uemf().U_WMRCREATEFONTINDIRECT_get(r.p, &f) && r.Holds(f, 18)) {
    o.Font.Height = S16(f);
    o.Font.Escapement = S16(f + 4);
    o.Font.Weight = S16(f + 8);
    o.Font.Italic = f[10];
    o.Font.Underline = f[11];
    o.Font.StrikeOut = f[12];
    std::u16string face;
    for (const char* c = f + 18; c < r.End() && *c && face.size() < 32; ++c) face += MFAnsiChar(uint8_t(*c));
    o.Font.Face = MFFontFamily(face);
  }
  p.AddObject(std::move(o));
}

void DIBPatternBrush(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t style = 0, usage = 0;
  const char *bm16 = nullptr, *dib = nullptr;
  TMFObject o;
  o.Kind = mokBrush;
  TIEBitmap image;
  // Holds(dib, 0) confirms the pointer lies inside the record before End() - dib is used as the
  // bitmap's size.
  if (Uemf().U_WMRDIBCREATEPATTERNBRUSH_get(r.p, &style, &usage, &bm16, &dib) && r.Holds(dib, 0) &&
      MFDecodePackedDIB(reinterpret_cast<const uint8_t*>(dib), size_t(r.End() - dib), image))
    o.Brush.Image = MFMakePatternImage(image);
  // Style 5 only when a pattern picture could be made; otherwise the brush is solid with colour 0,
  // i.e. black.
  o.Brush.Style = o.Brush.Image ? 5 : 0;
  o.Brush.Color = 0;
  p.AddObject(std::move(o));
}

// Objects that take a slot of the table but draw nothing of their own.
void PlaceHolder(TMFPlayer& p, const TWmfRecord&) {
  TMFObject o;
  // Palettes and bitmaps all become mokPalette objects, so their slots are taken and later select
  // or delete records find an object at those indices.
  o.Kind = mokPalette;
  p.AddObject(std::move(o));
}
void PatternBrush(TMFPlayer& p, const TWmfRecord&) {
  TMFObject o;
  o.Kind = mokBrush;
  o.Brush.Color = 0x808080;  // an old device bitmap: grey stands in for it
  p.AddObject(std::move(o));
}

// A region: its scans of rectangles (a 20-byte header after the object
// header, then per scan: count, top, bottom, the x pairs and the count again).
void CreateRegion(TMFPlayer& p, const TWmfRecord& r) {
  const char* q = nullptr;
  TMFObject o;
  o.Kind = mokRegion;
  // The scan count lies 10 bytes into the region data and the scans begin after 22 bytes, so both
  // ranges are checked before reading.
  if (Uemf().U_WMRCREATEREGION_get(r.p, &q) && r.Holds(q, 22)) {
    const uint16_t scans = U16(q + 10);
    const char* s = q + 22;
    // Each scan needs its 6-byte head (count, top, bottom), then n 16-bit x values and a trailing
    // 2-byte count. With n = 4, x = 10, 20, 30, 40, top 0, bottom 5, it yields rectangles
    // (10,0,20,5) and (30,0,40,5) and s advances 6 + 8 + 2 = 16 bytes; an odd n leaves its last x
    // unused, and the first scan that does not fit ends the loop.
    for (uint16_t i = 0; i < scans && r.Holds(s, 6); ++i) {
      const uint16_t n = U16(s);
      const double top = S16(s + 2), bottom = S16(s + 4);
      if (!r.Holds(s + 6, size_t(n) * 2 + 2)) break;
      for (uint16_t k = 0; k + 1 < n; k += 2)
        o.Region.push_back({double(S16(s + 6 + 2 * k)), top, double(S16(s + 8 + 2 * k)), bottom});
      s += 6 + size_t(n) * 2 + 2;
    }
  }
  p.AddObject(std::move(o));
}

const std::vector<TMFRectL>* RegionOf(TMFPlayer& p, uint16_t Index) {
  const TMFObject* o = p.Object(Index);
  // Null for an empty or out-of-table slot and for any object that is not a region.
  return o && o->Kind == mokRegion ? &o->Region : nullptr;
}

void SelectClipRegion(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t v;
  if (!Uemf().U_WMRSELECTCLIPREGION_get(r.p, &v)) return;
  const std::vector<TMFRectL>* rects = RegionOf(p, v);
  // An index without a region selects an empty rectangle list in copy mode; Logical is true
  // because WMF region rectangles are in logical units.
  p.SelectClipRects(rects ? *rects : std::vector<TMFRectL>(), mcmCopy, true);
}
void FillRegion(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t region, brush;
  if (!Uemf().U_WMRFILLREGION_get(r.p, &region, &brush)) return;
  const std::vector<TMFRectL>* rects = RegionOf(p, region);
  const TMFObject* b = p.Object(brush);
  // Both slots must resolve, the second to a brush object; otherwise the record draws nothing.
  if (rects && b && b->Kind == mokBrush) p.FillRects(*rects, b->Brush);
}
void PaintRegion(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t region;
  if (!Uemf().U_WMRPAINTREGION_get(r.p, &region)) return;
  // Fills with whatever brush is currently selected rather than one named by the record.
  if (const std::vector<TMFRectL>* rects = RegionOf(p, region)) p.FillRectsWithCurrentBrush(*rects);
}

// ------------------------------------------------------------ figures

void MoveTo(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 v;
  if (Uemf().U_WMRMOVETO_get(r.p, &v)) p.MoveTo(Pt(v));
}
void LineTo(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 v;
  if (Uemf().U_WMRLINETO_get(r.p, &v)) p.LineTo(Pt(v));
}
void Rectangle(TMFPlayer& p, const TWmfRecord& r) {
  U_RECT16 v;
  if (Uemf().U_WMRRECTANGLE_get(r.p, &v)) p.Rectangle(Rect(v));
}
void Ellipse(TMFPlayer& p, const TWmfRecord& r) {
  U_RECT16 v;
  if (Uemf().U_WMRELLIPSE_get(r.p, &v)) p.Ellipse(Rect(v));
}
void RoundRect(TMFPlayer& p, const TWmfRecord& r) {
  int16_t w, h;
  U_RECT16 v;
  if (Uemf().U_WMRROUNDRECT_get(r.p, &w, &h, &v)) p.RoundRect(Rect(v), w, h);
}
void ArcRecord(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 s, e;
  U_RECT16 v;
  if (Uemf().U_WMRARC_get(r.p, &s, &e, &v)) p.Arc(makArc, Rect(v), Pt(s), Pt(e));
}
void Pie(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 s, e;
  U_RECT16 v;
  if (Uemf().U_WMRPIE_get(r.p, &s, &e, &v)) p.Arc(makPie, Rect(v), Pt(s), Pt(e));
}
void Chord(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 s, e;
  U_RECT16 v;
  if (Uemf().U_WMRCHORD_get(r.p, &s, &e, &v)) p.Arc(makChord, Rect(v), Pt(s), Pt(e));
}
void SetPixel(TMFPlayer& p, const TWmfRecord& r) {
  U_COLORREF c;
  U_POINT16 v;
  if (Uemf().U_WMRSETPIXEL_get(r.p, &c, &v)) p.SetPixel(Pt(v), Colour(c));
}
void Polygon(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t n;
  const char* d = nullptr;
  if (Uemf().U_WMRPOLYGON_get(r.p, &n, &d)) p.Polygon(Points(r, d, n));
}
void Polyline(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t n;
  const char* d = nullptr;
  if (Uemf().U_WMRPOLYLINE_get(r.p, &n, &d)) p.Polyline(Points(r, d, n));
}
void PolyPolygon(TMFPlayer& p, const TWmfRecord& r) {
  uint16_t polys;
  const uint16_t* counts = nullptr;
  const char* d = nullptr;
  // The 16-bit counts are read through a pointer, so the record must hold all polys of them first.
  if (!Uemf().U_WMRPOLYPOLYGON_get(r.p, &polys, &counts, &d) || !r.Holds(counts, size_t(polys) * 2)) return;
  std::vector<uint32_t> n(polys);
  size_t total = 0;
  // The total is the sum of the counts, which meets PolyPolygon's requirement that the counts add
  // up to the point list.
  for (uint16_t i = 0; i < polys; ++i) total += n[i] = U16(reinterpret_cast<const char*>(counts) + 2 * i);
  const std::vector<TMFPoint> pts = Points(r, d, total);
  // Points returns an empty vector when the record is too short for total points, so a mismatch
  // here drops the whole record; with total 0 both are empty and the call goes ahead.
  if (pts.size() == total) p.PolyPolygon(n, pts);
}

void ClipRect(TMFPlayer& p, const TWmfRecord& r, bool Exclude) {
  U_RECT16 v;
  // One helper serves both records; Exclude picks both the reader and the player call, so the two
  // always agree.
  if (!(Exclude ? Uemf().U_WMREXCLUDECLIPRECT_get(r.p, &v) : Uemf().U_WMRINTERSECTCLIPRECT_get(r.p, &v))) return;
  if (Exclude)
    p.ExcludeClipRect(Rect(v));
  else
    p.IntersectClipRect(Rect(v));
}
void ExcludeClipRect(TMFPlayer& p, const TWmfRecord& r) { ClipRect(p, r, true); }
void IntersectClipRect(TMFPlayer& p, const TWmfRecord& r) { ClipRect(p, r, false); }

// ------------------------------------------------------------ text

std::u16string Ansi(const char* s, size_t n) {
  std::u16string t;
  t.reserve(n);
  // Exactly n bytes are converted, one character each; a zero byte does not end the string.
  for (size_t i = 0; i < n; ++i) t += MFAnsiChar(uint8_t(s[i]));
  return t;
}

// The position follows the string: libUEMF reads it wherever the length
// points, so the record must hold it first.
void TextOut(TMFPlayer& p, const TWmfRecord& r) {
  // The string length sits at offset 6 and the string is padded to an even length, then followed
  // by 4 bytes of position: length 5 pads to 6, so the record needs 8 + 6 + 4 = 18 bytes.
  if (r.size < 8 || size_t(r.size) < 8 + ((size_t(U16(r.p + 6)) + 1) & ~size_t(1)) + 4) return;
  U_POINT16 dst;
  int16_t n = 0;
  const char* s = nullptr;
  if (Uemf().U_WMRTEXTOUT_get(r.p, &dst, &n, &s) && n > 0 && r.Holds(s, size_t(n)))
    p.Text(Pt(dst), Ansi(s, size_t(n)), 0, nullptr, nullptr);
}

void ExtTextOut(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 dst;
  int16_t n = 0;
  uint16_t opts = 0;
  const char* s = nullptr;
  const int16_t* dx = nullptr;
  U_RECT16 rect{};
  // The rectangle stands between the options and the string when they ask for it.
  if (r.size < 14 || ((U16(r.p + 12) & (kMFTextOpaque | kMFTextClipped)) && r.size < 22)) return;
  // A count of zero or below draws nothing; the string's n bytes must lie inside the record.
  if (!Uemf().U_WMREXTTEXTOUT_get(r.p, &dst, &n, &opts, &s, &dx, &rect) || n <= 0 || !r.Holds(s, size_t(n))) return;
  std::vector<double> adv;
  // The advances are optional: when the array is absent or would run past the record, they are
  // dropped and the text is laid out without them.
  if (dx && r.Holds(dx, size_t(n) * 2))
    for (int16_t i = 0; i < n; ++i) adv.push_back(S16(reinterpret_cast<const char*>(dx) + 2 * i));
  // The rectangle is zero-initialised and passed on only when the options ask for opaque or
  // clipped output.
  const TMFRectL box = Rect(rect);
  p.Text(Pt(dst), Ansi(s, size_t(n)), opts, (opts & (kMFTextOpaque | kMFTextClipped)) ? &box : nullptr,
         adv.empty() ? nullptr : &adv);
}

// ------------------------------------------------------------ bitmaps

bool PackedDIB(const TWmfRecord& r, const char* Dib, TIEBitmap& Out) {
  // The whole rest of the record from Dib onward is offered to the decoder as the packed bitmap.
  return Dib && r.Holds(Dib, 0) && MFDecodePackedDIB(reinterpret_cast<const uint8_t*>(Dib), size_t(r.End() - Dib), Out);
}

void DrawDIB(TMFPlayer& p, const TWmfRecord& r, const char* Dib, U_POINT16 Dst, U_POINT16 CDst, U_POINT16 Src,
             U_POINT16 CSrc, uint32_t Rop) {
  TIEBitmap image;
  if (!PackedDIB(r, Dib, image)) return;
  // Bottom-up bitmaps count source rows from the bottom, so the record's source y is converted
  // into a row of the decoded top-down image using the header at Dib.
  const double top = MFSourceTop(reinterpret_cast<const uint8_t*>(Dib), image, Src.y, CSrc.y);
  p.Bitmap(image, Dst.x, Dst.y, CDst.x, CDst.y, Src.x, top, CSrc.x, CSrc.y, Rop);
}

void StretchDIB(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 dst, cDst, src, cSrc;
  uint16_t usage;
  uint32_t rop;
  const char* dib = nullptr;
  if (Uemf().U_WMRSTRETCHDIB_get(r.p, &dst, &cDst, &src, &cSrc, &usage, &rop, &dib))
    DrawDIB(p, r, dib, dst, cDst, src, cSrc, rop);
}

void DIBStretchBlt(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 dst, cDst, src, cSrc;
  uint32_t rop;
  const char* dib = nullptr;
  if (!Uemf().U_WMRDIBSTRETCHBLT_get(r.p, &dst, &cDst, &src, &cSrc, &rop, &dib)) return;
  // Without a bitmap the record paints its destination rectangle by the raster operation alone.
  if (!dib) return p.PatBlt(dst.x, dst.y, cDst.x, cDst.y, rop);
  DrawDIB(p, r, dib, dst, cDst, src, cSrc, rop);
}

void DIBBitBlt(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 dst, cwh, src;
  uint32_t rop;
  const char* dib = nullptr;
  if (!Uemf().U_WMRDIBBITBLT_get(r.p, &dst, &cwh, &src, &rop, &dib)) return;
  if (!dib) return p.PatBlt(dst.x, dst.y, cwh.x, cwh.y, rop);
  // BitBlt has one size for both rectangles, so the source is drawn unscaled.
  DrawDIB(p, r, dib, dst, cwh, src, cwh, rop);
}

void SetDIBToDev(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 dst, cwh, src;
  uint16_t usage, scans, start;
  const char* dib = nullptr;
  if (Uemf().U_WMRSETDIBTODEV_get(r.p, &dst, &cwh, &src, &usage, &scans, &start, &dib))
    DrawDIB(p, r, dib, dst, cwh, src, cwh, 0x00CC0020);
}

void PatBlt(TMFPlayer& p, const TWmfRecord& r) {
  U_POINT16 dst, cwh;
  uint32_t rop;
  if (Uemf().U_WMRPATBLT_get(r.p, &dst, &cwh, &rop)) p.PatBlt(dst.x, dst.y, cwh.x, cwh.y, rop);
}

// ------------------------------------------------------------ the table

struct TEntry {
  // Matched against byte 4 of each record, the low byte of its function number.
  uint8_t Type;  // the low byte of the record function
  THandler Handler;
};

// Record types missing from this list have no handler; playback skips them.
constexpr TEntry kRecords[] = {
    {U_WMR_SETBKCOLOR, ColourRecord<&TIEUemfApi::U_WMRSETBKCOLOR_get, &TMFPlayer::SetBkColor>},
    {U_WMR_SETBKMODE, ValueRecord<&TIEUemfApi::U_WMRSETBKMODE_get, int32_t, &TMFPlayer::SetBkMode>},
    {U_WMR_SETROP2, ValueRecord<&TIEUemfApi::U_WMRSETROP2_get, int32_t, &TMFPlayer::SetRop2>},
    {U_WMR_SETPOLYFILLMODE, ValueRecord<&TIEUemfApi::U_WMRSETPOLYFILLMODE_get, int32_t, &TMFPlayer::SetPolyFillMode>},
    {U_WMR_SETSTRETCHBLTMODE,
     ValueRecord<&TIEUemfApi::U_WMRSETSTRETCHBLTMODE_get, int32_t, &TMFPlayer::SetStretchMode>},
    {U_WMR_SETTEXTCOLOR, ColourRecord<&TIEUemfApi::U_WMRSETTEXTCOLOR_get, &TMFPlayer::SetTextColor>},
    {U_WMR_SETWINDOWORG, PointRecord<&TIEUemfApi::U_WMRSETWINDOWORG_get, &TMFPlayer::SetWindowOrg>},
    {U_WMR_SETWINDOWEXT, PointRecord<&TIEUemfApi::U_WMRSETWINDOWEXT_get, &TMFPlayer::SetWindowExt>},
    {U_WMR_OFFSETWINDOWORG, PointRecord<&TIEUemfApi::U_WMROFFSETWINDOWORG_get, &TMFPlayer::OffsetWindowOrg>},
    {U_WMR_SCALEWINDOWEXT, ScaleWindowExt},
    {U_WMR_LINETO, LineTo},
    {U_WMR_MOVETO, MoveTo},
    {U_WMR_EXCLUDECLIPRECT, ExcludeClipRect},
    {U_WMR_INTERSECTCLIPRECT, IntersectClipRect},
    {U_WMR_ARC, ArcRecord},
    {U_WMR_ELLIPSE, Ellipse},
    {U_WMR_PIE, Pie},
    {U_WMR_RECTANGLE, Rectangle},
    {U_WMR_ROUNDRECT, RoundRect},
    {U_WMR_PATBLT, PatBlt},
    {U_WMR_SAVEDC, SaveDC},
    {U_WMR_SETPIXEL, SetPixel},
    {U_WMR_TEXTOUT, TextOut},
    {U_WMR_POLYGON, Polygon},
    {U_WMR_POLYLINE, Polyline},
    {U_WMR_RESTOREDC, RestoreDC},
    {U_WMR_FILLREGION, FillRegion},
    {U_WMR_PAINTREGION, PaintRegion},
    {U_WMR_SELECTCLIPREGION, SelectClipRegion},
    {U_WMR_SELECTOBJECT, ValueRecord<&TIEUemfApi::U_WMRSELECTOBJECT_get, uint32_t, &TMFPlayer::SelectObject>},
    {U_WMR_SETTEXTALIGN, ValueRecord<&TIEUemfApi::U_WMRSETTEXTALIGN_get, uint32_t, &TMFPlayer::SetTextAlign>},
    {U_WMR_CHORD, Chord},
    {U_WMR_EXTTEXTOUT, ExtTextOut},
    {U_WMR_SETDIBTODEV, SetDIBToDev},
    {U_WMR_POLYPOLYGON, PolyPolygon},
    {U_WMR_DIBBITBLT, DIBBitBlt},
    {U_WMR_DIBSTRETCHBLT, DIBStretchBlt},
    {U_WMR_DIBCREATEPATTERNBRUSH, DIBPatternBrush},
    {U_WMR_STRETCHDIB, StretchDIB},
    {U_WMR_DELETEOBJECT, ValueRecord<&TIEUemfApi::U_WMRSELECTOBJECT_get, uint32_t, &TMFPlayer::DeleteObject>},
    {U_WMR_CREATEPALETTE, PlaceHolder},
    {U_WMR_CREATEPATTERNBRUSH, PatternBrush},
    {U_WMR_CREATEPENINDIRECT, CreatePen},
    {U_WMR_CREATEFONTINDIRECT, CreateFont},
    {U_WMR_CREATEBRUSHINDIRECT, CreateBrush},
    {U_WMR_CREATEBITMAPINDIRECT, PlaceHolder},
    {U_WMR_CREATEBITMAP, PlaceHolder},
    {U_WMR_CREATEREGION, CreateRegion},
};

// Built at compile time: unlisted bytes stay null, and if two entries shared a type the later one
// would win.
constexpr std::array<THandler, 256> MakeTable() {
  std::array<THandler, 256> t{};
  for (const TEntry& e : kRecords) t[e.Type] = e.Handler;
  return t;
}
constexpr std::array<THandler, 256> kTable = MakeTable();

}  // namespace

bool MFPlayWMF(TMFPlayer& Player, const uint8_t* Data, size_t Size, TMFPlayProgress& Progress) {
  const char* p = reinterpret_cast<const char*>(Data);
  const char* end = p + Size;
  uint32_t count = 0;
  // Six bytes are the least a record can have: its 32-bit size and its 16-bit function.
  while (end - p >= 6) {
    // A size below 6 marks data that does not form a valid record, and playback stops there as at
    // the end.
    const size_t size = Uemf().U_WMRRECSAFE_get(p, end);
    if (size < 6) break;  // the records end here
    const uint8_t type = uint8_t(p[4]);
    if (type == U_WMR_EOF) break;
    if (kTable[type]) kTable[type](Player, TWmfRecord{p, uint32_t(size)});
    p += size;
    // Progress is reported every 256 records with the bytes consumed so far; a false answer from
    // Step aborts playback and returns false, while EOF, a bad record or the end of data return
    // true.
    if ((++count & 255) == 0 && !Progress.Step(size_t(p - reinterpret_cast<const char*>(Data)), Size)) return false;
  }
  return true;
}
