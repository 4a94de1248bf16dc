// HEIF and WebP files loaded through the pipeline as the window loads them
// (LoadFromFile, format from the name), against references the formats' own
// command-line tools make at test time: heif-convert (libheif-examples) and
// dwebp (webp). One summary line per category.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "imageio.h"
#include "refimage.h"
#include "testutil.h"
#include "toolmade.h"

namespace {

struct Row {
  const char* category;
  const char* file;       // under tests/formats/<category>/fixtures
  int32_t imageIndex;
  const char* refSuffix;  // heif-convert numbers the images of a collection: "-2"
  int tolerance;          // largest colour difference allowed
  const char* why;        // the reason for a tolerance above 0
};

const Row kRows[] = {
    {"heif", "rot.heic", 0, "", 0, nullptr},
    {"heif", "rot90.heic", 0, "", 0, nullptr},
    {"heif", "mirror.heic", 0, "", 0, nullptr},
    {"heif", "small.avif", 0, "", 0, nullptr},
    {"heif", "alpha.heic", 0, "", 1,
     "10-bit samples: heif-convert writes 16 bits, which the comparison cuts to their high byte; libheif rounds"},
    {"heif", "deep10.heic", 0, "", 1,
     "10-bit samples: heif-convert writes 16 bits, which the comparison cuts to their high byte; libheif rounds"},
    {"heif", "collection.heic", 0, "-1", 0, nullptr},
    {"heif", "collection.heic", 1, "-2", 0, nullptr},
    {"webp", "lossy.webp", 0, "", 0, nullptr},
    {"webp", "alpha_lossless.webp", 0, "", 0, nullptr},
    {"webp", "alpha_lossy.webp", 0, "", 0, nullptr},
};

// The reference PNG of a row; "" when the tool failed.
std::string Reference(const Row& r, const std::string& source) {
  const std::string name = std::string(r.category) + "_" + r.file;
  if (std::string(r.category) == "webp")
    return testutil::ToolMade(name + ".png", {"dwebp", "-quiet", source, "-o", "{}"});
  // heif-convert writes one file per image of a collection, numbered.
  const std::string base = testutil::ToolMade(name + ".png", {"heif-convert", source, "{}"});
  if (*r.refSuffix == 0) return base;
  const std::string dir = testutil::ToolOutputDir() + "/";
  const std::string numbered = dir + name + r.refSuffix + ".png";
  if (testutil::FileExists(numbered)) return numbered;
  testutil::RunTool({"heif-convert", source, dir + name + ".png"});
  return testutil::FileExists(numbered) ? numbered : std::string();
}

TEST(HeifWebpConformance, FixturesMatchTheFormatsOwnTools) {
  IERegisterDefaultFormats();
  struct Tally {
    int files = 0, matched = 0;
  };
  std::map<std::string, Tally> tally;
  for (const Row& r : kRows) {
    const std::string source = testutil::SourceFile(std::string("tests/formats/") + r.category + "/fixtures/" + r.file);
    SCOPED_TRACE(std::string(r.file) + " image " + std::to_string(r.imageIndex));
    const std::string refPath = Reference(r, source);
    ASSERT_FALSE(refPath.empty()) << "the reference tool failed";
    testutil::RGBAImage ref;
    ASSERT_TRUE(testutil::ReadPNG(refPath, ref));
    TImageIO io;
    io.Params().SetImageIndex(r.imageIndex);
    ASSERT_TRUE(io.LoadFromFile(source)) << io.LastError().Message;
    const testutil::RGBAImage got = testutil::BitmapToRGBA(*io.IEBitmap());
    const testutil::CompareResult c = testutil::CompareWithReference(got, ref, ref.hasAlpha);
    Tally& t = tally[r.category];
    ++t.files;
    EXPECT_TRUE(c.sizeMatches) << got.width << "x" << got.height << " against " << ref.width << "x" << ref.height;
    EXPECT_LE(c.worstColour, r.tolerance) << "at " << c.worstX << "," << c.worstY << (r.why ? r.why : "");
    EXPECT_LE(c.worstAlpha, r.tolerance) << "at " << c.worstX << "," << c.worstY;
    EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), ref.hasAlpha);
    if (c.sizeMatches && c.worstColour <= r.tolerance && c.worstAlpha <= r.tolerance) ++t.matched;
  }
  for (const auto& [category, t] : tally)
    std::printf("[conformance] %s: %d of %d images match the reference tool\n", category.c_str(), t.matched, t.files);
}

}  // namespace
