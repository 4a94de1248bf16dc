#include "iecmykprofile.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "iecmykprofiledata.h"
#include "iesettings.h"

namespace {

// Perceptual in both directions, in the engine's high-precision mode. The
// shared transforms run from several threads at once, so their one-pixel
// cache is switched off.
constexpr int32_t kIntent = INTENT_PERCEPTUAL;
constexpr uint32_t kFlags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_NOCACHE;

// Rows go through the engine in slices of this many pixels, so that the
// 16-bit staging buffers live on the stack.
constexpr int32_t kSlice = 512;

}  // namespace

TIEBuiltinCMYKProfile::TIEBuiltinCMYKProfile(const uint8_t* Packed, size_t PackedSize, size_t Size) {
  if (!Packed || PackedSize == 0 || Size == 0 || Size > UINT32_MAX || PackedSize > UINT32_MAX) return;
  std::vector<uint8_t> raw(Size);
  uLongf got = static_cast<uLongf>(Size);
  if (uncompress(raw.data(), &got, Packed, static_cast<uLong>(PackedSize)) != Z_OK || got != Size) return;
  if (!fCMYK.LoadFromBuffer(raw.data(), raw.size()) || fCMYK.ColorSpace() != "CMYK") return;
  if (!fSRGB.Assign_sRGBProfile()) return;

  // Make each transform by converting one pixel through it.
  if (fCMYK.InitTransform(fSRGB, TYPE_CMYK_16, TYPE_BGR_16, kIntent, kFlags)) {
    uint16_t in[4] = {0, 0, 0, 0}, out[3];
    fToBGR = fCMYK.Transform(in, out, 1);
  }
  if (fSRGB.InitTransform(fCMYK, TYPE_BGR_16, TYPE_CMYK_16, kIntent, kFlags)) {
    uint16_t in[3] = {65535, 65535, 65535}, out[4];
    fToCMYK = fSRGB.Transform(in, out, 1);
  }
}

bool TIEBuiltinCMYKProfile::CMYKToBGR(const uint8_t* CMYKRow, uint8_t* BGRRow, int32_t Width) {
  if (!fToBGR) return false;
  uint16_t in[kSlice * 4];
  uint16_t out[kSlice * 3];
  for (int32_t done = 0; done < Width;) {
    const int32_t n = std::min(kSlice, Width - done);
    const uint8_t* src = CMYKRow + size_t(done) * 4;
    uint8_t* dst = BGRRow + size_t(done) * 3;
    // Stored bytes are inverted; the engine wants ink amounts.
    for (int32_t i = 0; i < n * 4; ++i) in[i] = uint16_t(65535 - 257 * src[i]);
    fCMYK.Transform(in, out, n);
    for (int32_t i = 0; i < n * 3; ++i) dst[i] = uint8_t(out[i] >> 8);
    done += n;
  }
  return true;
}

bool TIEBuiltinCMYKProfile::BGRToCMYK(const uint8_t* BGRRow, uint8_t* CMYKRow, int32_t Width) {
  if (!fToCMYK) return false;
  uint16_t in[kSlice * 3];
  uint16_t out[kSlice * 4];
  for (int32_t done = 0; done < Width;) {
    const int32_t n = std::min(kSlice, Width - done);
    const uint8_t* src = BGRRow + size_t(done) * 3;
    uint8_t* dst = CMYKRow + size_t(done) * 4;
    for (int32_t i = 0; i < n * 3; ++i) in[i] = uint16_t(src[i] * 257);
    fSRGB.Transform(in, out, n);
    for (int32_t i = 0; i < n * 4; ++i) dst[i] = uint8_t((out[i] >> 8) ^ 0xFF);
    done += n;
  }
  return true;
}

TIEBuiltinCMYKProfile& IEBuiltinCMYKProfile() {
  static TIEBuiltinCMYKProfile profile(IECMYKProfile_Packed, IECMYKProfile_PackedSize, IECMYKProfile_Size);
  return profile;
}

bool IECMYKToBGRWithProfile(const uint8_t* CMYKRow, uint8_t* BGRRow, int32_t Width) {
  if (!IEGlobalSettings().UseCMYKProfile) return false;
  return IEBuiltinCMYKProfile().CMYKToBGR(CMYKRow, BGRRow, Width);
}

bool IEBGRToCMYKWithProfile(const uint8_t* BGRRow, uint8_t* CMYKRow, int32_t Width) {
  if (!IEGlobalSettings().UseCMYKProfile) return false;
  return IEBuiltinCMYKProfile().BGRToCMYK(BGRRow, CMYKRow, Width);
}
