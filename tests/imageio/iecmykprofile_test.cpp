/*
 * Tests the built-in CMYK press profile, which converts CMYK to BGR and back when the global
 * UseCMYKProfile setting is on, while the plain formula applies when it is off. Each test sets the
 * flag through UseCMYKProfileGuard, which puts back the previous value when the test ends. The
 * general converter IEDefaultConvertColor is compared with the direct calls IECMYKToBGRWithProfile
 * and IEBGRToCMYKWithProfile. Long rows must match pixel-by-pixel results, and threads must get
 * matching results. A profile built from bad packed data must refuse to convert and must leave its
 * buffers untouched.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "iecmykprofile.h"
#include "iecolorconv.h"
#include "iecolorconvrows.h"
#include "ieicc.h"
#include "iesettings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets UseCMYKProfile for the lifetime of the guard and puts back the value it found, even when an
// assertion ends the test early.
class UseCMYKProfileGuard {
public:
  explicit UseCMYKProfileGuard(bool on) : fSaved(IEGlobalSettings().UseCMYKProfile) {
    IEGlobalSettings().UseCMYKProfile = on;
  }
  ~UseCMYKProfileGuard() { IEGlobalSettings().UseCMYKProfile = fSaved; }

private:
  bool fSaved;
};

// zlib-compresses raw into a buffer first sized by compressBound, then shrunk to the size that
// compress reports; the broken-profile cases use it to build packed input.
Bytes Packed(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// Deterministic, well-mixed bytes: for i = 7 the value is (679 + 1) & 0xFF = 168.
Bytes Mixed(size_t pixels, size_t channels) {
  Bytes v(pixels * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i * 97 + i / 7) & 0xFF);
  return v;
}

// The profile must offer both directions, with a CMYK profile on one side and an RGB one on the
// other.
TEST(BuiltinCMYKProfile, IsACMYKProfileThatPrepares) {
  auto& p = IEBuiltinCMYKProfile();
  ASSERT_TRUE(p.ToBGRAvailable());
  ASSERT_TRUE(p.ToCMYKAvailable());
  EXPECT_EQ(p.CMYKProfile().ColorSpace(), "CMYK");
  EXPECT_EQ(p.SRGBProfile().ColorSpace(), "RGB ");
  // A lower bound on the raw size of the built-in CMYK profile.
  EXPECT_GT(p.CMYKProfile().Raw().size(), 100000u);
  // The object is prepared once: later calls get the same one.
  EXPECT_EQ(&IEBuiltinCMYKProfile(), &p);
}

struct CMYKEnd {
  const char* name;
  // Stored values are inverted, so {255, 255, 255, 255} is paper white and {0, 0, 0, 0} is full
  // ink.
  Bytes stored;  // inverted: 255 = no ink
  bool white;
};

class CMYKEnds : public testing::TestWithParam<std::tuple<CMYKEnd, bool>> {};

// The formula must reach exactly 255 or 0; with the profile, white may be as low as 245 and black
// as high as 40.
TEST_P(CMYKEnds, NoInkIsWhiteFullInkIsBlack) {
  const auto& [c, withProfile] = GetParam();
  UseCMYKProfileGuard guard(withProfile);
  Bytes in = c.stored, out(3, 0x77);
  IEDefaultConvertColor(in.data(), iecmsCMYK, out.data(), iecmsBGR, 1, nullptr);
  for (uint8_t v : out) {
    if (c.white)
      EXPECT_GE(v, withProfile ? 245 : 255);
    else
      // The profile's own black: dark but not necessarily zero.
      EXPECT_LE(v, withProfile ? 40 : 0);
  }
}

// Combining two end points with both flag values gives four cases, named e.g. NoInk_Profile or
// FullInk_Formula.
INSTANTIATE_TEST_SUITE_P(Both, CMYKEnds,
                         testing::Combine(testing::Values(CMYKEnd{"NoInk", {255, 255, 255, 255}, true},
                                                          CMYKEnd{"FullInk", {0, 0, 0, 0}, false}),
                                          testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Profile" : "_Formula");
                         });

TEST(BuiltinCMYKProfile, ConverterUsesItForCMYKAndCMYK6) {
  UseCMYKProfileGuard guard(true);
  // Pure cyan ink: the formula gives (0, 255, 255) in red-green-blue; a
  // press profile gives a duller cyan with some red.
  Bytes cmyk = {0, 255, 255, 255}, viaConverter(3), viaSeam(3);
  // The general converter and the direct profile call must give the same bytes.
  IEDefaultConvertColor(cmyk.data(), iecmsCMYK, viaConverter.data(), iecmsBGR, 1, nullptr);
  ASSERT_TRUE(IECMYKToBGRWithProfile(cmyk.data(), viaSeam.data(), 1));
  EXPECT_EQ(viaConverter, viaSeam);
  // {255, 255, 0} is what the formula gives for this pixel in BGR order.
  EXPECT_NE(viaConverter, (Bytes{255, 255, 0}));
  EXPECT_GT(viaConverter[0], viaConverter[2] + 100);  // blue well above red

  // CMYK6 holds ink amounts, not inverted, plus two more bytes; the converter complements the
  // first four in place, so {255, 0, 0, 0} becomes {0, 255, 255, 255}, the same pixel as cmyk,
  // which is why out6 must equal viaSeam.
  Bytes cmyk6 = {255, 0, 0, 0, 1, 2}, out6(3);
  IEDefaultConvertColor(cmyk6.data(), iecmsCMYK6, out6.data(), iecmsBGR, 1, nullptr);
  EXPECT_EQ(out6, viaSeam);
  EXPECT_EQ(cmyk6, (Bytes{0, 255, 255, 255, 1, 2}));
}

TEST(BuiltinCMYKProfile, OffMeansFormulaAndTheSeamTouchesNothing) {
  UseCMYKProfileGuard guard(false);
  Bytes cmyk = {0, 255, 255, 255}, out(3, 0x77);
  // With the flag off, both direct calls return false and write nothing, so out still holds its
  // 0x77 fill.
  EXPECT_FALSE(IECMYKToBGRWithProfile(cmyk.data(), out.data(), 1));
  EXPECT_EQ(out, Bytes(3, 0x77));
  Bytes back(4, 0x77);
  EXPECT_FALSE(IEBGRToCMYKWithProfile(out.data(), back.data(), 1));
  EXPECT_EQ(back, Bytes(4, 0x77));
  IEDefaultConvertColor(cmyk.data(), iecmsCMYK, out.data(), iecmsBGR, 1, nullptr);
  EXPECT_EQ(out, (Bytes{255, 255, 0}));
}

TEST(BuiltinCMYKProfile, LongRowsEqualPixelByPixel) {
  // Rows longer than the engine's slice go through in pieces.
  UseCMYKProfileGuard guard(true);
  // A width of 1500 pixels.
  const int32_t width = 1500;
  Bytes cmyk = Mixed(width, 4), row(size_t(width) * 3);
  ASSERT_TRUE(IECMYKToBGRWithProfile(cmyk.data(), row.data(), width));
  // Every 37th pixel, converted alone, must match the same pixel in the long row; a slice boundary
  // that shifted or dropped data would show here.
  for (int32_t i = 0; i < width; i += 37) {
    uint8_t px[3];
    ASSERT_TRUE(IECMYKToBGRWithProfile(cmyk.data() + 4 * i, px, 1));
    ASSERT_EQ(0, std::memcmp(px, row.data() + 3 * i, 3)) << i;
  }
  Bytes bgr = Mixed(width, 3), back(size_t(width) * 4);
  ASSERT_TRUE(IEBGRToCMYKWithProfile(bgr.data(), back.data(), width));
  for (int32_t i = 0; i < width; i += 37) {
    uint8_t px[4];
    ASSERT_TRUE(IEBGRToCMYKWithProfile(bgr.data() + 3 * i, px, 1));
    ASSERT_EQ(0, std::memcmp(px, back.data() + 4 * i, 4)) << i;
  }
}

TEST(BuiltinCMYKProfile, RGBToCMYKAndBackStaysNear) {
  UseCMYKProfileGuard guard(true);
  // White needs no ink; mid tones inside the press gamut come back close.
  Bytes bgr = {255, 255, 255, 128, 128, 128, 60, 120, 180, 100, 150, 120}, cmyk(16, 0x77), back(12);
  IEDefaultConvertColor(bgr.data(), iecmsBGR, cmyk.data(), iecmsCMYK, 4, nullptr);
  EXPECT_GE(cmyk[0], 250);
  EXPECT_GE(cmyk[1], 250);
  EXPECT_GE(cmyk[2], 250);
  EXPECT_GE(cmyk[3], 250);
  IEDefaultConvertColor(cmyk.data(), iecmsCMYK, back.data(), iecmsBGR, 4, nullptr);
  // Index 3 onward skips white; each other channel may drift by at most 12 levels.
  for (size_t i = 3; i < bgr.size(); ++i) EXPECT_NEAR(back[i], bgr[i], 12) << i;
}

// Four threads, five runs each, share the one prepared profile; each thread writes only to its own
// result buffer.
TEST(BuiltinCMYKProfile, SameResultsFromManyThreads) {
  UseCMYKProfileGuard guard(true);
  const int32_t width = 700;
  const Bytes cmyk = Mixed(width, 4);
  Bytes expected(size_t(width) * 3);
  ASSERT_TRUE(IECMYKToBGRWithProfile(cmyk.data(), expected.data(), width));
  std::vector<Bytes> results(4, Bytes(size_t(width) * 3));
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&cmyk, &r] {
      for (int rep = 0; rep < 5; ++rep) IECMYKToBGRWithProfile(cmyk.data(), r.data(), width);
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

// A preparation that fails leaves the profile unavailable: nothing converts,
// nothing is touched.
struct BrokenCase {
  // size is the unpacked length the profile constructor is told to expect.
  const char* name;
  Bytes packed;
  size_t size;
};

// A valid ICC profile, but an RGB one, so preparing it as the CMYK side must fail.
Bytes SRGBProfileBytes() {
  TIEICC p;
  p.Assign_sRGBProfile();
  return p.Raw();
}

class BuiltinCMYKProfileBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(BuiltinCMYKProfileBroken, IsUnavailable) {
  const auto& c = GetParam();
  // An empty packed buffer is passed as a null pointer with length 0.
  TIEBuiltinCMYKProfile p(c.packed.empty() ? nullptr : c.packed.data(), c.packed.size(), c.size);
  EXPECT_FALSE(p.ToBGRAvailable());
  EXPECT_FALSE(p.ToCMYKAvailable());
  Bytes cmyk = {1, 2, 3, 4}, out(3, 0x77), back(4, 0x77);
  EXPECT_FALSE(p.CMYKToBGR(cmyk.data(), out.data(), 1));
  EXPECT_FALSE(p.BGRToCMYK(out.data(), back.data(), 1));
  EXPECT_EQ(out, Bytes(3, 0x77));
  EXPECT_EQ(back, Bytes(4, 0x77));
}

// Unlike Cut, resize here can also grow v with zeros when n is larger.
Bytes Truncate(Bytes v, size_t n) {
  v.resize(n);
  return v;
}

// Six ways to fail: no data, bytes that are not zlib, a stream cut at 20 bytes, 5000 unpacked
// bytes against 4000 claimed, a correct unpacking that is not a profile, and a whole RGB profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinCMYKProfileBroken,
    testing::Values(BrokenCase{"NoData", {}, 1000}, BrokenCase{"NotZlib", Bytes(200, 0x42), 1000},
                    BrokenCase{"TruncatedStream", Truncate(Packed(Bytes(5000, 7)), 20), 5000},
                    BrokenCase{"WrongSize", Packed(Bytes(5000, 7)), 4000},
                    BrokenCase{"NotAProfile", Packed(Bytes(5000, 7)), 5000},
                    BrokenCase{"RGBProfile", Packed(SRGBProfileBytes()), SRGBProfileBytes().size()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
