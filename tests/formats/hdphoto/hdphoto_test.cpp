// The HD Photo reader: jxrlib's pixel formats into the bitmap's with and
// without IsNativePixelFormat, alpha, thumbnails, the record (resolution,
// EXIF and GPS through the container's directory), the parameters-only path,
// the pipeline, and damaged or forged containers and image headers. The
// fixtures (fixtures/, remade by make_fixtures.sh) are coded
// losslessly from one sample pattern, so every pixel is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "hdphoto/hdphotoreader.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "formats/streamread.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Result = testutil::StreamReadResult;

Bytes Fixture(const std::string& name) {
  return testutil::ReadFileBytes(std::string(MARVOLIN_SOURCE_DIR) + "/tests/formats/hdphoto/fixtures/" + name);
}

// The pattern of make_inputs.py.
constexpr int32_t kW = 20, kH = 12;
uint8_t V8(int32_t x, int32_t y, int c) { return uint8_t((x * 12 + y * 20 + c * 70) % 256); }
uint16_t V16(int32_t x, int32_t y, int c) { return uint16_t(V8(x, y, c) * 256 + x * 7); }
uint8_t A8(int32_t x, int32_t y) { return uint8_t((x * 13 + y * 7) % 256); }

Result Read(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params, bool preview = false) {
  return testutil::ReadBytesWith(ReadHDPhotoStream, file, bmp, params, preview);
}

// ------------------------------------------------------------ container edits

uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return uint32_t(Get16(b, at) | Get16(b, at + 2) << 16); }
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// Where the first directory's entry of a tag starts.
size_t EntryOf(const Bytes& b, uint16_t tag) {
  const size_t ifd = Get32(b, 4);
  for (size_t i = 0, n = Get16(b, ifd); i < n; ++i)
    if (Get16(b, ifd + 2 + i * 12) == tag) return ifd + 2 + i * 12;
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}
uint32_t ImageOffset(const Bytes& b) { return Get32(b, EntryOf(b, 0xBCC0) + 8); }

// The file with a new first directory at its end: the old entries plus the
// given ones (sorted by tag), whose out-of-line data the caller appends.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};
Bytes WithEntries(Bytes b, std::vector<Entry> more) {
  const size_t ifd = Get32(b, 4);
  std::vector<Entry> all;
  for (size_t i = 0, n = Get16(b, ifd); i < n; ++i) {
    const size_t e = ifd + 2 + i * 12;
    all.push_back({Get16(b, e), Get16(b, e + 2), Get32(b, e + 4), Get32(b, e + 8)});
  }
  all.insert(all.end(), more.begin(), more.end());
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
  const size_t at = b.size();
  b.resize(at + 2 + all.size() * 12 + 4);
  Put16(b, at, uint32_t(all.size()));
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t e = at + 2 + i * 12;
    Put16(b, e, all[i].tag);
    Put16(b, e + 2, all[i].type);
    Put32(b, e + 4, all[i].count);
    Put32(b, e + 8, all[i].value);
  }
  Put32(b, 4, uint32_t(at));
  return b;
}

// A little-endian TIFF directory appended to the file; its out-of-line
// values follow it. Answers where it starts.
struct Field {
  uint16_t tag, type;
  uint32_t count;
  Bytes data;  // the value's bytes (padded into the entry when 4 or fewer)
};
uint32_t AppendDirectory(Bytes& b, const std::vector<Field>& fields) {
  const size_t at = b.size();
  size_t extra = at + 2 + fields.size() * 12 + 4;
  b.resize(extra);
  Put16(b, at, uint32_t(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t e = at + 2 + i * 12;
    Put16(b, e, fields[i].tag);
    Put16(b, e + 2, fields[i].type);
    Put32(b, e + 4, fields[i].count);
    if (fields[i].data.size() <= 4) {
      std::memcpy(&b[e + 8], fields[i].data.data(), fields[i].data.size());
    } else {
      Put32(b, e + 8, uint32_t(b.size()));
      b.insert(b.end(), fields[i].data.begin(), fields[i].data.end());
    }
  }
  return uint32_t(at);
}

Bytes Rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  Bytes out(values.size() * 8);
  size_t i = 0;
  for (auto [n, d] : values) {
    Put32(out, i, n);
    Put32(out, i + 4, d);
    i += 8;
  }
  return out;
}
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

// ------------------------------------------------------------ pixel formats

using PixelCheck = std::function<void(TIEBitmap& bmp, int32_t x, int32_t y)>;

void ExpectBGR(TIEBitmap& bmp, int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
  const uint8_t* p = bmp.GetScanLine(y) + x * 3;
  ASSERT_EQ(p[0], b) << x << "," << y;
  ASSERT_EQ(p[1], g) << x << "," << y;
  ASSERT_EQ(p[2], r) << x << "," << y;
}
void ExpectColourPattern(TIEBitmap& bmp, int32_t x, int32_t y) {
  ExpectBGR(bmp, x, y, V8(x, y, 2), V8(x, y, 1), V8(x, y, 0));
}
void ExpectGreyAsColour(TIEBitmap& bmp, int32_t x, int32_t y) {
  ExpectBGR(bmp, x, y, V8(x, y, 0), V8(x, y, 0), V8(x, y, 0));
}

struct FormatCase {
  const char* file;
  bool native;
  TIEPixelFormat format;
  int32_t bits, samples;
  bool alpha;
  PixelCheck check;
};

// The table of pixel formats: what each of jxrlib's formats becomes with
// and without IsNativePixelFormat, every pixel compared with the pattern.
TEST(HDPhotoReader, PixelFormatsBecomeTheirBitmapFormats) {
  const auto white = [](TIEBitmap& bmp, int32_t x, int32_t y) {
    const bool set = bmp.GetScanLine(y)[x / 8] & (0x80 >> (x % 8));
    ASSERT_EQ(set, (x + y) % 3 == 0) << x << "," << y;
  };
  const FormatCase cases[] = {
      {"bw.jxr", false, ie1g, 1, 1, false, white},
      {"bw.jxr", true, ie1g, 1, 1, false, white},
      {"gray8.jxr", false, ie24RGB, 8, 3, false, ExpectGreyAsColour},
      {"gray8.jxr", true, ie8g, 8, 1, false,
       [](TIEBitmap& bmp, int32_t x, int32_t y) { ASSERT_EQ(bmp.GetScanLine(y)[x], V8(x, y, 0)); }},
      {"gray16.jxr", false, ie24RGB, 8, 3, false, ExpectGreyAsColour},
      {"gray16.jxr", true, ie16g, 16, 1, false,
       [](TIEBitmap& bmp, int32_t x, int32_t y) {
         ASSERT_EQ(reinterpret_cast<const uint16_t*>(bmp.GetScanLine(y))[x], V16(x, y, 0)) << x << "," << y;
       }},
      {"bgr24.jxr", false, ie24RGB, 8, 3, false, ExpectColourPattern},
      {"bgr24.jxr", true, ie24RGB, 8, 3, false, ExpectColourPattern},
      {"rgb24.jxr", false, ie24RGB, 8, 3, false, ExpectColourPattern},
      {"rgb48.jxr", false, ie24RGB, 8, 3, false, ExpectColourPattern},
      {"rgb48.jxr", true, ie48RGB, 16, 3, false,
       [](TIEBitmap& bmp, int32_t x, int32_t y) {
         const TRGB48& p = reinterpret_cast<const TRGB48*>(bmp.GetScanLine(y))[x];
         ASSERT_EQ(p.r, V16(x, y, 0)) << x << "," << y;
         ASSERT_EQ(p.g, V16(x, y, 1));
         ASSERT_EQ(p.b, V16(x, y, 2));
       }},
      {"bgra_planar.jxr", false, ie24RGB, 8, 4, true, ExpectColourPattern},
      {"bgra_planar.jxr", true, ie24RGB, 8, 4, true, ExpectColourPattern},
      {"bgra_interleaved.jxr", false, ie24RGB, 8, 4, true, ExpectColourPattern},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.native ? " native" : ""));
    TIEBitmap bmp;
    TIOParamsVals params;
    params.IsNativePixelFormat = c.native;
    const Result r = Read(Fixture(c.file), bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    ASSERT_EQ(bmp.Width(), kW);
    ASSERT_EQ(bmp.Height(), kH);
    EXPECT_EQ(params.BitsPerSample(), c.bits);
    EXPECT_EQ(params.SamplesPerPixel(), c.samples);
    ASSERT_EQ(bmp.HasAlphaChannel(), c.alpha);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        c.check(bmp, x, y);
        if (c.alpha) {
          ASSERT_EQ(bmp.AlphaChannel()->GetScanLine(y)[x], A8(x, y)) << x << "," << y;
        }
      }
  }
}

// A view's bitmap holds no 16-bit colour: wide samples become 24-bit.
TEST(HDPhotoReader, DrawableBitmapGetsColourForWideSamples) {
  TIEBitmap bmp;
  bmp.SetLocation(ieTBitmap);
  TIOParamsVals params;
  params.IsNativePixelFormat = true;
  ASSERT_FALSE(Read(Fixture("rgb48.jxr"), bmp, params).aborting);
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  ExpectColourPattern(bmp, 7, 5);
}

// ------------------------------------------------------------ the record

TEST(HDPhotoReader, PreviewFillsTheRecordOnly) {
  TIEBitmap bmp;
  bmp.Allocate(3, 2, ie8g);
  TIOParamsVals params;
  params.IsNativePixelFormat = true;
  ASSERT_FALSE(Read(Fixture("rgb48.jxr"), bmp, params, true).aborting);
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.PixelFormat(), ie8g);
  EXPECT_EQ(params.Width(), kW);
  EXPECT_EQ(params.Height(), kH);
  EXPECT_EQ(params.OriginalWidth(), kW);
  EXPECT_EQ(params.OriginalHeight(), kH);
  EXPECT_EQ(params.BitsPerSample(), 16);
  EXPECT_EQ(params.SamplesPerPixel(), 3);
  EXPECT_EQ(params.ImageCount(), 1);
  // The encoder's default resolution.
  EXPECT_EQ(params.DpiX(), 96);
  EXPECT_EQ(params.DpiY(), 96);
}

// The container's resolution tags (floats) give DpiX and DpiY, truncated.
TEST(HDPhotoReader, ResolutionComesFromTheContainer) {
  Bytes file = Fixture("gray8.jxr");
  const float x = 299.9f, y = 72.5f;
  std::memcpy(&file[EntryOf(file, 0xBC82) + 8], &x, 4);
  std::memcpy(&file[EntryOf(file, 0xBC83) + 8], &y, 4);
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(file, bmp, params).aborting);
  EXPECT_EQ(params.DpiX(), 299);
  EXPECT_EQ(params.DpiY(), 72);
}

// The EXIF and GPS directories the container points at reach the record,
// read by the TIFF reader over the container (version word 0x01BC).
TEST(HDPhotoReader, ExifAndGpsDirectoriesReachTheRecord) {
  IERegisterDefaultFormats();
  Bytes file = Fixture("gray8.jxr");
  const uint32_t exif = AppendDirectory(file, {{0x9003, 2, 20, Text("2024:05:06 07:08:09")}});
  const uint32_t gps = AppendDirectory(
      file, {{0x0001, 2, 2, Text("N")},
             {0x0002, 5, 3, Rationals({{48, 1}, {51, 1}, {3000, 100}})},
             {0x0003, 2, 2, Text("W")},
             {0x0004, 5, 3, Rationals({{2, 1}, {21, 1}, {0, 1}})},
             {0x0005, 1, 1, Bytes{0}},
             {0x0006, 5, 1, Rationals({{355, 10}})}});
  file = WithEntries(file, {{34665, 4, 1, exif}, {34853, 4, 1, gps}});
  for (bool preview : {false, true}) {
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(file, bmp, params, preview);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_TRUE(params.EXIF_HasEXIFData());
    EXPECT_EQ(params.EXIF_DateTimeOriginal(), "2024:05:06 07:08:09");
    EXPECT_NEAR(params.EXIF_GPSLatitude(), 48 + 51 / 60.0 + 30 / 3600.0, 1e-9);
    EXPECT_NEAR(params.EXIF_GPSLongitude(), -(2 + 21 / 60.0), 1e-9);
    EXPECT_DOUBLE_EQ(params.EXIF_GPSAltitude(), 35.5);
    EXPECT_EQ(params.Width(), kW);
  }
  // A file without them leaves no earlier image's position behind.
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetEXIF_GPSLatitude(10);
  ASSERT_FALSE(Read(Fixture("gray8.jxr"), bmp, params).aborting);
  EXPECT_FALSE(params.EXIF_HasEXIFData());
  EXPECT_EQ(params.EXIF_GPSLatitude_Str(), "");
}

// GetThumbnail decodes at a reduced resolution that keeps at least 128
// pixels on the longer side; smaller pictures come whole.
TEST(HDPhotoReader, ThumbnailIsDecodedAtReducedResolution) {
  for (bool preview : {false, true}) {
    TIEBitmap bmp;
    TIOParamsVals params;
    params.SetGetThumbnail(true);
    ASSERT_FALSE(Read(Fixture("wide.jxr"), bmp, params, preview).aborting);
    EXPECT_EQ(params.Width(), 150);
    EXPECT_EQ(params.Height(), 10);
    EXPECT_EQ(params.OriginalWidth(), 300);
    EXPECT_EQ(params.OriginalHeight(), 20);
    if (!preview) {
      ASSERT_EQ(bmp.Width(), 150);
      ASSERT_EQ(bmp.Height(), 10);
      // Pixel (x, y) of the thumbnail covers (2x, 2y) and its neighbours.
      const int expected = (2 * 60 * 12 + 2 * 4 * 20) % 256;
      EXPECT_NEAR(bmp.GetScanLine(4)[60 * 3], expected, 24);
    }
  }
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetGetThumbnail(true);
  ASSERT_FALSE(Read(Fixture("gray8.jxr"), bmp, params).aborting);
  EXPECT_EQ(bmp.Width(), kW);
}

// An HD Photo file holds one image: another index fails with a reason.
TEST(HDPhotoReader, OnlyTheFirstImageExists) {
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetImageIndex(1);
  const Result r = Read(Fixture("gray8.jxr"), bmp, params);
  ASSERT_TRUE(r.aborting);
  EXPECT_NE(r.error.Message.find("image 1 was asked for"), std::string::npos) << r.error.Message;
}

// ------------------------------------------------------------ the pipeline

TEST(HDPhotoReader, LoadsThroughThePipeline) {
  IERegisterDefaultFormats();
  const Bytes file = Fixture("tiled.jxr");
  const std::string dir = testutil::MakeTempDir();
  const std::string path = dir + "/picture.wdp";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  TImageIO io;
  std::vector<int32_t> progress;
  io.OnProgress = [&](TImageIO*, int32_t per) { progress.push_back(per); };
  ASSERT_TRUE(io.LoadFromFile(path));
  EXPECT_EQ(io.Params().FileType(), ftHDP);
  EXPECT_EQ(io.IEBitmap()->Width(), 40);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  TMemoryStream stream(file.data(), file.size());
  ASSERT_TRUE(io.LoadFromStream(stream));
  EXPECT_EQ(io.Params().FileType(), ftHDP);
  TMemoryStream again(file.data(), file.size());
  ASSERT_TRUE(io.LoadFromStreamHDP(again));
  EXPECT_EQ(io.IEBitmap()->Height(), 40);
  std::remove(path.c_str());
  std::remove(dir.c_str());
}

// A caller that stops the read from its progress handler gets black rows
// where the read did not reach, and jxrlib's decoding state is let go.
TEST(HDPhotoReader, StopsWhenAbortedFromProgress) {
  const Bytes file = Fixture("tiled.jxr");
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = true;
  bool aborting = false;
  TProgressRec rec;
  rec.Aborting = &aborting;
  rec.fOnProgress = [&](TImageIO*, int32_t per) { aborting = per > 0; };
  TIEMemoryViewStream s(file.data(), file.size());
  ReadHDPhotoStream(s, &bmp, params, false, rec);
  EXPECT_TRUE(aborting);
  ASSERT_EQ(bmp.Height(), 40);
  EXPECT_EQ(bmp.GetScanLine(10)[10], uint8_t((10 * 12 + 10 * 20) % 256));
  EXPECT_EQ(bmp.GetScanLine(39)[39], 0);
}

// ------------------------------------------------------------ bad input

// Every prefix of a file fails with a reason, and the whole file loads: the
// container's byte counts tell where the data ends.
TEST(HDPhotoReader, EveryPrefixFailsCleanly) {
  for (const char* name : {"gray8.jxr", "bgra_planar.jxr"}) {
    const Bytes file = Fixture(name);
    testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
      TIEBitmap bmp;
      TIOParamsVals params;
      const Result r = Read(prefix, bmp, params);
      if (prefix.size() < file.size()) {
        ASSERT_TRUE(r.aborting) << name << " " << prefix.size();
        ASSERT_TRUE(r.error.Failed());
        ASSERT_EQ(r.error.Message.rfind("HD Photo: ", 0), 0u) << r.error.Message;
      } else {
        ASSERT_FALSE(r.aborting) << r.error.Message;
      }
    });
  }
}

struct BadCase {
  const char* name;
  const char* file;
  std::function<void(Bytes&)> edit;
  TIEReadErrorKind kind;
  const char* reason;
};

// Forged sizes, offsets, counts, tile layouts and pixel formats are refused
// with a reason before jxrlib reads them.
TEST(HDPhotoReader, ForgedContainersAndHeadersAreRefused) {
  const auto header = [](Bytes& b) { return size_t(ImageOffset(b)); };
  const BadCase cases[] = {
      {"not HD Photo", "gray8.jxr", [](Bytes& b) { b[2] = 0x2A; }, iereInvalid, "not an HD Photo file"},
      {"directory beyond the end", "gray8.jxr", [](Bytes& b) { Put32(b, 4, 0x7FFFFFF0); }, iereTruncated,
       "before its image directory"},
      {"empty directory", "gray8.jxr", [](Bytes& b) { Put16(b, Get32(b, 4), 0); }, iereInvalid, "0 entries"},
      {"image offset of unknown type", "gray8.jxr", [](Bytes& b) { Put16(b, EntryOf(b, 0xBCC0) + 2, 13); },
       iereInvalid, "is not a single integer"},
      {"pixel format beyond the end", "gray8.jxr", [](Bytes& b) { Put32(b, EntryOf(b, 0xBC01) + 8, 0xFFFFFFF8); },
       iereTruncated, "beyond the end of the file"},
      {"band presence out of range", "gray8.jxr",
       [](Bytes& b) { b = WithEntries(b, {{0xBCC4, 4, 1, 7}}); }, iereInvalid, "band presence 7"},
      {"image data beyond the end", "gray8.jxr", [](Bytes& b) { Put32(b, EntryOf(b, 0xBCC1) + 8, 0x10000000); },
       iereTruncated, "before its image data"},
      {"image offset beyond the end", "gray8.jxr", [](Bytes& b) { Put32(b, EntryOf(b, 0xBCC0) + 8, 0xFFFFFF00); },
       iereTruncated, "before its image data"},
      {"no image byte count", "gray8.jxr", [](Bytes& b) { Put32(b, EntryOf(b, 0xBCC1) + 8, 0); }, iereInvalid,
       "no image data"},
      {"unknown pixel format", "gray8.jxr", [](Bytes& b) { b[Get32(b, EntryOf(b, 0xBC01) + 8) + 15] = 0xEE; },
       iereUnsupported, "is not known"},
      {"pixel format of other data", "gray8.jxr",
       [](Bytes& b) { b[Get32(b, EntryOf(b, 0xBC01) + 8) + 15] = 0x0D; },  // 24bppRGB over grey data
       iereInvalid, "is not what the pixel format"},
      {"no signature", "gray8.jxr", [&](Bytes& b) { b[header(b) + 3] = 'X'; }, iereInvalid, "JPEG XR signature"},
      {"forged size", "gray8.jxr",
       [&](Bytes& b) {
         Put16(b, header(b) + 12, 0xFFFF);  // short header: width and height minus 1
         Put16(b, header(b) + 14, 0xFFFF);
       },
       iereInvalid, "65536 x 65536 pixels is more than"},
      {"tiles wider than the picture", "tiled.jxr", [&](Bytes& b) { b[header(b) + 19] = 3; }, iereInvalid,
       "tiles whose widths"},
      {"tile of no height", "tiled.jxr", [&](Bytes& b) { b[header(b) + 20] = 0; }, iereInvalid,
       "height of 0 macroblocks"},
      {"thousands of tiles", "tiled.jxr",
       [&](Bytes& b) {
         // 4096 x 4096 tiles: their sizes alone need more bytes than there are.
         b[header(b) + 16] = 0xFF;
         b[header(b) + 17] = 0xFF;
         b[header(b) + 18] = 0xFF;
       },
       iereTruncated, "ends inside its image header"},
      {"alpha of another size", "bgra_planar.jxr",
       [](Bytes& b) { b[Get32(b, EntryOf(b, 0xBCC2) + 8) + 13] ^= 1; }, iereInvalid, "the alpha image is"},
  };
  // The tiled fixture's header: short (16-bit width and height minus 1 at
  // 12), 2 x 2 tiles (12-bit counts minus 1 at 16), then the first column's
  // width and the first row's height (1 macroblock each).
  const Bytes tiled = Fixture("tiled.jxr");
  const size_t h = ImageOffset(tiled);
  ASSERT_EQ(tiled[h + 9] & 0x80, 0x80);
  ASSERT_EQ(tiled[h + 19], 1);
  ASSERT_EQ(tiled[h + 20], 1);
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Fixture(c.file);
    c.edit(file);
    for (bool preview : {false, true}) {
      TIEBitmap bmp;
      TIOParamsVals params;
      const Result r = Read(file, bmp, params, preview);
      ASSERT_TRUE(r.aborting);
      EXPECT_EQ(r.error.Kind, c.kind) << r.error.Message;
      EXPECT_EQ(r.error.Message.rfind("HD Photo: ", 0), 0u) << r.error.Message;
      EXPECT_NE(r.error.Message.find(c.reason), std::string::npos) << r.error.Message;
    }
  }
}

// Entries jxrlib would stop the process on (an orientation beyond its
// table, descriptive fields of types it does not expect, a metadata block
// declaring gigabytes) never reach it: it reads a directory of the checked
// entries only, and the picture loads.
TEST(HDPhotoReader, DirectoryEntriesJxrlibTrustsAreKeptFromIt) {
  Bytes file = Fixture("gray8.jxr");
  Put32(file, EntryOf(file, 0xBC02) + 8, 9);  // orientation
  file = WithEntries(file, {{0x010F, 7, 0x7FFFFFFF, 0}, {0x0131, 12, 3, 0}, {0x02BC, 1, 0xFFFFFF00, 8}});
  for (bool preview : {false, true}) {
    TIEBitmap bmp;
    TIOParamsVals params;
    params.IsNativePixelFormat = true;
    const Result r = Read(file, bmp, params, preview);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_EQ(params.Width(), kW);
  }
}

// Damage inside the coded data (past every header) is jxrlib's to find: a
// clean failure or a picture, never a crash, and no decoding state is lost.
TEST(HDPhotoReader, DamagedImageDataFailsOrLoads) {
  for (const char* name : {"gray8.jxr", "tiled.jxr", "bgra_planar.jxr"}) {
    const Bytes file = Fixture(name);
    const size_t from = ImageOffset(file) + 40;
    for (size_t at = from; at < file.size(); at += 7) {
      Bytes bad = file;
      bad[at] ^= 0x5A;
      TIEBitmap bmp;
      TIOParamsVals params;
      const Result r = Read(bad, bmp, params);
      if (r.aborting) {
        ASSERT_EQ(r.error.Message.rfind("HD Photo: ", 0), 0u) << r.error.Message;
      }
    }
  }
}

}  // namespace
