#pragma once
// The built-in coated-press CMYK profile and its two transforms to and from
// sRGB. One instance per process (IEBuiltinCMYKProfile) is prepared on first
// need from the profile embedded at build time; a failed preparation is kept,
// never retried, and the converter's formulas apply from then on.
#include <cstddef>
#include <cstdint>

#include "ieicc.h"

class TIEBuiltinCMYKProfile {
public:
  // Inflates Packed (zlib, PackedSize bytes) into a profile of Size bytes,
  // opens it and the sRGB profile, and makes both transforms.
  TIEBuiltinCMYKProfile(const uint8_t* Packed, size_t PackedSize, size_t Size);
  TIEBuiltinCMYKProfile(const TIEBuiltinCMYKProfile&) = delete;
  TIEBuiltinCMYKProfile& operator=(const TIEBuiltinCMYKProfile&) = delete;

  bool ToBGRAvailable() const { return fToBGR; }
  bool ToCMYKAvailable() const { return fToCMYK; }

  // Width pixels of stored (inverted: 255 = no ink) CMYK to blue-green-red.
  // False, touching nothing, when the transform is unavailable.
  bool CMYKToBGR(const uint8_t* CMYKRow, uint8_t* BGRRow, int32_t Width);
  // Width blue-green-red pixels to stored (inverted) CMYK in the order c, m, y, k.
  bool BGRToCMYK(const uint8_t* BGRRow, uint8_t* CMYKRow, int32_t Width);

  const TIEICC& CMYKProfile() const { return fCMYK; }
  const TIEICC& SRGBProfile() const { return fSRGB; }

private:
  TIEICC fCMYK;  // holds the CMYK-to-sRGB transform
  TIEICC fSRGB;  // holds the sRGB-to-CMYK transform
  bool fToBGR = false;
  bool fToCMYK = false;
};

// The process-wide instance, built from the embedded profile on first call
// (thread-safe). Both transforms run on whole rows from any thread.
TIEBuiltinCMYKProfile& IEBuiltinCMYKProfile();

// The writers' direction of IECMYKToBGRWithProfile: blue-green-red to stored
// CMYK through the built-in profile. False, touching nothing, when the profile
// is unavailable or UseCMYKProfile is off.
bool IEBGRToCMYKWithProfile(const uint8_t* BGRRow, uint8_t* CMYKRow, int32_t Width);
