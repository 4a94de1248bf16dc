// Pixel-format conversion of TIEBitmap. A route of at most two row converters
// (through ie24RGB when no direct one exists, plus a final grey-to-bits step
// for ie1g) is chosen once per conversion, then run over every row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "iebitmap.h"
#include "iebitmapint.h"
#include "iecolorconvrows.h"
#include "ieexceptions.h"
#include "iesettings.h"

using namespace iebitmap_internal;

namespace {

// Declared ahead because TConvContext below holds a pointer to it before the class body appears.
class TColorIndexer;

// Per-conversion state that every row converter receives; filled once by CopyAndConvertFormat,
// except Row, which runPrefix updates before each row.
struct TConvContext {
  int32_t Width = 0;
  int32_t Row = 0;
  uint32_t PaletteLut[256] = {};  // the source palette (IEMakeIndexLut)
  // True when the source's Black and White differ; only G8To24 and G16To24 read it, and RangeByte
  // divides by White - Black, so it must stay false when they are equal.
  bool UseRange = false;
  double Black = 0, White = 0;
  TIEDitherMethod Dither = ieThreshold;
  // Default weights sum to 100, matching the divide by 100 in GrayOf; CopyAndConvertFormat
  // overwrites them from the global settings.
  int32_t RCoef = 21, GCoef = 71, BCoef = 8;
  // Set only when the last step is RGB24To8p, and only after every row has been fed to the
  // indexer.
  const TColorIndexer* Indexer = nullptr;
};

using TRowConv = void (*)(const uint8_t* s, uint8_t* d, const TConvContext& c);

// Bits are packed most significant first: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
inline int Bit(const uint8_t* s, int32_t x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; }
// 16-bit samples are little-endian: low byte first, high byte second.
inline uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline void PutWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline float GetFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
inline void PutFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }
inline void PutGray3(uint8_t* p, uint8_t v) { p[0] = p[1] = p[2] = v; }

// A float grey level (0.0 black, 1.0 white) truncated to 0..Scale; values
// outside the range (and NaN) are clamped rather than wrapped.
inline uint32_t ScaleUnit(float v, double Scale) {
  // Example: 0.5 * 255 = 127.5 truncates to 127, -0.1 gives 0, 1.2 gives 255, and NaN fails the d
  // > 0 test and gives 0.
  const double d = double(v) * Scale;
  if (!(d > 0)) return 0;
  if (d >= Scale) return uint32_t(Scale);
  return uint32_t(d);
}

// Grey from the [Black, White] input range stretched to 0..255.
inline uint8_t RangeByte(double v, const TConvContext& c) {
  // Clamping first keeps the ratio within 0..1. Example: Black 100, White 300, v 200 gives 100 /
  // 200 * 255 = 127.5, stored as 127.
  v = std::min(std::max(v, c.Black), c.White);
  const double s = (v - c.Black) / (c.White - c.Black) * 255.0;
  if (!(s > 0)) return 0;
  if (s >= 255) return 255;
  return uint8_t(s);
}

inline uint8_t GrayOf(const uint8_t* bgr, const TConvContext& c) {
  // Example with the default weights: pure red (B 0, G 0, R 255) gives 255 * 21 / 100 = 53.
  return uint8_t((bgr[2] * c.RCoef + bgr[1] * c.GCoef + bgr[0] * c.BCoef) / 100);
}

// Palette for conversions to ie8p from colour: the exact colours when there
// are at most 256, otherwise a uniform 6 x 6 x 6 cube.
class TColorIndexer {
public:
  // Records each distinct colour in first-seen order. The first colour that would be number 257
  // switches to the cube for good and drops the map.
  void Add(const uint8_t* bgr) {
    if (fCube) return;
    const uint32_t key = Key(bgr);
    if (fMap.count(key)) return;
    if (fMap.size() == 256) {
      fCube = true;
      fMap.clear();
      return;
    }
    // Indexes run 0..255 in insertion order, so they fit a byte.
    const uint8_t idx = uint8_t(fMap.size());
    fMap.emplace(key, idx);
  }
  uint8_t Index(const uint8_t* bgr) const {
    // Level rounds each channel to 0..5 (25 gives 0, 26 gives 1, 255 gives 5). Red is weighted by
    // 36, so the index runs from 0 to 215.
    if (fCube) return uint8_t(Level(bgr[2]) * 36 + Level(bgr[1]) * 6 + Level(bgr[0]));
    auto it = fMap.find(Key(bgr));
    // An unknown colour falls back to index 0; in the caller below, every pixel is added before
    // any lookup.
    return it == fMap.end() ? 0 : it->second;
  }
  void FillPalette(TIEBitmap& Dest) const {
    if (fCube) {
      // Inverse of Index: entry i gets red i / 36 * 51, green i / 6 % 6 * 51 and blue i % 6 * 51.
      // So 215 is (255, 255, 255) and 36 is (51, 0, 0).
      for (int i = 0; i < 216; ++i)
        Dest.SetPalette(i, CreateRGB(uint8_t(i / 36 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i % 6 * 51)));
      return;
    }
    // Unpacks each key's three bytes in the order Key packed them, at the index Add gave that
    // colour.
    for (const auto& [key, idx] : fMap) Dest.SetPalette(idx, TRGB{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)});
  }

private:
  // B in the low byte, G in the middle and R on top, so equal colours share one key.
  static uint32_t Key(const uint8_t* bgr) { return uint32_t(bgr[0]) | (uint32_t(bgr[1]) << 8) | (uint32_t(bgr[2]) << 16); }
  static int Level(uint8_t v) { return (v + 25) / 51; }
  std::unordered_map<uint32_t, uint8_t> fMap;
  bool fCube = false;
};

// ----------------------------------------------------------------- ie1g from
void G1To8g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) d[x] = Bit(s, x) ? 255 : 0;
}
void G1To8p(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Writes index 0 or 1; CopyAndConvertFormat then sets a two-entry black and white palette.
  for (int32_t x = 0; x < c.Width; ++x) d[x] = uint8_t(Bit(s, x));
}
void G1To16g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutWord(d + 2 * x, Bit(s, x) ? 65535 : 0);
}
void G1To24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutGray3(d + 3 * x, Bit(s, x) ? 255 : 0);
}
void G1To32f(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutFloat(d + 4 * x, Bit(s, x) ? 1.0f : 0.0f);
}

// ------------------------------------------------------- ie8p, ie8g from
void P8To24(const uint8_t* s, uint8_t* d, const TConvContext& c) { IERowIndexToBGR(s, d, c.Width, c.PaletteLut); }
void G8To24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutGray3(d + 3 * x, c.UseRange ? RangeByte(s[x], c) : s[x]);
}
// Grey levels become indexes unchanged; the destination receives a grey-ramp palette, so the index
// equals the level.
void G8To8p(const uint8_t* s, uint8_t* d, const TConvContext& c) { std::memcpy(d, s, size_t(c.Width)); }
void G8To16g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Multiplying by 257 spreads 0..255 over 0..65535 exactly: 255 becomes 65535 and 128 becomes
  // 32896.
  for (int32_t x = 0; x < c.Width; ++x) PutWord(d + 2 * x, s[x] * 257u);
}
void G8To32f(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutFloat(d + 4 * x, float(s[x]) / 255.0f);
}

// ---------------------------------------------------------------- ie16g from
void G16To8(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Keeps only the high byte of each little-endian sample: 65535 gives 255, and 511 gives 1.
  for (int32_t x = 0; x < c.Width; ++x) d[x] = s[2 * x + 1];
}
void G16To24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x)
    PutGray3(d + 3 * x, c.UseRange ? RangeByte(Word(s + 2 * x), c) : s[2 * x + 1]);
}
void G16To32f(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutFloat(d + 4 * x, float(Word(s + 2 * x)) / 65535.0f);
}
// The same 16-bit grey goes into all three channel words.
void G16To48(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x)
    for (int k = 0; k < 3; ++k) PutWord(d + 6 * x + 2 * k, Word(s + 2 * x));
}

// ---------------------------------------------------------------- ie32f from
void F32To8(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Also serves ie32f to ie8p, where the grey-ramp palette turns the level back into grey.
  for (int32_t x = 0; x < c.Width; ++x) d[x] = uint8_t(ScaleUnit(GetFloat(s + 4 * x), 255));
}
void F32To16g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutWord(d + 2 * x, ScaleUnit(GetFloat(s + 4 * x), 65535));
}
void F32To24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutGray3(d + 3 * x, uint8_t(ScaleUnit(GetFloat(s + 4 * x), 255)));
}

// -------------------------------------------------------------- ie24RGB from
void RGB24To8g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) d[x] = GrayOf(s + 3 * x, c);
}
void RGB24To8p(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Needs c.Indexer set, which CopyAndConvertFormat does before any RGB24To8p call.
  for (int32_t x = 0; x < c.Width; ++x) d[x] = c.Indexer->Index(s + 3 * x);
}
void RGB24To16g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutWord(d + 2 * x, GrayOf(s + 3 * x, c) * 257u);
}
void RGB24To32f(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x) PutFloat(d + 4 * x, float(GrayOf(s + 3 * x, c)) / 255.0f);
}
// CMYK and CIELab rows go through the colour converter's own row kernels.
void RGB24ToCMYK(const uint8_t* s, uint8_t* d, const TConvContext& c) { IERowBGRToCMYK(s, d, c.Width); }
void RGB24To48(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x, s += 3, d += 6) {
    // ie48RGB stores words in R, G, B order, the reverse of the BGR byte order of ie24RGB.
    PutWord(d, s[2] * 257u);
    PutWord(d + 2, s[1] * 257u);
    PutWord(d + 4, s[0] * 257u);
  }
}
void RGB24To32(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x, s += 3, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    // The added fourth byte is set to 255 for every pixel.
    d[3] = 255;
  }
}
void RGB24ToLab(const uint8_t* s, uint8_t* d, const TConvContext& c) { IERowBGRToCIELab(s, d, c.Width); }

// ------------------------------------------------------- other formats from
void RGB48To24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  for (int32_t x = 0; x < c.Width; ++x, s += 6, d += 3) {
    // Takes the high byte of the B, G and R words (bytes 5, 3 and 1), restoring BGR order.
    d[0] = s[5];
    d[1] = s[3];
    d[2] = s[1];
  }
}
void RGB48To16g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Fixed weights summing to 1000, independent of the settings, so white (65535 in every word)
  // stays 65535.
  for (int32_t x = 0; x < c.Width; ++x, s += 6)
    PutWord(d + 2 * x, (212 * Word(s) + 713 * Word(s + 2) + 75 * Word(s + 4)) / 1000);
}
void RGB48To8g(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Uses the high byte of each word with the configured weights, like GrayOf.
  for (int32_t x = 0; x < c.Width; ++x, s += 6)
    d[x] = uint8_t((int32_t(Word(s) / 256) * c.RCoef + int32_t(Word(s + 2) / 256) * c.GCoef +
                    int32_t(Word(s + 4) / 256) * c.BCoef) /
                   100);
}
void RGBA32To24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Keeps the first three bytes and drops the fourth.
  for (int32_t x = 0; x < c.Width; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
}
void CMYKTo24(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // The profile route is used only when the setting is on and that call returns true; otherwise
  // the plain row kernel runs.
  if (IEGlobalSettings().UseCMYKProfile && IECMYKToBGRWithProfile(s, d, c.Width)) return;
  IERowCMYKToBGR(s, d, c.Width);
}

void LabTo24(const uint8_t* s, uint8_t* d, const TConvContext& c) { IERowCIELabToBGR(s, d, c.Width); }

// ------------------------------------------------------------ grey to ie1g
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

void GrayToBits(const uint8_t* s, uint8_t* d, const TConvContext& c) {
  // Only white bits are set below, so the row is cleared first; width 10 clears (10 + 7) / 8 = 2
  // bytes.
  std::memset(d, 0, size_t((int64_t(c.Width) + 7) / 8));
  // The matrix row comes from the image row (c.Row), so the pattern repeats every 8 rows and 8
  // columns.
  const uint8_t* bayer = kBayer8[c.Row & 7];
  for (int32_t x = 0; x < c.Width; ++x) {
    // Thresholds of the ordered matrix run from 1 to 253, so pure black and
    // pure white stay solid.
    const bool white = c.Dither == ieThreshold ? s[x] >= 128 : s[x] > bayer[x & 7] * 4 + 1;
    // x = 10 sets mask 0x80 >> 2 = 0x20 in byte 1.
    if (white) d[x >> 3] = uint8_t(d[x >> 3] | (0x80 >> (x & 7)));
  }
}

struct TDirect {
  TIEPixelFormat From, To;
  TRowConv Fn;
};
// At most one entry per pair. ie16g and ie32f reach ie8p through their grey converters, relying on
// the grey-ramp palette.
constexpr TDirect kDirect[] = {
    {ie1g, ie8g, G1To8g},          {ie1g, ie8p, G1To8p},          {ie1g, ie16g, G1To16g},
    {ie1g, ie24RGB, G1To24},       {ie1g, ie32f, G1To32f},        {ie8p, ie24RGB, P8To24},
    {ie8g, ie24RGB, G8To24},       {ie8g, ie8p, G8To8p},          {ie8g, ie16g, G8To16g},
    {ie8g, ie32f, G8To32f},        {ie16g, ie8g, G16To8},         {ie16g, ie8p, G16To8},
    {ie16g, ie24RGB, G16To24},     {ie16g, ie32f, G16To32f},      {ie16g, ie48RGB, G16To48},
    {ie32f, ie8g, F32To8},         {ie32f, ie8p, F32To8},         {ie32f, ie16g, F32To16g},
    {ie32f, ie24RGB, F32To24},     {ie24RGB, ie8g, RGB24To8g},    {ie24RGB, ie8p, RGB24To8p},
    {ie24RGB, ie16g, RGB24To16g},  {ie24RGB, ie32f, RGB24To32f},  {ie24RGB, ieCMYK, RGB24ToCMYK},
    {ie24RGB, ie48RGB, RGB24To48}, {ie24RGB, ieCIELab, RGB24ToLab}, {ie24RGB, ie32RGB, RGB24To32},
    {ie48RGB, ie24RGB, RGB48To24}, {ie48RGB, ie16g, RGB48To16g},  {ie48RGB, ie8g, RGB48To8g},
    {ie32RGB, ie24RGB, RGBA32To24}, {ieCMYK, ie24RGB, CMYKTo24},  {ieCIELab, ie24RGB, LabTo24},
};

// Linear scan; answers null when the pair has no entry.
TRowConv FindDirect(TIEPixelFormat From, TIEPixelFormat To) {
  for (const TDirect& d : kDirect)
    if (d.From == From && d.To == To) return d.Fn;
  return nullptr;
}

// Out is the format a step produces; it sizes that step's intermediate row buffer.
struct TStep {
  TRowConv Fn;
  TIEPixelFormat Out;
};

// Every format converts to ie24RGB and ie24RGB to every format but ie1g,
// which is reached from grey.
std::vector<TStep> PlanRoute(TIEPixelFormat From, TIEPixelFormat To) {
  std::vector<TStep> steps;
  // ie1g is produced by thresholding ie8g, so the route first aims at ie8g.
  const TIEPixelFormat goal = To == ie1g ? ie8g : To;
  if (From != goal) {
    if (TRowConv f = FindDirect(From, goal)) {
      steps.push_back({f, goal});
    } else {
      // No direct entry: go through ie24RGB. For example, ieCMYK to ie1g becomes CMYK to ie24RGB,
      // ie24RGB to ie8g, then GrayToBits, which is three steps.
      steps.push_back({FindDirect(From, ie24RGB), ie24RGB});
      if (goal != ie24RGB) steps.push_back({FindDirect(ie24RGB, goal), goal});
    }
  }
  // When the source is already ie8g, GrayToBits is the only step.
  if (To == ie1g) steps.push_back({GrayToBits, ie1g});
  return steps;
}

// Candidate targets for one source format, in order of preference; CheckFormat takes the first one
// allowed.
struct TPreference {
  TIEPixelFormat From;
  TIEPixelFormat To[6];
};
// Unused slots are ienull.
constexpr TPreference kPreferences[] = {
    {ie1g, {ie8g, ie16g, ie32f, ie24RGB}},
    {ie8p, {ie24RGB, ieCMYK, ie48RGB, ieCIELab}},
    {ie8g, {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB}},
    {ie16g, {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK}},
    {ie24RGB, {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g}},
    {ie32f, {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab}},
    {ieCMYK, {ie24RGB, ie48RGB, ieCIELab, ie8g}},
    {ie48RGB, {ie24RGB, ieCMYK, ieCIELab, ie16g}},
    {ieCIELab, {ie24RGB, ieCMYK, ie48RGB, ie8g}},
    {ie32RGB, {ie24RGB, ieCMYK, ie48RGB, ie8g}},
};

}  // namespace

// Converts Source's pixels into this bitmap's already-allocated format, over the overlap of the
// two sizes. Answers true only when a range-stretching converter was used, so the caller can reset
// the range.
bool TIEBitmap::CopyAndConvertFormat(const TIEBitmap& Source) {
  const TIEPixelFormat from = Source.fPixelFormat, to = fPixelFormat;
  const int32_t rows = std::min(fHeight, Source.fHeight);
  const int32_t width = std::min(fWidth, Source.fWidth);
  // Nothing is written when either bitmap lacks pixels or the overlap is empty.
  if (!Source.HasPixels() || !HasPixels() || rows <= 0 || width <= 0) return false;

  const TIEGlobalSettings& gs = IEGlobalSettings();
  TConvContext c;
  c.Width = width;
  // The palette lookup is only needed when reading indexed pixels.
  if (from == ie8p) IEMakeIndexLut(Source.fRGBPalette.get(), Source.fRGBPaletteLen, c.PaletteLut);
  c.Black = Source.fBlackValue;
  c.White = Source.fWhiteValue;
  c.UseRange = Source.fWhiteValue - Source.fBlackValue != 0;
  c.Dither = Source.fDefaultDitherMethod;
  c.RCoef = gs.RedToGrayCoef;
  c.GCoef = gs.GreenToGrayCoef;
  c.BCoef = gs.BlueToGrayCoef;

  if (from == to) {
    // Same format: raw row copies of the shorter row length. It answers false because no range was
    // applied.
    const size_t bytes = size_t(std::min(fRowLen, Source.fRowLen));
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* s = Source.GetScanLine(r);
      std::memcpy(GetScanLine(r), s, bytes);
    }
    return false;
  }

  const std::vector<TStep> steps = PlanRoute(from, to);
  std::vector<TIEAlignedBlock> stage;
  // One reusable row buffer per intermediate step, sized for the overlap width in that step's
  // output format; three steps need two buffers.
  for (size_t i = 0; i + 1 < steps.size(); ++i) stage.push_back(NeedBuffer(CalcRowLen(width, IEBitsPerPixel(steps[i].Out), 8)));

  bool usedRange = false;
  // True only when the route contains one of the two converters that read UseRange.
  for (const TStep& s : steps) usedRange |= c.UseRange && (s.Fn == G8To24 || s.Fn == G16To24);

  // Runs the steps before the last one; answers the last step's input.
  auto runPrefix = [&](int32_t r) {
    // GrayToBits reads c.Row to pick its matrix row. With a single step, the source row itself is
    // returned.
    c.Row = r;
    const uint8_t* in = Source.GetScanLine(r);
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      steps[i].Fn(in, stage[i].Data(), c);
      in = stage[i].Data();
    }
    return in;
  };

  TColorIndexer indexer;
  // Indexed output takes two passes. The first pass runs the prefix over every row to gather
  // colours; the second runs it again and writes indexes.
  const bool indexed = steps.back().Fn == RGB24To8p;
  if (indexed) {
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* bgr = runPrefix(r);
      for (int32_t x = 0; x < width; ++x) indexer.Add(bgr + 3 * x);
    }
    // Set only after all colours are added, so Index sees the final exact-or-cube state.
    c.Indexer = &indexer;
  }
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = runPrefix(r);
    // The last step writes straight into this bitmap's row, with no extra copy.
    steps.back().Fn(in, GetScanLine(r), c);
  }

  if (to == ie8p) {
    if (indexed) {
      indexer.FillPalette(*this);
    } else if (steps.back().Fn == G1To8p) {
      SetPalette(0, CreateRGB(0, 0, 0));
      SetPalette(1, CreateRGB(255, 255, 255));
    } else {
      // Reached for grey sources (ie8g, ie16g, ie32f), whose index equals the grey level.
      for (int i = 0; i < 256; ++i) SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
    }
  }
  return usedRange;
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat v) {
  // Invalid formats and the current format are ignored.
  if (!ValidFormat(v) || v == fPixelFormat) return;
  // Throws before any change when the drawable layout cannot hold v.
  if (fLocation == ieTBitmap) CheckDrawableFormat(v);
  if (!HasPixels()) {
    // Without pixels only the format fields change; a drawable bitmap records ie16g as ie8g.
    SetFormatFields(fLocation == ieTBitmap && v == ie16g ? ie8g : v);
    return;
  }
  if (v == ienull) {
    // Converting to ienull releases the pixel data instead.
    FreeImage(true);
    return;
  }
  auto t = MakeSibling(fLocation);
  // The conversion target is a separate bitmap, so an allocation failure throws before this bitmap
  // changes.
  if (!t->Allocate(fWidth, fHeight, v)) throw EIEException("Not enough memory to convert the image");
  if (t->fPixelFormat == fPixelFormat) return;  // ie16g asked of a drawable ie8g
  const bool usedRange = t->CopyAndConvertFormat(*this);
  // After the swap, this bitmap holds the converted pixels and t holds the old ones.
  SwapPixels(*t);
  // The range has been applied to the pixels, so clearing it keeps later conversions from
  // stretching them a second time.
  if (usedRange) fBlackValue = fWhiteValue = 0;
}

// Answers true only when no change is needed; after an automatic conversion, or when none is
// possible, it answers false.
bool TIEBitmap::CheckFormat(TIEPixelFormatSet AllowedFormats, bool AutoConvert) {
  // An empty set accepts any format.
  if (AllowedFormats.IsEmpty() || AllowedFormats.Contains(fPixelFormat)) return true;
  if (!AutoConvert) return false;
  TIEPixelFormat target = ienull;
  // Takes the first allowed entry from the current format's preference list.
  for (const TPreference& p : kPreferences) {
    if (p.From != fPixelFormat) continue;
    for (TIEPixelFormat f : p.To) {
      if (f != ienull && AllowedFormats.Contains(f)) {
        target = f;
        break;
      }
    }
  }
  // Fallback: walks the formats downward from ie32RGB to ie1g and takes the first allowed one.
  for (int f = ie32RGB; target == ienull && f >= ie1g; --f)
    if (AllowedFormats.Contains(TIEPixelFormat(f))) target = TIEPixelFormat(f);
  // When no allowed format is found, the bitmap is left as it is.
  if (target != ienull) SetPixelFormat(target);
  return false;
}
