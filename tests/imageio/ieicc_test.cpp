/*
 * Checks TIEICC, which holds an ICC profile's raw bytes, opens them with lcms2 and converts pixels
 * from itself to a destination profile. A test builds profiles with Assign_sRGBProfile,
 * Assign_AdobeRGB1998 or LoadFromBuffer. It then calls InitTransform on the source with the
 * destination, the lcms2 pixel formats, the intent and the flags, converts with Transform, and
 * ends with FreeTransform, Clear or a new load. The cases pin the shared state: a failed load
 * keeps its bytes without opening them, Assign copies bytes only, and Applied turns true (besides
 * through SetApplied) when a transform that converted at least one pixel is freed. A repeated
 * InitTransform keeps the transform only for an identical request and destination.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <string>
#include <vector>

#include "ieicc.h"

namespace {

// Raw bytes of the built-in sRGB profile; Truncated cuts them short to make damaged but realistic
// inputs.
std::vector<uint8_t> SRGBBytes() {
  TIEICC p;
  p.Assign_sRGBProfile();
  return p.Raw();
}

// name ends up in the generated test name through the instantiation's lambda, so it must stay a
// plain identifier with no blanks or punctuation.
struct InvalidCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

class ICCInvalidBytes : public testing::TestWithParam<InvalidCase> {};

TEST_P(ICCInvalidBytes, AreKeptButNotValid) {
  const auto& c = GetParam();
  TIEICC p;
  // A failed load does not throw the input away: Raw still returns exactly the given bytes, while
  // IsValid and ColorSpace report that nothing opened.
  EXPECT_FALSE(p.LoadFromBuffer(c.bytes.data(), c.bytes.size()));
  EXPECT_FALSE(p.IsValid());
  EXPECT_EQ(p.ColorSpace(), "");
  EXPECT_EQ(p.Raw(), c.bytes);
  // Nothing can be made from a profile that did not open.
  TIEICC srgb;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  // Both directions must fail, so a profile that did not open can be neither the source nor the
  // destination, and the failed calls leave IsTransforming false.
  EXPECT_FALSE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  EXPECT_FALSE(srgb.InitTransform(p, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  EXPECT_FALSE(p.IsTransforming());
}

std::vector<uint8_t> Garbage(size_t n) {
  std::vector<uint8_t> v(n);
  // Each byte is (i * 37 + 11) mod 256, giving 11, 48, 85, 122 and so on, so the buffer is the
  // same on every run.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 37 + 11);
  return v;
}

std::vector<uint8_t> Truncated(size_t n) {
  auto v = SRGBBytes();
  // Every case asks for fewer bytes than the profile has (the standard-profiles test requires more
  // than 128), so resize only shortens and never pads with zeros.
  v.resize(n);
  return v;
}

// Inputs from large to tiny: 600 pattern bytes, the first 128 and the first 40 bytes of a real
// profile, and a single byte.
INSTANTIATE_TEST_SUITE_P(Cases, ICCInvalidBytes,
                         testing::Values(InvalidCase{"Garbage", Garbage(600)},
                                         InvalidCase{"HeaderOnly", Truncated(128)},
                                         InvalidCase{"ShortOfHeader", Truncated(40)},
                                         InvalidCase{"OneByte", {0x42}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ICC, EmptyAndNullBuffersClear) {
  TIEICC p;
  ASSERT_TRUE(p.Assign_sRGBProfile());
  // A null pointer with a non-zero length fails and, unlike the invalid-bytes cases, keeps
  // nothing: the sRGB bytes loaded just before are gone.
  EXPECT_FALSE(p.LoadFromBuffer(nullptr, 100));
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_FALSE(p.IsValid());
}

TEST(ICC, StandardProfilesOpenWithTheirColourSpace) {
  TIEICC srgb, adobe;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  ASSERT_TRUE(adobe.Assign_AdobeRGB1998());
  // ColorSpace is the four-character signature padded with a blank, hence "RGB " with the trailing
  // space.
  EXPECT_EQ(srgb.ColorSpace(), "RGB ");
  EXPECT_EQ(adobe.ColorSpace(), "RGB ");
  EXPECT_GT(srgb.Raw().size(), 128u);
  // Both built-in profiles are RGB, so only their bytes tell them apart.
  EXPECT_NE(srgb.Raw(), adobe.Raw());

  // The saved bytes are a profile of their own.
  TIEICC again;
  // Raw is a complete profile: loading it into a fresh object opens it with the same colour space.
  EXPECT_TRUE(again.LoadFromBuffer(srgb.Raw().data(), srgb.Raw().size()));
  EXPECT_EQ(again.ColorSpace(), "RGB ");
}

TEST(ICC, AdobeRGBWidensSaturatedGreen) {
  // A pure Adobe RGB green lies outside sRGB: red clips to 0, and a mid grey
  // stays grey in both spaces.
  TIEICC adobe, srgb;
  ASSERT_TRUE(adobe.Assign_AdobeRGB1998());
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  ASSERT_TRUE(adobe.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
  // Two pixels of three bytes each in TYPE_RGB_8 order, converted in one call with a count of 2.
  const uint8_t in[6] = {0, 255, 0, 128, 128, 128};
  uint8_t out[6] = {};
  ASSERT_TRUE(adobe.Transform(in, out, 2));
  EXPECT_EQ(out[0], 0);
  // Green stays at 250 or more while red clips to 0 under the relative colorimetric intent; the
  // grey checks allow one step of rounding between channels.
  EXPECT_GE(out[1], 250);
  EXPECT_NEAR(out[3], out[4], 1);
  EXPECT_NEAR(out[4], out[5], 1);
}

TEST(ICC, AssignCopiesBytesNotTransformOrApplied) {
  TIEICC src, dst, srgb;
  ASSERT_TRUE(src.Assign_sRGBProfile());
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  ASSERT_TRUE(src.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  src.SetApplied(true);

  // dst gets src's bytes and opens them, but not src's transform and not its Applied flag.
  dst.Assign(&src);
  EXPECT_TRUE(dst.IsValid());
  EXPECT_EQ(dst.Raw(), src.Raw());
  EXPECT_FALSE(dst.IsTransforming());
  EXPECT_FALSE(dst.Applied());

  // A null source empties the profile the same way Clear does.
  dst.Assign(nullptr);
  EXPECT_TRUE(dst.IsEmpty());
  EXPECT_FALSE(dst.IsValid());

  TIEICC empty;
  // Assigning an empty profile also drops the transform the target had set up.
  src.Assign(&empty);
  EXPECT_TRUE(src.IsEmpty());
  EXPECT_FALSE(src.IsTransforming());
}

TEST(ICC, ClearDropsEverything) {
  TIEICC p, srgb;
  ASSERT_TRUE(p.Assign_sRGBProfile());
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  ASSERT_TRUE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  p.SetApplied(true);
  p.Clear();
  EXPECT_FALSE(p.IsValid());
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_FALSE(p.IsTransforming());
  EXPECT_FALSE(p.Applied());
  uint8_t px[3] = {1, 2, 3};
  // With no transform left, Transform reports failure even for a single pixel.
  EXPECT_FALSE(p.Transform(px, px, 1));
}

// Whether a transform was kept or replaced shows in Applied: freeing a
// transform that converted pixels sets it, freeing a fresh one does not.
struct CacheCase {
  const char* name;
  uint32_t inFmt, outFmt;
  int32_t intent;
  uint32_t flags;
  // kept is the Applied value expected after FreeTransform; it is true only when the second
  // InitTransform kept the transform that had already converted a pixel.
  bool kept;
};

class ICCTransformCache : public testing::TestWithParam<CacheCase> {};

TEST_P(ICCTransformCache, SameRequestKeepsOtherReplaces) {
  const auto& c = GetParam();
  TIEICC p, srgb;
  ASSERT_TRUE(p.Assign_sRGBProfile());
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  ASSERT_TRUE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  uint8_t in[3] = {10, 20, 30}, out[4] = {};
  // This conversion marks the first transform as used, which is what Applied later reveals.
  ASSERT_TRUE(p.Transform(in, out, 1));

  // If the request matches, the used transform stays and FreeTransform frees it, setting Applied.
  // Otherwise a fresh one replaces it, and freeing that fresh one leaves Applied false.
  ASSERT_TRUE(p.InitTransform(srgb, c.inFmt, c.outFmt, c.intent, c.flags));
  EXPECT_TRUE(p.IsTransforming());
  p.FreeTransform();
  EXPECT_FALSE(p.IsTransforming());
  EXPECT_EQ(p.Applied(), c.kept);
}

// Each row changes exactly one of input format, output format, intent or flags from the first
// request; only the unchanged row keeps the transform.
INSTANTIATE_TEST_SUITE_P(
    Cases, ICCTransformCache,
    testing::Values(CacheCase{"Same", TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0, true},
                    CacheCase{"OtherInput", TYPE_BGR_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0, false},
                    CacheCase{"OtherOutput", TYPE_RGB_8, TYPE_BGR_8, INTENT_PERCEPTUAL, 0, false},
                    CacheCase{"OtherIntent", TYPE_RGB_8, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0, false},
                    CacheCase{"OtherFlags", TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ICC, ReplacedTransformUsesTheNewLayout) {
  TIEICC p, srgb;
  ASSERT_TRUE(p.Assign_sRGBProfile());
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  const uint8_t in[3] = {200, 100, 20};
  uint8_t out[3] = {};
  ASSERT_TRUE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  ASSERT_TRUE(p.Transform(in, out, 1));
  EXPECT_NEAR(out[0], 200, 1);
  EXPECT_NEAR(out[2], 20, 1);
  // Only the output layout differs. BGR output puts blue first, so 20 and 200 trade places, which
  // a reused RGB transform would not do.
  ASSERT_TRUE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_BGR_8, INTENT_PERCEPTUAL, 0));
  ASSERT_TRUE(p.Transform(in, out, 1));
  EXPECT_NEAR(out[0], 20, 1);
  EXPECT_NEAR(out[2], 200, 1);
}

TEST(ICC, ReloadedDestinationReplacesTheTransform) {
  TIEICC p, dest;
  ASSERT_TRUE(p.Assign_sRGBProfile());
  ASSERT_TRUE(dest.Assign_sRGBProfile());
  ASSERT_TRUE(p.InitTransform(dest, TYPE_RGB_8, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
  uint8_t in[3] = {0, 255, 0}, out[3] = {};
  ASSERT_TRUE(p.Transform(in, out, 1));
  EXPECT_EQ(out[0], 0);

  // Same request, but the destination now is another profile.
  ASSERT_TRUE(dest.Assign_AdobeRGB1998());
  // Formats, intent and flags match the first request, so only a comparison of the destination
  // profile can notice the change; a reused transform would leave red at 0.
  ASSERT_TRUE(p.InitTransform(dest, TYPE_RGB_8, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
  ASSERT_TRUE(p.Transform(in, out, 1));
  EXPECT_GT(out[0], 60);  // sRGB green has red in Adobe RGB terms
}

TEST(ICC, AppliedOnlyAfterAUsedTransformIsFreed) {
  TIEICC p, srgb;
  ASSERT_TRUE(p.Assign_sRGBProfile());
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  p.FreeTransform();  // none: nothing happens
  EXPECT_FALSE(p.Applied());
  ASSERT_TRUE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  uint8_t px[3] = {1, 2, 3};
  // Zero pixels succeed but do not count as use, so the FreeTransform that follows leaves Applied
  // false.
  EXPECT_TRUE(p.Transform(px, px, 0));  // zero pixels convert nothing
  p.FreeTransform();
  EXPECT_FALSE(p.Applied());
  ASSERT_TRUE(p.InitTransform(srgb, TYPE_RGB_8, TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  EXPECT_TRUE(p.Transform(px, px, 1));
  p.FreeTransform();
  // One converted pixel is enough for the freed transform to set Applied.
  EXPECT_TRUE(p.Applied());
  // A new load starts unapplied.
  EXPECT_TRUE(p.Assign_sRGBProfile());
  EXPECT_FALSE(p.Applied());
}

}  // namespace
