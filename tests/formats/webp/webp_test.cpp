// The WebP reader: still pictures (lossy, lossless, alpha), the frames of an
// animation as a player composes them, the EXIF and XMP chunks of a
// photograph against the JPEG they came from, and truncated or forged files.
// Pixels of still pictures against dwebp are the conformance test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iedetect.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "webp/webpreader.h"
#include "imageio.h"
#include "formats/streamread.h"
#include "testutil.h"
#include "toolmade.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const std::string& name) { return testutil::SourceFile("tests/formats/webp/fixtures/" + name); }

// Blue, green, red and alpha of one pixel of a loaded picture.
struct Pixel {
  int b, g, r, a;
};
Pixel At(TImageIO& io, int32_t x, int32_t y) {
  TIEBitmap* bm = io.IEBitmap();
  const uint8_t* p = bm->GetScanLine(y) + x * 3;
  const int a = bm->HasAlphaChannel() ? bm->AlphaChannel()->GetScanLine(y)[x] : 255;
  return {p[0], p[1], p[2], a};
}

TEST(WebPRead, EachKindOfFileFillsTheRecordAlikeWithAndWithoutDecoding) {
  IERegisterDefaultFormats();
  struct Case {
    const char* file;
    int32_t width, height, samples, count;
  };
  const Case cases[] = {
      {"lossy.webp", 64, 48, 3, 1},
      {"alpha_lossless.webp", 64, 48, 4, 1},
      {"alpha_lossy.webp", 64, 48, 4, 1},
      {"anim.webp", 32, 24, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = testutil::ReadFileBytes(Fixture(c.file));
    TIEMemoryViewStream s(file.data(), file.size());
    EXPECT_EQ(DetectStreamFormat(s), ftWEBP);
    for (const bool paramsOnly : {true, false}) {
      TImageIO io;
      TIEMemoryViewStream in(file.data(), file.size());
      if (paramsOnly)
        io.ParamsFromStream(in);
      else
        EXPECT_TRUE(io.LoadFromStream(in)) << io.LastError().Message;
      ASSERT_FALSE(io.Aborting()) << io.LastError().Message;
      const TIOParamsVals& p = io.Params();
      EXPECT_EQ(p.FileType(), ftWEBP);
      EXPECT_EQ(p.Width(), c.width);
      EXPECT_EQ(p.Height(), c.height);
      EXPECT_EQ(p.SamplesPerPixel(), c.samples);
      EXPECT_EQ(p.ImageCount(), c.count);
      if (paramsOnly) continue;
      EXPECT_EQ(io.IEBitmap()->Width(), c.width);
      EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
      EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), c.samples == 4);
    }
  }
}

// Each frame of the animation as a player shows it: frame 2, a block at an
// offset, is blended over frame 1; frame 3 (transparent but for a green block)
// covers the canvas without blending, so its transparency replaces frame 2.
TEST(WebPRead, AnimationFramesAreComposedOnTheCanvas) {
  IERegisterDefaultFormats();
  struct Case {
    int32_t index;
    int32_t x, y;
    Pixel want;
  };
  const Case cases[] = {
      {0, 12, 10, {0, 0, 255, 255}},  // red
      {1, 12, 10, {255, 0, 0, 255}},  // the blue block
      {1, 2, 2, {0, 0, 255, 255}},
      {1, 7, 5, {0, 0, 255, 255}},    // just outside the block
      {2, 2, 2, {0, 128, 0, 255}},    // the green block
      {2, 20, 14, {0, 0, 0, 0}},      // transparent: frame 2 does not show through
      {2, 30, 22, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.index << " at " << c.x << "," << c.y);
    TImageIO io;
    io.Params().SetImageIndex(c.index);
    ASSERT_TRUE(io.LoadFromFile(Fixture("anim.webp"))) << io.LastError().Message;
    const Pixel p = At(io, c.x, c.y);
    EXPECT_EQ(p.a, c.want.a);
    if (c.want.a == 0) continue;  // the colour of a transparent pixel is nobody's business
    EXPECT_NEAR(p.b, c.want.b, 1);
    EXPECT_NEAR(p.g, c.want.g, 1);
    EXPECT_NEAR(p.r, c.want.r, 1);
  }
  TImageIO io;
  io.Params().SetImageIndex(3);
  EXPECT_FALSE(io.LoadFromFile(Fixture("anim.webp")));
  EXPECT_NE(io.LastError().Message.find("holds 3"), std::string::npos) << io.LastError().Message;
}

// A photograph made WebP by cwebp keeps the JPEG's EXIF and XMP; an EXIF
// chunk written with the APP1 signature in front reads the same.
TEST(WebPRead, PhotographCarriesTheJpegsPositionAndXmp) {
  IERegisterDefaultFormats();
  const std::string jpeg = testutil::CorpusDir() + "/gps/DSCN0010.jpg";
  const std::string plain =
      testutil::ToolMade("DSCN0010.webp", {"cwebp", "-quiet", "-q", "30", "-metadata", "exif,xmp", jpeg, "-o", "{}"});
  ASSERT_FALSE(plain.empty()) << "cwebp (webp) could not make the photograph";
  // The same EXIF block behind "Exif\0\0", as some writers store it.
  const Bytes source = testutil::ReadFileBytes(jpeg);
  const auto exif = std::search(source.begin(), source.end(), std::begin("Exif"), std::end("Exif"));
  ASSERT_NE(exif, source.end());
  const size_t length = size_t(exif[-2]) << 8 | exif[-1];
  const std::string blob = testutil::ToolOutputDir() + "/DSCN0010.app1";
  {
    std::FILE* f = std::fopen(blob.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(&*exif, 1, length - 2, f);
    std::fclose(f);
  }
  const std::string prefixed =
      testutil::ToolMade("DSCN0010_app1.webp", {"webpmux", "-set", "exif", blob, plain, "-o", "{}"});
  ASSERT_FALSE(prefixed.empty());

  TImageIO want;
  ASSERT_TRUE(want.LoadFromFile(jpeg));
  for (const std::string& file : {plain, prefixed}) {
    for (const bool paramsOnly : {false, true}) {
      SCOPED_TRACE(file + (paramsOnly ? " parameters only" : " full load"));
      TImageIO io;
      if (paramsOnly)
        io.ParamsFromFile(file);
      else
        EXPECT_TRUE(io.LoadFromFile(file));
      ASSERT_FALSE(io.Aborting()) << io.LastError().Message;
      const TIOParamsVals& p = io.Params();
      const TIOParamsVals& w = want.Params();
      EXPECT_TRUE(p.EXIF_HasEXIFData());
      EXPECT_EQ(p.EXIF_GPSLatitudeRef(), w.EXIF_GPSLatitudeRef());
      EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), w.EXIF_GPSLatitudeDegrees());
      EXPECT_EQ(p.EXIF_GPSLatitudeSeconds(), w.EXIF_GPSLatitudeSeconds());
      EXPECT_EQ(p.EXIF_GPSLongitudeRef(), w.EXIF_GPSLongitudeRef());
      EXPECT_EQ(p.EXIF_GPSLongitudeDegrees(), w.EXIF_GPSLongitudeDegrees());
      EXPECT_EQ(p.EXIF_GPSLongitudeSeconds(), w.EXIF_GPSLongitudeSeconds());
      EXPECT_EQ(p.EXIF_GPSAltitude(), w.EXIF_GPSAltitude());
      ASSERT_NE(p.EXIF_Bitmap(), nullptr);
      EXPECT_EQ(p.EXIF_Bitmap()->Width(), w.EXIF_Bitmap()->Width());
      EXPECT_EQ(p.XMP_Info(), w.XMP_Info());
      EXPECT_FALSE(p.XMP_Info().empty());
    }
  }
}

// Every prefix of a file fails with a reason, and none reads past its buffer.
TEST(WebPRead, EveryTruncationFailsWithAReason) {
  for (const char* name : {"alpha_lossy.webp", "anim.webp"}) {
    SCOPED_TRACE(name);
    const Bytes file = testutil::ReadFileBytes(Fixture(name));
    testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
      TIEBitmap bitmap;
      TIOParamsVals params;
      const testutil::StreamReadResult r = testutil::ReadBytesWith(ReadWEBPStream, prefix, bitmap, params, false);
      if (prefix.size() == file.size()) {
        EXPECT_FALSE(r.aborting) << r.error.Message;
        return;
      }
      ASSERT_TRUE(r.aborting) << prefix.size();
      EXPECT_EQ(r.error.Message.rfind("WebP: ", 0), 0u) << r.error.Message;
    });
  }
}

// A canvas the data cannot fill is refused before it is allocated; a coded
// picture of another size than the canvas, and damaged data, fail with a
// reason.
TEST(WebPRead, ForgedSizesAreRefusedWithAReason) {
  const Bytes still = testutil::ReadFileBytes(Fixture("alpha_lossless.webp"));
  const Bytes anim = testutil::ReadFileBytes(Fixture("anim.webp"));
  // VP8X: flags (4 bytes), then canvas width and height minus one, 24 bits each.
  const auto canvas = [](Bytes b, uint32_t w, uint32_t h) {
    for (int k = 0; k < 3; ++k) {
      b[24 + size_t(k)] = uint8_t((w - 1) >> (8 * k));
      b[27 + size_t(k)] = uint8_t((h - 1) >> (8 * k));
    }
    return b;
  };
  ASSERT_EQ(std::memcmp(anim.data() + 12, "VP8X", 4), 0);
  Bytes damaged = still;
  std::fill(damaged.begin() + 30, damaged.end(), uint8_t(0xFF));
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"a 16384 x 16384 canvas of 200 bytes", canvas(anim, 16384, 16384), "bytes can hold"},
      {"frames smaller than the canvas they claim", canvas(anim, 20, 20), nullptr},
      {"damaged coded data", damaged, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bitmap;
    TIOParamsVals params;
    const testutil::StreamReadResult r = testutil::ReadBytesWith(ReadWEBPStream, c.file, bitmap, params, false);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Message.rfind("WebP: ", 0), 0u) << r.error.Message;
    if (c.reason) {
      EXPECT_NE(r.error.Message.find(c.reason), std::string::npos) << r.error.Message;
    }
  }
}

}  // namespace
