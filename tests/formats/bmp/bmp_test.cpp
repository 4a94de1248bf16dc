// The BMP reader on small files built in the test: row order, the depths
// and their colour tables and bit masks, the alpha of 32-bit pixels, RLE8
// and RLE4 with their escapes, the header variants, and hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bmp/bmpreader.h"
#include "formats/bmp/bmpimage.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "testutil.h"

namespace {

using testutil::TDib;

// What a direct reader call leaves behind: the abort flag and the error record that the progress
// record points at, and the mask that the reader fills only when it keeps the alpha of 32-bit
// pixels.
struct TRead {
  bool aborted = false;
  TIEReadError error;
  std::unique_ptr<TIEMask> mask;
};

// Calls ReadStreamBMP once with a progress record whose pointers lead into r, so the flag and the
// error land in the TRead that is returned. The pointers are used only during the call.
// ignoreAlpha defaults to true, so most tests get no mask. preview true asks for the parameters
// only, as ParametersOnly shows.
TRead Read(const std::vector<uint8_t>& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool ignoreAlpha = true,
           bool preview = false) {
  TRead r;
  TIEMemoryViewStream s(bytes.data(), bytes.size());
  TProgressRec prog;
  prog.Aborting = &r.aborted;
  prog.Error = &r.error;
  ReadStreamBMP(s, &bmp, 0, p, prog, preview, false, r.mask, ignoreAlpha);
  return r;
}

// Reads pixel x of row y as a TRGB, so it means something only on 24-bit bitmaps. The first field
// is the first stored byte (blue) and the third is red: the 5-5-5 red case expects {0, 0, 248}.
TRGB Px(TIEBitmap& b, int32_t x, int32_t y) { return reinterpret_cast<const TRGB*>(b.ScanLine(y))[x]; }
// Tests bit x of a 1-bit row, most significant bit first: x = 9 reads byte 1 with the mask 0x80 >>
// 1 = 0x40.
bool Bit(TIEBitmap& b, int32_t x, int32_t y) { return b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7)); }

// A 3 x 2 picture of distinct colours as 24-bit rows (blue, green, red).
const std::vector<std::vector<uint8_t>> kRows24 = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};

// The negative height marks a top-down file, and StoredRows writes the rows in the matching order,
// so both files describe the same picture.
TDib Dib24(bool topDown) {
  TDib d;
  d.Width = 3;
  d.Height = topDown ? -2 : 2;
  d.Pixels = testutil::StoredRows(kRows24, topDown);
  return d;
}

// ------------------------------------------------------------ row order
TEST(BMPReader, BottomUpAndTopDownGiveTheSameBitmap) {
  // The reader must turn both layouts into the same scan lines, with row 0 of the bitmap as the
  // top row in each case.
  for (bool topDown : {false, true}) {
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(Dib24(topDown).File(), bmp, p);
    ASSERT_FALSE(r.aborted) << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 2);
    for (int32_t y = 0; y < 2; ++y)
      EXPECT_EQ(0, std::memcmp(bmp.ScanLine(y), kRows24[size_t(y)].data(), 9))
          << "top-down " << topDown << " row " << y;
    EXPECT_EQ(p.Width(), 3);
    EXPECT_EQ(p.Height(), 2);
    EXPECT_EQ(p.BitsPerSample(), 8);
    EXPECT_EQ(p.SamplesPerPixel(), 3);
    EXPECT_EQ(p.ImageCount(), 1);
    // A 40-byte information header is reported as ioBMP_BM3; the header-variant test covers the
    // other sizes.
    EXPECT_EQ(p.BMP_Version(), ioBMP_BM3);
  }
}

// ------------------------------------------------------------ 32-bit alpha
TEST(BMPReader, AlphaOf32BitPixelsOnlyWhenItSaysSomething) {
  // expectMask is true only for alpha bytes that differ. A uniform alpha, whether all 0 or all
  // 255, gives no mask.
  struct Case {
    const char* name;
    uint8_t alpha[4];  // of the four pixels, top row first
    bool topDown;
    bool expectMask;
  } cases[] = {
      {"all zero", {0, 0, 0, 0}, false, false},
      {"all opaque", {255, 255, 255, 255}, false, false},
      {"mixed", {0, 128, 255, 7}, false, true},
      {"mixed top-down", {0, 128, 255, 7}, true, true},
  };
  for (const Case& c : cases) {
    TDib d;
    d.Width = 2;
    d.Height = c.topDown ? -2 : 2;
    d.Bits = 32;
    std::vector<std::vector<uint8_t>> rows = {
        {10, 20, 30, c.alpha[0], 11, 21, 31, c.alpha[1]},
        {12, 22, 32, c.alpha[2], 13, 23, 33, c.alpha[3]},
    };
    d.Pixels = testutil::StoredRows(rows, c.topDown);
    // The colour channels and SamplesPerPixel = 4 must come out the same whether alpha is ignored
    // or not; only the mask depends on it.
    for (bool ignore : {false, true}) {
      TIEBitmap bmp;
      TIOParamsVals p;
      const TRead r = Read(d.File(), bmp, p, ignore);
      ASSERT_FALSE(r.aborted) << c.name;
      EXPECT_EQ(Px(bmp, 1, 1), (TRGB{13, 23, 33})) << c.name;
      EXPECT_EQ(p.SamplesPerPixel(), 4);
      const bool want = c.expectMask && !ignore;
      ASSERT_EQ(r.mask != nullptr, want) << c.name << " ignore " << ignore;
      if (want) {
        // Pixel (i % 2, i / 2) walks the four pixels top row first, the same order as the alpha
        // array. The bottom-up case therefore proves that the mask is flipped together with the
        // colours.
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r.mask->GetPixel(i % 2, i / 2), c.alpha[i]) << c.name << " " << i;
      }
    }
  }
}

// The load pipeline asks for alpha only with BMP_HandleTransparency.
TEST(BMPReader, PipelineAlphaFollowsHandleTransparency) {
  // Alpha 0 and 200 differ, so reading alpha yields an alpha channel. With BMP_HandleTransparency
  // off, the bitmap must have none.
  TDib d;
  d.Width = 2;
  d.Height = 1;
  d.Bits = 32;
  d.Pixels = {1, 2, 3, 0, 4, 5, 6, 200};
  const std::vector<uint8_t> file = d.File();
  for (bool handle : {false, true}) {
    TImageIO io;
    io.Params().SetBMP_HandleTransparency(handle);
    TIEMemoryViewStream s(file.data(), file.size());
    ASSERT_TRUE(io.LoadFromStreamBMP(s));
    ASSERT_EQ(io.IEBitmap()->HasAlphaChannel(), handle);
    if (handle) {
      EXPECT_EQ(io.IEBitmap()->AlphaChannel()->ScanLine(0)[0], 0);
      EXPECT_EQ(io.IEBitmap()->AlphaChannel()->ScanLine(0)[1], 200);
    }
    EXPECT_EQ(io.Params().FileType(), ftBMP);
  }
}

// ------------------------------------------------------------ bit masks
TEST(BMPReader, BitFieldsAndTheDefault555) {
  // Compression 3 reads the masks, and compression 0 with 16 bits falls back to 5-5-5. 5-bit
  // fields scale by a shift, so 31 becomes 248. 6-bit fields scale by a shift too, so 63 becomes
  // 252. In 10-10-10 the stored bytes FF 03 F0 3F form 0x3FF003FF: red and blue are 1023, which
  // becomes 255, and green is 0. In xBGR the bytes 0, 1, 2, 3 form 0x03020100, giving red 3, green
  // 2 and blue 1.
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression, headerSize;
    std::vector<uint32_t> masks;
    std::vector<uint8_t> pixel;  // one stored pixel
    TRGB expect;
  } cases[] = {
      {"5-6-5 green", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, {0, 252, 0}},
      {"5-6-5 white", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF}, {248, 252, 248}},
      {"5-5-5 white (no masks)", 16, 0, 40, {}, {0xFF, 0x7F}, {248, 248, 248}},
      {"5-5-5 red", 16, 0, 40, {}, {0x00, 0x7C}, {0, 0, 248}},
      // Masks inside a version 5 header; the bytes after it are the table.
      {"5-6-5 in a 124-byte header", 16, 3, 124, {0xF800, 0x07E0, 0x001F, 0}, {0x1F, 0x00}, {248, 0, 0}},
      // 32 bits in another byte order: x, blue, green, red.
      {"32-bit xBGR", 32, 3, 124, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}, {0, 1, 2, 3}, {1, 2, 3}},
      {"32-bit standard", 32, 3, 40, {0xFF0000, 0xFF00, 0xFF}, {7, 8, 9, 0}, {7, 8, 9}},
      {"32-bit 10-10-10", 32, 3, 40, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0xF0, 0x3F}, {255, 0, 255}},
  };
  for (const Case& c : cases) {
    TDib d;
    d.Width = 1;
    d.Height = 1;
    d.Bits = c.bits;
    d.Compression = c.compression;
    d.HeaderSize = c.headerSize;
    d.Masks = c.masks;
    d.Pixels = testutil::StoredRows({c.pixel});
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(d.File(), bmp, p);
    ASSERT_FALSE(r.aborted) << c.name << ": " << r.error.Message;
    EXPECT_EQ(Px(bmp, 0, 0), c.expect) << c.name;
  }
}

// ------------------------------------------------------------ palettes
TEST(BMPReader, OneBitTablesWhiteBlackInvertsBlackWhiteDoesNot) {
  for (bool whiteFirst : {true, false}) {
    TDib d;
    d.Width = 10;
    d.Height = 1;
    d.Bits = 1;
    d.Palette = whiteFirst ? testutil::Palette4({{255, 255, 255}, {0, 0, 0}})
                           : testutil::Palette4({{0, 0, 0}, {255, 255, 255}});
    d.Pixels = testutil::StoredRows({{0xA0, 0x40}});  // pixels 0, 2 and 9 set
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Read(d.File(), bmp, p).aborted);
    // A set bit in ie1g reads as white. File index 1, which is black in a white-first table, must
    // therefore become a clear bit, while a black-first table keeps the bits as they are.
    ASSERT_EQ(bmp.PixelFormat(), ie1g);
    EXPECT_EQ(p.ColorMapCount(), 2);
    for (int32_t x = 0; x < 10; ++x) {
      const bool set = x == 0 || x == 2 || x == 9;
      // Index 1 is black with a white-first table, white otherwise.
      EXPECT_EQ(Bit(bmp, x, 0), whiteFirst ? !set : set) << "white first " << whiteFirst << " x " << x;
    }
  }
}

TEST(BMPReader, PaletteDepthsNativeAndExpanded) {
  // Indices of the rows by depth. At 2 bits, 0x1B splits into 0, 1, 2, 3 and the high pair of 0x40
  // is 1. At 4 bits, 0x12 gives 1, 2, 0x3F gives 3, 15, and 0x50 gives 5.
  struct Case {
    uint16_t bits;
    std::vector<uint8_t> row;
    std::vector<uint8_t> indices;  // of the 5 pixels
  } cases[] = {
      {2, {0x1B, 0x40}, {0, 1, 2, 3, 1}},
      {4, {0x12, 0x3F, 0x50}, {1, 2, 3, 15, 5}},
      {8, {7, 0, 255, 3, 9}, {7, 0, 255, 3, 9}},
  };
  // Entry i is (i, 2i, 3i) as red, green, blue; a 4-bit table of 12 entries
  // leaves 12 to 15 black.
  for (const Case& c : cases) {
    // ColorsUsed is set to the table's length, so the 4-bit file stores only 12 entries. Index 15
    // then has no entry of its own.
    const int32_t entries = c.bits == 4 ? 12 : 1 << c.bits;
    std::vector<uint8_t> pal;
    // Stored bytes are 3i, 2i, i and a pad, so blue is 3i. uint8_t wraps 3 * 255 to 253, both here
    // and in the expected colour, so the comparison still holds at 8 bits.
    for (int32_t i = 0; i < entries; ++i) pal.insert(pal.end(), {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i), 0});
    for (bool native : {true, false}) {
      TDib d;
      d.Width = 5;
      d.Height = 1;
      d.Bits = c.bits;
      d.ColorsUsed = uint32_t(entries);
      d.Palette = pal;
      d.Pixels = testutil::StoredRows({c.row});
      TIEBitmap bmp;
      TIOParamsVals p;
      // IsNativePixelFormat keeps the indices in an ie8p bitmap instead of expanding them to
      // 24-bit colour.
      p.IsNativePixelFormat = native;
      ASSERT_FALSE(Read(d.File(), bmp, p).aborted) << c.bits;
      EXPECT_EQ(p.BitsPerSample(), c.bits);
      EXPECT_EQ(p.ColorMapCount(), entries);
      for (int32_t x = 0; x < 5; ++x) {
        const uint8_t i = c.indices[size_t(x)];
        const TRGB colour = i < entries ? TRGB{uint8_t(3 * i), uint8_t(2 * i), i} : TRGB{0, 0, 0};
        if (native) {
          ASSERT_EQ(bmp.PixelFormat(), ie8p);
          // The native palette has 1 << bits entries (4, 16 or 256) whatever ColorsUsed says.
          // Entries the file lacks read as black.
          EXPECT_EQ(bmp.PaletteUsed(), c.bits == 8 ? 256 : 1 << c.bits);
          EXPECT_EQ(bmp.ScanLine(0)[x], i) << c.bits << " x " << x;
          EXPECT_EQ(bmp.GetPalette(i), colour);
        } else {
          ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
          EXPECT_EQ(Px(bmp, x, 0), colour) << c.bits << " x " << x;
        }
      }
    }
  }
}

// The header size decides where the colour table starts and how wide its entries are, and it sets
// the reported BMP version.
TEST(BMPReader, HeaderVariantsFindTheirColourTables) {
  struct Case {
    const char* name;
    uint32_t headerSize, colorsUsed;
    TIOBMPVersion version;
  } cases[] = {
      {"OS/2 1.x, 3-byte entries", 12, 0, ioBMP_BMOS2V1},
      {"Windows 3", 40, 0, ioBMP_BM3},
      {"OS/2 2.x", 64, 0, ioBMP_BMOS2V2},
      {"version 5", 124, 0, ioBMP_BM},
      {"300 colours count as 256", 40, 300, ioBMP_BM3},
  };
  for (const Case& c : cases) {
    TDib d;
    d.Width = 2;
    d.Height = 1;
    d.Bits = 8;
    d.HeaderSize = c.headerSize;
    // A count of 300 is more than an 8-bit table can index; it is read as 256, so the table is
    // still found.
    d.ColorsUsed = c.colorsUsed;
    // Entry i holds blue i, green 255 - i and red 9, so index 5 must read TRGB{5, 250, 9} and
    // index 250 must read {250, 5, 9}.
    for (int32_t i = 0; i < 256; ++i) {
      d.Palette.insert(d.Palette.end(), {uint8_t(i), uint8_t(255 - i), 9});
      // The 12-byte header's table has 3-byte entries without the pad byte.
      if (c.headerSize != 12) d.Palette.push_back(0);
    }
    d.Pixels = testutil::StoredRows({{5, 250}});
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(d.File(), bmp, p);
    ASSERT_FALSE(r.aborted) << c.name << ": " << r.error.Message;
    EXPECT_EQ(p.BMP_Version(), c.version) << c.name;
    EXPECT_EQ(p.ColorMapCount(), 256) << c.name;
    EXPECT_EQ(Px(bmp, 0, 0), (TRGB{5, 250, 9})) << c.name;
    EXPECT_EQ(Px(bmp, 1, 0), (TRGB{250, 5, 9})) << c.name;
  }
}

// dpi is ppm * 0.0254, rounded: 3780 gives 96.01, so 96; 2835 gives 72.01, so 72; 11811 gives
// 299.9994, so 300. A value of 0 falls back to DefaultDPIX.
TEST(BMPReader, ResolutionFromPelsPerMetre) {
  struct Case {
    int32_t ppm, dpi;
  } cases[] = {{3780, 96}, {2835, 72}, {11811, 300}, {0, 300}, {19, 0}};
  // The default is a global setting, so it stays 300 for the rest of the process.
  IEGlobalSettings().DefaultDPIX = 300;
  for (const Case& c : cases) {
    TDib d = Dib24(false);
    d.PelsPerMeterX = d.PelsPerMeterY = c.ppm;
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Read(d.File(), bmp, p).aborted);
    // 19 ppm rounds to 0 and becomes the default too.
    EXPECT_EQ(p.DpiX(), c.dpi ? c.dpi : 300) << c.ppm;
  }
  EXPECT_EQ(BMPDpiFromPelsPerMeter(4921), 125);  // 124.99
  // A negative value keeps its sign instead of falling back to the default.
  EXPECT_EQ(BMPDpiFromPelsPerMeter(-3780), -96);
}

// ------------------------------------------------------------------ RLE
TDib RLE8(int32_t w, int32_t h, std::vector<uint8_t> data) {
  TDib d;
  d.Width = w;
  d.Height = h;
  d.Bits = 8;
  // Compression 1 is RLE8, so Pixels holds the encoded stream, not rows.
  d.Compression = 1;
  // A grey table where index i is grey i, so an expanded read shows the index in every channel.
  for (int32_t i = 0; i < 256; ++i) d.Palette.insert(d.Palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  d.Pixels = std::move(data);
  return d;
}

// The indices of a native read, top row first.
std::vector<std::vector<uint8_t>> Indices(const TDib& d) {
  // A native read keeps the indices, so the decoded rows compare directly with the cases'
  // expectations. Bottom-up data comes back top row first.
  TIEBitmap bmp;
  TIOParamsVals p;
  p.IsNativePixelFormat = true;
  const TRead r = Read(d.File(), bmp, p);
  EXPECT_FALSE(r.aborted) << r.error.Message;
  std::vector<std::vector<uint8_t>> rows;
  for (int32_t y = 0; y < bmp.Height(); ++y) rows.emplace_back(bmp.ScanLine(y), bmp.ScanLine(y) + bmp.Width());
  return rows;
}

TEST(BMPReader, RLE8RunsEscapesAndClipping) {
  using Rows = std::vector<std::vector<uint8_t>>;
  // Each case gives an encoded stream and the indices it must decode to. A pair (n, v) with n > 0
  // repeats v n times. 0,0 ends the line, 0,1 ends the picture, 0,2,dx,dy moves the cursor, and
  // 0,n with n >= 3 copies n literal bytes, padded to an even count.
  struct Case {
    const char* name;
    int32_t w, h;
    // Traces: "delta" writes 9 at columns 0 to 2 of the bottom line, moves 5 right and 1 up to
    // column 8 of the top line, then writes two 7s. A run of 3 literals needs a pad byte before
    // 1,4; a run of 4 does not. In "past the right edge", 5,4 keeps 3 of its 5 pixels and 2,8
    // lands past the edge, so only 1,1 reaches the top line.
    std::vector<uint8_t> data;
    Rows expect;  // top row first; pixels the data never reaches are 0
  } cases[] = {
      // 3 pixels, then a delta of 5 right and 1 up the picture: column 8 of
      // the next line.
      {"delta",
       10,
       2,
       {3, 9, 0, 2, 5, 1, 2, 7, 0, 1},
       {{0, 0, 0, 0, 0, 0, 0, 0, 7, 7}, {9, 9, 9, 0, 0, 0, 0, 0, 0, 0}}},
      {"absolute run of 3 is padded", 4, 1, {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}, {{1, 2, 3, 4}}},
      {"absolute run of 4 is not", 5, 1, {0, 4, 1, 2, 3, 4, 1, 5, 0, 1}, {{1, 2, 3, 4, 5}}},
      {"end of line", 3, 2, {1, 5, 0, 0, 2, 6, 0, 1}, {{6, 6, 0}, {5, 0, 0}}},
      {"runs past the right edge are dropped", 3, 2, {5, 4, 2, 8, 0, 0, 1, 1}, {{1, 0, 0}, {4, 4, 4}}},
      {"a delta past the last line ends the picture", 2, 2, {1, 3, 0, 2, 0, 9, 4, 4}, {{0, 0}, {3, 0}}},
      {"a delta past the right edge drops what follows", 3, 1, {0, 2, 200, 0, 2, 5, 0, 1}, {{0, 0, 0}}},
      {"data cut inside an absolute run", 4, 1, {0, 6, 1, 2}, {{1, 2, 0, 0}}},
  };
  // More traces: a delta 9 lines up ends the picture, so 4,4 is never drawn. A delta of 200 right
  // makes the 2,5 run fall outside the line. An absolute run of 6 with only 2 bytes left keeps
  // those 2 and fails nothing.
  for (const Case& c : cases) EXPECT_EQ(Indices(RLE8(c.w, c.h, c.data)), c.expect) << c.name;
}

// RLE4 runs alternate the two nibbles of their byte, so 3,0x12 gives 1, 2, 1. The absolute run 0,3
// takes the nibbles 4, 5, 6, and the 6 falls past the width of 5.
TEST(BMPReader, RLE4NibblesAndExpandedColours) {
  TDib d = RLE8(5, 1, {3, 0x12, 0, 3, 0x45, 0x60, 0, 1});
  d.Bits = 4;
  // Compression 2 is RLE4.
  d.Compression = 2;
  // Keeps the first 16 grey entries of RLE8's table, so index 4 expands to {4, 4, 4}.
  d.Palette.resize(16 * 4);
  EXPECT_EQ(Indices(d), (std::vector<std::vector<uint8_t>>{{1, 2, 1, 4, 5}}));
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(d.File(), bmp, p).aborted);
  EXPECT_EQ(p.BMP_Compression(), ioBMP_RLE);
  EXPECT_EQ(Px(bmp, 3, 0), (TRGB{4, 4, 4}));
}

// ------------------------------------------------------------ bad input
TEST(BMPReader, RefusesWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    TIEReadErrorKind kind;
    const char* message;
  };
  // Builds the valid 24-bit file with one field changed, so each case trips a single check.
  auto with = [](auto change) {
    TDib d = Dib24(false);
    change(d);
    return d.File();
  };
  // 60000 x 60000 at 24 bits, or a width of 2^31 - 1, needs far more pixel bytes than the file
  // holds. The 2^31-colour case is read like the 300-colour one and must not abort.
  std::vector<Case> cases = {
      {"not BM", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, iereInvalid, "\"BM\""},
      {"short file header", {'B', 'M', 0}, iereTruncated, "file header"},
      {"width 2^31 - 1", with([](TDib& d) { d.Width = 0x7FFFFFFF; }), iereInvalid, "more than the file"},
      {"negative width", with([](TDib& d) { d.Width = -3; }), iereInvalid, "width -3"},
      {"height -2^31", with([](TDib& d) { d.Height = INT32_MIN; }), iereInvalid, "height -2147483648"},
      {"60000 x 60000", with([](TDib& d) { d.Width = d.Height = 60000; }), iereInvalid, "more than the file"},
      {"no width", with([](TDib& d) { d.Width = 0; }), iereInvalid, "no width"},
      {"2^31 colours", with([](TDib& d) { d.Bits = 8, d.ColorsUsed = 0x80000000u; }), iereNone, ""},
      {"bit count 0", with([](TDib& d) { d.Bits = 0; }), iereUnsupported, "bit depth"},
      {"JPEG inside", with([](TDib& d) { d.Compression = 4; }), iereUnsupported, "JPEG"},
      {"RLE8 of 24 bits", with([](TDib& d) { d.Compression = 1; }), iereUnsupported, "compression"},
      {"1-bit RLE", with([](TDib& d) { d.Bits = 1, d.Compression = 1; }), iereUnsupported, "compressed"},
  };
  std::vector<uint8_t> shortHeader = Dib24(false).File();
  // Byte 14 is the low byte of the information header's size; 2 is too small for any header.
  shortHeader[14] = 2;
  cases.push_back({"header of 2 bytes", shortHeader, iereInvalid, "information header of 2"});
  std::vector<uint8_t> past = Dib24(false).File();
  // Byte 10 is the low byte of the data offset. This file is 14 + 40 + 24 = 78 bytes long, and
  // 0xF0 = 240 lies beyond it.
  past[10] = 0xF0;  // the pixel data would start past the end
  cases.push_back({"data offset past the end", past, iereTruncated, "before its pixel data"});
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(c.file, bmp, p);
    // A case aborts exactly when it names an error kind.
    EXPECT_EQ(r.aborted, c.kind != iereNone) << c.name;
    EXPECT_EQ(r.error.Kind, c.kind) << c.name << ": " << r.error.Message;
    EXPECT_NE(r.error.Message.find(c.message), std::string::npos) << c.name << ": " << r.error.Message;
    if (c.kind != iereNone) {
      // rfind from position 0 checks only that the message starts with "BMP: ".
      EXPECT_EQ(r.error.Message.rfind("BMP: ", 0), 0u) << r.error.Message;
    }
  }
}

// A parameters-only read fills the record and leaves the bitmap alone; it
// still answers sizes of layouts the full read refuses.
TEST(BMPReader, ParametersOnly) {
  TDib d = Dib24(false);
  // Compression 4 and bit count 0 are both refused by a full read, yet the parameters-only read
  // must still give width and height.
  d.Compression = 4;
  d.Bits = 0;
  TIEBitmap bmp;
  // The 7 x 7 grey bitmap is allocated beforehand to show that the parameters-only read leaves it
  // untouched.
  bmp.Allocate(7, 7, ie8g);
  TIOParamsVals p;
  const TRead r = Read(d.File(), bmp, p, true, true);
  EXPECT_FALSE(r.aborted) << r.error.Message;
  EXPECT_EQ(p.Width(), 3);
  EXPECT_EQ(p.Height(), 2);
  EXPECT_EQ(bmp.Width(), 7);
  EXPECT_EQ(bmp.PixelFormat(), ie8g);

  const std::vector<uint8_t> file = Dib24(true).File();
  TImageIO io;
  TIEMemoryViewStream s(file.data(), file.size());
  // ParamsFromStream detects the format itself. The top-down file must report a height of 2, not
  // -2.
  io.ParamsFromStream(s);
  EXPECT_EQ(io.Params().FileType(), ftBMP);
  EXPECT_EQ(io.Params().Width(), 3);
  EXPECT_EQ(io.Params().Height(), 2);
}

// Every prefix of an uncompressed, a 32-bit and an RLE file: no read
// outside the data, and the headers' prefixes fail with a reason; cut
// pixel data loads with the missing rows black.
TEST(BMPReader, EveryPrefix) {
  TDib d32 = Dib24(false);
  d32.Bits = 32;
  // 2 rows of 3 four-byte pixels, every byte 0x55, alpha included.
  d32.Pixels.assign(24, 0x55);
  const TDib rle = RLE8(4, 3, {2, 7, 0, 2, 1, 1, 0, 3, 1, 2, 3, 0, 0, 0, 4, 9, 0, 1});
  for (const std::vector<uint8_t>& file : {Dib24(false).File(), d32.File(), rle.File()}) {
    // Only bytes 10 and 11 of the data offset are combined, which is enough for these small files.
    const size_t pixelsAt = size_t(file[10]) | size_t(file[11]) << 8;
    testutil::ForEachPrefix(file, [&](const std::vector<uint8_t>& cut) {
      TIEBitmap bmp;
      TIOParamsVals p;
      // Alpha is not ignored here, so the 32-bit file also exercises the mask path.
      const TRead r = Read(cut, bmp, p, false);
      // A prefix must abort exactly when it ends at or before the pixel data offset. Any cut
      // header or table fails, and any cut that keeps one pixel byte loads.
      EXPECT_EQ(r.aborted, cut.size() <= pixelsAt) << cut.size();
      if (r.aborted) {
        EXPECT_FALSE(r.error.Message.empty());
      }
    });
  }
  // The last row of a bottom-up file is the top one: cut it off.
  const std::vector<uint8_t> file = Dib24(false).File();
  // 12 bytes is one row of 9 padded to 4-byte alignment; in a bottom-up file the last stored row
  // is the top one. Row 0 therefore comes out black while row 1 keeps its values.
  const std::vector<uint8_t> cut(file.begin(), file.end() - 12);
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(cut, bmp, p).aborted);
  EXPECT_EQ(Px(bmp, 0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(Px(bmp, 0, 1), (TRGB{10, 11, 12}));
}

}  // namespace
