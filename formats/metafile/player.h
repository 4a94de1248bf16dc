#pragma once
// The drawing side of our metafile player: a device context as Windows GDI
// keeps one (objects, pens, brushes, fonts, colours, mapping modes, world
// transform, paths, clipping, the save/restore stack) drawn with Cairo. The
// WMF and EMF record tables turn records into these calls; both meet here,
// so the two formats draw alike.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TIEBitmap;

struct TMFPoint {
  double x = 0, y = 0;
};

// A 2-D affine map: x' = a x + c y + e, y' = b x + d y + f (cairo's order).
struct TMFMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  TMFPoint Apply(TMFPoint p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // This map after Before: Apply(Before.Apply(p)).
  TMFMatrix After(const TMFMatrix& Before) const;
  double Scale() const;  // the square root of the area factor
};

// Pens, brushes and fonts as the records describe them, in logical units.
struct TMFPen {
  uint32_t Style = 0;  // PS_* style, end cap, join and type bits
  double Width = 0;    // 0: one device pixel
  uint32_t Color = 0;  // 0x00bbggrr
  std::vector<double> UserDashes;
};

struct TMFPatternImage;

struct TMFBrush {
  uint32_t Style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, BS_PATTERN 3, BS_DIBPATTERN 5/6
  uint32_t Color = 0xFFFFFF;
  uint32_t Hatch = 0;
  std::shared_ptr<TMFPatternImage> Image;  // pattern brushes
};

struct TMFFont {
  double Height = 0;  // < 0: character height, > 0: cell height, 0: default
  int32_t Escapement = 0;
  int32_t Weight = 400;
  bool Italic = false, Underline = false, StrikeOut = false;
  std::string Face;  // UTF-8
};

struct TMFRectL {
  double left = 0, top = 0, right = 0, bottom = 0;
};

enum TMFObjectKind : uint8_t { mokNone, mokPen, mokBrush, mokFont, mokPalette, mokRegion };

struct TMFObject {
  TMFObjectKind Kind = mokNone;
  TMFPen Pen;
  TMFBrush Brush;
  TMFFont Font;
  std::vector<TMFRectL> Region;  // logical rectangles
};

// Which closed figure the arc records draw.
enum TMFArcKind : uint8_t { makArc, makChord, makPie, makArcTo };

// Text output options (ETO_*).
constexpr uint32_t kMFTextOpaque = 0x0002, kMFTextClipped = 0x0004, kMFTextGlyphIndex = 0x0010;

// Region combination modes (RGN_*).
enum TMFClipMode : uint8_t { mcmAnd = 1, mcmOr = 2, mcmXor = 3, mcmDiff = 4, mcmCopy = 5 };

// A pattern brush's picture from a 24-bit bitmap (nullptr when it cannot be made).
std::shared_ptr<TMFPatternImage> MFMakePatternImage(const TIEBitmap& Image);
// A device-independent bitmap of a record: its header and colour table
// (BmiSize bytes) and its pixels, decoded to 24 bits, rows top-down.
bool MFDecodeDIB(const uint8_t* Bmi, size_t BmiSize, const uint8_t* Bits, size_t BitsSize, TIEBitmap& Out);
// The same for a packed bitmap: header, colour table and pixels in one block.
bool MFDecodePackedDIB(const uint8_t* Dib, size_t Size, TIEBitmap& Out);

class TMFPlayer {
public:
  // Cr draws into the output; Objects is the size of the object table.
  TMFPlayer(cairo_t* Cr, uint32_t Objects);
  ~TMFPlayer();
  TMFPlayer(const TMFPlayer&) = delete;
  TMFPlayer& operator=(const TMFPlayer&) = delete;

  // ---------------------------------------------------------- mapping
  // The last step, from the metafile's device space to the output pixels.
  void SetOutputTransform(const TMFMatrix& m);
  // Device pixels per millimetre of the reference device (metric map modes).
  void SetDevicePerMM(double x, double y);
  void SetMapMode(int32_t Mode);
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy);
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  void SetWorldTransform(const TMFMatrix& m);
  // MWT_IDENTITY 1, MWT_LEFTMULTIPLY 2, MWT_RIGHTMULTIPLY 3, MWT_SET 4.
  void ModifyWorldTransform(const TMFMatrix& m, uint32_t Mode);

  // ---------------------------------------------------------- attributes
  void SetTextColor(uint32_t c);
  void SetBkColor(uint32_t c);
  void SetBkMode(int32_t Mode);  // TRANSPARENT 1, OPAQUE 2
  void SetTextAlign(uint32_t Align);
  void SetPolyFillMode(int32_t Mode);  // ALTERNATE 1, WINDING 2
  void SetRop2(int32_t Rop);
  void SetStretchMode(int32_t Mode);
  void SetMiterLimit(double Limit);
  void SetArcDirection(int32_t Dir);  // AD_COUNTERCLOCKWISE 1, AD_CLOCKWISE 2

  // ---------------------------------------------------------- objects
  // EMF: the record names the slot. False when it is outside the table.
  bool PutObject(uint32_t Index, TMFObject&& Object);
  // WMF: the lowest free slot; false when the table is full.
  bool AddObject(TMFObject&& Object);
  void SelectObject(uint32_t Index);
  void SelectStockObject(uint32_t Stock);
  void DeleteObject(uint32_t Index);
  // The region object of a slot, or nullptr.
  const TMFObject* Object(uint32_t Index) const;

  // ---------------------------------------------------------- drawing
  void MoveTo(TMFPoint p);
  void LineTo(TMFPoint p);
  void Polyline(const std::vector<TMFPoint>& Points);
  void PolylineTo(const std::vector<TMFPoint>& Points);
  void PolyBezier(const std::vector<TMFPoint>& Points);
  void PolyBezierTo(const std::vector<TMFPoint>& Points);
  void Polygon(const std::vector<TMFPoint>& Points);
  // Counts split Points into figures; the caller has checked that they add up.
  void PolyPolygon(const std::vector<uint32_t>& Counts, const std::vector<TMFPoint>& Points);
  void PolyPolyline(const std::vector<uint32_t>& Counts, const std::vector<TMFPoint>& Points);
  void Rectangle(const TMFRectL& r);
  void RoundRect(const TMFRectL& r, double CornerW, double CornerH);
  void Ellipse(const TMFRectL& r);
  void Arc(TMFArcKind Kind, const TMFRectL& Box, TMFPoint Start, TMFPoint End);
  void AngleArc(TMFPoint Center, double Radius, double StartDeg, double SweepDeg);
  void SetPixel(TMFPoint p, uint32_t Color);
  // Fills the rectangles of a region with a brush (FillRgn, PaintRgn).
  void FillRects(const std::vector<TMFRectL>& Rects, const TMFBrush& Brush);
  void FillRectsWithCurrentBrush(const std::vector<TMFRectL>& Rects);
  // Text: UTF-16, at Ref (or the current position with TA_UPDATECP).
  // Dx, when given, are the advances of the characters in logical units.
  void Text(TMFPoint Ref, const std::u16string& Text, uint32_t Options, const TMFRectL* Rect,
            const std::vector<double>* Dx);
  // A bitmap stretched from its source rectangle (pixels, top-down) onto a
  // logical destination rectangle, combined by the raster operation.
  void Bitmap(const TIEBitmap& Image, double DestX, double DestY, double DestW, double DestH, double SrcX, double SrcY,
              double SrcW, double SrcH, uint32_t Rop);
  // A rectangle painted by a raster operation without a source (PatBlt).
  void PatBlt(double x, double y, double w, double h, uint32_t Rop);

  // ---------------------------------------------------------- paths
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(uint32_t Mode);

  // ---------------------------------------------------------- clipping
  void IntersectClipRect(const TMFRectL& r);
  void ExcludeClipRect(const TMFRectL& r);
  // Rectangles in device units of the metafile (EMF regions), or logical.
  void SelectClipRects(const std::vector<TMFRectL>& Rects, uint32_t Mode, bool Logical);

  // ---------------------------------------------------------- state stack
  void SaveDC();
  // Relative (negative) or absolute (positive) level, as the records give it.
  void RestoreDC(int32_t Level);

  // Points in logical units drawn so far (a bound on work for hostile files).
  uint64_t PointsDrawn() const { return fPointsDrawn; }

private:
  struct TClip;
  struct TState;

  TMFMatrix PageToDevice() const;
  void UpdateTransform();
  TMFPoint Dev(TMFPoint p) const;
  void ApplyClip();
  void AddPolygonPath(const TMFPoint* p, size_t n, bool Close);
  void AddBezierPath(const TMFPoint* p, size_t n, bool Continue);
  void AddEllipsePath(const TMFRectL& r);
  void AddArcPath(TMFArcKind Kind, const TMFRectL& Box, TMFPoint Start, TMFPoint End);
  // Fills and outlines the current Cairo path (or keeps it in a path bracket).
  void Finish(bool Fill, bool Stroke);
  bool SetBrushSource(const TMFBrush& Brush);
  bool SetPenSource();
  void FillWithBrush(const TMFBrush& Brush);
  void Stroke();
  void SetColor(uint32_t c);
  bool CanDraw(size_t Points);

  cairo_t* fCr;
  std::unique_ptr<TState> fState;
  std::vector<std::unique_ptr<TState>> fStack;
  std::vector<TMFObject> fObjects;
  TMFMatrix fOutput;
  TMFMatrix fToOutput;  // logical units to output pixels
  double fDevPerMMX = 96 / 25.4, fDevPerMMY = 96 / 25.4;
  bool fInPath = false;
  cairo_path_t* fPath = nullptr;  // the path of the last bracket
  uint64_t fPointsDrawn = 0;
};
