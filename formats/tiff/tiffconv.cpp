// Rows of decoded TIFF samples into bitmap rows. One routine per sample
// layout and target pixel format, chosen once per image from the rule table
// at the end of this file; no routine decides anything per pixel that the
// layout already decided.
#include <algorithm>
#include <cstring>
#include <limits>

#include "iebitmap.h"
#include "iecolorconvrows.h"
#include "tiff/tiffint.h"

int64_t TIFFRowBytes(const TTIFFVars& Vars, int64_t Pixels) {
  if (Pixels < 0 || Vars.SamplesPerPixel < 0 || Vars.BitsPerSample < 0) return -1;
  int64_t bytes;
  if (TIFFIsYCbCr21(Vars)) {
    bytes = (Pixels + 1) / 2 * 4;
  } else {
    // At most 2^31 pixels x 2^31 samples x 2^31 bits would overflow: check.
    int64_t bits;
    if (__builtin_mul_overflow(Pixels, int64_t(Vars.SamplesPerPixel), &bits) ||
        __builtin_mul_overflow(bits, int64_t(Vars.BitsPerSample), &bits))
      return -1;
    bytes = bits / 8 + (bits % 8 != 0);
  }
  return bytes > std::numeric_limits<int32_t>::max() ? -1 : bytes;
}

namespace {

// --------------------------------------------------------------- helpers
void ToBGR(const TTIFFConvContext& c, void* In, TIEColorSpace Space, uint8_t* Dst, int32_t Pixels) {
  if (c.Convert) c.Convert(In, Space, Dst, iecmsBGR, Pixels, c.Params);
}

// The mask row at the pixels being converted, with the mask marked as
// carrying alpha; nullptr when alpha is not wanted.
uint8_t* AlphaRow(const TTIFFConvContext& c, int32_t Y, int32_t X) {
  if (!c.Mask) return nullptr;
  uint8_t* row = c.Mask->ScanLine(Y);
  if (!row) return nullptr;
  c.Mask->SetFull(false);
  return row + X;
}

// A colour-map entry; indexes the map does not have give black.
inline TRGB MapEntry(const TTIFFConvContext& c, uint32_t Index) {
  return Index < uint32_t(c.ColorMapCount) ? c.ColorMap[Index] : TRGB{0, 0, 0};
}
inline void PutRGB(uint8_t* d, TRGB v) {
  d[0] = v.b;
  d[1] = v.g;
  d[2] = v.r;
}
inline void PutGrey(uint8_t* d, uint8_t v) { d[0] = d[1] = d[2] = v; }
inline uint16_t Word(const uint8_t* p, bool BigEndian) {
  return BigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}
inline void PutWordLE(uint8_t* d, uint16_t v) {
  d[0] = uint8_t(v);
  d[1] = uint8_t(v >> 8);
}

// ------------------------------------------------------------------- RGB
void RGB8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) { ToBGR(c, s, iecmsRGB, d, n); }

// Four samples with alpha ignored: the fourth sample is dropped so that the
// converter sees plain three-byte pixels.
void RGBX8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  uint8_t* t = c.Scratch;
  for (int32_t i = 0; i < n; ++i) std::memcpy(t + 3 * i, s + 4 * i, 3);
  ToBGR(c, t, iecmsRGB, d, n);
}

void RGBA8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  uint8_t* a = AlphaRow(c, y, x);
  for (int32_t i = 0; i < n; ++i, s += 4, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    if (a) a[i] = s[3];
  }
}

// Five or more samples: the extra samples say what they are. Unassociated
// alpha goes to the mask; associated (premultiplied) alpha also divides the
// colour back out, saturating where a colour exceeds its alpha.
void RGBExtra8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  const TTIFFVars& v = *c.Vars;
  const int32_t spp = v.SamplesPerPixel;
  const int32_t extras = std::min(v.ExtraSamplesCount, spp - 3);
  uint8_t* a = AlphaRow(c, y, x);
  for (int32_t i = 0; i < n; ++i, s += spp, d += 3) {
    uint32_t b = s[2], g = s[1], r = s[0];
    for (int32_t j = 0; j < extras; ++j) {
      const int32_t kind = v.ExtraSamplesVal[j];
      if (kind != 1 && kind != 2) continue;
      const uint32_t alpha = s[3 + j];
      if (a) a[i] = uint8_t(alpha);
      if (kind == 1) {
        const uint32_t div = std::max<uint32_t>(alpha, 1);
        b = std::min<uint32_t>(b * 255 / div, 255);
        g = std::min<uint32_t>(g * 255 / div, 255);
        r = std::min<uint32_t>(r * 255 / div, 255);
      }
    }
    d[0] = uint8_t(b);
    d[1] = uint8_t(g);
    d[2] = uint8_t(r);
  }
}

template <int Spp>
void RGB16To48(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i, s += 2 * Spp, d += 6) {
    PutWordLE(d, Word(s, c.BigEndian));
    PutWordLE(d + 2, Word(s + 2, c.BigEndian));
    PutWordLE(d + 4, Word(s + 4, c.BigEndian));
  }
}

void RGB16To24(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  ToBGR(c, s, c.BigEndian ? iecmsRGB48_SE : iecmsRGB48, d, n);
}

void RGBX16To24(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  uint8_t* t = c.Scratch;
  for (int32_t i = 0; i < n; ++i) std::memcpy(t + 6 * i, s + 8 * i, 6);
  ToBGR(c, t, c.BigEndian ? iecmsRGB48_SE : iecmsRGB48, d, n);
}

// Four samples with the fourth as alpha: its high byte goes to the mask.
void RGBA16To24(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  RGBX16To24(c, s, d, n, y, x);
  if (uint8_t* a = AlphaRow(c, y, x))
    for (int32_t i = 0; i < n; ++i) a[i] = uint8_t(Word(s + 8 * size_t(i) + 6, c.BigEndian) >> 8);
}

void RGBA16To48(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  RGB16To48<4>(c, s, d, n, y, x);
  if (uint8_t* a = AlphaRow(c, y, x))
    for (int32_t i = 0; i < n; ++i) a[i] = uint8_t(Word(s + 8 * size_t(i) + 6, c.BigEndian) >> 8);
}

// 5-5-5 pixels are little-endian words whatever the file's byte order.
void RGB555(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i, s += 2, d += 3) {
    const uint32_t w = uint32_t(s[0] | (s[1] << 8));
    d[0] = uint8_t((w & 0x1F) << 3);
    d[1] = uint8_t(((w >> 5) & 0x1F) << 3);
    d[2] = uint8_t(((w >> 10) & 0x1F) << 3);
  }
}

// --------------------------------------------------------------- palette
void Pal1(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const TRGB e0 = MapEntry(c, 0), e1 = MapEntry(c, 1);
  for (int32_t i = 0; i < n; ++i, d += 3) PutRGB(d, (s[i >> 3] >> (7 - (i & 7))) & 1 ? e1 : e0);
}

// Index and a second sample: the second sample counts as transparency.
void PalA8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  uint8_t* a = AlphaRow(c, y, x);
  for (int32_t i = 0; i < n; ++i, s += 2, d += 3) {
    PutRGB(d, MapEntry(c, s[0]));
    if (a) a[i] = uint8_t(255 - s[1]);
  }
}

void PalIndex(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const int32_t spp = c.Vars->SamplesPerPixel;
  if (spp == 1) {
    std::memcpy(d, s, size_t(n));
    return;
  }
  for (int32_t i = 0; i < n; ++i) d[i] = s[size_t(i) * size_t(spp)];
}

void PalRGB(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const size_t spp = size_t(std::max(c.Vars->SamplesPerPixel, 1));
  for (int32_t i = 0; i < n; ++i, d += 3) PutRGB(d, MapEntry(c, s[size_t(i) * spp]));
}

// ------------------------------------------------------------------ grey
void Grey8Copy(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  std::memcpy(d, s, size_t(n));
}
void Grey8BIZ(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  IERowGray8ToBGR(s, d, n);
}
void Grey8WIZ(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i, d += 3) PutGrey(d, uint8_t(255 - s[i]));
}

void GreyA8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  const size_t spp = size_t(c.Vars->SamplesPerPixel);
  uint8_t* a = AlphaRow(c, y, x);
  if (a)
    for (int32_t i = 0; i < n; ++i) a[i] = s[size_t(i) * spp + 1];
  if (c.Vars->PhotometricInterpretation == kPhotoWhiteIsZero) {
    for (int32_t i = 0; i < n; ++i, d += 3) PutGrey(d, uint8_t(255 - s[size_t(i) * spp]));
    return;
  }
  uint8_t* t = c.Scratch;
  for (int32_t i = 0; i < n; ++i) t[i] = s[size_t(i) * spp];
  ToBGR(c, t, iecmsGray8, d, n);
}

void Grey16To16(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const uint16_t flip = c.Vars->PhotometricInterpretation == kPhotoWhiteIsZero ? 0xFFFF : 0;
  for (int32_t i = 0; i < n; ++i, s += 2, d += 2) PutWordLE(d, uint16_t(Word(s, c.BigEndian) ^ flip));
}

// The high byte; a writer that stores 12-bit data in 16-bit samples is read
// four bits lower, saturating samples beyond 12 bits.
void Grey16To24(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const uint16_t flip = c.Vars->PhotometricInterpretation == kPhotoWhiteIsZero ? 0xFFFF : 0;
  const int shift = c.Grey16Shift;
  for (int32_t i = 0; i < n; ++i, s += 2, d += 3)
    PutGrey(d, uint8_t(std::min(uint32_t(uint16_t(Word(s, c.BigEndian) ^ flip) >> shift), 255u)));
}

// The same byte into one-byte grey rows: a view's bitmap holds no 16-bit grey.
void Grey16To8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const uint16_t flip = c.Vars->PhotometricInterpretation == kPhotoWhiteIsZero ? 0xFFFF : 0;
  const int shift = c.Grey16Shift;
  for (int32_t i = 0; i < n; ++i, s += 2) d[i] = uint8_t(std::min(uint32_t(uint16_t(Word(s, c.BigEndian) ^ flip) >> shift), 255u));
}

// Two 12-bit samples in three bytes, most significant bits first.
inline uint32_t Sample12(const uint8_t* s, int32_t i) {
  const uint8_t* p = s + size_t(i / 2) * 3;
  return i & 1 ? uint32_t(((p[1] & 0x0F) << 8) | p[2]) : uint32_t((p[0] << 4) | (p[1] >> 4));
}
void Grey12To16(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i, d += 2) PutWordLE(d, uint16_t(Sample12(s, i) << 4));
}
void Grey12To24(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i, d += 3) PutGrey(d, uint8_t(Sample12(s, i) >> 4));
}
void Grey12To8(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(Sample12(s, i) >> 4);
}

// Bilevel rows are the bitmap's own layout; the bitmap's set bit is white.
void Grey1Copy(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  std::memcpy(d, s, size_t(n + 7) / 8);
}
void Grey1Invert(const TTIFFConvContext&, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const size_t bytes = size_t(n + 7) / 8;
  for (size_t i = 0; i < bytes; ++i) d[i] = uint8_t(~s[i]);
}

// ------------------------------------------------------------------ CMYK
// The bitmap and the converter both hold CMYK complemented (255 = no ink).
// A fifth sample is alpha when the first extra sample is unassociated alpha.
uint8_t* CMYKAlphaRow(const TTIFFConvContext& c, int32_t y, int32_t x) {
  const TTIFFVars& v = *c.Vars;
  return v.SamplesPerPixel >= 5 && v.ExtraSamples == 2 ? AlphaRow(c, y, x) : nullptr;
}

void CMYK8ToCMYK(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  const size_t spp = size_t(c.Vars->SamplesPerPixel);
  uint8_t* a = CMYKAlphaRow(c, y, x);
  for (int32_t i = 0; i < n; ++i, s += spp, d += 4) {
    d[0] = uint8_t(255 - s[0]);
    d[1] = uint8_t(255 - s[1]);
    d[2] = uint8_t(255 - s[2]);
    d[3] = uint8_t(255 - s[3]);
    if (a) a[i] = s[4];
  }
}
void CMYK8To24(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  CMYK8ToCMYK(c, s, c.Scratch, n, y, x);
  ToBGR(c, c.Scratch, iecmsCMYK, d, n);
}

void CMYK16ToCMYK(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  const int hi = c.BigEndian ? 0 : 1;
  for (int32_t i = 0; i < n; ++i, s += 8, d += 4)
    for (int j = 0; j < 4; ++j) d[j] = uint8_t(255 - s[2 * j + hi]);
}
void CMYK16To24(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t y, int32_t x) {
  CMYK16ToCMYK(c, s, c.Scratch, n, y, x);
  ToBGR(c, c.Scratch, iecmsCMYK, d, n);
}

// ---------------------------------------------------------- Lab, YCbCr
void Lab8(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  ToBGR(c, s, iecmsCIELab, d, n);
}

// Each data unit Y0 Y1 Cb Cr is two pixels sharing their chroma.
void YCbCr21(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  uint8_t* t = c.Scratch;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* u = s + size_t(i / 2) * 4;
    t[3 * i] = u[i & 1];
    t[3 * i + 1] = u[2];
    t[3 * i + 2] = u[3];
  }
  ToBGR(c, t, iecmsYCBCR, d, n);
}

// Full-resolution YCbCr: three samples a pixel, as the converter takes them.
void YCbCr11(const TTIFFConvContext& c, uint8_t* s, uint8_t* d, int32_t n, int32_t, int32_t) {
  ToBGR(c, s, iecmsYCBCR, d, n);
}

// ------------------------------------------------------------ rule table
// First matching rule wins; Pick answers nullptr when the rule's layout has
// no routine for the chosen pixel format.
struct TConvRule {
  bool (*Match)(const TTIFFVars& v);
  TTIFFRowConv (*Pick)(const TTIFFVars& v, TIEPixelFormat pf, bool alpha);
};

constexpr TConvRule kConvRules[] = {
    // RGB, 3 or 4 samples of 8 bits
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoRGB && (v.SamplesPerPixel == 3 || v.SamplesPerPixel == 4) &&
              v.BitsPerSample == 8;
     },
     [](const TTIFFVars& v, TIEPixelFormat pf, bool alpha) -> TTIFFRowConv {
       if (pf != ie24RGB) return nullptr;
       return v.SamplesPerPixel == 3 ? RGB8 : alpha ? RGBA8 : RGBX8;
     }},
    // RGB with extra samples
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoRGB && v.SamplesPerPixel >= 5 && v.ExtraSamplesCount > 0 &&
              v.BitsPerSample == 8;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? RGBExtra8 : nullptr; }},
    // RGB, 3 samples of 16 bits
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoRGB && v.SamplesPerPixel == 3 && v.BitsPerSample == 16;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       return pf == ie48RGB ? RGB16To48<3> : pf == ie24RGB ? RGB16To24 : nullptr;
     }},
    // RGB, 4 samples of 16 bits: the fourth is alpha, or dropped
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoRGB && v.SamplesPerPixel == 4 && v.BitsPerSample == 16;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool alpha) -> TTIFFRowConv {
       if (pf == ie48RGB) return alpha ? RGBA16To48 : RGB16To48<4>;
       return pf == ie24RGB ? (alpha ? RGBA16To24 : RGBX16To24) : nullptr;
     }},
    // RGB 5-5-5 in one 16-bit sample
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoRGB && v.SamplesPerPixel == 1 && v.BitsPerSample == 16;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? RGB555 : nullptr; }},
    // palette, one bit
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoPalette && v.SamplesPerPixel == 1 && v.BitsPerSample == 1;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? Pal1 : nullptr; }},
    // palette index and a transparency sample
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoPalette && v.SamplesPerPixel == 2 && v.BitsPerSample == 8;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? PalA8 : nullptr; }},
    // palette, up to 8 bits
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoPalette && v.SamplesPerPixel >= 1 && v.BitsPerSample >= 1 &&
              v.BitsPerSample <= 8;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       return pf == ie8p ? PalIndex : pf == ie24RGB ? PalRGB : nullptr;
     }},
    // grey, one sample of 8, 4, 2 or 7 bits (already stretched to 8)
    {[](const TTIFFVars& v) {
       const int32_t b = v.BitsPerSample;
       return TIFFIsGrey(v) && v.SamplesPerPixel == 1 && (b == 8 || b == 4 || b == 2 || b == 7);
     },
     [](const TTIFFVars& v, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       if (pf == ie8g) return Grey8Copy;
       if (pf != ie24RGB) return nullptr;
       return v.PhotometricInterpretation == kPhotoBlackIsZero ? Grey8BIZ : Grey8WIZ;
     }},
    // grey and alpha
    {[](const TTIFFVars& v) { return TIFFIsGrey(v) && v.SamplesPerPixel >= 2 && v.BitsPerSample == 8; },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? GreyA8 : nullptr; }},
    // grey, 16 bits
    {[](const TTIFFVars& v) { return TIFFIsGrey(v) && v.SamplesPerPixel == 1 && v.BitsPerSample == 16; },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       return pf == ie16g ? Grey16To16 : pf == ie24RGB ? Grey16To24 : pf == ie8g ? Grey16To8 : nullptr;
     }},
    // grey, 12 bits, black is zero
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoBlackIsZero && v.SamplesPerPixel == 1 && v.BitsPerSample == 12;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       return pf == ie16g ? Grey12To16 : pf == ie24RGB ? Grey12To24 : pf == ie8g ? Grey12To8 : nullptr;
     }},
    // bilevel: fax data decodes with 1 as white, other data stores the
    // photometric's own meaning of 1
    {[](const TTIFFVars& v) { return TIFFIsGrey(v) && v.SamplesPerPixel == 1 && v.BitsPerSample == 1; },
     [](const TTIFFVars& v, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       if (pf != ie1g) return nullptr;
       const uint16_t comp = v.Compression;
       const bool fax = comp >= 2 && comp <= 4;
       const bool invert = v.PhotometricInterpretation == kPhotoWhiteIsZero ? !fax : fax;
       return invert ? Grey1Invert : Grey1Copy;
     }},
    // CMYK, 4 or more samples of 8 bits
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoCMYK && v.SamplesPerPixel >= 4 && v.BitsPerSample == 8;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       return pf == ieCMYK ? CMYK8ToCMYK : pf == ie24RGB ? CMYK8To24 : nullptr;
     }},
    // CMYK, 4 samples of 16 bits
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoCMYK && v.SamplesPerPixel == 4 && v.BitsPerSample == 16;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv {
       return pf == ieCMYK ? CMYK16ToCMYK : pf == ie24RGB ? CMYK16To24 : nullptr;
     }},
    // CIELab, 8 bits
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoCIELab && v.SamplesPerPixel == 3 && v.BitsPerSample == 8;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? Lab8 : nullptr; }},
    // YCbCr in 2 x 1 data units
    {[](const TTIFFVars& v) { return TIFFIsYCbCr21(v); },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? YCbCr21 : nullptr; }},
    // YCbCr without subsampling
    {[](const TTIFFVars& v) {
       return v.PhotometricInterpretation == kPhotoYCbCr && v.SamplesPerPixel == 3 && v.BitsPerSample == 8 &&
              v.YCbCrSubSampling[0] == 1 && v.YCbCrSubSampling[1] == 1;
     },
     [](const TTIFFVars&, TIEPixelFormat pf, bool) -> TTIFFRowConv { return pf == ie24RGB ? YCbCr11 : nullptr; }},
};

// Staging room per pixel of the routines that gather or reorder samples
// before the colour converter sees them.
struct TScratchNeed {
  TTIFFRowConv Conv;
  size_t PerPixel;
};
constexpr TScratchNeed kScratchNeeds[] = {
    {RGBX8, 3}, {RGBX16To24, 6}, {RGBA16To24, 6}, {GreyA8, 1}, {CMYK8To24, 4}, {CMYK16To24, 4}, {YCbCr21, 3},
};

}  // namespace

size_t TIFFConvScratchSize(TTIFFRowConv Conv, int32_t Pixels) {
  for (const TScratchNeed& n : kScratchNeeds)
    if (n.Conv == Conv) return n.PerPixel * size_t(std::max(Pixels, 0));
  return 0;
}

bool TIFFIsBilevelCopy(TTIFFRowConv Conv, bool& Invert) {
  Invert = Conv == Grey1Invert;
  return Conv == Grey1Copy || Conv == Grey1Invert;
}

bool TIFFIsRGB8Swap(TTIFFRowConv Conv) { return Conv == RGB8; }

TTIFFRowConv TIFFSelectRowConverter(const TTIFFVars& Vars, TIEPixelFormat PixelFormat, bool AlphaWanted) {
  for (const TConvRule& rule : kConvRules)
    if (rule.Match(Vars)) return rule.Pick(Vars, PixelFormat, AlphaWanted);
  return nullptr;
}

TIEPixelFormat TIFFChoosePixelFormat(const TTIFFVars& v, bool Native) {
  const int32_t spp = v.SamplesPerPixel, bits = v.BitsPerSample;
  const uint16_t photo = v.PhotometricInterpretation;
  if (bits == 1 && spp == 1 && photo != kPhotoPalette) return ie1g;
  if (!Native) return ie24RGB;
  if (photo == kPhotoPalette && spp == 1 && bits == 8) return ie8p;
  if (TIFFIsGrey(v) && spp == 1 && bits == 8) return ie8g;
  if (TIFFIsGrey(v) && spp == 1 && (bits == 16 || bits == 12)) return ie16g;
  if (photo == kPhotoCMYK && ((bits == 8 && spp > 3) || (bits == 16 && spp == 4))) return ieCMYK;
  if (photo == kPhotoRGB && bits == 16 && spp == 3) return ie48RGB;
  return ie24RGB;
}

void TIFFConvertPlanarRGB8(const uint8_t* const* Planes, uint8_t* Dst, int32_t Pixels) {
  const uint8_t *r = Planes[0], *g = Planes[1], *b = Planes[2];
  for (int32_t i = 0; i < Pixels; ++i, Dst += 3) {
    Dst[0] = b[i];
    Dst[1] = g[i];
    Dst[2] = r[i];
  }
}

void TIFFConvertPlanarCMYK8(const TTIFFConvContext& C, const uint8_t* const* Planes, uint8_t* Dst, int32_t Pixels,
                            bool ToCMYK) {
  uint8_t* out = ToCMYK ? Dst : C.Scratch;
  for (int32_t i = 0; i < Pixels; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(255 - Planes[j][i]);
  if (!ToCMYK) ToBGR(C, out, iecmsCMYK, Dst, Pixels);
}
