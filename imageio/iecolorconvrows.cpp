/*
 * Portable per-layout row conversions between blue-green-red and RGB, gray, 48-bit RGB, YCbCr,
 * stored CMYK, CIE Lab and palette indices; each walks Width pixels and writes the output layout
 * straight from the input bytes. The YCbCr loop uses the shared IEYCbCrFixed constants, so the
 * vector forms elsewhere can match it byte for byte. The Lab pair works in double precision, and
 * the BGR-to-Lab side reads a 256-entry linearisation table built on first use. Palette rows need
 * two steps in order: IEMakeIndexLut once per palette, then IERowIndexToBGR per row with that
 * table.
 */
#include "iecolorconvrows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

using namespace IEYCbCrFixed;

}  // namespace

void IERowRGBToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    // All three samples are read before any is written, so In may be Out and the row is swapped in
    // place.
    const uint8_t r = In[3 * i], g = In[3 * i + 1], b = In[3 * i + 2];
    Out[3 * i] = b;
    Out[3 * i + 1] = g;
    Out[3 * i + 2] = r;
  }
}

void IERowBGRToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  // When In is Out the bytes are already right, and memcpy must not be given overlapping ranges.
  if (Width > 0 && In != Out) std::memcpy(Out, In, size_t(Width) * 3);
}

void IERowGray8ToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    const uint8_t v = In[i];
    Out[3 * i] = v;
    Out[3 * i + 1] = v;
    Out[3 * i + 2] = v;
  }
}

void IERowRGB48ToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  // Little-endian words: the high byte of each is the second.
  for (int32_t i = 0; i < Width; ++i) {
    // Pixel words are R at bytes 0-1, G at 2-3, B at 4-5, so the high bytes are 1, 3 and 5, and
    // only those are kept.
    Out[3 * i] = In[6 * i + 5];
    Out[3 * i + 1] = In[6 * i + 3];
    Out[3 * i + 2] = In[6 * i + 1];
  }
}

void IERowRGB48SEToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    // Swapped words put the high byte first, at 0, 2 and 4.
    Out[3 * i] = In[6 * i + 4];
    Out[3 * i + 1] = In[6 * i + 2];
    Out[3 * i + 2] = In[6 * i];
  }
}

void IERowYCbCrToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    // Example: Y 100, Cb 128, Cr 200 gives cr' 72; red is 100 + (72 * 22970 >> 14) = 100 + 100 =
    // 200, green is 100 + floor(-51.42) = 48, blue stays 100.
    const int32_t y = In[3 * i], cb = In[3 * i + 1] - 128, cr = In[3 * i + 2] - 128;
    const int32_t r = y + ((cr * kRedCr) >> 14);
    const int32_t g = y + ((cb * kGreenCb + cr * kGreenCr + kGreenBias) >> 20);
    const int32_t b = y + ((cb * kBlueCb) >> 14);
    Out[3 * i] = Clamp255(b);
    Out[3 * i + 1] = Clamp255(g);
    Out[3 * i + 2] = Clamp255(r);
  }
}

void IERowCMYKToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    const uint32_t c = In[4 * i], m = In[4 * i + 1], y = In[4 * i + 2], k = In[4 * i + 3];
    // Stored CMYK is inverted (255 = no ink), so channel times k / 255 is the light left; c = m =
    // y = 255 with k = 128 gives 128 in each. The product is at most 65025, well inside 32 bits.
    Out[3 * i] = uint8_t(y * k / 255);
    Out[3 * i + 1] = uint8_t(m * k / 255);
    Out[3 * i + 2] = uint8_t(c * k / 255);
  }
}

void IERowBGRToCMYK(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    const uint32_t b = In[3 * i], g = In[3 * i + 1], r = In[3 * i + 2];
    // k is the brightest channel, and dividing by it scales that channel to 255: red 128 with blue
    // and green 0 gives 255, 0, 0 and k 128. Black (k = 0) takes 255 for c, m, y so nothing is
    // divided by zero.
    const uint32_t k = std::max({r, g, b});
    uint8_t* o = Out + 4 * size_t(i);
    if (k > 0) {
      o[0] = uint8_t(r * 255 / k);
      o[1] = uint8_t(g * 255 / k);
      o[2] = uint8_t(b * 255 / k);
    } else {
      o[0] = o[1] = o[2] = 255;
    }
    o[3] = uint8_t(k);
  }
}

void IERowBGRToGray8(const uint8_t* In, uint8_t* Out, int32_t Width, int32_t RedCoef, int32_t GreenCoef,
                     int32_t BlueCoef) {
  // In 64 bits, so that no setting of the coefficients overflows; a result
  // outside a byte (coefficients that do not sum to 100) is clamped.
  for (int32_t i = 0; i < Width; ++i) {
    const int64_t v = (int64_t(In[3 * i + 2]) * RedCoef + int64_t(In[3 * i + 1]) * GreenCoef +
                       int64_t(In[3 * i]) * BlueCoef) / 100;
    Out[i] = uint8_t(std::clamp<int64_t>(v, 0, 255));
  }
}

// ------------------------------------------------------------------- palette
void IEMakeIndexLut(const TRGB* Palette, int32_t Count, uint32_t* Lut) {
  // A null palette or a Count of zero or less makes every entry black; a Count above 256 is cut to
  // 256.
  const int32_t n = Palette ? std::clamp(Count, 0, 256) : 0;
  for (int32_t i = 0; i < 256; ++i) {
    const TRGB e = i < n ? Palette[i] : TRGB{0, 0, 0};
    Lut[i] = uint32_t(e.b) | (uint32_t(e.g) << 8) | (uint32_t(e.r) << 16);
  }
}

void IERowIndexToBGR(const uint8_t* In, uint8_t* Out, int32_t Width, const uint32_t* Lut) {
  // Needed first: with Width 0, last would be -1 and the tail below would read In[-1].
  if (Width <= 0) return;
  // Four bytes stored per pixel, the fourth overwritten by the next pixel;
  // the last pixel stores its three alone, so nothing past the row is touched.
  const int32_t last = Width - 1;
  for (int32_t i = 0; i < last; ++i) {
    const uint32_t v = Lut[In[i]];
    std::memcpy(Out + 3 * size_t(i), &v, 4);
  }
  const uint32_t v = Lut[In[last]];
  uint8_t* o = Out + 3 * size_t(last);
  o[0] = uint8_t(v);
  o[1] = uint8_t(v >> 8);
  o[2] = uint8_t(v >> 16);
}

// ----------------------------------------------------------------------- Lab
// Both directions in double precision, with the constants of the D65 sRGB
// conversion as this library has always used them (note 1.088883 one way and
// 1.08883 the other).

namespace {

double SRGBToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    // Each byte's linear value is computed once here, so the per-pixel loop needs no pow on its
    // input side.
    for (int i = 0; i < 256; ++i) t[i] = SRGBToLinear(i / 255.0);
    return t;
  }();
  return table;
}

double LabF(double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }

double LabFInverse(double f) {
  const double f3 = f * f * f;
  // 0.13793103448 is 16/116, undoing the linear segment of LabF.
  return f3 <= 0.008856 ? (f - 0.13793103448) / 7.787 : f3;
}

uint8_t LinearToSRGBByte(double v) {
  // 0.41666666667 is 1/2.4, the inverse of the exponent in SRGBToLinear.
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.41666666667) - 0.055;
  // Ties to even, the default rounding mode.
  const double r = std::nearbyint(v * 255.0);
  return uint8_t(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// The truncated value's low byte, as stored.
uint8_t LowByte(double v) { return uint8_t(static_cast<int32_t>(v)); }

}  // namespace

void IERowBGRToCIELab(const uint8_t* In, uint8_t* Out, int32_t Width) {
  const auto& lin = LinearTable();
  for (int32_t i = 0; i < Width; ++i) {
    const double B = lin[In[3 * i]], G = lin[In[3 * i + 1]], R = lin[In[3 * i + 2]];
    const double X = (0.412453 * R + 0.35758 * G + 0.180423 * B) / 0.95047;
    const double Y = 0.212671 * R + 0.71516 * G + 0.072169 * B;
    const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.088883;
    const double fx = LabF(X), fy = LabF(Y), fz = LabF(Z);
    const double L = Y <= 0.008856 ? 903.3 * Y : 116.0 * fy - 16.0;
    // L (0 to 100) is scaled by 2.55 to fill a byte; a and b are kept as signed bytes, so an a of
    // -20.7 truncates to -20 and is stored as 236.
    Out[3 * i] = LowByte(L * 2.55);
    Out[3 * i + 1] = LowByte(500.0 * (fx - fy));
    Out[3 * i + 2] = LowByte(200.0 * (fy - fz));
  }
}

void IERowCIELabToBGR(const uint8_t* In, uint8_t* Out, int32_t Width) {
  for (int32_t i = 0; i < Width; ++i) {
    // 0.39215686275 is 100/255, undoing the 2.55 scale of the other direction.
    const double L = In[3 * i] * 0.39215686275;
    // Casting to int8_t reads the stored a and b bytes back as signed, so 236 gives -20.
    const double a = static_cast<int8_t>(In[3 * i + 1]), b = static_cast<int8_t>(In[3 * i + 2]);
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const double X = LabFInverse(fx) * 0.95047, Y = LabFInverse(fy), Z = LabFInverse(fz) * 1.08883;
    const double R = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double G = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double Bl = 0.0557 * X - 0.204 * Y + 1.057 * Z;
    Out[3 * i] = LinearToSRGBByte(Bl);
    Out[3 * i + 1] = LinearToSRGBByte(G);
    Out[3 * i + 2] = LinearToSRGBByte(R);
  }
}
