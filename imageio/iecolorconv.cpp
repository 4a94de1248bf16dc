#include "iecolorconv.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "iecmykprofile.h"
#include "iecolorconvrows.h"
#include "ieicc.h"

TIEICCProfileAccess& IEICCProfileAccess() {
  static TIEICCProfileAccess access;
  return access;
}

namespace {

// Rows that need staging (CMYK6 gathered to CMYK, signed Lab to the engine's
// offset Lab) go through in slices of this many pixels on the stack.
constexpr int32_t kSlice = 512;

// ------------------------------------------------------------ colour-managed

struct TLayoutInfo {
  uint32_t Format;         // LittleCMS formatter
  std::string_view Space;  // the profile colour space it matches
};

// Indexed by TIEColorSpace. CMYK6 carries ink amounts (0 = no ink) and two
// samples the engine skips; our Lab has signed a and b, the engine's 8-bit Lab
// offsets them by 128 (staged below).
constexpr std::array<TLayoutInfo, 9> kLayouts = {{
    {TYPE_RGB_8, "RGB "},
    {TYPE_BGR_8, "RGB "},
    {TYPE_CMYK_8_REV, "CMYK"},
    {COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1) | EXTRA_SH(2), "CMYK"},
    {TYPE_Lab_8, "Lab "},
    {TYPE_GRAY_8, "GRAY"},
    {TYPE_RGB_16, "RGB "},
    {TYPE_RGB_16_SE, "RGB "},
    {TYPE_YCbCr_8, "YCbr"},
}};

bool KnownLayout(TIEColorSpace cs) { return static_cast<size_t>(cs) < kLayouts.size(); }

// Runs the record's input profile (or its default profile) into its output
// profile. False when any condition fails; the formulas then apply.
bool ConvertThroughProfiles(uint8_t* in, TIEColorSpace ics, uint8_t* out, TIEColorSpace ocs, int32_t width,
                            TIOParamsVals& params) {
  if (!KnownLayout(ics) || !KnownLayout(ocs)) return false;
  const TIEICCProfileAccess& access = IEICCProfileAccess();
  if (!access.InputICCProfile || !access.DefaultICCProfile || !access.OutputICCProfile) return false;
  TIEICC* input = access.InputICCProfile(params);
  if (TIEICC* def = access.DefaultICCProfile(params); def && (!input || !input->IsValid())) input = def;
  if (!input || !input->IsValid() || input->Applied()) return false;
  TIEICC* output = access.OutputICCProfile(params);
  if (!output || !output->IsValid()) return false;
  const std::string space = input->ColorSpace();
  if (!space.empty() && space != kLayouts[ics].Space) return false;
  if (!input->InitTransform(*output, kLayouts[ics].Format, kLayouts[ocs].Format, INTENT_PERCEPTUAL,
                            cmsFLAGS_HIGHRESPRECALC))
    return false;
  if (width <= 0) return true;
  if (ics != iecmsCIELab) return input->Transform(in, out, width);

  const uint32_t outFormat = kLayouts[ocs].Format;
  const size_t outPixel = T_BYTES(outFormat) * (T_CHANNELS(outFormat) + T_EXTRA(outFormat));
  uint8_t lab[kSlice * 3];
  for (int32_t done = 0; done < width;) {
    const int32_t n = std::min(kSlice, width - done);
    const uint8_t* src = in + size_t(done) * 3;
    for (int32_t i = 0; i < n * 3; i += 3) {
      lab[i] = src[i];
      lab[i + 1] = src[i + 1] ^ 0x80;
      lab[i + 2] = src[i + 2] ^ 0x80;
    }
    input->Transform(lab, out + size_t(done) * outPixel, n);
    done += n;
  }
  return true;
}

// ------------------------------------------------------------------ formulas

void CMYKToBGR(const uint8_t* in, uint8_t* out, int32_t width) {
  if (IECMYKToBGRWithProfile(in, out, width)) return;
  IERowCMYKToBGR(in, out, width);
}

void CMYK6ToBGR(uint8_t* in, uint8_t* out, int32_t width) {
  // The first four samples hold ink amounts; complemented in place they are
  // an ordinary stored CMYK pixel. The other two are skipped.
  uint8_t cmyk[kSlice * 4];
  for (int32_t done = 0; done < width;) {
    const int32_t n = std::min(kSlice, width - done);
    uint8_t* src = in + size_t(done) * 6;
    for (int32_t i = 0; i < n; ++i) {
      for (int j = 0; j < 4; ++j) {
        src[i * 6 + j] = uint8_t(255 - src[i * 6 + j]);
        cmyk[i * 4 + j] = src[i * 6 + j];
      }
    }
    CMYKToBGR(cmyk, out + size_t(done) * 3, n);
    done += n;
  }
}

void BGRToCMYK(const uint8_t* in, uint8_t* out, int32_t width) {
  if (IEBGRToCMYKWithProfile(in, out, width)) return;
  IERowBGRToCMYK(in, out, width);
}

void BGRToGray8(const uint8_t* in, uint8_t* out, int32_t width) {
  const TIEGlobalSettings& s = IEGlobalSettings();
  IERowBGRToGray8(in, out, width, s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef);
}

}  // namespace

void IEDefaultConvertColor(void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                           TIEColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals* IOParams) {
  auto* in = static_cast<uint8_t*>(InputScanline);
  auto* out = static_cast<uint8_t*>(OutputScanline);
  if (!in || !out) return;

  if (IOParams && IEGlobalSettings().EnableCMS &&
      ConvertThroughProfiles(in, InputColorSpace, out, OutputColorSpace, ImageWidth, *IOParams))
    return;
  if (ImageWidth <= 0) return;

  if (OutputColorSpace == iecmsBGR) {
    switch (InputColorSpace) {
      case iecmsRGB: return IERowRGBToBGR(in, out, ImageWidth);
      case iecmsBGR: return IERowBGRToBGR(in, out, ImageWidth);
      case iecmsCMYK: return CMYKToBGR(in, out, ImageWidth);
      case iecmsCMYK6: return CMYK6ToBGR(in, out, ImageWidth);
      case iecmsCIELab: return IERowCIELabToBGR(in, out, ImageWidth);
      case iecmsGray8: return IERowGray8ToBGR(in, out, ImageWidth);
      case iecmsRGB48: return IERowRGB48ToBGR(in, out, ImageWidth);
      case iecmsRGB48_SE: return IERowRGB48SEToBGR(in, out, ImageWidth);
      case iecmsYCBCR: return IERowYCbCrToBGR(in, out, ImageWidth);
    }
    return;
  }
  if (InputColorSpace == iecmsBGR) {
    switch (OutputColorSpace) {
      case iecmsGray8: return BGRToGray8(in, out, ImageWidth);
      case iecmsCMYK: return BGRToCMYK(in, out, ImageWidth);
      case iecmsCIELab: return IERowBGRToCIELab(in, out, ImageWidth);
      default: return;
    }
  }
}
