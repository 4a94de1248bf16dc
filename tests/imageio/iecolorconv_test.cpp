/*
 * Tests the colour converter IEDefaultConvertColor, which the settings install as
 * ConvertColorFunction, and the row kernel sets it relies on. Each supported layout pair is
 * checked against its formula with worked numbers, and unsupported pairs, empty or negative widths
 * and shared buffers are covered as well. The Lab round trip and the YCbCr formula are checked
 * over many inputs; the YCbCr one covers every possible input. Every vector kernel set is compared
 * with the portable kernels at each width and alignment. The colour-managed path reaches profiles
 * through the IEICCProfileAccess accessors, which tests swap for fakes, and SettingsGuard restores
 * those and the global settings after each test.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "iecolorconv.h"
#include "iecolorconvrows.h"
#include "ieicc.h"
#include "iesettings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Restores every setting and accessor that a test changes.
class SettingsGuard {
public:
  // The snapshot is taken when the guard is built, before the test body changes any setting.
  SettingsGuard() : fSaved(Snapshot()), fAccess(IEICCProfileAccess()) {}
  ~SettingsGuard() {
    TIEGlobalSettings& s = IEGlobalSettings();
    s.EnableCMS = fSaved.EnableCMS;
    s.UseCMYKProfile = fSaved.UseCMYKProfile;
    s.RedToGrayCoef = fSaved.Red;
    s.GreenToGrayCoef = fSaved.Green;
    s.BlueToGrayCoef = fSaved.Blue;
    // The accessors are restored too, because the managed tests replace them with fakes.
    IEICCProfileAccess() = fAccess;
  }

private:
  struct Saved {
    bool EnableCMS, UseCMYKProfile;
    int32_t Red, Green, Blue;
  };
  static Saved Snapshot() {
    const TIEGlobalSettings& s = IEGlobalSettings();
    return {s.EnableCMS, s.UseCMYKProfile, s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
  }
  Saved fSaved;
  TIEICCProfileAccess fAccess;
};

// Bytes per pixel for each layout; every other value, including BGR, RGB, CIELab, YCbCr and
// unknown values, counts as 3.
size_t PixelSize(TIEColorSpace cs) {
  switch (cs) {
    case iecmsCMYK: return 4;
    case iecmsCMYK6: case iecmsRGB48: case iecmsRGB48_SE: return 6;
    case iecmsGray8: return 1;
    default: return 3;
  }
}

// Converts through the installed routine into an output of exactly the right
// size (so that the sanitizer sees any write past it), prefilled with 0xEE.
Bytes Convert(Bytes in, TIEColorSpace ics, TIEColorSpace ocs, TIOParamsVals* params = nullptr) {
  // The width is the number of whole input pixels, so a trailing partial pixel is dropped.
  const int32_t width = int32_t(in.size() / PixelSize(ics));
  Bytes out(size_t(width) * PixelSize(ocs), 0xEE);
  // The call goes through the installed pointer, so whatever routine is installed is the one
  // tested.
  IEGlobalSettings().ConvertColorFunction(in.data(), ics, out.data(), ocs, width, params);
  return out;
}

TEST(ColorConvert, DefaultConverterIsInstalled) {
  // The default converter must be the routine installed when nothing else replaces it.
  EXPECT_EQ(IEGlobalSettings().ConvertColorFunction, &IEDefaultConvertColor);
}

// ----------------------------------------------------------- every pair

struct PairCase {
  const char* name;
  TIEColorSpace in, out;
  Bytes input, expected;
};

class ColorConvertPairs : public testing::TestWithParam<PairCase> {};

TEST_P(ColorConvertPairs, ConvertsByTheFormula) {
  SettingsGuard guard;
  // Switching the CMYK profile off makes the CMYK rows follow the formula rather than the press
  // profile.
  IEGlobalSettings().UseCMYKProfile = false;
  const auto& c = GetParam();
  EXPECT_EQ(Convert(c.input, c.in, c.out), c.expected);
}

// Worked CMYK case: stored 200, 100, 50 with k 128 gives R = 200*128 div 255 = 100, G = 50, B =
// 25, written as {25, 50, 100}; the CMYK6 row holds the same pixel as ink amounts 55, 155, 205,
// 127.
INSTANTIATE_TEST_SUITE_P(
    Formulas, ColorConvertPairs,
    testing::Values(
        PairCase{"RGBToBGR", iecmsRGB, iecmsBGR, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        PairCase{"BGRToBGR", iecmsBGR, iecmsBGR, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        // (30*21 + 20*71 + 10*8) div 100 = 21
        PairCase{"BGRToGray8", iecmsBGR, iecmsGray8, {10, 20, 30, 255, 255, 255, 0, 0, 0}, {21, 255, 0}},
        // k = max; c, m, y = channel*255 div k; black gives 255, 255, 255, 0
        PairCase{"BGRToCMYK", iecmsBGR, iecmsCMYK, {50, 100, 200, 0, 0, 0, 255, 255, 255},
                 {255, 127, 63, 200, 255, 255, 255, 0, 255, 255, 255, 255}},
        // white truncates to 254 (254.99999999999997), pure red, green, blue
        // with negative a, b stored as their low bytes
        PairCase{"BGRToCIELab", iecmsBGR, iecmsCIELab,
                 {255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 128, 128},
                 {254, 0, 0, 0, 0, 0, 135, 80, 67, 223, 170, 83, 82, 79, 149, 136, 0, 0}},
        // no ink, full ink, full c/m/y without k, one mixed pixel
        PairCase{"CMYKToBGR", iecmsCMYK, iecmsBGR,
                 {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 255, 200, 100, 50, 128},
                 {255, 255, 255, 0, 0, 0, 0, 0, 0, 25, 50, 100}},
        // ink amounts: none, full, then the mixed pixel above not inverted
        PairCase{"CMYK6ToBGR", iecmsCMYK6, iecmsBGR,
                 {0, 0, 0, 0, 9, 9, 255, 255, 255, 255, 9, 9, 55, 155, 205, 127, 1, 2},
                 {255, 255, 255, 0, 0, 0, 25, 50, 100}},
        PairCase{"CIELabToBGR", iecmsCIELab, iecmsBGR,
                 {255, 0, 0, 0, 0, 0, 135, 80, 67, 128, 0, 0, 200, 216, 100, 50, 127, 128},
                 {255, 255, 255, 0, 0, 0, 0, 0, 254, 119, 119, 119, 0, 211, 164, 253, 0, 55}},
        PairCase{"Gray8ToBGR", iecmsGray8, iecmsBGR, {200, 0, 255}, {200, 200, 200, 0, 0, 0, 255, 255, 255}},
        // words 0x1234, 0xABCD, 0x00FF little-endian, then big-endian
        PairCase{"RGB48ToBGR", iecmsRGB48, iecmsBGR, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}, {0x00, 0xAB, 0x12}},
        PairCase{"RGB48SEToBGR", iecmsRGB48_SE, iecmsBGR, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}, {0x00, 0xAB, 0x12}},
        // 255,128,255: red 433.054 clamps, green 164.304 truncates;
        // 0,128,0: red -179.456 clamps to 0, green 91.4
        PairCase{"YCbCrToBGR", iecmsYCBCR, iecmsBGR, {255, 128, 255, 0, 128, 0, 128, 128, 128},
                 {255, 164, 255, 0, 91, 0, 128, 128, 128}}),
    [](const auto& info) { return std::string(info.param.name); });

// The converter replaces the first four bytes of each six-byte input pixel with 255 minus their
// value and leaves bytes five and six, so the caller's input is changed.
TEST(ColorConvert, CMYK6ComplementsTheInputInPlace) {
  SettingsGuard guard;
  IEGlobalSettings().UseCMYKProfile = false;
  Bytes in = {0, 10, 200, 255, 7, 8, 1, 2, 3, 4, 5, 6};
  Bytes out(6);
  IEDefaultConvertColor(in.data(), iecmsCMYK6, out.data(), iecmsBGR, 2, nullptr);
  EXPECT_EQ(in, (Bytes{255, 245, 55, 0, 7, 8, 254, 253, 252, 251, 5, 6}));
}

TEST(ColorConvert, GrayCoefficientsComeFromTheSettings) {
  SettingsGuard guard;
  auto& s = IEGlobalSettings();
  s.RedToGrayCoef = 30;
  s.GreenToGrayCoef = 59;
  s.BlueToGrayCoef = 11;
  EXPECT_EQ(Convert({10, 20, 100}, iecmsBGR, iecmsGray8), Bytes{42});  // (3000 + 1180 + 110) div 100
  // Coefficients that do not sum to 100 neither overflow nor wrap.
  s.RedToGrayCoef = s.GreenToGrayCoef = s.BlueToGrayCoef = INT32_MAX;
  // Huge coefficients clamp white to 255 and leave black at 0, and negative ones take white to 0.
  EXPECT_EQ(Convert({255, 255, 255, 0, 0, 0}, iecmsBGR, iecmsGray8), (Bytes{255, 0}));
  s.RedToGrayCoef = s.GreenToGrayCoef = s.BlueToGrayCoef = -50;
  EXPECT_EQ(Convert({255, 255, 255}, iecmsBGR, iecmsGray8), Bytes{0});
}

// ------------------------------------------------------- untouched outputs

struct Unsupported {
  TIEColorSpace in, out;
};

class ColorConvertUnsupported : public testing::TestWithParam<Unsupported> {};

TEST_P(ColorConvertUnsupported, LeavesTheOutputAlone) {
  const auto& c = GetParam();
  Bytes in(6 * 4, 0x55);
  Bytes out(6 * 4, 0xEE);
  // Input 0x55 and output 0xEE must both come back unchanged, so an unsupported pair neither
  // converts nor complements.
  IEDefaultConvertColor(in.data(), c.in, out.data(), c.out, 4, nullptr);
  EXPECT_EQ(out, Bytes(6 * 4, 0xEE));
  EXPECT_EQ(in, Bytes(6 * 4, 0x55));
}

// Value 42 lies outside the listed layouts and is tested as input and as output.
INSTANTIATE_TEST_SUITE_P(Pairs, ColorConvertUnsupported,
                         testing::Values(Unsupported{iecmsBGR, iecmsRGB}, Unsupported{iecmsRGB, iecmsRGB},
                                         Unsupported{iecmsRGB, iecmsGray8}, Unsupported{iecmsGray8, iecmsGray8},
                                         Unsupported{iecmsCMYK, iecmsCMYK}, Unsupported{iecmsCMYK6, iecmsRGB},
                                         Unsupported{iecmsCIELab, iecmsRGB}, Unsupported{iecmsYCBCR, iecmsRGB},
                                         Unsupported{iecmsRGB48, iecmsRGB48}, Unsupported{iecmsBGR, iecmsYCBCR},
                                         Unsupported{iecmsBGR, iecmsRGB48_SE}, Unsupported{iecmsBGR, iecmsCMYK6},
                                         Unsupported{TIEColorSpace(42), iecmsBGR},
                                         Unsupported{iecmsBGR, TIEColorSpace(42)}));

TEST(ColorConvert, NoPixelsNoWrites) {
  // For zero and negative widths nothing is written, and the CMYK6 input is not complemented
  // either.
  for (int32_t width : {0, -1, INT32_MIN}) {
    Bytes in = {9, 9, 9, 9, 9, 9};
    Bytes out(6, 0xEE);
    IEDefaultConvertColor(in.data(), iecmsCMYK6, out.data(), iecmsBGR, width, nullptr);
    IEDefaultConvertColor(in.data(), iecmsRGB, out.data(), iecmsBGR, width, nullptr);
    EXPECT_EQ(out, Bytes(6, 0xEE)) << width;
    EXPECT_EQ(in, Bytes(6, 9)) << width;
  }
}

TEST(ColorConvert, SameBufferInAndOut) {
  Bytes row = {1, 2, 3, 4, 5, 6};
  // Converting in place must still swap each pixel's first and third bytes.
  IEDefaultConvertColor(row.data(), iecmsRGB, row.data(), iecmsBGR, 2, nullptr);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4}));
  // BGR to BGR on one shared buffer must leave it as it is.
  IEDefaultConvertColor(row.data(), iecmsBGR, row.data(), iecmsBGR, 2, nullptr);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4}));
}

// ------------------------------------------------------------------- Lab

TEST(ColorConvert, LabRoundTripStaysClose) {
  // A fixed seed makes the 2000 random pixels the same on every run.
  std::mt19937 rng(7);
  Bytes bgr(3 * 2000);
  for (auto& b : bgr) b = uint8_t(rng());
  Bytes lab = Convert(bgr, iecmsBGR, iecmsCIELab);
  Bytes back = Convert(lab, iecmsCIELab, iecmsBGR);
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < bgr.size(); ++i) {
    const int e = std::abs(int(bgr[i]) - int(back[i]));
    worst = std::max(worst, e);
    sum += e;
  }
  // Truncating L to a byte and a, b to whole units loses about a level on
  // average; near a zero channel, where the sRGB curve is steepest, up to
  // some 30 (e.g. 240, 240, 0 comes back as 239, 239, 32).
  EXPECT_LT(sum / double(bgr.size()), 1.5);
  EXPECT_LE(worst, 40);
}

// ----------------------------------------------------------------- YCbCr

// The formula on exact rationals: C++ division truncates toward zero.
void ExactYCbCr(int y, int cb, int cr, int out[3]) {
  // Integer numerators with coefficients scaled by 1000 or 100000: Y 0 with Cr 0 gives d = -128,
  // then (0 - 179456) / 1000 = -179, which clamps to 0.
  const int c = cb - 128, d = cr - 128;
  auto clamp = [](long v) { return int(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  out[2] = clamp((y * 1000L + 1402L * d) / 1000);
  out[1] = clamp((y * 100000L - 34414L * c - 71414L * d) / 100000);
  out[0] = clamp((y * 1000L + 1772L * c) / 1000);
}

// The formula as written, in double precision.
void DoubleYCbCr(int y, int cb, int cr, int out[3]) {
  const double c = cb - 128, d = cr - 128;
  auto conv = [](double v) {
    // The cast drops the fraction, so 164.304 becomes 164.
    const int t = static_cast<int>(v);  // toward zero
    return t < 0 ? 0 : (t > 255 ? 255 : t);
  };
  out[2] = conv(y + 1.402 * d);
  out[1] = conv(y - 0.34414 * c - 0.71414 * d);
  out[0] = conv(y + 1.772 * c);
}

TEST(ColorConvert, YCbCrEqualsTheFormulaForEveryInput) {
  // One row per Y holds every (Cb, Cr).
  Bytes in(65536 * 3), fast(65536 * 3), other(65536 * 3);
  int mismatchExact = 0, mismatchDouble = 0, doubleOnlyWholeNumbers = 0;
  for (int y = 0; y < 256; ++y) {
    for (int i = 0; i < 65536; ++i) {
      in[3 * i] = uint8_t(y);
      in[3 * i + 1] = uint8_t(i >> 8);
      in[3 * i + 2] = uint8_t(i);
    }
    IEDefaultConvertColor(in.data(), iecmsYCBCR, fast.data(), iecmsBGR, 65536, nullptr);
    // Each kernel set must match the default converter byte for byte on the same row.
    for (const TIERowKernels& set : IERowKernelSets()) {
      set.YCbCrToBGR(in.data(), other.data(), 65536);
      ASSERT_EQ(fast, other) << set.Name << " Y " << y;
    }
    for (int i = 0; i < 65536; ++i) {
      const int cb = i >> 8, cr = i & 255;
      int exact[3], dbl[3];
      ExactYCbCr(y, cb, cr, exact);
      DoubleYCbCr(y, cb, cr, dbl);
      for (int ch = 0; ch < 3; ++ch) {
        // Only the first five exact mismatches are reported, so that one fault cannot flood the
        // log.
        if (fast[3 * i + ch] != exact[ch] && mismatchExact++ < 5)
          ADD_FAILURE() << "Y " << y << " Cb " << cb << " Cr " << cr << " channel " << ch;
        if (fast[3 * i + ch] != dbl[ch]) {
          ++mismatchDouble;
          // Double rounding may put a whole-number result a hair below it;
          // that is the only way the two may differ.
          const long num = y * 100000L - 34414L * (cb - 128) - 71414L * (cr - 128);
          // When num is a multiple of 100000 the green result is a whole number; the double sum
          // may land just below it and truncate to one less, the only difference the test allows.
          if (ch == 1 && num % 100000 == 0 && dbl[ch] + 1 == exact[ch]) ++doubleOnlyWholeNumbers;
        }
      }
    }
  }
  EXPECT_EQ(mismatchExact, 0);
  EXPECT_EQ(mismatchDouble, doubleOnlyWholeNumbers);
  // Such double-only differences must also stay fewer than 256 over all inputs.
  EXPECT_LT(mismatchDouble, 256);
  RecordProperty("double_rounding_differences", mismatchDouble);
}

// ----------------------------------------------- vector paths and tails

struct VectorCase {
  const char* name;
  size_t inPixel;
  // A pointer to member that picks the same kernel out of each set.
  TIERowFunction TIERowKernels::*kernel;
};

class ColorConvertVector : public testing::TestWithParam<VectorCase> {};

TEST_P(ColorConvertVector, EverySetMatchesPortableAtEveryWidthAndOffset) {
  const auto& c = GetParam();
  const auto& sets = IERowKernelSets();
  ASSERT_FALSE(sets.empty());
  // The first set serves as the portable reference for every other set.
  const TIERowFunction portable = sets.front().*c.kernel;
  std::mt19937 rng(11);
  for (const TIERowKernels& set : sets) {
    const TIERowFunction fn = set.*c.kernel;
    for (int32_t width = 1; width <= 200; ++width) {
      // Offsets 0, 1 and 7 shift both pointers off their usual alignment.
      for (size_t offset : {0, 1, 7}) {
        // The input is sized exactly, so the sanitizer sees any read past the
        // row; masked vector stores are invisible to it, hence the guard.
        constexpr size_t kGuard = 64;
        // The output is prefilled with 0xA5, with offset bytes before the row and 64 guard bytes
        // after it, so a stray write anywhere changes a checked byte.
        Bytes in(offset + c.inPixel * width), out(offset + 3 * size_t(width) + kGuard, 0xA5),
            ref(3 * size_t(width));
        for (auto& b : in) b = uint8_t(rng());
        fn(in.data() + offset, out.data() + offset, width);
        portable(in.data() + offset, ref.data(), width);
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), out.begin() + offset)) << set.Name << " width " << width;
        ASSERT_TRUE(std::all_of(out.begin(), out.begin() + offset, [](uint8_t b) { return b == 0xA5; }));
        ASSERT_TRUE(std::all_of(out.end() - kGuard, out.end(), [](uint8_t b) { return b == 0xA5; }))
            << set.Name << " wrote past the row, width " << width;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ColorConvertVector,
                         testing::Values(VectorCase{"RGB", 3, &TIERowKernels::RGBToBGR},
                                         VectorCase{"Gray8", 1, &TIERowKernels::Gray8ToBGR},
                                         VectorCase{"YCbCr", 3, &TIERowKernels::YCbCrToBGR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorConvert, RGBSwapInPlaceOnEverySet) {
  for (const TIERowKernels& set : IERowKernelSets()) {
    for (int32_t width : {1, 4, 5, 16, 17, 21, 22, 64, 100}) {
      Bytes row(3 * size_t(width)), ref(row.size());
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 5 + 1);
      // The reference is computed out of place by the portable kernel, then each set swaps the
      // same row in place.
      IERowRGBToBGR_Portable(row.data(), ref.data(), width);
      set.RGBToBGR(row.data(), row.data(), width);
      EXPECT_EQ(row, ref) << set.Name << " width " << width;
    }
  }
}

// ---------------------------------------------------- colour-managed path

// Stands in for the parameter record: the accessors cast the record pointer
// back to this.
struct FakeRecord {
  // HasInput and HasDefault decide whether the fake accessors return the input and default
  // profiles; the output profile is always returned.
  TIEICC Input, Default, Output;
  bool HasInput = true, HasDefault = false;
};

// Casts the record pointer back to FakeRecord; valid only for pointers made by AsParams.
FakeRecord& Rec(TIOParamsVals& p) { return reinterpret_cast<FakeRecord&>(p); }

// Three accessors, in order input, default and output; the first two return null when their flag
// is off.
void InstallFakeAccess() {
  IEICCProfileAccess() = TIEICCProfileAccess{
      [](TIOParamsVals& p) { return Rec(p).HasInput ? &Rec(p).Input : nullptr; },
      [](TIOParamsVals& p) { return Rec(p).HasDefault ? &Rec(p).Default : nullptr; },
      [](TIOParamsVals& p) { return &Rec(p).Output; }};
}

TIOParamsVals* AsParams(FakeRecord& r) { return reinterpret_cast<TIOParamsVals*>(&r); }

class ColorConvertManaged : public testing::Test {
protected:
  // CMS is switched on and the fakes installed here; the guard member was built with the fixture,
  // before SetUp, so it restores the real settings afterwards.
  void SetUp() override {
    IEGlobalSettings().EnableCMS = true;
    InstallFakeAccess();
    ASSERT_TRUE(rec.Output.Assign_sRGBProfile());
    // Adobe RGB input: a saturated green changes visibly on its way to sRGB,
    // while the formulas would only swap bytes.
    ASSERT_TRUE(rec.Input.Assign_AdobeRGB1998());
  }
  SettingsGuard guard;
  FakeRecord rec;
  const Bytes green = {0, 200, 0};
  // Swapping bytes one and three of {0, 200, 0} leaves it unchanged, so the formula result equals
  // the input.
  const Bytes swapped = {0, 200, 0};  // what RGB -> BGR by the formula gives
};

TEST_F(ColorConvertManaged, ConvertsThroughTheInputProfile) {
  // The managed path leaves a prepared transform on the input profile, which IsTransforming then
  // reports.
  Bytes out = Convert(green, iecmsRGB, iecmsBGR, AsParams(rec));
  EXPECT_NE(out, swapped);
  EXPECT_GT(out[1], 200);  // Adobe green is more saturated than sRGB can show
  EXPECT_TRUE(rec.Input.IsTransforming());
  // After FreeTransform the profile counts as applied, so the next conversion falls back to the
  // formula.
  rec.Input.FreeTransform();
  EXPECT_TRUE(rec.Input.Applied());
  // Applied: the formulas again.
  EXPECT_EQ(Convert(green, iecmsRGB, iecmsBGR, AsParams(rec)), swapped);
}

struct ManagedOffCase {
  const char* name;
  void (*arrange)(FakeRecord&);
};

class ColorConvertManagedOff : public ColorConvertManaged, public testing::WithParamInterface<ManagedOffCase> {};

TEST_P(ColorConvertManagedOff, FallsBackToTheFormula) {
  // Each case removes one condition for the managed path; the result must be the formula's, and no
  // transform may be prepared on the input.
  GetParam().arrange(rec);
  EXPECT_EQ(Convert(green, iecmsRGB, iecmsBGR, AsParams(rec)), swapped);
  EXPECT_FALSE(rec.Input.IsTransforming());
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ColorConvertManagedOff,
    testing::Values(ManagedOffCase{"CMSOff", [](FakeRecord&) { IEGlobalSettings().EnableCMS = false; }},
                    ManagedOffCase{"NoInputProfile", [](FakeRecord& r) { r.HasInput = false; }},
                    ManagedOffCase{"InvalidInput", [](FakeRecord& r) { r.Input.LoadFromBuffer("junk", 4); }},
                    ManagedOffCase{"AlreadyApplied", [](FakeRecord& r) { r.Input.SetApplied(true); }},
                    ManagedOffCase{"InvalidOutput", [](FakeRecord& r) { r.Output.Clear(); }},
                    ManagedOffCase{"NoAccessors", [](FakeRecord&) { IEICCProfileAccess() = {}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorConvertManaged, ColourSpaceMustMatchTheLayout) {
  // CMYK row, RGB profile: the formula applies.
  IEGlobalSettings().UseCMYKProfile = false;
  // Same numbers as the CMYK formula case: {200, 100, 50, 128} gives {25, 50, 100}.
  EXPECT_EQ(Convert({200, 100, 50, 128}, iecmsCMYK, iecmsBGR, AsParams(rec)), (Bytes{25, 50, 100}));
  EXPECT_FALSE(rec.Input.IsTransforming());
}

TEST_F(ColorConvertManaged, DefaultProfileStandsInForAMissingOrInvalidInput) {
  rec.HasDefault = true;
  ASSERT_TRUE(rec.Default.Assign_AdobeRGB1998());
  for (bool hasInput : {false, true}) {
    rec.HasInput = hasInput;
    // Junk bytes make the input profile invalid, so the default profile has to stand in, whether
    // or not an input profile is offered.
    rec.Input.LoadFromBuffer("junk", 4);
    Bytes out = Convert(green, iecmsRGB, iecmsBGR, AsParams(rec));
    EXPECT_GT(out[1], 200) << hasInput;
    EXPECT_TRUE(rec.Default.IsTransforming());
  }
  // A valid input profile wins over the default one.
  ASSERT_TRUE(rec.Input.Assign_sRGBProfile());
  // With a valid sRGB input the conversion is sRGB to sRGB, which leaves the green as the formula
  // does.
  EXPECT_EQ(Convert(green, iecmsRGB, iecmsBGR, AsParams(rec)), swapped);
  EXPECT_TRUE(rec.Input.IsTransforming());
}

TEST_F(ColorConvertManaged, LabInputWithSignedAxes) {
  // The engine's Lab identity profile turns our signed bytes into sRGB: L 255
  // with a = b = 0 is white; a strongly negative a is green.
  cmsHPROFILE h = cmsCreateLab4Profile(nullptr);
  ASSERT_NE(h, nullptr);
  cmsUInt32Number size = 0;
  // The first save with a null buffer only reports the size; the second writes the bytes into a
  // buffer of that size.
  ASSERT_TRUE(cmsSaveProfileToMem(h, nullptr, &size));
  Bytes bytes(size);
  ASSERT_TRUE(cmsSaveProfileToMem(h, bytes.data(), &size));
  cmsCloseProfile(h);
  ASSERT_TRUE(rec.Input.LoadFromBuffer(bytes.data(), bytes.size()));
  ASSERT_EQ(rec.Input.ColorSpace(), "Lab ");
  // The second pixel is L 160, a -80 stored as its low byte 176, and b 40.
  Bytes out = Convert({255, 0, 0, 160, uint8_t(-80), 40}, iecmsCIELab, iecmsBGR, AsParams(rec));
  EXPECT_GE(out[0], 250);
  EXPECT_GE(out[1], 250);
  EXPECT_GE(out[2], 250);
  // out[4] and out[5] are the green and red bytes of the second pixel.
  EXPECT_GT(out[4], out[5] + 60);  // green above red
}

}  // namespace
