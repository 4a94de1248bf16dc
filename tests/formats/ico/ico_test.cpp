// The icon and cursor reader on small files built in the test: the
// directory, the depths with their AND masks and backgrounds, 32-bit alpha,
// cursors and their hot spots, plain bitmaps and PNG streams inside icon
// files, detection, and hostile directories.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmpimage.h"
#include "ico/icoreader.h"
#include "iebitmap.h"
#include "ieexceptions.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "testutil.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// An icon image: information header (height counting both parts), colour
// table, colour rows and AND rows, rows given top first.
std::vector<uint8_t> IconDib(int32_t w, int32_t h, uint16_t bits, const std::vector<uint8_t>& palette,
                             const Rows& colour, const Rows& andMask) {
  testutil::TDib d;
  d.Width = w;
  // The header height counts the colour rows and the AND rows together, so a 2 x 2 image carries a
  // header height of 4.
  d.Height = 2 * h;
  d.Bits = bits;
  d.Palette = palette;
  d.Pixels = testutil::StoredRows(colour);
  // The AND rows follow the colour rows in the same pixel block, each set passed through
  // StoredRows on its own.
  testutil::Append(d.Pixels, testutil::StoredRows(andMask));
  return d.Body();
}

// Mirrors one 16-byte directory entry; data is the image placed after the whole directory.
struct TEntry {
  uint8_t w, h, colours;
  uint16_t planes, bits;  // a cursor's hot spot x, y
  std::vector<uint8_t> data;
};

std::vector<uint8_t> IconFile(uint16_t type, const std::vector<TEntry>& entries) {
  std::vector<uint8_t> f;
  testutil::Put16(f, 0);
  testutil::Put16(f, type);
  testutil::Put16(f, uint32_t(entries.size()));
  // The first image starts right after the 6-byte header and the 16-byte entries: at byte 22 with
  // one entry, at 70 with four. Each later image follows the one before it, in entry order.
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const TEntry& e : entries) {
    // The fourth byte is the reserved zero.
    f.insert(f.end(), {e.w, e.h, e.colours, 0});
    testutil::Put16(f, e.planes);
    testutil::Put16(f, e.bits);
    testutil::Put32(f, uint32_t(e.data.size()));
    // For the first entry this field sits at bytes 18 to 21 of the file, which the detection and
    // refusal tests overwrite.
    testutil::Put32(f, offset);
    offset += uint32_t(e.data.size());
  }
  for (const TEntry& e : entries) testutil::Append(f, e.data);
  return f;
}

struct TRead {
  bool aborted = false;
  TIEReadError error;
  std::unique_ptr<TIEMask> mask;
};

// Reads the bytes as a cursor when cursor is set, else as an icon. A failure shows as aborted,
// with error filled through the progress record. The transparency comes back in mask, left null
// when the reader hands none.
TRead Read(const std::vector<uint8_t>& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool cursor = false,
           bool check256 = false) {
  TRead r;
  TIEMemoryViewStream s(bytes.data(), bytes.size());
  TProgressRec prog;
  prog.Aborting = &r.aborted;
  prog.Error = &r.error;
  if (cursor)
    ReadStreamCUR(s, &bmp, p, false, prog, r.mask, false);
  else
    ReadStreamICO(s, &bmp, p, false, prog, r.mask, false, check256);
  return r;
}

// Takes pixel x of row y as a TRGB, so it only fits 24-bit bitmaps.
TRGB Px(TIEBitmap& b, int32_t x, int32_t y) { return reinterpret_cast<const TRGB*>(b.ScanLine(y))[x]; }
// Bit x of a 1-bit row, counted from the most significant bit.
bool Bit(TIEBitmap& b, int32_t x, int32_t y) { return b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7)); }

// A 2 x 2 24-bit image: top row red, green; bottom row blue, white; the AND
// rows as given.
std::vector<uint8_t> Image24(const Rows& andMask = {{0}, {0}}) {
  // The colour bytes run blue, green, red per pixel, so {0, 0, 255} is red. The default AND rows
  // are zero, which leaves every pixel opaque.
  return IconDib(2, 2, 24, {}, {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}}, andMask);
}

TEST(ICOReader, DirectorySizesAndDepths) {
  const std::vector<uint8_t> img = Image24();
  // Entry 1 gives no bit count but 16 colours, so it reports 4 bits. Entry 2 gives neither and
  // reports 24, the bits of the image it points to. Entry 3's width and height of 0 stand for 256.
  const std::vector<uint8_t> file =
      IconFile(1, {{16, 16, 0, 1, 4, img}, {32, 32, 16, 1, 0, img}, {48, 48, 0, 1, 0, img}, {0, 0, 0, 1, 32, img}});
  TIEBitmap bmp;
  TIOParamsVals p;
  p.SetICO_ImageIndex(3);
  const TRead r = Read(file, bmp, p);
  ASSERT_FALSE(r.aborted) << r.error.Message;
  EXPECT_EQ(p.ImageCount(), 4);
  // The fifth, all-zero pair checks that the arrays stay zero past the image count.
  const TIEICOSize sizes[] = {{16, 16}, {32, 32}, {48, 48}, {256, 256}, {0, 0}};
  const int32_t bits[] = {4, 4, 24, 32, 0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p.ICO_Sizes[i], sizes[i]) << i;
    EXPECT_EQ(p.ICO_BitCount[i], bits[i]) << i;
  }
  // The header (2 x 2) wins over the entry that disagrees.
  EXPECT_EQ(bmp.Width(), 2);
  EXPECT_EQ(Px(bmp, 0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(Px(bmp, 1, 1), (TRGB{255, 255, 255}));
  EXPECT_EQ(r.mask, nullptr) << "nothing is transparent";
}

TEST(ICOReader, ThirtyTwoBitAlphaOrTheANDMask) {
  // Four bytes per pixel; the fourth, set per case below, is the alpha.
  const Rows colour = {{1, 2, 3, 0, 4, 5, 6, 0}, {7, 8, 9, 0, 10, 11, 12, 0}};
  struct Case {
    const char* name;
    uint8_t alpha[4];  // top row first
    uint8_t expect[4];
  } cases[] = {
      {"real alpha: the AND mask is not read", {0, 90, 255, 30}, {0, 90, 255, 30}},
      {"alpha all 0: the AND mask decides", {0, 0, 0, 0}, {0, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    Rows rows = colour;
    rows[0][3] = c.alpha[0], rows[0][7] = c.alpha[1], rows[1][3] = c.alpha[2], rows[1][7] = c.alpha[3];
    // AND rows 0x80 and 0x40 mark pixels (0, 0) and (1, 1) transparent, which gives the second
    // case's mask of 0, 255, 255, 0.
    const std::vector<uint8_t> file = IconFile(1, {{2, 2, 0, 1, 32, IconDib(2, 2, 32, {}, rows, {{0x80}, {0x40}})}});
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(file, bmp, p);
    ASSERT_FALSE(r.aborted) << c.name;
    ASSERT_NE(r.mask, nullptr) << c.name;
    // i runs over the pixels top row first, so i = 2 is x 0, y 1.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r.mask->GetPixel(i % 2, i / 2), c.expect[i]) << c.name << " " << i;
    // The colour bytes stay as stored whichever source the mask came from.
    EXPECT_EQ(Px(bmp, 1, 1), (TRGB{10, 11, 12}));
    EXPECT_EQ(p.SamplesPerPixel(), 4);
  }
}

TEST(ICOReader, PaletteImagesTakeTheBackground) {
  // 4 bits, 3 x 1: indices 1, 2, 3; the middle pixel is transparent.
  std::vector<uint8_t> pal = testutil::Palette4({{0, 0, 0}, {10, 20, 30}, {40, 50, 60}, {70, 80, 90}});
  // Padded to the 16 colours the entry declares; ColorMapCount must then report 16.
  pal.resize(16 * 4, 0);
  // The colour row 0x12, 0x30 holds the nibbles 1, 2, 3 and a padding 0. The AND row 0x40 sets the
  // second bit, the middle pixel.
  const std::vector<uint8_t> file = IconFile(1, {{3, 1, 16, 1, 4, IconDib(3, 1, 4, pal, {{0x12, 0x30}}, {{0x40}})}});
  for (bool native : {false, true}) {
    TIEBitmap bmp;
    TIOParamsVals p;
    // The native format keeps the palette indices, so the transparent pixel keeps its index 2.
    // Otherwise the pixels are expanded to 24 bits and the background replaces it.
    p.IsNativePixelFormat = native;
    p.SetICO_Background(TRGB{0, 0, 255});
    const TRead r = Read(file, bmp, p);
    ASSERT_FALSE(r.aborted);
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.mask->GetPixel(0, 0), 255);
    EXPECT_EQ(r.mask->GetPixel(1, 0), 0);
    EXPECT_EQ(p.ColorMapCount(), 16);
    if (native) {
      ASSERT_EQ(bmp.PixelFormat(), ie8p);
      EXPECT_EQ(bmp.PaletteUsed(), 16);
      EXPECT_EQ(bmp.ScanLine(0)[1], 2);
      EXPECT_EQ(bmp.GetPalette(3), (TRGB{90, 80, 70}));
    } else {
      ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
      EXPECT_EQ(Px(bmp, 0, 0), (TRGB{30, 20, 10}));
      EXPECT_EQ(Px(bmp, 1, 0), (TRGB{0, 0, 255})) << "transparent: the background, red";
      EXPECT_EQ(Px(bmp, 2, 0), (TRGB{90, 80, 70}));
    }
  }
}

TEST(ICOReader, OneBitTransparentAndInvertingPixels) {
  // Colour bits 0 1 0 1, AND bits 0 0 1 1: black, white, transparent, inverting.
  const std::vector<uint8_t> pal = testutil::Palette4({{0, 0, 0}, {255, 255, 255}});
  // Colour row 0x50 is the bits 0101 and AND row 0x30 the bits 0011.
  const std::vector<uint8_t> file = IconFile(1, {{4, 1, 2, 1, 1, IconDib(4, 1, 1, pal, {{0x50}}, {{0x30}})}});
  struct Case {
    TRGB background;
    bool expect[4];  // white?
  } cases[] = {{{255, 255, 255}, {false, true, true, false}}, {{0, 0, 200}, {false, true, false, true}}};
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    p.SetICO_Background(c.background);
    const TRead r = Read(file, bmp, p);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(bmp.PixelFormat(), ie1g);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Bit(bmp, x, 0), c.expect[x]) << x;
    ASSERT_NE(r.mask, nullptr);
    // Pixel 1 is opaque, while both the transparent and the inverting pixel count as transparent
    // in the mask.
    EXPECT_EQ(r.mask->GetPixel(1, 0), 255);
    EXPECT_EQ(r.mask->GetPixel(2, 0), 0);
    EXPECT_EQ(r.mask->GetPixel(3, 0), 0);
  }
}

TEST(ICOReader, CursorsAndTheirHotSpots) {
  // Type 2 turns the planes and bits fields into the hot spot: (7, 9) for the first cursor, (5, 1)
  // for the second. Only the first has AND bits set, covering its whole top row.
  const std::vector<uint8_t> file = IconFile(2, {{2, 2, 0, 7, 9, Image24({{0xC0}, {0}})}, {2, 2, 0, 5, 1, Image24()}});
  TIEBitmap bmp;
  TIOParamsVals p;
  p.SetCUR_ImageIndex(1);
  const TRead r = Read(file, bmp, p, true);
  ASSERT_FALSE(r.aborted) << r.error.Message;
  EXPECT_EQ(p.CUR_XHotSpot(), 5);
  EXPECT_EQ(p.CUR_YHotSpot(), 1);
  EXPECT_EQ(p.ImageCount(), 2);
  // The bottom-left pixel of Image24 is blue.
  EXPECT_EQ(Px(bmp, 0, 1), (TRGB{255, 0, 0}));
  // An opaque cursor still hands back its mask.
  ASSERT_NE(r.mask, nullptr);
  EXPECT_EQ(r.mask->GetPixel(0, 0), 255);

  // The same bitmap and params are read again, and the hot spot follows the selected image.
  p.SetCUR_ImageIndex(0);
  const TRead first = Read(file, bmp, p, true);
  ASSERT_NE(first.mask, nullptr);
  // AND row 0xC0 covers both top pixels, so (1, 0) is transparent and (1, 1) opaque.
  EXPECT_EQ(first.mask->GetPixel(1, 0), 0);
  EXPECT_EQ(first.mask->GetPixel(1, 1), 255);
  EXPECT_EQ(p.CUR_XHotSpot(), 7);
}

// An icon file that is a plain bitmap; a directory read through the pipeline.
TEST(ICOReader, PlainBitmapsAndThePipeline) {
  testutil::TDib d;
  d.Width = 1;
  d.Height = 1;
  d.Pixels = {1, 2, 3, 0};
  const std::vector<uint8_t> bmpFile = d.File();
  TIEBitmap bmp;
  TIOParamsVals p;
  // A stream holding a plain bitmap file instead of an icon directory is still read, giving the
  // pixel {1, 2, 3}.
  ASSERT_FALSE(Read(bmpFile, bmp, p).aborted);
  EXPECT_EQ(Px(bmp, 0, 0), (TRGB{1, 2, 3}));

  // AND rows 0x40 and 0 make only pixel (1, 0) transparent. Through TImageIO that mask becomes the
  // alpha channel, 0 there and 255 in the row below.
  const std::vector<uint8_t> icon = IconFile(1, {{2, 2, 0, 1, 24, Image24({{0x40}, {0}})}});
  TImageIO io;
  TIEMemoryViewStream s(icon.data(), icon.size());
  ASSERT_TRUE(io.LoadFromStream(s));
  EXPECT_EQ(io.Params().FileType(), ftICO);
  ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(io.IEBitmap()->AlphaChannel()->ScanLine(0)[1], 0);
  EXPECT_EQ(io.IEBitmap()->AlphaChannel()->ScanLine(1)[1], 255);
  TIEMemoryViewStream again(icon.data(), icon.size());
  io.ParamsFromStream(again);
  EXPECT_EQ(io.Params().Width(), 2);
  EXPECT_EQ(io.Params().ImageCount(), 1);
}

TEST(ICOReader, DetectionOfDirectories) {
  const std::vector<uint8_t> good = IconFile(1, {{2, 2, 0, 1, 24, Image24()}});
  std::vector<uint8_t> inside = good;
  // Byte 18 is the low byte of the first image's offset; 10 points inside the 22 bytes of header
  // and directory.
  inside[18] = 10;  // the image would start inside the directory
  // A type-2 file must be detected as a cursor only.
  const std::vector<uint8_t> cursor = IconFile(2, {{2, 2, 0, 1, 1, Image24()}});
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool ico, cur;
  } cases[] = {{"icon", good, true, false}, {"offset inside", inside, false, false}, {"cursor", cursor, false, true}};
  for (const Case& c : cases) {
    TIEMemoryViewStream s(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(DetectICO(s), c.ico) << c.name;
    EXPECT_EQ(DetectCUR(s), c.cur) << c.name;
    // Each detector must leave the stream at 0, so the second detector sees the same bytes as the
    // first.
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(ICOReader, RefusesBrokenDirectories) {
  const std::vector<uint8_t> good = IconFile(1, {{2, 2, 0, 1, 24, Image24()}});
  std::vector<uint8_t> outside = good, noCount = good, bomb = good;
  // Keeps only the header and the first entry, 22 bytes, so no image data remains.
  std::vector<uint8_t> hugeCount(good.begin(), good.begin() + 22);
  outside[18] = 0xF0;                  // the image starts past the end
  hugeCount[4] = hugeCount[5] = 0xFF;  // 65535 images listed, one entry there
  noCount[4] = 0;
  // The image header starts at byte 22, with its width's low two bytes at 4 and 5 and its height's
  // at 8 and 9. Width 2 becomes 65535, and the doubled height 4 becomes 65535, an image of 65535 x
  // 32767.
  bomb[22 + 4] = bomb[22 + 5] = 0xFF;  // header width 65535 ...
  bomb[22 + 8] = bomb[22 + 9] = 0xFF;  // ... and height, for 24 bytes of pixels
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int32_t index;
    TIEReadErrorKind kind;
    const char* message;
  } cases[] = {
      {"index past the directory", good, 1, iereInvalid, "image 1 does not exist"},
      {"negative index", good, -1, iereInvalid, "does not exist"},
      {"no images", noCount, 0, iereInvalid, "holds 0"},
      {"image outside the file", outside, 0, iereTruncated, "outside the file"},
      {"65535 images, one entry there", hugeCount, 1, iereTruncated, "directory"},
      {"65535 images, the first without data", hugeCount, 0, iereTruncated, "outside the file"},
      {"header claiming 65535 x 32767", bomb, 0, iereInvalid, "more than its data"},
      {"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + 4), 0, iereTruncated, "header"},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    p.SetICO_ImageIndex(c.index);
    const TRead r = Read(c.file, bmp, p);
    EXPECT_TRUE(r.aborted) << c.name;
    // The kind and a fragment of the message are both checked. For hugeCount, index 1 has no
    // entry, so the directory is short, while index 0's data would start at byte 22, the end of
    // the cut file.
    EXPECT_EQ(r.error.Kind, c.kind) << c.name << ": " << r.error.Message;
    EXPECT_NE(r.error.Message.find(c.message), std::string::npos) << c.name << ": " << r.error.Message;
  }
}

// A 256-pixel image whose alpha leaves the rows below the top 66 empty.
TEST(ICOReader, Check256) {
  // 256 rows of 256 pixels, 4 bytes each, all zero except the alpha of each row's first pixel.
  Rows colour(256, std::vector<uint8_t>(256 * 4, 0));
  for (Rows::size_type y = 0; y < 256; ++y) colour[y][3] = y <= 65 ? 255 : 0;
  const std::vector<uint8_t> file =
      IconFile(1, {{0, 0, 0, 1, 32, IconDib(256, 256, 32, {}, colour, Rows(256, std::vector<uint8_t>(32, 0)))}});
  TIEBitmap bmp;
  TIOParamsVals p;
  // Without check256, the same file reads without error.
  EXPECT_FALSE(Read(file, bmp, p).aborted);
  // With check256 the failure is thrown as EIEException rather than reported through aborted.
  try {
    Read(file, bmp, p, false, true);
    ADD_FAILURE() << "no error";
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Not valid 256x256 Icon");
  }
  // A single nonzero alpha in row 66 is enough for the check to pass.
  colour[66][3] = 1;
  const std::vector<uint8_t> fine =
      IconFile(1, {{0, 0, 0, 1, 32, IconDib(256, 256, 32, {}, colour, Rows(256, std::vector<uint8_t>(32, 0)))}});
  EXPECT_FALSE(Read(fine, bmp, p, false, true).aborted);
}

TEST(ICOReader, PNGImagesGoToThePNGReader) {
  const std::string path = testutil::CorpusDir() + "/ico/gen_png_256.ico";
  TImageIO io;
  // The corpus icon holds a PNG stream and must come back 256 pixels wide with an alpha channel.
  ASSERT_TRUE(io.LoadFromFile(path, -1)) << io.LastError().Message;
  EXPECT_EQ(io.IEBitmap()->Width(), 256);
  EXPECT_EQ(io.Params().FileType(), ftICO);
  EXPECT_EQ(io.Params().ImageCount(), 1);
  EXPECT_TRUE(io.IEBitmap()->HasAlphaChannel());
}

TEST(ICOReader, EveryPrefix) {
  const std::vector<uint8_t> pal = testutil::Palette4({{0, 0, 0}, {255, 255, 255}});
  // Two files: a two-image icon of 24 and 1 bits, and a one-image 32-bit cursor whose planes and
  // bits give the hot spot (3, 4).
  for (const std::vector<uint8_t>& file :
       {IconFile(1, {{2, 2, 0, 1, 24, Image24({{0x80}, {0x40}})},
                     {4, 1, 2, 1, 1, IconDib(4, 1, 1, pal, {{0x50}}, {{0x30}})}}),
        IconFile(2,
                 {{2, 2, 0, 3, 4,
                   IconDib(2, 2, 32, {}, {std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 9)}, {{0x80}, {0}})}})}) {
    // Each shorter copy of the file is read at both indexes, and any failed read must carry a
    // message.
    testutil::ForEachPrefix(file, [&](const std::vector<uint8_t>& cut) {
      for (int32_t index : {0, 1}) {
        TIEBitmap bmp;
        TIOParamsVals p;
        p.SetICO_ImageIndex(index);
        // Byte 2 is the type's low byte, 2 for the cursor file.
        const TRead r = Read(cut, bmp, p, file[2] == 2);
        if (r.aborted) {
          EXPECT_FALSE(r.error.Message.empty());
        }
      }
    });
  }
}

}  // namespace
