#pragma once
// The converter's per-layout row routines, without the dispatch, the profiles
// and the settings. Each converts Width pixels; In and Out may be the same
// buffer when the two pixels are the same size, never partly overlapping.
#include <cstdint>
#include <vector>

#include "ietypes.h"

// YCbCr in integers, shared by the portable and the vector forms. Each
// channel is Y plus the floor of its exact offset (1.402 Cr',
// -0.34414 Cb' - 0.71414 Cr', 1.772 Cb', with Cb' = Cb - 128 and
// Cr' = Cr - 128); as the result is clamped at 0 afterwards, flooring equals
// truncating toward zero. Red and blue are (c' * K) >> 14; green is
// (Cb' * GCb + Cr' * GCr + bias) >> 20. The constants were searched out so
// that every Cb', Cr' in -128..127 gives exactly that floor, the whole-number
// green offsets included (for green the search found none shorter than 20).
// The tests check all 2^24 inputs.
namespace IEYCbCrFixed {
inline constexpr int32_t kRedCr = 22970;      // 1.402 * 2^14
inline constexpr int32_t kBlueCb = 29032;     // 1.772 * 2^14
inline constexpr int32_t kGreenCb = -360857;  // -0.34414 * 2^20
inline constexpr int32_t kGreenCr = -748830;  // -0.71414 * 2^20
inline constexpr int32_t kGreenBias = 16;
}  // namespace IEYCbCrFixed

// In may be Out: the row is then turned in place.
void IERowRGBToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowGray8ToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowRGB48ToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowRGB48SEToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowYCbCrToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
// Stored (inverted) CMYK by the formula, without a profile.
void IERowCMYKToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToCMYK(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowCIELabToBGR(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToCIELab(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowBGRToGray8(const uint8_t* In, uint8_t* Out, int32_t Width, int32_t RedCoef, int32_t GreenCoef,
                     int32_t BlueCoef);

// Palette indices to blue-green-red through a table of 256 entries made once
// per palette by IEMakeIndexLut (each entry holds the three bytes in its low
// 24 bits, so a pixel is one load and one store). Entries from Count on are
// black, so an index outside a short palette gives black.
void IEMakeIndexLut(const TRGB* Palette, int32_t Count, uint32_t* Lut);
void IERowIndexToBGR(const uint8_t* In, uint8_t* Out, int32_t Width, const uint32_t* Lut);

// One set of the routines that have vector versions.
using TIERowFunction = void (*)(const uint8_t* In, uint8_t* Out, int32_t Width);
struct TIERowKernels {
  const char* Name;
  TIERowFunction RGBToBGR, Gray8ToBGR, YCbCrToBGR;
};
// The sets this processor can run, the portable one first and the one the
// converter uses last; every set gives the same bytes.
const std::vector<TIERowKernels>& IERowKernelSets();

// The portable forms of the routines that have vector versions, kept callable
// so that tests compare both on the same machine.
void IERowRGBToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowGray8ToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width);
void IERowYCbCrToBGR_Portable(const uint8_t* In, uint8_t* Out, int32_t Width);
