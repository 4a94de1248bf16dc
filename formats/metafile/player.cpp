// The metafile device context drawn with Cairo. Every figure is built as a
// Cairo path in output pixels (points go through one matrix: world
// transform, map mode, then the output transform), so pen widths, dashes
// and clipping stay in output pixels as GDI keeps them in device pixels.
#include "metafile/player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "iebitmap.h"
#include "iebytereader.h"
#include "metafile/mflibs.h"
#include "ieformat.h"
#include "metafile/records.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iestrings.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Deeper SaveDC nesting than this is counted, not stored.
constexpr size_t kMaxSaveDepth = 1024;
// Work bound for hostile files: points drawn in one playback.
constexpr uint64_t kMaxPoints = uint64_t(1) << 26;
// Coordinates beyond this many output pixels are pulled in: Cairo's fixed
// point numbers wrap near 2^23.
constexpr double kMaxCoordinate = 4.0e6;
// Glyphs are rasterised whole: bigger fonts are not worth their memory.
constexpr double kMaxFontPixels = 4096;

// Non-finite values become 0 and the rest are pinned to ±kMaxCoordinate. For example, 5e6 gives
// 4e6, -1e9 gives -4e6, and NaN gives 0.
double Clamp(double v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
}

bool Finite(const TMFMatrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e) &&
         std::isfinite(m.f);
}

// The determinant threshold of 1e-12 rejects matrices that collapse the plane. For example, a=1,
// b=0, c=0, d=0 gives a determinant of 0. Callers use this to refuse world transforms and to skip
// figures that push fToOutput onto Cairo's matrix, because Cairo cannot invert a singular matrix.
bool Invertible(const TMFMatrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  return Finite(m) && std::isfinite(det) && std::fabs(det) > 1e-12;
}

// cairo_matrix_init takes xx, yx, xy, yy, x0, y0. Passing a to f in order gives x' = a·x + c·y + e
// and y' = b·x + d·y + f, the same convention After uses.
cairo_matrix_t ToCairo(const TMFMatrix& m) {
  cairo_matrix_t c;
  Cairo().cairo_matrix_init(&c, m.a, m.b, m.c, m.d, m.e, m.f);
  return c;
}

using TPathPtr = std::shared_ptr<cairo_path_t>;

// The deleter is cairo_path_destroy. TState copies made by SaveDC share one path, and it is freed
// when the last clip step holding it is gone.
TPathPtr CopyPath(cairo_t* cr) { return TPathPtr(Cairo().cairo_copy_path(cr), Cairo().cairo_path_destroy); }

// An RGB24 surface of a 24-bit bitmap.
cairo_surface_t* SurfaceOf(const TIEBitmap& Image) {
  // Each output pixel takes three source bytes, so the bitmap is expected to be 24-bit.
  // MFDecodeDIB converts to ie24RGB for this reason.
  const int32_t w = Image.Width(), h = Image.Height();
  cairo_surface_t* s = Cairo().cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  // Creation can fail, for example for sizes Cairo will not allocate. The failed surface is still
  // destroyed, and nullptr tells callers to skip drawing.
  if (Cairo().cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    Cairo().cairo_surface_destroy(s);
    return nullptr;
  }
  // Cairo requires a flush before the pixel data is written directly, and mark_dirty afterwards so
  // it drops any cached copy.
  Cairo().cairo_surface_flush(s);
  uint8_t* data = Cairo().cairo_image_surface_get_data(s);
  const int stride = Cairo().cairo_image_surface_get_stride(s);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = Image.GetScanLine(y);
    // Rows are addressed through Cairo's stride, which may be wider than w·4 bytes for alignment.
    uint32_t* dst = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    // A row the bitmap cannot supply is filled with zeros, which shows as black rather than
    // leaving uninitialised memory.
    if (!src) {
      std::fill(dst, dst + w, 0u);
      continue;
    }
    // Source bytes run blue, green, red. For example, 0x10 0x20 0x30 becomes 0xFF302010, with red
    // in bits 16–23 as RGB24 expects.
    for (int32_t x = 0; x < w; ++x, src += 3)
      dst[x] = 0xFF000000u | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
  }
  Cairo().cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

// A pattern brush's picture, kept as a Cairo surface.
struct TMFPatternImage {
  // The surface is owned by this object and destroyed with it. Brushes share it through
  // shared_ptr, so copies made by SelectObject and SaveDC never free it early.
  cairo_surface_t* Surface = nullptr;
  ~TMFPatternImage() {
    if (Surface) Cairo().cairo_surface_destroy(Surface);
  }
};

std::shared_ptr<TMFPatternImage> MFMakePatternImage(const TIEBitmap& Image) {
  auto p = std::make_shared<TMFPatternImage>();
  p->Surface = SurfaceOf(Image);
  // If the surface cannot be built, p is released here and its destructor sees a null Surface, so
  // callers get nullptr and no pattern.
  return p->Surface ? p : nullptr;
}

// Returns this matrix applied after B, so B acts first. For example, with this as a translation
// e=10 and B as a scale a=d=2, the result has a=2 and e=10, so x=1 becomes 12.
TMFMatrix TMFMatrix::After(const TMFMatrix& B) const {
  TMFMatrix r;
  r.a = a * B.a + c * B.b;
  r.b = b * B.a + d * B.b;
  r.c = a * B.c + c * B.d;
  r.d = b * B.c + d * B.d;
  r.e = a * B.e + c * B.f + e;
  r.f = b * B.e + d * B.f + f;
  return r;
}

// This is the square root of the absolute determinant: the mean linear scale. For example, a scale
// of 2 by 3 gives √6 ≈ 2.45. It turns pen widths and user dashes into output pixels.
double TMFMatrix::Scale() const { return std::sqrt(std::fabs(a * d - b * c)); }

// One step of the clip region, in output pixels.
struct TMFPlayer::TClip {
  // The path is stored already in output pixels. When Exclude is set, ApplyClip keeps what lies
  // outside the path and EvenOdd is not used.
  TPathPtr Path;
  bool EvenOdd = false;
  bool Exclude = false;
};

// What SaveDC keeps.
struct TMFPlayer::TState {
  TMFPen Pen;
  TMFBrush Brush;
  TMFFont Font;
  // Colours hold red in the low byte, as SetColor reads them. The default background 0xFFFFFF is
  // white.
  uint32_t TextColor = 0, BkColor = 0xFFFFFF, TextAlign = 0;
  // BkMode 2 is the mode that paints backgrounds (opaque). FillMode 1 fills even-odd, because only
  // 2 selects winding. Rop2 13 falls to the plain-copy default of Rop2Colour. ArcDir 1 is
  // counter-clockwise. MapMode 1 takes PageToDevice's identity default.
  int32_t BkMode = 2, FillMode = 1, Rop2 = 13, StretchMode = 1, ArcDir = 1, MapMode = 1;
  double MiterLimit = 10;
  // The extents start at 1 so that the anisotropic ratio VpExt/WinExt is 1 until a record sets
  // them.
  TMFPoint WinOrg, WinExt{1, 1}, VpOrg, VpExt{1, 1}, Cur;
  TMFMatrix World;
  // Clip steps are intersected in order by ApplyClip. The list travels with the state, so SaveDC
  // and RestoreDC bring clipping back as well.
  std::vector<TClip> Clip;
};

// The object table is capped at 65535 slots whatever the header claims. UpdateTransform runs so
// fToOutput is valid before the first record.
TMFPlayer::TMFPlayer(cairo_t* Cr, uint32_t Objects) : fCr(Cr), fState(std::make_unique<TState>()) {
  fObjects.resize(std::min<uint32_t>(Objects, 65535));
  UpdateTransform();
}

TMFPlayer::~TMFPlayer() {
  // Only fPath is released here: the path EndPath kept but no fill, stroke or clip consumed.
  if (fPath) Cairo().cairo_path_destroy(fPath);
}

// ------------------------------------------------------------ mapping

void TMFPlayer::SetOutputTransform(const TMFMatrix& m) {
  // A singular output transform is ignored and the previous one stays in place. The combined
  // transform is still recomputed.
  if (Invertible(m)) fOutput = m;
  UpdateTransform();
}

void TMFPlayer::SetDevicePerMM(double x, double y) {
  // Zero, negative or non-finite resolutions are ignored per axis, keeping the previous value.
  if (std::isfinite(x) && x > 0) fDevPerMMX = x;
  if (std::isfinite(y) && y > 0) fDevPerMMY = y;
  UpdateTransform();
}

// Builds page-to-device as a scale plus a translation. Metric modes use device pixels per
// millimetre times millimetres per unit, with y negated because those modes count y upwards. For
// example, mode 2 at 4 pixels per millimetre gives sx=0.4 and sy=-0.4, so the page point (100,100)
// becomes (40,-40).
TMFMatrix TMFPlayer::PageToDevice() const {
  const TState& s = *fState;
  double sx = 1, sy = 1;
  auto metric = [&](double mm) {
    sx = fDevPerMMX * mm;
    sy = -fDevPerMMY * mm;
  };
  switch (s.MapMode) {
    case 2:
      metric(0.1);
      break;  // MM_LOMETRIC
    case 3:
      metric(0.01);
      break;  // MM_HIMETRIC
    case 4:
      metric(0.254);
      break;  // MM_LOENGLISH
    case 5:
      metric(0.0254);
      break;  // MM_HIENGLISH
    case 6:
      metric(25.4 / 1440);
      break;  // MM_TWIPS
    case 7:   // MM_ISOTROPIC
    case 8:   // MM_ANISOTROPIC
      // For example, a window extent of 1000×500 and a viewport of 200×200 give sx=0.2 and sy=0.4.
      // Mode 7 then uses 0.2 for both axes, keeping each sign, so shapes keep their proportions.
      sx = s.WinExt.x != 0 ? s.VpExt.x / s.WinExt.x : 1;
      sy = s.WinExt.y != 0 ? s.VpExt.y / s.WinExt.y : 1;
      if (s.MapMode == 7) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default:
      break;  // MM_TEXT
  }
  TMFMatrix m;
  m.a = sx;
  m.d = sy;
  // The translation sends WinOrg to VpOrg. For example, WinOrg.x=100, sx=0.2 and VpOrg.x=10 give
  // e=-10, and x=100 lands on 10.
  m.e = s.VpOrg.x - s.WinOrg.x * sx;
  m.f = s.VpOrg.y - s.WinOrg.y * sy;
  return m;
}

void TMFPlayer::UpdateTransform() {
  // World acts first, then page-to-device, then the output transform. A non-finite product leaves
  // fToOutput unchanged, so every setter can call this without checking its inputs.
  TMFMatrix m = fOutput.After(PageToDevice().After(fState->World));
  if (Finite(m)) fToOutput = m;
}

TMFPoint TMFPlayer::Dev(TMFPoint p) const {
  // Every drawn point goes through this. Clamping keeps huge or non-finite results inside the
  // range Cairo's fixed-point coordinates can hold.
  const TMFPoint d = fToOutput.Apply(p);
  return {Clamp(d.x), Clamp(d.y)};
}

void TMFPlayer::SetMapMode(int32_t Mode) {
  // Modes outside 1 to 8 are ignored, but the transform is still refreshed.
  if (Mode >= 1 && Mode <= 8) fState->MapMode = Mode;
  UpdateTransform();
}
void TMFPlayer::SetWindowOrg(double x, double y) {
  fState->WinOrg = {x, y};
  UpdateTransform();
}
void TMFPlayer::SetWindowExt(double x, double y) {
  // A zero extent is ignored, since it would collapse the mapping in modes 7 and 8.
  if (x == 0 || y == 0) return;
  fState->WinExt = {x, y};
  UpdateTransform();
}
void TMFPlayer::SetViewportOrg(double x, double y) {
  fState->VpOrg = {x, y};
  UpdateTransform();
}
void TMFPlayer::SetViewportExt(double x, double y) {
  if (x == 0 || y == 0) return;
  fState->VpExt = {x, y};
  UpdateTransform();
}
// Both offsets go through the setters so the transform is recomputed.
void TMFPlayer::OffsetWindowOrg(double dx, double dy) { SetWindowOrg(fState->WinOrg.x + dx, fState->WinOrg.y + dy); }
void TMFPlayer::OffsetViewportOrg(double dx, double dy) { SetViewportOrg(fState->VpOrg.x + dx, fState->VpOrg.y + dy); }
void TMFPlayer::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
  // Zero denominators are ignored. A zero numerator yields a zero extent, which SetWindowExt
  // drops. For example, an extent of 1000 scaled by 1/2 becomes 500.
  if (xDenom == 0 || yDenom == 0) return;
  SetWindowExt(fState->WinExt.x * xNum / xDenom, fState->WinExt.y * yNum / yDenom);
}
void TMFPlayer::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  SetViewportExt(fState->VpExt.x * xNum / xDenom, fState->VpExt.y * yNum / yDenom);
}

void TMFPlayer::SetWorldTransform(const TMFMatrix& m) {
  // A singular world transform is ignored, keeping the current one.
  if (!Invertible(m)) return;
  fState->World = m;
  UpdateTransform();
}

// Mode 1 resets to the default-constructed matrix. Mode 2 makes m act before the current world
// transform, mode 3 makes it act after, and mode 4 replaces the transform. Other modes, and any
// result that cannot be inverted, leave the world transform unchanged.
void TMFPlayer::ModifyWorldTransform(const TMFMatrix& m, uint32_t Mode) {
  TMFMatrix& w = fState->World;
  TMFMatrix r = w;
  switch (Mode) {
    case 1:
      r = TMFMatrix();
      break;
    case 2:
      r = w.After(m);
      break;  // the new transform applies first
    case 3:
      r = m.After(w);
      break;
    case 4:
      r = m;
      break;
    default:
      return;
  }
  if (!Invertible(r)) return;
  w = r;
  UpdateTransform();
}

// ------------------------------------------------------------ attributes

void TMFPlayer::SetTextColor(uint32_t c) { fState->TextColor = c & 0xFFFFFF; }
// Only the low 24 bits are kept, so a flag byte above them never reaches SetColor.
void TMFPlayer::SetBkColor(uint32_t c) { fState->BkColor = c & 0xFFFFFF; }
void TMFPlayer::SetBkMode(int32_t Mode) {
  // Values other than 1 and 2 are ignored, keeping the previous mode.
  if (Mode == 1 || Mode == 2) fState->BkMode = Mode;
}
// Text reads bit 0 as use-and-update the current position, bits 1–2 for horizontal alignment, and
// bits 3–4 for the vertical reference.
void TMFPlayer::SetTextAlign(uint32_t Align) { fState->TextAlign = Align; }
void TMFPlayer::SetPolyFillMode(int32_t Mode) {
  if (Mode == 1 || Mode == 2) fState->FillMode = Mode;
}
void TMFPlayer::SetRop2(int32_t Rop) {
  // Only values 1 to 16 are accepted. Rop2Colour handles some of them, and the rest draw the plain
  // colour.
  if (Rop >= 1 && Rop <= 16) fState->Rop2 = Rop;
}
// Stored without checking. Only the value 4 changes anything, selecting smooth filtering in
// Bitmap.
void TMFPlayer::SetStretchMode(int32_t Mode) { fState->StretchMode = Mode; }
void TMFPlayer::SetMiterLimit(double Limit) {
  // Limits below 1 and non-finite values are ignored, and large ones are capped at 1000.
  if (std::isfinite(Limit) && Limit >= 1) fState->MiterLimit = std::min(Limit, 1000.0);
}
void TMFPlayer::SetArcDirection(int32_t Dir) {
  if (Dir == 1 || Dir == 2) fState->ArcDir = Dir;
}

// ------------------------------------------------------------ objects

bool TMFPlayer::PutObject(uint32_t Index, TMFObject&& Object) {
  // Writes the object at an explicit index, replacing whatever was there. An out-of-range index
  // returns false.
  if (Index >= fObjects.size()) return false;
  fObjects[Index] = std::move(Object);
  return true;
}

// Fills the lowest empty slot, so handles freed by DeleteObject are reused first. A full table
// returns false.
bool TMFPlayer::AddObject(TMFObject&& Object) {
  for (TMFObject& o : fObjects)
    if (o.Kind == mokNone) {
      o = std::move(Object);
      return true;
    }
  return false;
}

const TMFObject* TMFPlayer::Object(uint32_t Index) const {
  // Empty slots and out-of-range indexes both give nullptr, and SelectObject then does nothing.
  return Index < fObjects.size() && fObjects[Index].Kind != mokNone ? &fObjects[Index] : nullptr;
}

void TMFPlayer::SelectObject(uint32_t Index) {
  // With the high bit set, the low 31 bits are a stock object number rather than a table index.
  if (Index & 0x80000000u) return SelectStockObject(Index & 0x7FFFFFFFu);
  const TMFObject* o = Object(Index);
  if (!o) return;
  switch (o->Kind) {
    case mokPen:
      // Pens, brushes and fonts are copied into the state by value, so a later DeleteObject or
      // PutObject does not change what is selected.
      fState->Pen = o->Pen;
      break;
    case mokBrush:
      fState->Brush = o->Brush;
      break;
    case mokFont:
      fState->Font = o->Font;
      break;
    case mokRegion:
      // A region object replaces the whole clip, with its rectangles in logical coordinates.
      SelectClipRects(o->Region, mcmCopy, true);
      break;
    default:
      break;
  }
}

// Unknown stock numbers leave the state as it is. Fonts 10, 11 and 16 become monospace, and the
// other font numbers get the default face.
void TMFPlayer::SelectStockObject(uint32_t Stock) {
  TState& s = *fState;
  auto brush = [&](uint32_t style, uint32_t grey) {
    s.Brush = TMFBrush();
    s.Brush.Style = style;
    // A grey level fills all three bytes. For example, 192 becomes 0xC0C0C0.
    s.Brush.Color = grey * 0x010101u;
  };
  auto pen = [&](uint32_t style, uint32_t color) {
    s.Pen = TMFPen();
    s.Pen.Style = style;
    s.Pen.Color = color;
  };
  switch (Stock) {
    case 0:
      brush(0, 255);
      break;  // WHITE_BRUSH
    case 1:
      brush(0, 192);
      break;  // LTGRAY_BRUSH
    case 2:
      brush(0, 128);
      break;  // GRAY_BRUSH
    case 3:
      brush(0, 64);
      break;  // DKGRAY_BRUSH
    case 4:
      brush(0, 0);
      break;  // BLACK_BRUSH
    case 5:
      brush(1, 0);
      break;  // NULL_BRUSH
    case 6:
      pen(0, 0xFFFFFF);
      break;
    case 7:
      pen(0, 0);
      break;
    case 8:
      pen(5, 0);
      break;  // NULL_PEN
    case 18:
      brush(0, 255);
      break;  // DC_BRUSH
    case 19:
      pen(0, 0);
      break;  // DC_PEN
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
      s.Font = TMFFont();
      if (Stock == 10 || Stock == 11 || Stock == 16) s.Font.Face = "monospace";
      break;
    default:
      break;
  }
}

void TMFPlayer::DeleteObject(uint32_t Index) {
  // The slot becomes empty and AddObject can reuse it. Copies already selected into the state
  // remain in effect.
  if (Index < fObjects.size()) fObjects[Index] = TMFObject();
}

// ------------------------------------------------------------ painting

bool TMFPlayer::CanDraw(size_t Points) {
  // The count only grows during a playback, and refused calls still add to it. Once the total
  // passes 2^26 (67,108,864) points, every later figure is refused.
  fPointsDrawn += Points;
  return fPointsDrawn <= kMaxPoints;
}

void TMFPlayer::SetColor(uint32_t c) {
  // The low byte is red, the next green, the third blue. For example, 0x0000FF sets pure red.
  Cairo().cairo_set_source_rgb(fCr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// The raster operation's effect on a pen or brush colour: false when
// nothing is drawn.
static bool Rop2Colour(int32_t Rop, uint32_t& Colour, cairo_operator_t& Op) {
  // The operator defaults to OVER and the colour is left alone. Only value 11 returns false, so
  // the figure is skipped. Codes not listed draw the plain colour.
  Op = CAIRO_OPERATOR_OVER;
  switch (Rop) {
    case 1:
      Colour = 0;
      return true;  // R2_BLACK
    case 16:
      Colour = 0xFFFFFF;
      return true;  // R2_WHITE
    case 11:
      return false;  // R2_NOP
    case 9:
      // With channel values of 0 and 1, multiply matches AND, lighten (the maximum) matches OR,
      // and difference matches XOR.
      Op = CAIRO_OPERATOR_MULTIPLY;
      return true;  // R2_MASKPEN
    case 15:
      Op = CAIRO_OPERATOR_LIGHTEN;
      return true;  // R2_MERGEPEN
    case 7:
      Op = CAIRO_OPERATOR_DIFFERENCE;
      return true;  // R2_XORPEN
    case 6:         // R2_NOT
      // Taking the difference with white gives 1 − destination, which inverts what is underneath.
      Colour = 0xFFFFFF;
      Op = CAIRO_OPERATOR_DIFFERENCE;
      return true;
    default:
      return true;
  }
}

bool TMFPlayer::SetBrushSource(const TMFBrush& Brush) {
  const TState& s = *fState;
  uint32_t colour = Brush.Color;
  cairo_operator_t op;
  // The operator is left set on the context, so each caller resets it to OVER afterwards.
  if (Brush.Style == 1 || !Rop2Colour(s.Rop2, colour, op)) return false;  // BS_NULL
  Cairo().cairo_set_operator(fCr, op);
  // Image brushes without a surface fall through to the solid colour. The pattern keeps Cairo's
  // identity matrix, so the tile repeats in output pixels from the output origin, unscaled by the
  // mapping.
  if ((Brush.Style == 3 || Brush.Style == 5 || Brush.Style == 6) && Brush.Image) {
    cairo_pattern_t* p = Cairo().cairo_pattern_create_for_surface(Brush.Image->Surface);
    Cairo().cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    Cairo().cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    Cairo().cairo_set_source(fCr, p);
    // set_source takes its own reference, so the pattern can be released at once.
    Cairo().cairo_pattern_destroy(p);
    return true;
  }
  // Hatch numbers above 5 fall back to a solid fill in the brush colour.
  if (Brush.Style == 2 && Brush.Hatch <= 5) {
    // Hatches repeat every 8 device pixels, in the background colour where
    // the background is opaque.
    cairo_surface_t* tile = Cairo().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    // A new ARGB32 image surface starts fully transparent. Without an opaque background, only the
    // hatch lines cover what lies below.
    cairo_t* t = Cairo().cairo_create(tile);
    if (s.BkMode == 2) {
      const uint32_t b = s.BkColor;
      Cairo().cairo_set_source_rgb(t, (b & 0xFF) / 255.0, ((b >> 8) & 0xFF) / 255.0, ((b >> 16) & 0xFF) / 255.0);
      Cairo().cairo_paint(t);
    }
    Cairo().cairo_set_source_rgb(t, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                                 ((colour >> 16) & 0xFF) / 255.0);
    // Antialiasing is off so the one-pixel lines stay crisp and the repeated tiles meet without
    // seams.
    Cairo().cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
    const uint32_t h = Brush.Hatch;
    // Value 0 draws horizontal, 1 vertical and 4 both. Value 2 draws one diagonal, 3 the other and
    // 5 both. With 5, the two diagonals share no cell, so sixteen one-pixel squares are filled.
    if (h == 0 || h == 4) Cairo().cairo_rectangle(t, 0, 4, 8, 1);  // horizontal
    if (h == 1 || h == 4) Cairo().cairo_rectangle(t, 4, 0, 1, 8);  // vertical
    for (int i = 0; i < 8; ++i) {
      if (h == 2 || h == 5) Cairo().cairo_rectangle(t, i, i, 1, 1);      // forward diagonal
      if (h == 3 || h == 5) Cairo().cairo_rectangle(t, 7 - i, i, 1, 1);  // backward diagonal
    }
    Cairo().cairo_fill(t);
    Cairo().cairo_destroy(t);
    cairo_pattern_t* p = Cairo().cairo_pattern_create_for_surface(tile);
    // The pattern holds its own reference to the tile, so the tile can be released here.
    Cairo().cairo_surface_destroy(tile);
    Cairo().cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    Cairo().cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    Cairo().cairo_set_source(fCr, p);
    Cairo().cairo_pattern_destroy(p);
    return true;
  }
  SetColor(colour);
  return true;
}

bool TMFPlayer::SetPenSource() {
  const TState& s = *fState;
  const TMFPen& pen = s.Pen;
  // Only the low four bits choose the dash style. Value 5 means no pen, and bits above four carry
  // the end cap, join and the 0x10000 flag.
  const uint32_t style = pen.Style & 0xF;
  uint32_t colour = pen.Color;
  cairo_operator_t op;
  if (style == 5 || !Rop2Colour(s.Rop2, colour, op)) return false;  // PS_NULL
  Cairo().cairo_set_operator(fCr, op);
  SetColor(colour);
  // A pen is geometric when the 0x10000 bit is set or its width is positive; all others are one
  // pixel wide. For example, a width of 3 at Scale 2 gives 6 pixels, and 0.2 at Scale 2 gives 0.4,
  // raised to 1.
  const bool geometric = (pen.Style & 0x10000) != 0 || pen.Width > 0;
  const double width = geometric ? std::max(1.0, pen.Width * fToOutput.Scale()) : 1.0;
  Cairo().cairo_set_line_width(fCr, std::min(width, kMaxCoordinate));
  static constexpr cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_BUTT};
  static constexpr cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_MITER};
  // The end cap sits in bits 8–11 and the join in bits 12–15, and index 0 is round for both.
  // Unknown values give butt caps and round joins, and one-pixel pens always get butt caps.
  const uint32_t cap = (pen.Style >> 8) & 0xF, join = (pen.Style >> 12) & 0xF;
  Cairo().cairo_set_line_cap(fCr, geometric && cap < 3 ? kCaps[cap] : CAIRO_LINE_CAP_BUTT);
  Cairo().cairo_set_line_join(fCr, join < 3 ? kJoins[join] : CAIRO_LINE_JOIN_ROUND);
  Cairo().cairo_set_miter_limit(fCr, s.MiterLimit);

  // Dash lengths: in device pixels for thin pens, in pen widths for wide ones.
  std::vector<double> dashes;
  // Patterns at or below 1.5 pixels use fixed pixel lengths. For example, style 1 at width 4 uses
  // {12,4} instead of {18,6}.
  const bool thin = width <= 1.5;
  const double u = thin ? 1.0 : width;
  switch (style) {
    case 1:
      dashes = thin ? std::vector<double>{18, 6} : std::vector<double>{3 * u, u};
      break;
    case 2:
      dashes = thin ? std::vector<double>{3, 3} : std::vector<double>{u, u};
      break;
    case 3:
      dashes = thin ? std::vector<double>{9, 6, 3, 6} : std::vector<double>{3 * u, u, u, u};
      break;
    case 4:
      dashes = thin ? std::vector<double>{9, 3, 3, 3, 3, 3} : std::vector<double>{3 * u, u, u, u, u, u};
      break;
    case 8:
      // Style 8 alternates single pixels whatever the pen width.
      dashes = {1, 1};
      break;
    case 7: {
      double sum = 0;
      for (double d : pen.UserDashes) {
        // Each user dash is scaled like the width for geometric pens and held between 1 and
        // kMaxCoordinate pixels. More than 64 entries makes the line solid.
        const double v = std::clamp(d * (geometric ? fToOutput.Scale() : 1.0), 1.0, kMaxCoordinate);
        dashes.push_back(v);
        sum += v;
      }
      if (dashes.size() > 64 || sum <= 0) dashes.clear();
      break;
    }
    default:
      break;
  }
  // Every call sets the dash pattern, so an empty list turns off any dashes left by the previous
  // pen. Styles not listed draw solid lines.
  Cairo().cairo_set_dash(fCr, dashes.data(), int(dashes.size()), 0);
  return true;
}

void TMFPlayer::Stroke() {
  // The path is preserved so Finish can still clear it. The operator is reset so a raster
  // operation does not leak into later text or bitmaps.
  if (SetPenSource()) Cairo().cairo_stroke_preserve(fCr);
  Cairo().cairo_set_operator(fCr, CAIRO_OPERATOR_OVER);
}

void TMFPlayer::FillWithBrush(const TMFBrush& Brush) {
  // FillMode 2 is winding, and anything else is even-odd.
  Cairo().cairo_set_fill_rule(fCr, fState->FillMode == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  if (SetBrushSource(Brush)) Cairo().cairo_fill_preserve(fCr);
  Cairo().cairo_set_operator(fCr, CAIRO_OPERATOR_OVER);
}

void TMFPlayer::Finish(bool Fill, bool DoStroke) {
  // Between BeginPath and EndPath, figures only add to Cairo's current path and nothing is painted
  // or cleared. Outside a path, the fill goes first so the outline lies on top, and then the
  // figure is cleared.
  if (fInPath) return;
  if (Fill) FillWithBrush(fState->Brush);
  if (DoStroke) Stroke();
  Cairo().cairo_new_path(fCr);
}

void TMFPlayer::AddPolygonPath(const TMFPoint* p, size_t n, bool Close) {
  // Each call begins with move_to, which starts a separate sub-path, so figures added in sequence
  // never join.
  if (n == 0) return;
  TMFPoint d = Dev(p[0]);
  Cairo().cairo_move_to(fCr, d.x, d.y);
  for (size_t i = 1; i < n; ++i) {
    d = Dev(p[i]);
    Cairo().cairo_line_to(fCr, d.x, d.y);
  }
  if (Close) Cairo().cairo_close_path(fCr);
}

// Cubic Bézier segments of three points each after the start (or after the
// current position when Continue).
void TMFPlayer::AddBezierPath(const TMFPoint* p, size_t n, bool Continue) {
  size_t i = 0;
  // A new curve run starts at p[0]. A continued run starts from the path's current point, or from
  // the current position when the path has none.
  if (!Continue) {
    if (n == 0) return;
    const TMFPoint d = Dev(p[0]);
    Cairo().cairo_move_to(fCr, d.x, d.y);
    i = 1;
  } else if (!Cairo().cairo_has_current_point(fCr)) {
    const TMFPoint d = Dev(fState->Cur);
    Cairo().cairo_move_to(fCr, d.x, d.y);
  }
  // Only complete triples are drawn and leftover points are ignored. For example, n=7 without
  // Continue draws two curves from p[0], and n=5 with Continue draws one.
  for (; i + 3 <= n; i += 3) {
    const TMFPoint a = Dev(p[i]), b = Dev(p[i + 1]), c = Dev(p[i + 2]);
    Cairo().cairo_curve_to(fCr, a.x, a.y, b.x, b.y, c.x, c.y);
  }
}

void TMFPlayer::MoveTo(TMFPoint p) {
  // Outside a path, MoveTo only records the position that LineTo and similar calls start from.
  fState->Cur = p;
  if (fInPath) {
    const TMFPoint d = Dev(p);
    Cairo().cairo_move_to(fCr, d.x, d.y);
  }
}

void TMFPlayer::LineTo(TMFPoint p) {
  if (!CanDraw(2)) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  // Inside a path with a current point, the line continues the open figure. Otherwise it starts at
  // the current position, so each LineTo outside a path is a separate stroke.
  if (!fInPath || !Cairo().cairo_has_current_point(fCr)) {
    const TMFPoint d = Dev(fState->Cur);
    Cairo().cairo_move_to(fCr, d.x, d.y);
  }
  const TMFPoint d = Dev(p);
  Cairo().cairo_line_to(fCr, d.x, d.y);
  fState->Cur = p;
  Finish(false, true);
}

void TMFPlayer::Polyline(const std::vector<TMFPoint>& Points) {
  if (Points.size() < 2 || !CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  // Polyline neither reads nor updates the current position.
  AddPolygonPath(Points.data(), Points.size(), false);
  Finish(false, true);
}

void TMFPlayer::PolylineTo(const std::vector<TMFPoint>& Points) {
  if (Points.empty() || !CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  if (!fInPath || !Cairo().cairo_has_current_point(fCr)) {
    const TMFPoint d = Dev(fState->Cur);
    Cairo().cairo_move_to(fCr, d.x, d.y);
  }
  for (const TMFPoint& p : Points) {
    const TMFPoint d = Dev(p);
    Cairo().cairo_line_to(fCr, d.x, d.y);
  }
  // The current position follows the last point, matching where the stroke ended.
  fState->Cur = Points.back();
  Finish(false, true);
}

void TMFPlayer::PolyBezier(const std::vector<TMFPoint>& Points) {
  if (Points.size() < 4 || !CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  AddBezierPath(Points.data(), Points.size(), false);
  Finish(false, true);
}

void TMFPlayer::PolyBezierTo(const std::vector<TMFPoint>& Points) {
  if (Points.size() < 3 || !CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  AddBezierPath(Points.data(), Points.size(), true);
  // The position is the end of the last complete curve. For example, 7 points gives 7/3·3−1 = 5,
  // the sixth point, because AddBezierPath ignores the seventh.
  fState->Cur = Points[Points.size() / 3 * 3 - 1];
  Finish(false, true);
}

void TMFPlayer::Polygon(const std::vector<TMFPoint>& Points) {
  if (Points.size() < 2 || !CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  AddPolygonPath(Points.data(), Points.size(), true);
  Finish(true, true);
}

// All polygons share one path, so the fill rule decides overlaps and holes. Counts take points in
// order, and the first count that runs past the remaining points stops the loop. For example,
// counts {4,8} with 10 points draw only the first polygon.
void TMFPlayer::PolyPolygon(const std::vector<uint32_t>& Counts, const std::vector<TMFPoint>& Points) {
  if (!CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  size_t at = 0;
  for (uint32_t n : Counts) {
    if (n > Points.size() - at) break;
    AddPolygonPath(Points.data() + at, n, true);
    at += n;
  }
  Finish(true, true);
}

void TMFPlayer::PolyPolyline(const std::vector<uint32_t>& Counts, const std::vector<TMFPoint>& Points) {
  if (!CanDraw(Points.size())) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  size_t at = 0;
  for (uint32_t n : Counts) {
    if (n > Points.size() - at) break;
    AddPolygonPath(Points.data() + at, n, false);
    at += n;
  }
  Finish(false, true);
}

void TMFPlayer::Rectangle(const TMFRectL& r) {
  if (!CanDraw(4)) return;
  // The four corners go through the full transform, so a rotated world makes a rotated rectangle
  // rather than an axis-aligned one.
  const TMFPoint p[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  if (!fInPath) Cairo().cairo_new_path(fCr);
  AddPolygonPath(p, 4, true);
  Finish(true, true);
}

// The ellipse is built under Cairo's matrix set to fToOutput, so rotation and shear bend it
// correctly. Cairo stores paths in device space, so the path keeps its output-pixel position after
// restore. A box given right-to-left only flips the scale sign.
void TMFPlayer::AddEllipsePath(const TMFRectL& r) {
  const double rx = (r.right - r.left) / 2, ry = (r.bottom - r.top) / 2;
  if (rx == 0 || ry == 0 || !Invertible(fToOutput)) return;
  Cairo().cairo_save(fCr);
  const cairo_matrix_t m = ToCairo(fToOutput);
  Cairo().cairo_transform(fCr, &m);
  Cairo().cairo_translate(fCr, r.left + rx, r.top + ry);
  Cairo().cairo_scale(fCr, rx, ry);
  Cairo().cairo_new_sub_path(fCr);
  Cairo().cairo_arc(fCr, 0, 0, 1, 0, 2 * kPi);
  Cairo().cairo_close_path(fCr);
  Cairo().cairo_restore(fCr);
}

void TMFPlayer::Ellipse(const TMFRectL& r) {
  if (!CanDraw(4)) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  AddEllipsePath(r);
  Finish(true, true);
}

void TMFPlayer::RoundRect(const TMFRectL& r, double CornerW, double CornerH) {
  if (!CanDraw(8) || !Invertible(fToOutput)) return;
  // The rectangle is normalised. The corner radii are half the corner sizes, held to half the
  // sides. For example, a 100×50 box with corners 30×80 gives rx=15 and ry=25.
  const double l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
  const double w = std::fabs(r.right - r.left), h = std::fabs(r.bottom - r.top);
  const double rx = std::min(std::fabs(CornerW) / 2, w / 2), ry = std::min(std::fabs(CornerH) / 2, h / 2);
  if (!fInPath) Cairo().cairo_new_path(fCr);
  // A zero corner size draws a plain rectangle.
  if (rx <= 0 || ry <= 0) {
    const TMFPoint p[4] = {{l, t}, {l + w, t}, {l + w, t + h}, {l, t + h}};
    AddPolygonPath(p, 4, true);
  } else {
    Cairo().cairo_save(fCr);
    const cairo_matrix_t m = ToCairo(fToOutput);
    Cairo().cairo_transform(fCr, &m);
    Cairo().cairo_new_sub_path(fCr);
    auto corner = [&](double cx, double cy, double from) {
      Cairo().cairo_save(fCr);
      Cairo().cairo_translate(fCr, cx, cy);
      Cairo().cairo_scale(fCr, rx, ry);
      Cairo().cairo_arc(fCr, 0, 0, 1, from, from + kPi / 2);
      Cairo().cairo_restore(fCr);
    };
    // The corners are traced top-right, bottom-right, bottom-left, top-left, each a quarter turn.
    // cairo_arc joins each to the end of the previous one with a straight edge.
    corner(l + w - rx, t + ry, -kPi / 2);
    corner(l + w - rx, t + h - ry, 0);
    corner(l + rx, t + h - ry, kPi / 2);
    corner(l + rx, t + ry, kPi);
    Cairo().cairo_close_path(fCr);
    Cairo().cairo_restore(fCr);
  }
  Finish(true, true);
}

// Arcs run counter-clockwise as seen on the output unless the direction
// was set to clockwise.
void TMFPlayer::AddArcPath(TMFArcKind Kind, const TMFRectL& Box, TMFPoint Start, TMFPoint End) {
  // The start and end angles are taken in the ellipse scaled to a unit circle. Scaling keeps rays
  // from the centre as rays, so a point off the ellipse still picks where its ray meets it.
  const double rx = (Box.right - Box.left) / 2, ry = (Box.bottom - Box.top) / 2;
  if (rx == 0 || ry == 0 || !Invertible(fToOutput)) return;
  const double cx = Box.left + rx, cy = Box.top + ry;
  const double a0 = std::atan2((Start.y - cy) / ry, (Start.x - cx) / rx);
  double a1 = std::atan2((End.y - cy) / ry, (End.x - cx) / rx);
  // A mapping that mirrors, such as an upward y axis or a box given backwards, turns the
  // unit-circle direction around on the output. Combining it with ArcDir picks the call that runs
  // the wanted way.
  const bool flipped = (fToOutput.a * fToOutput.d - fToOutput.b * fToOutput.c) * rx * ry < 0;
  const bool counter = (fState->ArcDir == 1) != flipped;
  // Equal angles draw a whole ellipse, with a full turn in the chosen direction.
  if (a1 == a0) a1 += counter ? -2 * kPi : 2 * kPi;
  Cairo().cairo_save(fCr);
  const cairo_matrix_t m = ToCairo(fToOutput);
  Cairo().cairo_transform(fCr, &m);
  // A pie starts at the centre. cairo_arc then draws the line from the centre to the arc start,
  // and close_path returns to the centre.
  if (Kind == makPie) {
    Cairo().cairo_move_to(fCr, cx, cy);
  } else if (Kind == makArcTo) {
    // Dev gives output pixels, so the move to the current position is made with the matrix
    // restored, and then the transform is applied again. cairo_arc draws the line from there to
    // the arc start. Other kinds start a new sub-path with no connecting line.
    Cairo().cairo_restore(fCr);
    const TMFPoint d = Dev(fState->Cur);
    if (!Cairo().cairo_has_current_point(fCr)) Cairo().cairo_move_to(fCr, d.x, d.y);
    Cairo().cairo_save(fCr);
    Cairo().cairo_transform(fCr, &m);
  } else {
    Cairo().cairo_new_sub_path(fCr);
  }
  Cairo().cairo_translate(fCr, cx, cy);
  Cairo().cairo_scale(fCr, rx, ry);
  if (counter)
    Cairo().cairo_arc_negative(fCr, 0, 0, 1, a0, a1);
  else
    Cairo().cairo_arc(fCr, 0, 0, 1, a0, a1);
  Cairo().cairo_restore(fCr);
  if (Kind == makPie || Kind == makChord) Cairo().cairo_close_path(fCr);
  // The current position moves to the arc's end on the ellipse, in logical coordinates.
  if (Kind == makArcTo) fState->Cur = {cx + rx * std::cos(a1), cy + ry * std::sin(a1)};
}

void TMFPlayer::Arc(TMFArcKind Kind, const TMFRectL& Box, TMFPoint Start, TMFPoint End) {
  if (!CanDraw(8)) return;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  AddArcPath(Kind, Box, Start, End);
  Finish(Kind == makChord || Kind == makPie, true);
}

void TMFPlayer::AngleArc(TMFPoint Center, double Radius, double StartDeg, double SweepDeg) {
  // Sweeps are held to ±3600 degrees. A radius of zero or less, or non-finite angles, draw
  // nothing.
  if (!CanDraw(8) || !std::isfinite(StartDeg) || !std::isfinite(SweepDeg) || Radius <= 0) return;
  const double a0 = StartDeg * kPi / 180, a1 = (StartDeg + std::clamp(SweepDeg, -3600.0, 3600.0)) * kPi / 180;
  const TMFRectL box{Center.x - Radius, Center.y - Radius, Center.x + Radius, Center.y + Radius};
  // Angles count counter-clockwise with y growing downwards on the page.
  const TMFPoint s{Center.x + Radius * std::cos(a0), Center.y - Radius * std::sin(a0)};
  // For example, centre (0,0), radius 10 and a start of 90° give s=(0,−10), above the centre on a
  // page whose y grows downwards.
  const TMFPoint e{Center.x + Radius * std::cos(a1), Center.y - Radius * std::sin(a1)};
  const int32_t dir = fState->ArcDir;
  // The arc direction follows the sign of the sweep only for this call. The saved direction is put
  // back before returning.
  fState->ArcDir = SweepDeg >= 0 ? 1 : 2;
  if (!fInPath) Cairo().cairo_new_path(fCr);
  // The figure always starts at the current position, even inside a path, with a straight line to
  // the arc start. A zero sweep draws only that line.
  const TMFPoint d = Dev(fState->Cur);
  Cairo().cairo_move_to(fCr, d.x, d.y);
  const TMFPoint ds = Dev(s);
  Cairo().cairo_line_to(fCr, ds.x, ds.y);
  if (std::fabs(SweepDeg) > 0) AddArcPath(makArcTo, box, s, e);
  fState->ArcDir = dir;
  // This overrides the position AddArcPath set, using the exact end point from the sweep angle.
  fState->Cur = e;
  Finish(false, true);
}

void TMFPlayer::SetPixel(TMFPoint p, uint32_t Color) {
  // Fills the whole output pixel containing the point, in the given colour with the OVER operator.
  // Calls inside a path are ignored.
  if (fInPath || !CanDraw(1)) return;
  const TMFPoint d = Dev(p);
  Cairo().cairo_new_path(fCr);
  Cairo().cairo_rectangle(fCr, std::floor(d.x), std::floor(d.y), 1, 1);
  SetColor(Color);
  Cairo().cairo_fill(fCr);
}

void TMFPlayer::FillRects(const std::vector<TMFRectL>& Rects, const TMFBrush& Brush) {
  // Fill mode is forced to winding for this fill so that overlapping rectangles all fill instead
  // of cancelling under even-odd. The saved mode is then put back.
  if (fInPath || !CanDraw(Rects.size() * 4)) return;
  Cairo().cairo_new_path(fCr);
  for (const TMFRectL& r : Rects) {
    const TMFPoint p[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    AddPolygonPath(p, 4, true);
  }
  const int32_t mode = fState->FillMode;
  fState->FillMode = 2;
  FillWithBrush(Brush);
  fState->FillMode = mode;
  Cairo().cairo_new_path(fCr);
}

void TMFPlayer::FillRectsWithCurrentBrush(const std::vector<TMFRectL>& Rects) {
  const TMFBrush b = fState->Brush;
  FillRects(Rects, b);
}

// ------------------------------------------------------------ text

namespace {

// One character of UTF-16 text (one or two code units) as UTF-8.
std::string CharUTF8(const std::u16string& s, size_t& i) {
  // A high surrogate (D800–DBFF) followed by a low one (DC00–DFFF) makes one character of two
  // units, and anything else takes one unit. The extra unit is added to i here, and the caller's
  // loop adds the other.
  const bool pair = s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000;
  const std::string out = ie::ToUTF8(std::u16string_view(s).substr(i, pair ? 2 : 1));
  i += pair;
  return out;
}

}  // namespace

// Paints the optional opaque or clipping box, then measures each character, places the run by its
// alignment, paints the background cell, glyphs and lines, and moves the current position.
// Glyph-index strings only get the box. Save and restore keep the clip and rotation local to the
// call.
void TMFPlayer::Text(TMFPoint Ref, const std::u16string& Str, uint32_t Options, const TMFRectL* Rect,
                     const std::vector<double>* Dx) {
  if (fInPath || !CanDraw(Str.size() + 4)) return;
  const TState& s = *fState;
  const TMFMatrix& m = fToOutput;
  // A box with zero width or height counts as no box.
  const TMFRectL* box = Rect && (Rect->right != Rect->left) && (Rect->bottom != Rect->top) ? Rect : nullptr;
  Cairo().cairo_save(fCr);
  Cairo().cairo_new_path(fCr);
  if (box && (Options & (kMFTextOpaque | kMFTextClipped))) {
    const TMFPoint p[4] = {
        {box->left, box->top}, {box->right, box->top}, {box->right, box->bottom}, {box->left, box->bottom}};
    AddPolygonPath(p, 4, true);
    if (Options & kMFTextOpaque) {
      SetColor(s.BkColor);
      Cairo().cairo_fill_preserve(fCr);
    }
    if (Options & kMFTextClipped) Cairo().cairo_clip(fCr);
    Cairo().cairo_new_path(fCr);
  }
  if (Str.empty() || (Options & kMFTextGlyphIndex)) {
    Cairo().cairo_restore(fCr);
    return;
  }

  // The font, its height in output pixels along the text's vertical axis.
  const TMFFont& f = s.Font;
  // Heights scale with the length of the transformed y unit vector, and Dx values with the x one.
  // For example, a height of −20 at yScale 0.5 gives 10 pixels. A height of 0 gives 16 pixels.
  const double yScale = std::hypot(m.c, m.d), xScale = std::hypot(m.a, m.b);
  double size = f.Height == 0 ? 16 : std::fabs(f.Height) * yScale;
  Cairo().cairo_select_font_face(fCr, f.Face.empty() ? "sans-serif" : f.Face.c_str(),
                                 f.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                 f.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // The cell is measured at size 1 and the size divided by it. For example, a height of 24 with
  // ascent plus descent of 1.2 gives size 20.
  if (f.Height > 0) {
    // A positive height is the cell: ascent and descent together.
    Cairo().cairo_set_font_size(fCr, 1);
    cairo_font_extents_t unit;
    Cairo().cairo_font_extents(fCr, &unit);
    if (unit.ascent + unit.descent > 0) size /= unit.ascent + unit.descent;
  }
  // Fonts under half a pixel draw nothing, though an opaque box has already been painted.
  if (!std::isfinite(size) || size < 0.5) {
    Cairo().cairo_restore(fCr);
    return;
  }
  Cairo().cairo_set_font_size(fCr, std::min(size, kMaxFontPixels));
  cairo_font_extents_t fe;
  Cairo().cairo_font_extents(fCr, &fe);

  // Characters and their advances in output pixels.
  std::vector<std::string> chars;
  std::vector<double> advances;
  double width = 0;
  // i counts code units and k counts characters, so entry k of Dx belongs to character k.
  // Characters with no entry use the font's own advance.
  for (size_t i = 0, k = 0; i < Str.size(); ++i, ++k) {
    chars.push_back(CharUTF8(Str, i));
    double adv;
    if (Dx && k < Dx->size()) {
      adv = (*Dx)[k] * xScale;
    } else {
      cairo_text_extents_t te;
      Cairo().cairo_text_extents(fCr, chars.back().c_str(), &te);
      adv = te.x_advance;
    }
    if (!std::isfinite(adv)) adv = 0;
    advances.push_back(adv);
    width += adv;
  }

  // Bit 0 draws at the current position instead of Ref, and moves it past the text afterwards.
  const bool updateCP = s.TextAlign & 1;
  const TMFPoint origin = Dev(updateCP ? s.Cur : Ref);
  // Escapement is in tenths of a degree, counter-clockwise. With y growing downwards the angle is
  // negated, so 900 gives −π/2 and the text runs upwards. A transform with rotation or shear adds
  // its own angle.
  double angle = -s.Font.Escapement / 10.0 * kPi / 180;
  if (m.b != 0 || m.c != 0) angle += std::atan2(m.b, m.a);
  Cairo().cairo_translate(fCr, origin.x, origin.y);
  Cairo().cairo_rotate(fCr, angle);
  double x0 = 0;
  // Value 2 right-aligns and 6 centres. Other values, including 4, start at the reference point.
  switch (s.TextAlign & 6) {
    case 2:
      x0 = -width;
      break;  // TA_RIGHT
    case 6:
      x0 = -width / 2;
      break;  // TA_CENTER
    default:
      break;
  }
  // Offsets the baseline from the reference point. By default the reference is the top, so the
  // baseline sits ascent below it; bits 3 and 4 together put the reference on the baseline, and
  // bit 3 alone on the bottom. For example, ascent 16 and descent 4 give 16, 0 or −4.
  double baseline = fe.ascent;  // TA_TOP
  if ((s.TextAlign & 24) == 24)
    baseline = 0;
  else if (s.TextAlign & 8)
    baseline = -fe.descent;
  // The opaque background covers the full cell height across the total advance, including Dx
  // spacing.
  if (s.BkMode == 2) {
    Cairo().cairo_rectangle(fCr, x0, baseline - fe.ascent, width, fe.ascent + fe.descent);
    SetColor(s.BkColor);
    Cairo().cairo_fill(fCr);
  }
  SetColor(s.TextColor);
  double x = x0;
  // Each glyph is placed at the running sum of advances, so Dx spacing replaces Cairo's own.
  for (size_t i = 0; i < chars.size(); ++i) {
    Cairo().cairo_move_to(fCr, x, baseline);
    Cairo().cairo_show_text(fCr, chars[i].c_str());
    x += advances[i];
  }
  // The line thickness is size/14 with a minimum of 1, so 28 pixels gives 2. The underline sits
  // half the descent below the baseline, and the strike-out a third of the ascent above it.
  const double thick = std::max(1.0, size / 14);
  if (f.Underline) Cairo().cairo_rectangle(fCr, x0, baseline + fe.descent / 2, width, thick);
  if (f.StrikeOut) Cairo().cairo_rectangle(fCr, x0, baseline - fe.ascent / 3, width, thick);
  Cairo().cairo_fill(fCr);
  Cairo().cairo_restore(fCr);
  // The run width is converted back to logical units. For example, 100 pixels at xScale 2 moves
  // the current x by 50.
  if (updateCP && xScale > 0) fState->Cur.x += width / xScale;
}

// ------------------------------------------------------------ bitmaps

void TMFPlayer::Bitmap(const TIEBitmap& Image, double DestX, double DestY, double DestW, double DestH, double SrcX,
                       double SrcY, double SrcW, double SrcH, uint32_t Rop) {
  // Zero sizes draw nothing. Negative ones pass through and mirror the image through the scale
  // below.
  if (fInPath || Image.IsEmpty() || SrcW == 0 || SrcH == 0 || DestW == 0 || DestH == 0) return;
  if (!Invertible(fToOutput) || !CanDraw(4)) return;
  cairo_surface_t* surface = SurfaceOf(Image);
  if (!surface) return;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  // Raster codes not listed draw a plain copy with OVER.
  switch (Rop) {
    case 0x008800C6:
      op = CAIRO_OPERATOR_MULTIPLY;
      break;  // SRCAND
    case 0x00EE0086:
      op = CAIRO_OPERATOR_LIGHTEN;
      break;  // SRCPAINT
    case 0x00660046:
      op = CAIRO_OPERATOR_DIFFERENCE;
      break;  // SRCINVERT
    default:
      break;
  }
  Cairo().cairo_save(fCr);
  Cairo().cairo_new_path(fCr);
  // Transforms are applied outermost first: logical to output, move to the destination, scale
  // destination over source, then shift by the source origin. The source rectangle then lands on
  // the destination. For example, Dest (10,20,200,100) and Src (0,0,100,50) send source pixel
  // (50,25) to (110,70).
  const cairo_matrix_t m = ToCairo(fToOutput);
  Cairo().cairo_transform(fCr, &m);
  Cairo().cairo_translate(fCr, DestX, DestY);
  Cairo().cairo_scale(fCr, DestW / SrcW, DestH / SrcH);
  Cairo().cairo_translate(fCr, -SrcX, -SrcY);
  Cairo().cairo_rectangle(fCr, SrcX, SrcY, SrcW, SrcH);
  Cairo().cairo_set_source_surface(fCr, surface, 0, 0);
  Cairo().cairo_pattern_set_filter(Cairo().cairo_get_source(fCr),
                                   fState->StretchMode == 4 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  // PAD repeats the edge pixels outward, so filtering at the rectangle's border does not blend in
  // transparency.
  Cairo().cairo_pattern_set_extend(Cairo().cairo_get_source(fCr), CAIRO_EXTEND_PAD);
  Cairo().cairo_set_operator(fCr, op);
  Cairo().cairo_fill(fCr);
  Cairo().cairo_restore(fCr);
  // The surface is released only after restore, which drops the context's reference to it as the
  // source.
  Cairo().cairo_surface_destroy(surface);
}

// Fills a logical rectangle without an outline. Raster codes not listed draw nothing, and
// save/restore resets the operator.
void TMFPlayer::PatBlt(double x, double y, double w, double h, uint32_t Rop) {
  if (fInPath || !CanDraw(4)) return;
  const TMFPoint p[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  Cairo().cairo_save(fCr);
  Cairo().cairo_new_path(fCr);
  AddPolygonPath(p, 4, true);
  bool draw = true;
  switch (Rop) {
    case 0x00000042:
      SetColor(0);
      break;  // BLACKNESS
    case 0x00FF0062:
      SetColor(0xFFFFFF);
      break;          // WHITENESS
    case 0x00550009:  // DSTINVERT
      SetColor(0xFFFFFF);
      Cairo().cairo_set_operator(fCr, CAIRO_OPERATOR_DIFFERENCE);
      break;
    case 0x005A0049:  // PATINVERT
      // SetBrushSource sets its own operator from the Rop2 mode, and PATINVERT then overrides it
      // with DIFFERENCE.
      draw = SetBrushSource(fState->Brush);
      Cairo().cairo_set_operator(fCr, CAIRO_OPERATOR_DIFFERENCE);
      break;
    case 0x00F00021:
      draw = SetBrushSource(fState->Brush);
      break;  // PATCOPY
    default:
      draw = false;
      break;
  }
  if (draw) Cairo().cairo_fill(fCr);
  Cairo().cairo_restore(fCr);
}

// ------------------------------------------------------------ paths

void TMFPlayer::BeginPath() {
  // Any path kept from an earlier bracket is discarded. From here Finish paints nothing, so
  // figures collect in Cairo's current path.
  if (fPath) Cairo().cairo_path_destroy(fPath);
  fPath = nullptr;
  fInPath = true;
  Cairo().cairo_new_path(fCr);
}

void TMFPlayer::EndPath() {
  if (!fInPath) return;
  fInPath = false;
  if (fPath) Cairo().cairo_path_destroy(fPath);
  // The figures are kept in output pixels until a fill, stroke or clip consumes them. Without
  // BeginPath this does nothing.
  fPath = Cairo().cairo_copy_path(fCr);
  Cairo().cairo_new_path(fCr);
}

void TMFPlayer::AbortPath() {
  fInPath = false;
  if (fPath) Cairo().cairo_path_destroy(fPath);
  fPath = nullptr;
  Cairo().cairo_new_path(fCr);
}

void TMFPlayer::CloseFigure() {
  // Only an open figure inside a path bracket can be closed.
  if (fInPath && Cairo().cairo_has_current_point(fCr)) Cairo().cairo_close_path(fCr);
}

void TMFPlayer::FillPath() {
  // Needs a finished path outside a bracket. The kept path is replayed and then discarded, so each
  // path can be used once.
  if (fInPath || !fPath) return;
  Cairo().cairo_new_path(fCr);
  Cairo().cairo_append_path(fCr, fPath);
  Finish(true, false);
  AbortPath();
}

void TMFPlayer::StrokePath() {
  if (fInPath || !fPath) return;
  Cairo().cairo_new_path(fCr);
  Cairo().cairo_append_path(fCr, fPath);
  Finish(false, true);
  AbortPath();
}

void TMFPlayer::StrokeAndFillPath() {
  if (fInPath || !fPath) return;
  Cairo().cairo_new_path(fCr);
  Cairo().cairo_append_path(fCr, fPath);
  Finish(true, true);
  AbortPath();
}

// ------------------------------------------------------------ clipping

void TMFPlayer::ApplyClip() {
  // Cairo can only narrow a clip, so it is rebuilt from nothing each time, intersecting each step
  // in order.
  Cairo().cairo_reset_clip(fCr);
  Cairo().cairo_new_path(fCr);
  for (const TClip& c : fState->Clip) {
    if (!c.Path) continue;
    if (c.Exclude) {
      // An excluded step pairs a frame covering the whole clamped coordinate range with its path
      // under even-odd. Only area outside the path is kept, since Dev never yields points beyond
      // the frame.
      Cairo().cairo_rectangle(fCr, -kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate, 2 * kMaxCoordinate);
      Cairo().cairo_append_path(fCr, c.Path.get());
      Cairo().cairo_set_fill_rule(fCr, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
      Cairo().cairo_append_path(fCr, c.Path.get());
      Cairo().cairo_set_fill_rule(fCr, c.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    }
    Cairo().cairo_clip(fCr);
  }
  Cairo().cairo_new_path(fCr);
}

void TMFPlayer::IntersectClipRect(const TMFRectL& r) {
  const std::vector<TMFRectL> rects{r};
  SelectClipRects(rects, mcmAnd, true);
}

void TMFPlayer::ExcludeClipRect(const TMFRectL& r) {
  const std::vector<TMFRectL> rects{r};
  SelectClipRects(rects, mcmDiff, true);
}

// Logical rectangles use the full transform, and the others only the output transform. Copy mode
// clears first, so an empty list with copy removes clipping. Calls inside a path bracket are
// ignored.
void TMFPlayer::SelectClipRects(const std::vector<TMFRectL>& Rects, uint32_t Mode, bool Logical) {
  if (fInPath) return;
  std::vector<TClip>& clip = fState->Clip;
  if (Mode == mcmCopy) clip.clear();
  if (Rects.empty() || !CanDraw(Rects.size() * 4)) return ApplyClip();
  // Modes other than these two push one step, excluding when Mode is mcmDiff.
  if (Mode == mcmOr || Mode == mcmXor) {
    // A union or difference of regions does not fit Cairo's clip; the
    // region grows to everything rather than hide what should show.
    clip.clear();
    return ApplyClip();
  }
  Cairo().cairo_new_path(fCr);
  for (const TMFRectL& r : Rects) {
    const TMFPoint p[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    if (Logical) {
      AddPolygonPath(p, 4, true);
    } else {
      TMFPoint d = fOutput.Apply(p[0]);
      Cairo().cairo_move_to(fCr, Clamp(d.x), Clamp(d.y));
      for (int i = 1; i < 4; ++i) {
        d = fOutput.Apply(p[i]);
        Cairo().cairo_line_to(fCr, Clamp(d.x), Clamp(d.y));
      }
      Cairo().cairo_close_path(fCr);
    }
  }
  // All rectangles share one path filled by winding, so overlapping rectangles form their union.
  clip.push_back(TClip{CopyPath(fCr), false, Mode == mcmDiff});
  ApplyClip();
}

void TMFPlayer::SelectClipPath(uint32_t Mode) {
  // The path's fill mode becomes the clip rule: anything but 2 clips even-odd. The kept path is
  // consumed either way.
  if (fInPath || !fPath) return;
  std::vector<TClip>& clip = fState->Clip;
  if (Mode == mcmCopy) clip.clear();
  if (Mode == mcmOr || Mode == mcmXor) {
    clip.clear();
  } else {
    Cairo().cairo_new_path(fCr);
    Cairo().cairo_append_path(fCr, fPath);
    clip.push_back(TClip{CopyPath(fCr), fState->FillMode != 2, Mode == mcmDiff});
  }
  AbortPath();
  ApplyClip();
}

// ------------------------------------------------------------ state stack

void TMFPlayer::SaveDC() {
  // Saves past kMaxSaveDepth are ignored.
  if (fStack.size() >= kMaxSaveDepth) return;
  // A full copy of the state. Clip paths and pattern images are shared through their shared_ptrs,
  // not duplicated.
  fStack.push_back(std::make_unique<TState>(*fState));
}

// A negative level counts back from the newest save, and a positive one names the save by number
// from 1. For example, with three saves, −1 restores the newest and keeps two, and 1 restores the
// first and empties the stack. Levels out of range and 0 do nothing.
void TMFPlayer::RestoreDC(int32_t Level) {
  const int64_t depth = int64_t(fStack.size());
  int64_t keep;  // saved states left after the restore
  if (Level < 0)
    keep = depth + Level;
  else if (Level > 0)
    keep = int64_t(Level) - 1;
  else
    return;
  if (keep < 0 || keep >= depth) return;
  fState = std::move(fStack[size_t(keep)]);
  fStack.resize(size_t(keep));
  // The mapping and Cairo's clip are rebuilt from the restored state, because neither is held in
  // the context's own state.
  UpdateTransform();
  ApplyClip();
}

// ------------------------------------------------------------ record helpers

bool MFDecodeDIB(const uint8_t* Bmi, size_t BmiSize, const uint8_t* Bits, size_t BitsSize, TIEBitmap& Out) {
  // Wraps the header and bits in a 14-byte BMP file header so the BMP reader can decode them. It
  // holds "BM", the total size at offset 2 and the pixel offset at 10, little-endian, with the
  // reserved bytes left zero. The limits of 1 MiB of header and 1 GiB of bits keep every size
  // within the uint32_t fields.
  const TIEFormatDescriptor* bmp = IEFindFormat(ftBMP);
  if (!bmp || BmiSize < 12 || BmiSize > (size_t(1) << 20) || BitsSize > (size_t(1) << 30)) return false;
  // The bitmap as a file of its own for the BMP reader.
  std::vector<uint8_t> file(14 + BmiSize + BitsSize);
  const uint32_t total = uint32_t(file.size()), offset = uint32_t(14 + BmiSize);
  file[0] = 'B';
  file[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = uint8_t(total >> (8 * i));
    file[10 + i] = uint8_t(offset >> (8 * i));
  }
  std::memcpy(file.data() + 14, Bmi, BmiSize);
  if (BitsSize) std::memcpy(file.data() + offset, Bits, BitsSize);
  TIEMemoryViewStream stream(file.data(), file.size());
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEReaderCall call{nullptr, stream, &Out, params, progress, false, false, int64_t(file.size()), nullptr, 0};
  IERunFormatReader(*bmp, call);
  // A reader that set the abort flag or produced no image counts as failure. The result is then
  // converted to 24-bit, as SurfaceOf expects.
  if (aborting || Out.IsEmpty()) return false;
  if (Out.PixelFormat() != ie24RGB) Out.SetPixelFormat(ie24RGB);
  return Out.PixelFormat() == ie24RGB;
}

bool MFDecodePackedDIB(const uint8_t* Dib, size_t Size, TIEBitmap& Out) {
  if (Size < 12) return false;
  // The first field is the header size. 12 is the short header: bit count at offset 10 and palette
  // entries of 3 bytes. For example, 8 bits gives 12 + 768 = 780.
  const uint32_t header = TIEByteReader::Load32(Dib, false);
  size_t bmi;
  if (header == 12) {
    const uint16_t bits = TIEByteReader::Load16(Dib + 10, false);
    bmi = 12 + (bits <= 8 ? size_t(3) << bits : 0);
  } else {
    // Longer headers read the bit count at 14, compression at 16 and colours used at 32, with
    // 4-byte palette entries. For example, a 40-byte header at 4 bits with 0 used gives 40 + 64 =
    // 104.
    if (header < 40 || Size < 40) return false;
    const uint16_t bits = TIEByteReader::Load16(Dib + 14, false);
    const uint32_t compression = TIEByteReader::Load32(Dib + 16, false);
    const uint32_t used = TIEByteReader::Load32(Dib + 32, false);
    const uint64_t colours = used ? used : (bits <= 8 ? uint64_t(1) << bits : 0);
    // Capping at Size+1 makes an oversized colour count fail the size check below instead of
    // wrapping.
    bmi = size_t(std::min<uint64_t>(uint64_t(header) + colours * 4, Size + 1));
    if (header == 40 && compression == 3) bmi += 12;  // BI_BITFIELDS masks
    if (header == 40 && compression == 6) bmi += 16;  // BI_ALPHABITFIELDS masks
  }
  if (bmi > Size) return false;
  // The bits start right after the header and palette.
  return MFDecodeDIB(Dib, bmi, Dib + bmi, Size - bmi, Out);
}

// Bottom-up bitmaps (positive height) count source rows from the bottom. This returns the row from
// the top: a height of 100 with SrcY 10 and SrcH 20 gives 70. The short header keeps its height as
// 16 bits at offset 6, and the others as 32 bits at offset 8.
double MFSourceTop(const uint8_t* Bmi, const TIEBitmap& Image, double SrcY, double SrcH) {
  const uint32_t header = TIEByteReader::Load32(Bmi, false);
  const int32_t height =
      header == 12 ? int16_t(TIEByteReader::Load16(Bmi + 6, false)) : int32_t(TIEByteReader::Load32(Bmi + 8, false));
  return height > 0 ? Image.Height() - (SrcY + SrcH) : SrcY;
}

char16_t MFAnsiChar(uint8_t c) {
  // Windows-1252 differs from Latin-1 in 0x80-0x9F.
  static constexpr char16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                         0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  // Bytes outside 0x80–0x9F map to the code point of the same value.
  return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : char16_t(c);
}

// Fontconfig knows the Windows faces' metric twins (Arial, Times New Roman,
// Courier New) by their own names.
std::string MFFontFamily(const std::u16string& Face) { return ie::ToUTF8(Face); }
