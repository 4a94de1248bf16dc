// The PNG reader: every stored layout into its bitmap format, transparency,
// interlacing, the record's fields, the parameters-only read and damaged or
// forged files, on PNGs written here with libpng's encoder (chunks made by
// hand where an encoder would refuse).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iedetect.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "png/pngreader.h"
#include "formats/png/pngfixture.h"
#include "testutil.h"

namespace {

using pngfixture::Bytes;
using pngfixture::Image;

// Tests ReadStreamPNG on PNGs built in memory, and the format detection and file-loading paths
// that feed it. Read runs the reader on a byte buffer and returns its abort flag and error through
// a Result. Sample, To8 and Expected work out each pixel's expected value from the Image
// description alone, without the reader, and ExpectRGB checks a decoded ie24RGB bitmap against
// them. Layout builds images with a fixed pattern chosen by colour type and depth. The tests cover
// every stored layout, interlacing, transparency, the fields of the params record, preview reads,
// damaged or forged files, detection and TImageIO's file load.
struct Result {
  bool aborting = false;
  TIEReadError error;
};

// The reader reports only through rec, so Aborting and Error point into r and whatever the reader
// sets comes back to the caller. When a vector is given, each progress percentage is appended to
// it in call order. The stream only views file's bytes, which stay alive because ReadStreamPNG
// returns before Read does.
Result Read(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params, bool preview = false,
            std::vector<int32_t>* progress = nullptr) {
  Result r;
  TProgressRec rec;
  rec.Aborting = &r.aborting;
  rec.Error = &r.error;
  if (progress) rec.fOnProgress = [progress](TImageIO*, int32_t per) { progress->push_back(per); };
  TIEMemoryViewStream s(file.data(), file.size());
  ReadStreamPNG(s, &bmp, params, preview, rec);
  return r;
}

// ------------------------------------------------------------ expectations

uint32_t Sample(const Image& im, uint32_t x, uint32_t y, int c) {
  const uint8_t* row = im.pixels.data() + y * im.rowBytes();
  // Bit offset of channel c of pixel x within the row. For RGB 8, x = 2 and c = 1 give (2*3+1)*8 =
  // 56, which is byte 7.
  const uint32_t bitPos = (x * im.channels() + c) * im.depth;
  // 16-bit samples are stored high byte first, so the two bytes are joined big-endian.
  if (im.depth == 16) return uint32_t(row[bitPos / 8]) << 8 | row[bitPos / 8 + 1];
  if (im.depth == 8) return row[bitPos / 8];
  // Samples under 8 bits are packed from the most significant bit. At depth 2, x = 5 gives bitPos
  // 10, so byte 1, shifted right by 8-2-2 = 4 and masked with 3.
  return (row[bitPos / 8] >> (8 - im.depth - bitPos % 8)) & ((1u << im.depth) - 1);
}

uint8_t To8(const Image& im, uint32_t v) {
  if (im.depth == 16) return uint8_t(v >> 8);
  // Scales the full range up to 0..255. At depth 4, 9 becomes 9*255/15 = 153, and at depth 1, 1
  // becomes 255.
  return uint8_t(v * 255 / ((1u << im.depth) - 1));
}

// What a viewer shows at (x, y) as blue, green, red, alpha, from the PNG
// standard's rules (16-bit samples by their high byte).
std::array<uint8_t, 4> Expected(const Image& im, uint32_t x, uint32_t y) {
  // An index past the palette's end counts as black, and an index past the tRNS entries counts as
  // opaque.
  if (im.colorType == PNG_COLOR_TYPE_PALETTE) {
    const uint32_t i = Sample(im, x, y, 0);
    const png_color c = i < im.palette.size() ? im.palette[i] : png_color{0, 0, 0};
    const uint8_t a = i < im.trnsAlpha.size() ? im.trnsAlpha[i] : 255;
    return {c.blue, c.green, c.red, a};
  }
  const bool grey = im.colorType == PNG_COLOR_TYPE_GRAY || im.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const uint32_t r = Sample(im, x, y, 0), g = grey ? r : Sample(im, x, y, 1), b = grey ? r : Sample(im, x, y, 2);
  uint8_t a = 255;
  if (im.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) a = To8(im, Sample(im, x, y, 1));
  if (im.colorType == PNG_COLOR_TYPE_RGB_ALPHA) a = To8(im, Sample(im, x, y, 3));
  // The key is compared with the raw samples at full depth, before scaling, so a 16-bit key must
  // match both bytes. A matching pixel becomes fully transparent.
  if (im.trnsColour) {
    const png_color_16& k = *im.trnsColour;
    if (grey ? r == k.gray : (r == k.red && g == k.green && b == k.blue)) a = 0;
  }
  // Returned as blue, green, red, alpha, the byte order ExpectRGB compares against each ie24RGB
  // pixel.
  return {To8(im, b), To8(im, g), To8(im, r), a};
}

// Compares an ie24RGB result (with its alpha channel when WithAlpha) against
// the expectation, pixel by pixel; the first difference is reported.
void ExpectRGB(const Image& im, TIEBitmap& bmp, bool WithAlpha) {
  // The geometry is asserted first, so the pixel loop never reads past a row or a scan line.
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  ASSERT_EQ(bmp.Width(), int32_t(im.width));
  ASSERT_EQ(bmp.Height(), int32_t(im.height));
  ASSERT_EQ(bmp.HasAlphaChannel(), WithAlpha);
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x) {
      const auto e = Expected(im, x, y);
      const uint8_t* p = bmp.GetScanLine(int32_t(y)) + x * 3;
      // Without an alpha channel, 255 is compared, so a pixel whose expected alpha is lower fails
      // even when its colour matches.
      const uint8_t a = WithAlpha ? bmp.AlphaChannel()->GetScanLine(int32_t(y))[x] : 255;
      if (p[0] != e[0] || p[1] != e[1] || p[2] != e[2] || a != e[3]) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                      << " a " << int(a) << ", expected " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]) << " a "
                      << int(e[3]);
        // Stops at the first mismatch, so one bad row doesn't flood the log.
        return;
      }
    }
}

std::vector<png_color> Palette(int n) {
  std::vector<png_color> p;
  // Each channel follows its own formula, and uint8_t wraps it modulo 256. For i = 255 the red
  // value is 9435 mod 256 = 219.
  for (int i = 0; i < n; ++i) p.push_back(png_color{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)});
  return p;
}

// At the default 19 pixels, a 1-bit row is 19 bits, so its last byte carries 5 padding bits. The
// palette is given all 1 << depth entries, so every stored index is valid. The pattern seed
// differs per layout, for example 3*100+8 = 308 for palette 8.
Image Layout(int colorType, int depth, uint32_t w = 19, uint32_t h = 11) {
  Image im;
  im.width = w;
  im.height = h;
  im.colorType = colorType;
  im.depth = depth;
  if (colorType == PNG_COLOR_TYPE_PALETTE) im.palette = Palette(1 << depth);
  im.fillPattern(uint32_t(colorType * 100 + depth));
  return im;
}

// ------------------------------------------------------------ layouts

struct LayoutCase {
  const char* name;
  int colorType, depth;
  TIEPixelFormat plain,
      native;  // the bitmap format without and with IsNativePixelFormat
  bool alpha;  // an alpha channel without IsNativePixelFormat
};

// Without IsNativePixelFormat, every layout except 1-bit grey is expanded to ie24RGB. With it,
// grey 8, grey 16 and palette 8 keep their own formats. Only the types with an alpha sample get an
// alpha channel.
const LayoutCase kLayouts[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, ie1g, ie1g, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, ie24RGB, ie24RGB, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, ie24RGB, ie24RGB, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, ie24RGB, ie8g, false},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, ie24RGB, ie16g, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, ie24RGB, ie24RGB, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, ie24RGB, ie24RGB, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, ie24RGB, ie24RGB, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, ie24RGB, ie8p, false},
    {"RGB 8", PNG_COLOR_TYPE_RGB, 8, ie24RGB, ie24RGB, false},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 16, ie24RGB, ie24RGB, false},
    {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, ie24RGB, ie24RGB, true},
    {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, ie24RGB, ie24RGB, true},
    {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, ie24RGB, ie24RGB, true},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, ie24RGB, ie24RGB, true},
};

// Runs 15 layouts, each plain or native and plain or interlaced, for 60 reads.
TEST(PNGReader, EveryLayoutBecomesItsBitmapFormatWithItsPixels) {
  for (const LayoutCase& c : kLayouts) {
    for (bool native : {false, true}) {
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (native ? " native" : "") + (interlaced ? " interlaced" : ""));
        Image im = Layout(c.colorType, c.depth);
        im.interlaced = interlaced;
        TIEBitmap bmp;
        TIOParamsVals params;
        params.IsNativePixelFormat = native;
        const Result r = Read(pngfixture::Encode(im), bmp, params);
        ASSERT_FALSE(r.aborting) << r.error.Message;
        const TIEPixelFormat want = native ? c.native : c.plain;
        ASSERT_EQ(bmp.PixelFormat(), want);
        // The record keeps the stored depth and sample count even when the bitmap was expanded to
        // 24 bits.
        EXPECT_EQ(params.BitsPerSample(), c.depth);
        EXPECT_EQ(params.SamplesPerPixel(), im.channels());
        EXPECT_EQ(params.PNG_Interlaced(), interlaced);
        if (want == ie24RGB) {
          ExpectRGB(im, bmp, c.alpha);
          continue;
        }
        EXPECT_FALSE(bmp.HasAlphaChannel());
        for (uint32_t y = 0; y < im.height; ++y) {
          const uint8_t* row = bmp.GetScanLine(int32_t(y));
          for (uint32_t x = 0; x < im.width; ++x) {
            const uint32_t stored = Sample(im, x, y, 0);
            uint32_t got = 0;
            if (want == ie1g) got = (row[x / 8] >> (7 - x % 8)) & 1;  // 0 is black, as stored
            if (want == ie8g || want == ie8p) got = row[x];
            if (want == ie16g) got = reinterpret_cast<const uint16_t*>(row)[x];  // little-endian, the stored value
            ASSERT_EQ(got, stored) << "pixel (" << x << ", " << y << ")";
          }
        }
        // An ie8p bitmap reports all 256 entries, and its palette matches the PNG's palette entry
        // by entry.
        if (want == ie8p) {
          EXPECT_EQ(bmp.PaletteUsed(), 256);
          for (size_t i = 0; i < im.palette.size(); ++i) {
            const TRGB p = bmp.GetPalette(int32_t(i));
            EXPECT_EQ(p.r, im.palette[i].red);
            EXPECT_EQ(p.g, im.palette[i].green);
            EXPECT_EQ(p.b, im.palette[i].blue);
          }
        }
      }
    }
  }
}

TEST(PNGReader, AnInterlacedImageEqualsItsTwinAndReportsProgressOnce) {
  // Small heights leave some Adam7 passes empty. At height 1 there is no row at 4 mod 8, 2 mod 4
  // or 1 mod 2, so passes 3, 5 and 7 carry nothing.
  for (uint32_t h : {1u, 2u, 5u, 9u, 17u}) {
    for (const auto& [ct, depth] : {std::pair{PNG_COLOR_TYPE_RGB, 8}, std::pair{PNG_COLOR_TYPE_RGB_ALPHA, 8},
                                    std::pair{PNG_COLOR_TYPE_PALETTE, 1}}) {
      SCOPED_TRACE("height " + std::to_string(h) + " colour type " + std::to_string(ct));
      Image im = Layout(ct, depth, 13, h);
      // Only the palette image gets one tRNS entry, for index 0, so it decodes with an alpha
      // channel just like RGBA does.
      im.trnsAlpha = ct == PNG_COLOR_TYPE_PALETTE ? Bytes{40} : Bytes{};
      TIEBitmap plain, inter;
      TIOParamsVals p1, p2;
      ASSERT_FALSE(Read(pngfixture::Encode(im), plain, p1).aborting);
      im.interlaced = true;
      std::vector<int32_t> progress;
      ASSERT_FALSE(Read(pngfixture::Encode(im), inter, p2, false, &progress).aborting);
      ASSERT_EQ(inter.PixelFormat(), plain.PixelFormat());
      for (int32_t y = 0; y < int32_t(h); ++y) {
        // Both bitmaps are ie24RGB here, so width*3 bytes cover a whole row.
        ASSERT_EQ(std::memcmp(inter.GetScanLine(y), plain.GetScanLine(y), size_t(im.width) * 3), 0) << "row " << y;
        if (plain.HasAlphaChannel()) {
          ASSERT_EQ(std::memcmp(inter.AlphaChannel()->GetScanLine(y), plain.AlphaChannel()->GetScanLine(y), im.width),
                    0);
        }
      }
      // Over all seven passes the percentage rises from its first value to 100,
      // never back.
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), 100);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
  }
}

// ------------------------------------------------------------ transparency

TEST(PNGReader, TransparencyChunksBecomeTheAlphaChannel) {
  struct Case {
    const char* name;
    Image im;
    bool native;
    TIEPixelFormat format;
    bool alpha;
  };
  Image pal8 = Layout(PNG_COLOR_TYPE_PALETTE, 8, 16, 16);
  // pal8 ends up with an alpha channel in both its expanded and its native read.
  pal8.trnsAlpha = {0, 128, 255, 7};  // indices from 4 on are opaque
  Image pal1 = Layout(PNG_COLOR_TYPE_PALETTE, 1, 9, 3);
  // Index 0 of the 1-bit palette is fully transparent.
  pal1.trnsAlpha = {0};
  Image grey8 = Layout(PNG_COLOR_TYPE_GRAY, 8, 16, 16);
  // The key is the grey value of pixel 5 in row 0, so at least one pixel matches it.
  grey8.trnsColour = png_color_16{0, 0, 0, 0, grey8.pixels[5]};
  Image grey16 = Layout(PNG_COLOR_TYPE_GRAY, 16, 16, 4);
  // The key is the first pixel's 16-bit value, built from its two bytes high byte first.
  grey16.trnsColour = png_color_16{0, 0, 0, 0, png_uint_16(grey16.pixels[0] << 8 | grey16.pixels[1])};
  Image rgb = Layout(PNG_COLOR_TYPE_RGB, 8, 8, 8);
  // The key is the colour of pixel 1 in row 0, taken from bytes 3 to 5 of that row.
  rgb.trnsColour = png_color_16{0, rgb.pixels[3], rgb.pixels[4], rgb.pixels[5], 0};
  // A native grey 8 read stays ie8g with no alpha channel, so its key is not applied. A native
  // palette 8 read stays ie8p and still gets an alpha channel from tRNS.
  const Case cases[] = {
      {"palette 8 + tRNS", pal8, false, ie24RGB, true},       {"palette 8 + tRNS native", pal8, true, ie8p, true},
      {"palette 1 + tRNS", pal1, false, ie24RGB, true},       {"grey 8 with a key", grey8, false, ie24RGB, true},
      {"grey 8 with a key native", grey8, true, ie8g, false}, {"grey 16 with a key", grey16, false, ie24RGB, true},
      {"RGB with a colour key", rgb, false, ie24RGB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bmp;
    TIOParamsVals params;
    params.IsNativePixelFormat = c.native;
    const Result r = Read(pngfixture::Encode(c.im), bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    ASSERT_EQ(bmp.HasAlphaChannel(), c.alpha);
    if (c.format == ie24RGB) {
      ExpectRGB(c.im, bmp, true);
      // The key colour really occurs, so the channel is not all opaque.
      EXPECT_FALSE(bmp.AlphaChannel()->Full());
    } else if (c.format == ie8p) {
      // Only pal8 is read as ie8p, so a 16 x 16 loop covers it. Each pixel's alpha must equal the
      // tRNS entry for its index, or 255 past the last entry.
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
          const uint8_t index = bmp.GetScanLine(y)[x];
          const uint8_t want = index < c.im.trnsAlpha.size() ? c.im.trnsAlpha[index] : 255;
          ASSERT_EQ(bmp.AlphaChannel()->GetScanLine(y)[x], want) << x << "," << y;
        }
    }
  }
}

// ------------------------------------------------------------ the record

TEST(PNGReader, ResolutionComesFromPHYsInMetresOnly) {
  IERegisterDefaultFormats();
  // The global default DPI is the expected value when pHYs is missing or its unit is unknown.
  const TIEGlobalSettings& s = IEGlobalSettings();
  struct Case {
    std::optional<std::pair<uint32_t, int>> phys;
    int32_t dpi;
  };
  // Dots per inch are pixels per metre times 0.0254, rounded. 2835 gives 72.009, so 72. 3780 gives
  // 96.012, so 96. 11811 gives 299.9994, so rounding rather than truncating is what yields 300.
  const Case cases[] = {
      {std::pair{2835u, PNG_RESOLUTION_METER}, 72},
      {std::pair{3780u, PNG_RESOLUTION_METER}, 96},
      {std::pair{11811u, PNG_RESOLUTION_METER}, 300},
      {std::pair{3780u, PNG_RESOLUTION_UNKNOWN}, s.DefaultDPIX},
      {std::nullopt, s.DefaultDPIX},
  };
  for (const Case& c : cases) {
    Image im = Layout(PNG_COLOR_TYPE_RGB, 8, 4, 4);
    im.physPerUnit = c.phys;
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(Read(pngfixture::Encode(im), bmp, params).aborting);
    EXPECT_EQ(params.DpiX(), c.dpi) << (c.phys ? c.phys->first : 0);
    EXPECT_EQ(params.DpiY(), c.dpi);
  }
}

// tEXt and zTXt chunks before the image data are gathered in file order, and tEXt after it is not.
TEST(PNGReader, TextBeforeTheImageDataIsCollectedInOrder) {
  Image im = Layout(PNG_COLOR_TYPE_RGB, 8, 4, 4);
  im.textBefore = {{"Title", "Harbour"}, {"Author", "M. Arvolin"}};
  im.zTextBefore = {{"Comment", std::string(500, 'z')}};
  im.textAfter = {{"Late", "not collected"}};
  TIEBitmap bmp;
  TIOParamsVals params;
  // A key left in the record must be replaced, not appended to.
  params.PNG_TextKeys() = {"stale"};
  ASSERT_FALSE(Read(pngfixture::Encode(im), bmp, params).aborting);
  EXPECT_EQ(params.PNG_TextKeys(), (TIEStringList{"Title", "Author", "Comment"}));
  EXPECT_EQ(params.PNG_TextValues(), (TIEStringList{"Harbour", "M. Arvolin", std::string(500, 'z')}));
}

// TRGB's initialiser order is blue, green, red. Red 10, green 20 and blue 30 are therefore written
// {30, 20, 10}.
TEST(PNGReader, BackgroundComesFromBKGDIn8Bits) {
  struct Case {
    const char* name;
    Image im;
    png_color_16 bkgd;
    TRGB want;
  };
  Image pal = Layout(PNG_COLOR_TYPE_PALETTE, 8, 4, 4);
  const Case cases[] = {
      {"palette entry", pal, png_color_16{3, 0, 0, 0, 0},
       TRGB{pal.palette[3].blue, pal.palette[3].green, pal.palette[3].red}},
      {"RGB 8", Layout(PNG_COLOR_TYPE_RGB, 8, 4, 4), png_color_16{0, 10, 20, 30, 0}, TRGB{30, 20, 10}},
      {"RGB 16: high bytes", Layout(PNG_COLOR_TYPE_RGB, 16, 4, 4), png_color_16{0, 0x1234, 0xABCD, 0xFF00, 0},
       TRGB{0xFF, 0xAB, 0x12}},
      {"grey 1: white", Layout(PNG_COLOR_TYPE_GRAY, 1, 4, 4), png_color_16{0, 0, 0, 0, 1}, TRGB{255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im = c.im;
    im.background = c.bkgd;
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(Read(pngfixture::Encode(im), bmp, params).aborting);
    EXPECT_EQ(params.PNG_Background().r, c.want.r);
    EXPECT_EQ(params.PNG_Background().g, c.want.g);
    EXPECT_EQ(params.PNG_Background().b, c.want.b);
  }
  // Without bKGD the value on entry stays.
  TIEBitmap bmp;
  TIOParamsVals params;
  // A value set before the read must survive a file without bKGD.
  params.SetPNG_Background(TRGB{1, 2, 3});
  ASSERT_FALSE(Read(pngfixture::Encode(Layout(PNG_COLOR_TYPE_RGB, 8, 2, 2)), bmp, params).aborting);
  EXPECT_EQ(params.PNG_Background().g, 2);
}

// A preview read fills size, depth, colour map, resolution, text, background and interlacing,
// while the bitmap keeps its earlier size, format and contents.
TEST(PNGReader, APreviewFillsTheRecordAndLeavesTheBitmap) {
  Image im = Layout(PNG_COLOR_TYPE_PALETTE, 8, 33, 7);
  im.interlaced = true;
  im.physPerUnit = std::pair{3780u, PNG_RESOLUTION_METER};
  im.background = png_color_16{2, 0, 0, 0, 0};
  im.textBefore = {{"Title", "t"}};
  TIEBitmap bmp;
  bmp.Allocate(3, 3, ie8g);
  bmp.Fill(77);
  TIOParamsVals params;
  const Result r = Read(pngfixture::Encode(im), bmp, params, /*preview*/ true);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  EXPECT_EQ(params.Width(), 33);
  EXPECT_EQ(params.Height(), 7);
  EXPECT_EQ(params.OriginalWidth(), 33);
  EXPECT_EQ(params.BitsPerSample(), 8);
  EXPECT_EQ(params.SamplesPerPixel(), 1);
  // 3780 pixels per metre gives 96 dpi.
  EXPECT_EQ(params.DpiX(), 96);
  EXPECT_EQ(params.ColorMapCount(), 256);
  EXPECT_EQ(params.ColorMap()[5].r, im.palette[5].red);
  EXPECT_EQ(params.PNG_TextKeys().size(), 1u);
  // The background index 2 is looked up in the palette.
  EXPECT_EQ(params.PNG_Background().r, im.palette[2].red);
  EXPECT_TRUE(params.PNG_Interlaced());
  EXPECT_EQ(params.ImageCount(), 1);
  ASSERT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.PixelFormat(), ie8g);
  EXPECT_EQ(bmp.GetScanLine(1)[1], 77);
}

// ------------------------------------------------------------ bad input

TEST(PNGReader, DamagedAndForgedFilesFailWithAReason) {
  const Image good = Layout(PNG_COLOR_TYPE_RGB, 8, 40, 30);
  const Bytes file = pngfixture::Encode(good);
  // Returns a copy of the file with one byte XORed. The offset is counted from the chunk's length
  // field, so 8 is the first data byte and 8 plus the data length is the first CRC byte.
  auto flipped = [&](const char* type, size_t delta) {
    Bytes b = file;
    const size_t at = pngfixture::FindChunk(b, type);
    b[at + delta] ^= 0x55;
    return b;
  };
  const size_t idat = pngfixture::FindChunk(file, "IDAT");
  // The IDAT data length is read from the chunk's big-endian length field.
  const uint32_t idatLen =
      uint32_t(file[idat]) << 24 | uint32_t(file[idat + 1]) << 16 | uint32_t(file[idat + 2]) << 8 | file[idat + 3];
  Bytes longChunk = file;
  // The length now points past the end of the file, so the failure must be reported as truncation,
  // not as invalid data.
  longChunk[idat] = 0x7F;  // IDAT says it holds ~2 GB
  Bytes badSignature = file;
  badSignature[5] = 'x';
  // Width 0 with colour type 2.
  Bytes zeroWidth = pngfixture::File({pngfixture::IHDR(0, 5, 8, 2), pngfixture::Chunk("IEND", {})});
  Bytes giant = pngfixture::File({pngfixture::IHDR(0x7FFFFFFF, 0x7FFFFFFF, 8, 6), pngfixture::Chunk("IEND", {})});
  // The header is well formed, but 100 deflated zero bytes cannot fill 100000 x 100000 RGBA
  // pixels. The reader must refuse on size against the file rather than allocate.
  Bytes forged =
      pngfixture::File({pngfixture::IHDR(100000, 100000, 8, 6),
                        pngfixture::Chunk("IDAT", pngfixture::Deflate(Bytes(100, 0))), pngfixture::Chunk("IEND", {})});
  // A text chunk that says it holds 1.7 GB, in a file of a few hundred bytes.
  Bytes hugeText = pngfixture::File({pngfixture::IHDR(6, 6, 8, 0)});
  // The length field is written big-endian, followed by the chunk type, a keyword with its
  // terminator and 200 filler bytes, with no CRC.
  pngfixture::PutBE32(hugeText, 0x69696969);
  hugeText.insert(hugeText.end(), {'t', 'E', 'X', 't', 'T', 'i', 't', 'l', 'e', 0});
  hugeText.resize(hugeText.size() + 200, 'x');
  struct Case {
    const char* name;
    Bytes bytes;
    TIEReadErrorKind kind;
    const char* message;
  };
  // Each case must abort with its kind and a message that contains the given text. Only the
  // overlong chunk counts as truncated.
  const Case cases[] = {
      {"a text chunk of 1.7 GB", hugeText, iereInvalid, "PNG: "},
      {"signature bytes 4-7 wrong", badSignature, iereInvalid, "PNG: "},
      {"IHDR CRC wrong", flipped("IHDR", 8), iereInvalid, "CRC"},
      {"IDAT CRC wrong", flipped("IDAT", 8 + idatLen), iereInvalid, "CRC"},
      {"IDAT data damaged", flipped("IDAT", 8 + idatLen / 2), iereInvalid, "PNG: "},
      {"a chunk longer than the file", longChunk, iereTruncated, "PNG: the file ends before the image does"},
      {"width 0", zeroWidth, iereInvalid, "PNG: "},
      {"2^31 x 2^31", giant, iereInvalid, "PNG: "},
      {"100000 x 100000 over 100 bytes", forged, iereInvalid, "100000 x 100000 pixels is more than the file's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(c.bytes, bmp, params);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, c.kind) << r.error.Message;
    EXPECT_NE(r.error.Message.find(c.message), std::string::npos) << r.error.Message;
  }
}

// A tEXt chunk whose CRC fails is skipped, and its key never reaches the record.
TEST(PNGReader, ADamagedAncillaryChunkIsDroppedAndTheImageLoads) {
  Image im = Layout(PNG_COLOR_TYPE_RGB, 8, 8, 8);
  im.textBefore = {{"Title", "x"}};
  Bytes file = pngfixture::Encode(im);
  const size_t text = pngfixture::FindChunk(file, "tEXt");
  file[text + 8] ^= 1;  // the keyword no longer matches the CRC
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(file, bmp, params);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  EXPECT_TRUE(params.PNG_TextKeys().empty());
  ExpectRGB(im, bmp, false);
}

// Data that inflate to far more than the image: the decoder stops at the
// image's end, so memory and time follow the declared size.
TEST(PNGReader, ACompressionBombDecodesOnlyTheDeclaredImage) {
  Bytes raw(size_t(64) << 20, 0);  // 64 MB of zeros: about 64 KB compressed
  // An 8 x 8 RGB image needs only 8 rows of 1+24 bytes, 200 in all. The rest of the inflated data
  // must go unread.
  Bytes file = pngfixture::File({pngfixture::IHDR(8, 8, 8, 2), pngfixture::Chunk("IDAT", pngfixture::Deflate(raw)),
                                 pngfixture::Chunk("IEND", {})});
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(file, bmp, params);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  EXPECT_EQ(bmp.Width(), 8);
  // The data are all zeros, so the last row is zero as well.
  EXPECT_EQ(bmp.GetScanLine(7)[0], 0);
}

TEST(PNGReader, EveryPrefixOfAFileEndsCleanly) {
  Image im = Layout(PNG_COLOR_TYPE_RGB_ALPHA, 8, 21, 9);
  im.interlaced = true;
  im.textBefore = {{"Title", "prefix"}};
  const Bytes file = pngfixture::Encode(im);
  // The offset of IEND's length field. Any prefix at least that long holds all the image data.
  const size_t iend = pngfixture::FindChunk(file, "IEND");
  testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(prefix, bmp, params);
    // Prefixes that stop inside the image data must abort with an error set.
    if (prefix.size() < iend) {
      // The image data are not all there: a failure that says so.
      ASSERT_TRUE(r.aborting) << prefix.size();
      ASSERT_TRUE(r.error.Failed()) << prefix.size();
    } else {
      // Only the end chunk is missing: the image is whole.
      ASSERT_FALSE(r.aborting) << prefix.size() << ": " << r.error.Message;
    }
  });
}

// A file cut to two thirds must abort as truncated, yet still leave a bitmap of full height. Rows
// decoded before the stop keep their pixels, and the last row stays zero.
TEST(PNGReader, ARowsReadBeforeAStopStayAndTheRestIsBlack) {
  Image im = Layout(PNG_COLOR_TYPE_RGB, 8, 64, 64);
  Bytes file = pngfixture::Encode(im);
  file.resize(file.size() * 2 / 3);
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(file, bmp, params);
  ASSERT_TRUE(r.aborting);
  EXPECT_EQ(r.error.Kind, iereTruncated);
  ASSERT_EQ(bmp.Height(), 64);
  const auto first = Expected(im, 0, 0);
  EXPECT_EQ(bmp.GetScanLine(0)[0], first[0]);
  const uint8_t* last = bmp.GetScanLine(63);
  EXPECT_TRUE(std::all_of(last, last + 64 * 3, [](uint8_t v) { return v == 0; }));
}

// ------------------------------------------------------------ pipeline

TEST(PNGReader, DetectionNeedsMoreThanEightBytes) {
  IERegisterDefaultFormats();
  const Bytes file = pngfixture::Encode(Layout(PNG_COLOR_TYPE_RGB, 8, 2, 2));
  // 4 and 8 bytes hold at most the signature, so only the 9-byte prefix may be detected as PNG.
  for (size_t n : {4u, 8u, 9u}) {
    Bytes b(file.begin(), file.begin() + std::ptrdiff_t(n));
    TMemoryStream s(b);
    EXPECT_EQ(DetectStreamFormat(s) == ftPNG, n > 8) << n;
  }
  TMemoryStream s(file);
  EXPECT_TRUE(DetectPNG(s));
  // Detection must restore the stream position, so the read that follows starts at the signature.
  EXPECT_EQ(s.Position(), 0);
}

// LoadFromFile copies the bKGD colour into the TImageIO's background and leaves it alone when the
// file has none.
TEST(PNGReader, FileLoadsHandTheBackgroundToTheImageObject) {
  IERegisterDefaultFormats();
  Image im = Layout(PNG_COLOR_TYPE_RGB, 8, 4, 4);
  im.background = png_color_16{0, 200, 100, 50, 0};
  const std::string dir = testutil::MakeTempDir();
  const std::string path = dir + "/bg.png";
  {
    const Bytes b = pngfixture::Encode(im);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  TImageIO io;
  // A background set beforehand shows whether the load replaced it.
  io.SetBackground(TRGB{9, 9, 9});
  ASSERT_TRUE(io.LoadFromFile(path, -1)) << io.LastError().Message;
  // png_color_16{0, 200, 100, 50, 0} gives red 200 and blue 50.
  EXPECT_EQ(io.Background().r, 200);
  EXPECT_EQ(io.Background().b, 50);
  EXPECT_EQ(io.Params().FileType(), ftPNG);
  // An image without bKGD keeps the object's background.
  im.background.reset();
  io.SetBackground(TRGB{9, 8, 7});
  {
    const Bytes b = pngfixture::Encode(im);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  // The file was rewritten without bKGD, so the background set just before the load must stay.
  ASSERT_TRUE(io.LoadFromFile(path, -1));
  EXPECT_EQ(io.Background().g, 8);
  (void)system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
