// The TIFF reader on small files built in the test: byte orders, pages and
// sub-images, the tags and their defaults, the parameter record, the row
// conversions, strips, planes and tiles, alpha, and hostile structures.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/tiffimage.h"
#include "iebitmap.h"
#include "ieicc.h"
#include "ieimagingannot.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "tiff/tiffreader.h"
#include "testutil.h"
#include "formats/tiff/tiffcodec_testutil.h"

namespace {

using testutil::BuildTiff;
using testutil::TiffBuilder;
using testutil::TiffPage;

// The result of one Read call. aborted is wired to the progress record's Aborting flag, so a
// refused or failed read shows as true. count starts at -1, so a call that never stores an image
// count stays visible. mask receives the alpha channel when the reader produces one and otherwise
// stays null.
struct TReadResult {
  bool aborted = false;
  int32_t count = -1;
  std::unique_ptr<TIEMask> mask;
};

// The reader's options plus startAt, the stream position Read seeks to before decoding. OffsetBase
// uses it to read a structure that follows some leading bytes.
struct TReadOptions : TIETIFFReadOptions {
  int64_t startAt = 0;
};

// Wraps the bytes in a memory view stream, seeks to o.startAt and runs ReadTIFF with a fresh
// progress record. The stream only views bytes, so the vector must outlive the call. A null bitmap
// and a null record ask only for the image count.
TReadResult Read(const std::vector<uint8_t>& bytes, TIEBitmap* bmp, TIOParamsVals* params,
                 const TReadOptions& o = {}) {
  TReadResult r;
  TIEMemoryViewStream s(bytes.data(), bytes.size());
  s.Seek(o.startAt, soBeginning);
  TProgressRec prog;
  prog.Aborting = &r.aborted;
  ReadTIFF(bmp, s, r.count, params, prog, r.mask, o);
  return r;
}

// Returns n bytes counting up from start in steps of step, wrapping modulo 256: Seq(4, 250, 3)
// gives 250, 253, 0, 3.
std::vector<uint8_t> Seq(size_t n, uint8_t start = 0, uint8_t step = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i * step);
  return v;
}

// The bytes of one bitmap row (its pixels only, no padding).
std::vector<uint8_t> RowBytes(TIEBitmap& b, int32_t y) {
  // Width times bit count is rounded up to whole bytes: 5 pixels at 24 bits give 15 bytes, and 8
  // pixels at 1 bit give 1 byte. Padding at the end of a scan line is never compared.
  const uint8_t* p = b.ScanLine(y);
  return std::vector<uint8_t>(p, p + (int64_t(b.Width()) * b.BitCount() + 7) / 8);
}

// Builds an 8-bit RGB page with one block per strip. The last strip holds only the rows left, so a
// 5x4 image with 3 rows per strip gets blocks of 45 and 15 bytes. A strip that starts at row y
// counts up in threes from seed + 7y, so each strip begins at a known value.
TiffPage RGB8(uint32_t w, uint32_t h, uint32_t rowsPerStrip, uint8_t seed) {
  TiffPage p;
  p.width = w;
  p.height = h;
  p.bits = {8, 8, 8};
  p.samples = 3;
  p.photometric = 2;
  p.rowsPerStrip = rowsPerStrip;
  for (uint32_t y = 0; y < h; y += rowsPerStrip)
    p.blocks.push_back(Seq(size_t(w) * 3 * std::min(rowsPerStrip, h - y), uint8_t(seed + y * 7), 3));
  return p;
}

// ------------------------------------------------------------ byte orders
TEST(TIFFReader, BothByteOrdersDecodeAlike) {
  const TiffPage page = RGB8(5, 4, 3, 10);
  TIEBitmap little, big;
  TIOParamsVals pl, pb;
  // The same page is written little-endian (true) and big-endian (false). With 8-bit samples the
  // pixel bytes do not depend on byte order, so the rows must match exactly and only the recorded
  // byte order differs.
  ASSERT_FALSE(Read(BuildTiff(true, page), &little, &pl).aborted);
  ASSERT_FALSE(Read(BuildTiff(false, page), &big, &pb).aborted);
  ASSERT_EQ(little.PixelFormat(), ie24RGB);
  ASSERT_EQ(little.Width(), 5);
  ASSERT_EQ(little.Height(), 4);
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(RowBytes(little, y), RowBytes(big, y)) << "row " << y;
  // Stored red, green, blue become blue, green, red.
  const uint8_t* p = little.ScanLine(3);  // second strip, first row
  const std::vector<uint8_t>& strip = page.blocks[1];
  EXPECT_EQ(p[0], strip[2]);
  EXPECT_EQ(p[1], strip[1]);
  EXPECT_EQ(p[2], strip[0]);
  EXPECT_EQ(pl.fTIFF_ByteOrder, ioLittleEndian);
  EXPECT_EQ(pb.fTIFF_ByteOrder, ioBigEndian);
}

// ------------------------------------------------------------------ pages
TEST(TIFFReader, PagesByIndexAndCount) {
  // Three pages with different widths and seeds, so the decoded width and the first red byte tell
  // which page was read.
  std::vector<TiffPage> pages = {RGB8(4, 2, 2, 1), RGB8(6, 3, 3, 50), RGB8(7, 5, 5, 100)};
  const std::vector<uint8_t> file = BuildTiff(false, pages);
  // Index 5 lies past the three pages. That read is not aborted but decodes nothing: the width
  // stays 0 while count still reports 3.
  struct Case {
    int32_t index;
    int32_t width;  // 0: nothing decoded
  } cases[] = {{0, 4}, {2, 7}, {5, 0}};
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    p.SetImageIndex(c.index);
    TReadResult r = Read(file, &bmp, &p);
    EXPECT_FALSE(r.aborted) << c.index;
    EXPECT_EQ(r.count, 3) << c.index;
    EXPECT_EQ(bmp.Width(), c.width) << c.index;
    if (c.width) {
      EXPECT_EQ(p.fImageCount, 3);
      EXPECT_EQ(p.fTIFF_ImageCount, 3);
      // ScanLine(0)[2] is the red of the first pixel, which equals the first byte of that page's
      // first strip.
      EXPECT_EQ(bmp.ScanLine(0)[2], pages[size_t(c.index)].blocks[0][0]);
    }
  }
  // The image count query: no bitmap, no record.
  TReadResult q = Read(file, nullptr, nullptr);
  EXPECT_FALSE(q.aborted);
  EXPECT_EQ(q.count, 3);
}

TEST(TIFFReader, SubImagesThroughSubIFDs) {
  // The SubIFDs offsets are accepted both as type 4 (LONG) and as type 13 (IFD).
  for (uint16_t type : {uint16_t(4), uint16_t(13)}) {
    TiffBuilder b(true);
    const uint32_t childData = b.AddData(Seq(2 * 2 * 3, 200));
    // A 2x2 child directory with its 12-byte strip. It is reachable only through the main
    // directory's SubIFDs entry, not through the chain of pages.
    const uint32_t child = b.AddIFD({b.Longs(256, {2}), b.Longs(257, {2}), b.Shorts(258, {8, 8, 8}),
                                     b.Shorts(262, {2}), b.Longs(273, {childData}), b.Shorts(277, {3}),
                                     b.Longs(279, {12})});
    const uint32_t mainData = b.AddData(Seq(4 * 4 * 3, 1));
    // The 4x4 main image lists the child twice in tag 330, so sub index 1 selects the second
    // entry, which is still the 2x2 child.
    const uint32_t main = b.AddIFD({b.Longs(256, {4}), b.Longs(257, {4}), b.Shorts(258, {8, 8, 8}),
                                    b.Shorts(262, {2}), b.Longs(273, {mainData}), b.Shorts(277, {3}),
                                    b.Longs(279, {48}), b.Longs(330, {child, child}, type)});
    b.SetFirstIFD(main);
    // fTIFF_SubIndex -1 keeps the main image and 1 picks a sub-image. The count stays 1 either
    // way, so sub-images do not add pages.
    for (int32_t sub : {-1, 1}) {
      TIEBitmap bmp;
      TIOParamsVals p;
      p.fTIFF_SubIndex = sub;
      TReadResult r = Read(b.Bytes(), &bmp, &p);
      EXPECT_FALSE(r.aborted);
      EXPECT_EQ(r.count, 1);
      EXPECT_EQ(bmp.Width(), sub < 0 ? 4 : 2) << "type " << type << " sub " << sub;
    }
  }
}

// ---------------------------------------------------- tags and defaults
TEST(TIFFReader, BitsPerSampleMustAgree) {
  // Each BitsPerSample value must equal the others: {8,8,16} and {16,8,8} are refused. A single
  // value {8} covers all three samples.
  struct Case {
    std::vector<uint16_t> bits;
    bool fails;
  } cases[] = {{{8, 8, 8}, false}, {{8, 8, 16}, true}, {{16, 8, 8}, true}, {{8}, false}};
  for (const Case& c : cases) {
    TiffPage page = RGB8(2, 2, 2, 0);
    page.bits = c.bits;
    TIEBitmap bmp;
    TIOParamsVals p;
    EXPECT_EQ(Read(BuildTiff(true, page), &bmp, &p).aborted, c.fails) << c.bits.size() << " " << c.bits.back();
  }
}

TEST(TIFFReader, RowsPerStripValues) {
  // 6 rows stored as one strip unless RowsPerStrip says 1.
  struct Case {
    int64_t rowsPerStrip;  // < 0: no tag
    uint32_t strips;
  } cases[] = {{0xFFFFFFFF, 1}, {0, 1}, {-1, 1}, {600, 1}, {0x80000000, 1}, {1, 6}};
  // The RowsPerStrip tag values 0xFFFFFFFF, 0, 600 and 0x80000000, and a missing tag, all read as
  // one 6-row strip. Only the value 1 gives six strips.
  for (const Case& c : cases) {
    // The data is built to match: one 54-byte block when strips is 1, otherwise six 9-byte blocks.
    // The tag still carries the case's own value.
    TiffPage page = RGB8(3, 6, c.strips == 1 ? 6 : 1, 30);
    page.rowsPerStrip = c.rowsPerStrip;
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted) << c.rowsPerStrip;
    // A row is 3 pixels of 3 bytes, so size - 9 is the first byte of row 5 in either layout: byte
    // 45 of the single 54-byte strip, or byte 0 of the last 9-byte strip. Byte 2 of the bitmap row
    // is that pixel's red.
    EXPECT_EQ(bmp.ScanLine(5)[2], page.blocks.back()[page.blocks.back().size() - 9]) << c.rowsPerStrip;
  }
}

// A one-row strip of fax data: an all-white run of 8 pixels.
std::vector<uint8_t> WhiteRun8() { return tiffcodec_test::BitWriter().Bits("10011").Align().Bytes(); }

TEST(TIFFReader, BilevelSense) {
  // The bitmap's set bit is white.
  struct Case {
    int32_t compression;
    int32_t photometric;  // < 0: no tag
    std::vector<uint8_t> data;
    uint8_t bits;
  } cases[] = {
      {1, -1, {0x0F}, 0x0F},        // uncompressed without photometric: black is zero
      {1, 1, {0x0F}, 0x0F},         //
      {1, 0, {0x0F}, 0xF0},         // white is zero
      {2, -1, WhiteRun8(), 0xFF},   // fax data without photometric: white is zero
      {3, -1, WhiteRun8(), 0xFF},   //
      {3, 1, WhiteRun8(), 0x00},    // fax data declared black-is-zero comes out inverted
      {32773, -1, {0x00, 0x0F}, 0x0F},
  };
  // Without a photometric tag, uncompressed and PackBits data keep their bits (0x0F stays 0x0F).
  // Fax data is read as white-is-zero, so a white run of 8 sets every bit (0xFF). The PackBits
  // block 0x00, 0x0F copies one literal byte.
  for (const Case& c : cases) {
    TiffPage page;
    page.width = 8;
    page.height = 1;
    page.bits = {1};
    page.photometric = c.photometric;
    page.compression = c.compression;
    page.blocks = {c.data};
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted) << c.compression;
    ASSERT_EQ(bmp.PixelFormat(), ie1g);
    EXPECT_EQ(bmp.ScanLine(0)[0], c.bits) << "compression " << c.compression << " photometric " << c.photometric;
  }
}

// With the listed software string, even with a suffix after it, 16-bit samples are taken as 12-bit
// values and shifted right by 4: 4095 gives 255, 0x0800 gives 128, and 0xFFFF, beyond 12 bits, is
// held at 255. Any other software gets the high byte, so 4095 gives 15.
TEST(TIFFReader, Grey16HighByteAndTheTwelveBitWriter) {
  struct Case {
    const char* software;
    uint16_t value;
    uint8_t grey;
  } cases[] = {{"Look@Molli v1.1", 4095, 255}, {"Look@Molli v1.1 beta", 0x0800, 128},
               {"Other", 4095, 15},            {"Other", 0xFFFF, 255},
               {"Look@Molli v1.1", 0xFFFF, 255}};  // beyond 12 bits: saturates
  for (bool intel : {true, false}) {
    for (const Case& c : cases) {
      TiffPage page;
      page.width = 1;
      page.height = 1;
      page.bits = {16};
      // Each sample is written in the file's byte order: low byte first for little-endian, high
      // byte first for big-endian.
      page.blocks = {{uint8_t(intel ? c.value : c.value >> 8), uint8_t(intel ? c.value >> 8 : c.value)}};
      // The text keeps its terminating NUL inside the stored value, as TIFF ASCII values require.
      const std::string sw = std::string(c.software) + '\0';
      page.extra = [&sw](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Text(305, sw)}; };
      TIEBitmap bmp;
      TIOParamsVals p;
      ASSERT_FALSE(Read(BuildTiff(intel, page), &bmp, &p).aborted);
      EXPECT_EQ(bmp.ScanLine(0)[0], c.grey) << c.software << " " << c.value;
    }
  }
}

TEST(TIFFReader, ColorMapDepth) {
  struct Case {
    uint16_t red1, green1, blue1;
    TRGB expected;
  } cases[] = {{10, 20, 255, CreateRGB(10, 20, 255)},      // every value below 256: an 8-bit map
               {65535, 0x1234, 256, CreateRGB(255, 0x12, 1)}};  // otherwise the high bytes
  for (const Case& c : cases) {
    TiffPage page;
    page.width = 2;
    page.height = 1;
    page.photometric = 3;
    page.blocks = {{0, 1}};
    // Builds a ColorMap of 3 x 256 SHORTs with red, green and blue blocks 256 entries apart. Only
    // entry 1 is set, and the second pixel uses index 1.
    page.extra = [&c](TiffBuilder& b) {
      std::vector<uint16_t> map(3 * 256, 0);
      map[1] = c.red1;
      map[256 + 1] = c.green1;
      map[512 + 1] = c.blue1;
      std::vector<uint8_t> s;
      // The map values are written as little-endian SHORTs to match the little-endian file built
      // below.
      for (uint16_t v : map) {
        s.push_back(uint8_t(v));
        s.push_back(uint8_t(v >> 8));
      }
      return std::vector<TiffBuilder::Entry>{b.Values(320, 3, 768, s)};
    };
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
    // px is the second pixel, 3 bytes in, stored blue-green-red. In the 16-bit case each value's
    // high byte is taken: 65535 gives 255, 0x1234 gives 0x12 and 256 gives 1.
    const uint8_t* px = bmp.ScanLine(0) + 3;
    EXPECT_EQ(px[0], c.expected.b);
    EXPECT_EQ(px[1], c.expected.g);
    EXPECT_EQ(px[2], c.expected.r);
    // The record keeps the full 256-entry map, and entry 1 equals the decoded pixel colour.
    ASSERT_EQ(p.ColorMapCount(), 256);
    EXPECT_EQ(p.ColorMap()[1], c.expected);
  }
}

TEST(TIFFReader, Resolution) {
  struct Case {
    int32_t unit;  // 0: no tag
    uint32_t num, den;  // den 0: no resolution tags
    int32_t dpi;
  } cases[] = {{3, 100, 1, 254}, {2, 72, 1, 72}, {0, 96, 1, 96}, {2, 145, 2, 72},
               {2, 147, 2, 74},  {2, 0, 1, 300}, {2, 0, 0, 300}, {3, 0, 0, 762}, {3, 0x7FFFFFFF, 1, 0x7FFFFFFF}};
  // Unit 3 is centimetres, so 100 per cm gives 254 dpi, and a missing unit tag reads as inches.
  // 145/2 = 72.5 gives 72 and 147/2 = 73.5 gives 74, so halves go to the even integer. A zero
  // numerator or no resolution tags gives 300 per unit: 300 dpi in inches, or 762 (300 x 2.54) in
  // centimetres.
  for (const Case& c : cases) {
    TiffPage page = RGB8(1, 1, 1, 0);
    page.extra = [&c](TiffBuilder& b) {
      std::vector<TiffBuilder::Entry> e;
      if (c.den) {
        e.push_back(b.Rationals(282, {{c.num, c.den}}));
        e.push_back(b.Rationals(283, {{c.num, c.den}}));
      }
      if (c.unit) e.push_back(b.Shorts(296, {uint16_t(c.unit)}));
      // XPosition 5/2 = 2.5 is scaled by 2.54 for centimetres, just as the resolution is.
      e.push_back(b.Rationals(286, {{5, 2}}));
      return e;
    };
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
    EXPECT_EQ(p.fDpiX, c.dpi) << c.unit << " " << c.num << "/" << c.den;
    EXPECT_EQ(p.fDpiY, c.dpi);
    EXPECT_EQ(p.fTIFF_XPos, c.unit == 3 ? 6 : 2);  // 2.5 or 6.35, integer part
  }
}

TEST(TIFFReader, RecordFields) {
  TiffPage page = RGB8(3, 2, 2, 0);
  // The run header 256 - 17 is -17 as a signed byte, which repeats the next byte 1 + 17 = 18
  // times: exactly 3 x 2 pixels of 3 samples.
  page.compression = 32773;
  page.blocks = {{uint8_t(256 - 17), 9}};  // PackBits: 18 bytes of 9
  // Standard tags fill the record: NewSubfileType, the NUL-ended document, description and page
  // names, page number and count, and orientation 6. Fill order 7 reads back as 1. Tags 700,
  // 34377, 37724 and 32932 are copied byte for byte into the fields checked below.
  page.extra = [](TiffBuilder& b) {
    return std::vector<TiffBuilder::Entry>{
        b.Longs(254, {2}),          b.Text(269, "doc\0"),    b.Text(270, "a description\0"),
        b.Shorts(274, {6}),         b.Text(285, "pg\0"),      b.Shorts(297, {4, 9}),
        b.Shorts(266, {7}),  // no valid fill order: 1
        b.Values(700, 1, 5, {'<', 'x', '/', '>', 0}), b.Values(34377, 7, 6, {'8', 'B', 'I', 'M', 1, 2}),
        b.Values(37724, 7, 5, {1, 2, 3, 4, 5}),        b.Values(32932, 7, 6, {9, 8, 7, 6, 5, 4})};
  };
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(BuildTiff(false, page), &bmp, &p).aborted);
  EXPECT_EQ(p.fWidth, 3);
  EXPECT_EQ(p.fHeight, 2);
  EXPECT_EQ(p.fOriginalWidth, 3);
  EXPECT_EQ(p.fBitsPerSample, 8);
  EXPECT_EQ(p.fSamplesPerPixel, 3);
  EXPECT_EQ(p.fTIFF_Compression, ioTIFF_PACKBITS);
  EXPECT_EQ(p.fTIFF_PhotometInterpret, ioTIFF_RGB);
  EXPECT_EQ(p.fTIFF_NewSubfileType, 2);
  EXPECT_EQ(p.fTIFF_DocumentName, "doc");
  EXPECT_EQ(p.fTIFF_ImageDescription, "a description");
  EXPECT_EQ(p.fTIFF_PageName, "pg");
  EXPECT_EQ(p.fTIFF_PageNumber, 4);
  EXPECT_EQ(p.fTIFF_PageCount, 9);
  EXPECT_EQ(p.fTIFF_FillOrder, 1);
  EXPECT_EQ(p.fTIFF_Orientation, 6);
  // Orientation 6 is copied into both the TIFF field and the EXIF field.
  EXPECT_EQ(p.fEXIF_Orientation, 6);
  // The XMP text keeps its stored NUL, so the field holds 5 characters.
  EXPECT_EQ(p.fXMP_Info, std::string("<x/>\0", 5));
  EXPECT_EQ(p.fTIFF_PhotoshopImageResources, (std::vector<uint8_t>{'8', 'B', 'I', 'M', 1, 2}));
  EXPECT_EQ(p.fTIFF_PhotoshopImageSourceData, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_NE(p.ImagingAnnotIfAny(), nullptr);
  EXPECT_EQ(p.ImagingAnnotIfAny()->Data(), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4}));
  // Byte 8 is the last byte of row 1 (3 pixels x 3 bytes), so the single PackBits run filled the
  // second row as well.
  EXPECT_EQ(bmp.ScanLine(1)[8], 9);
  // Orientation is not applied unless asked for.
  EXPECT_EQ(bmp.Width(), 3);
}

// Fields left in a record by an earlier read (XMP, Photoshop resources, IPTC items and the colour
// map) are emptied when the new image has none of them.
TEST(TIFFReader, MetadataBlocksFromEarlierImagesAreDropped) {
  TIOParamsVals p;
  p.fXMP_Info = "old";
  p.fTIFF_PhotoshopImageResources = {1};
  p.fIPTC_Info.AddStringItem(2, 5, "old");
  p.AllocColorMap(4);
  TIEBitmap bmp;
  ASSERT_FALSE(Read(BuildTiff(true, RGB8(1, 1, 1, 0)), &bmp, &p).aborted);
  EXPECT_EQ(p.fXMP_Info, "");
  EXPECT_TRUE(p.fTIFF_PhotoshopImageResources.empty());
  EXPECT_EQ(p.fIPTC_Info.Count(), 0);
  EXPECT_EQ(p.ColorMapCount(), 0);
}

TEST(TIFFReader, IPTCAndICCBlocks) {
  // One IIM data set 2:5 "Hi", stored as LONGs (the count is in elements).
  const std::vector<uint8_t> iim = {0x1C, 2, 5, 0, 2, 'H', 'i', 0};
  TiffPage page = RGB8(1, 1, 1, 0);
  // Tag 33723 has type 4 (LONG) and count 2, which covers the 8 IIM bytes. Tag 34675 is a 6-byte
  // UNDEFINED block that becomes the input ICC profile.
  page.extra = [&iim](TiffBuilder& b) {
    return std::vector<TiffBuilder::Entry>{b.Values(33723, 4, 2, iim), b.Values(34675, 7, 6, {0, 0, 0, 6, 1, 2})};
  };
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
  ASSERT_EQ(p.fIPTC_Info.Count(), 1);
  // The IIM item has the two-byte length 2, so the value is "Hi". The zero byte after it is
  // padding and adds no item.
  EXPECT_EQ(p.fIPTC_Info.StringItem(0), "Hi");
  ASSERT_NE(p.InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(p.InputICCProfileIfAny()->Raw().size(), 6u);
}

// ----------------------------------------------------- row conversions
struct ConvCase {
  // One conversion case: the file's photometric, bits, sample count and width, whether a native
  // pixel format is asked for, the single stored row, and the expected pixel format and row bytes.
  const char* name;
  int32_t photometric;
  std::vector<uint16_t> bits;
  int32_t samples;
  bool native;
  uint32_t width;
  std::vector<uint8_t> stored;  // one row, little-endian
  TIEPixelFormat format;
  std::vector<uint8_t> expected;  // the bitmap row's pixel bytes
  // A null extra adds no tags. ignoreAlpha sets the read option of the same name.
  std::function<std::vector<TiffBuilder::Entry>(TiffBuilder&)> extra = nullptr;
  bool ignoreAlpha = false;
};

// A parameterised fixture: each ConvCase becomes one test named after its name field.
class TIFFRowConversion : public ::testing::TestWithParam<ConvCase> {};

// Builds a one-row little-endian page from the case, sets IsNativePixelFormat and IgnoreAlpha,
// then checks both the chosen pixel format and the exact row bytes.
TEST_P(TIFFRowConversion, OneRow) {
  const ConvCase& c = GetParam();
  TiffPage page;
  page.width = c.width;
  page.height = 1;
  page.bits = c.bits;
  page.samples = c.samples;
  page.photometric = c.photometric;
  page.blocks = {c.stored};
  page.extra = c.extra;
  TIEBitmap bmp;
  TIOParamsVals p;
  p.IsNativePixelFormat = c.native;
  TReadOptions o;
  o.IgnoreAlpha = c.ignoreAlpha;
  ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p, o).aborted);
  ASSERT_EQ(bmp.PixelFormat(), c.format);
  EXPECT_EQ(RowBytes(bmp, 0), c.expected);
}

// A view's bitmap (the drawable location) keeps 16-bit grey in 8 bits and
// holds no CMYK or 48-bit pixels: rows are converted for the bitmap the read
// got, never written wider than its rows (a 16-bit row into 8-bit rows
// overflowed the bitmap).
TEST(TIFFReader, NativeLayoutsIntoAViewsBitmap) {
  struct Case {
    const char* name;
    int32_t photometric;
    std::vector<uint16_t> bits;
    int32_t samples;
    std::vector<uint8_t> stored;  // two pixels, little-endian words
    TIEPixelFormat format;
    std::vector<uint8_t> expected;  // empty: not compared
  } cases[] = {
      {"grey16", 1, {16}, 1, {0x34, 0x12, 0x00, 0xFF}, ie8g, {0x12, 0xFF}},
      {"grey16_wiz", 0, {16}, 1, {0x34, 0x12, 0x00, 0xFF}, ie8g, {0xED, 0x00}},
      {"grey12", 1, {12}, 1, {0xAB, 0xCD, 0xEF}, ie8g, {0xAB, 0xDE}},
      {"cmyk8", 5, {8, 8, 8, 8}, 4, {0, 0, 0, 0, 0, 0, 0, 255}, ie24RGB, {}},
      {"rgb16", 2, {16, 16, 16}, 3, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}, ie24RGB, {3, 2, 1, 6, 5, 4}},
  };
  // The 16-bit grey values 0x1234 and 0xFF00 give their high bytes, 0x12 and 0xFF. White-is-zero
  // inverts these to 0xED and 0x00. The 12-bit samples 0xABC and 0xDEF give 0xAB and 0xDE. The
  // 16-bit RGB high bytes 1, 2, 3 and 4, 5, 6 land blue first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page;
    page.width = 2;
    page.height = 1;
    page.bits = c.bits;
    page.samples = c.samples;
    page.photometric = c.photometric;
    page.blocks = {c.stored};
    TIEBitmap bmp;
    // Setting ieTBitmap before the read is the only difference from the matching layouts in
    // kConvCases, where native reads give ie16g, ieCMYK or ie48RGB.
    bmp.SetLocation(ieTBitmap);
    TIOParamsVals p;
    p.IsNativePixelFormat = true;
    ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    // The CMYK case has an empty expected row, so only its pixel format is checked.
    if (!c.expected.empty()) {
      EXPECT_EQ(RowBytes(bmp, 0), c.expected);
    }
  }
}

// Returns an ExtraSamples (338) entry of SHORTs. In rgb_extra_premultiplied the values {0, 1} make
// the fifth sample associated alpha, so colour is divided by it and truncated: 100 x 255 / 128 =
// 199.2 gives 199, and 50 x 255 / 100 = 127.5 gives 127. Alpha 0 leaves 255, 255, 255 as stored.
std::vector<TiffBuilder::Entry> ExtraSamples(TiffBuilder& b, std::initializer_list<uint16_t> v) {
  return {b.Shorts(338, v)};
}

// Output is blue-green-red, and 8-bit output takes each word's high byte: 0x0201, 0x0403, 0x0605
// give 6, 4, 2. RGB555 0x7C43 splits into red 31, green 2 and blue 3, each shifted left by 3.
// Two-bit 0x1B holds 0, 1, 2, 3, each times 85. Native 12-bit 0xABC becomes 0xABC0. Native CMYK is
// inverted: 10 gives 245, and the word 0x1000 gives 255 - 0x10 = 239. A 2x1 YCbCr unit holds two
// Ys, then Cb and Cr. Width 3 needs two units.
const ConvCase kConvCases[] = {
    {"rgb16_to_48", 2, {16, 16, 16}, 3, true, 1, {1, 2, 3, 4, 5, 6}, ie48RGB, {1, 2, 3, 4, 5, 6}},
    {"rgb16_to_24", 2, {16, 16, 16}, 3, false, 1, {1, 2, 3, 4, 5, 6}, ie24RGB, {6, 4, 2}},
    {"rgbx16_drops_fourth", 2, {16, 16, 16, 16}, 4, false, 1, {0, 1, 0, 2, 0, 3, 0, 4}, ie24RGB, {3, 2, 1}},
    {"rgb555", 2, {16}, 1, false, 1, {0x43, 0x7C}, ie24RGB, {3 << 3, 2 << 3, 31 << 3}},
    {"rgba8", 2, {8, 8, 8, 8}, 4, false, 2, {1, 2, 3, 4, 5, 6, 7, 8}, ie24RGB, {3, 2, 1, 7, 6, 5}},
    {"rgbx8_alpha_ignored", 2, {8, 8, 8, 8}, 4, false, 2, {1, 2, 3, 4, 5, 6, 7, 8}, ie24RGB, {3, 2, 1, 7, 6, 5},
     nullptr, true},
    {"grey4_wiz", 0, {4}, 1, false, 2, {0x0F}, ie24RGB, {255, 255, 255, 0, 0, 0}},
    {"grey2_biz", 1, {2}, 1, false, 4, {0x1B}, ie24RGB, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
    {"grey8_native", 1, {8}, 1, true, 3, {7, 8, 9}, ie8g, {7, 8, 9}},
    {"grey16_native_wiz", 0, {16}, 1, true, 1, {0x34, 0x12}, ie16g, {0xCB, 0xED}},
    {"grey12_native", 1, {12}, 1, true, 2, {0xAB, 0xCD, 0xEF}, ie16g, {0xC0, 0xAB, 0xF0, 0xDE}},
    {"grey12", 1, {12}, 1, false, 3, {0xAB, 0xCD, 0xEF, 0x12, 0x30}, ie24RGB,
     {0xAB, 0xAB, 0xAB, 0xDE, 0xDE, 0xDE, 0x12, 0x12, 0x12}},
    {"grey_alpha_wiz", 0, {8, 8}, 2, false, 1, {10, 99}, ie24RGB, {245, 245, 245}},
    {"palette4_native_is_24", 3, {4}, 1, true, 2, {0x10}, ie24RGB, {0, 0, 0, 0, 0, 0}},
    {"palette8_native", 3, {8}, 1, true, 3, {0, 1, 255}, ie8p, {0, 1, 255}},
    {"cmyk8_native", 5, {8, 8, 8, 8}, 4, true, 1, {0, 10, 200, 255}, ieCMYK, {255, 245, 55, 0}},
    {"cmyk16_native", 5, {16, 16, 16, 16}, 4, true, 1, {0xFF, 0x00, 0x00, 0x10, 0, 0xC8, 0, 0xFF}, ieCMYK,
     {255, 239, 55, 0}},
    {"ycbcr_2x1", 6, {8, 8, 8}, 3, false, 3, {128, 200, 128, 128, 50, 60, 128, 128}, ie24RGB,
     {128, 128, 128, 200, 200, 200, 50, 50, 50},
     [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Shorts(530, {2, 1})}; }},
    {"ycbcr_2x2_not_decoded", 6, {8, 8, 8}, 3, false, 1, {1, 2, 3}, ie24RGB, {0, 0, 0}},
    {"rgb_extra_premultiplied", 2, {8, 8, 8, 8, 8}, 5, false, 3,
     {100, 50, 0, 0, 128, 255, 255, 255, 0, 0, 50, 0, 25, 0, 100}, ie24RGB, {0, 99, 199, 255, 255, 255, 63, 0, 127},
     [](TiffBuilder& b) { return ExtraSamples(b, {0, 1}); }},
    {"cmy_three_samples_not_decoded", 5, {8, 8, 8}, 3, false, 1, {1, 2, 3}, ie24RGB, {0, 0, 0}},
};

// Test names come from each case's name, so the names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, TIFFRowConversion, ::testing::ValuesIn(kConvCases),
                         [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.name); });

// --------------------------------------------------------------- alpha
TEST(TIFFReader, AlphaMasks) {
  struct Case {
    const char* name;
    int32_t photometric;
    int32_t samples;
    std::vector<uint8_t> stored;  // two pixels
    std::vector<uint16_t> extra;  // ExtraSamples values
    bool ignore;
    bool mask;
    std::vector<uint8_t> alpha;
  } cases[] = {
      {"rgba", 2, 4, {1, 2, 3, 40, 4, 5, 6, 255}, {}, false, true, {40, 255}},
      {"rgba_ignored", 2, 4, {1, 2, 3, 40, 4, 5, 6, 255}, {}, true, false, {}},
      {"grey_alpha", 1, 2, {1, 30, 2, 31}, {2}, false, true, {30, 31}},
      {"palette_and_transparency", 3, 2, {0, 30, 1, 255}, {}, false, true, {225, 0}},
      {"cmyk_alpha", 5, 5, {0, 0, 0, 0, 70, 0, 0, 0, 0, 71}, {2}, false, true, {70, 71}},
      {"cmyk_extra_not_alpha", 5, 5, {0, 0, 0, 0, 70, 0, 0, 0, 0, 71}, {0}, false, true, {255, 255}},
      {"rgb_no_alpha", 2, 3, {1, 2, 3, 4, 5, 6}, {}, false, false, {}},
  };
  // With no ExtraSamples tag, a fourth RGB sample still gives a mask unless IgnoreAlpha is set. A
  // palette image's second sample is inverted into the mask: 30 gives 225 and 255 gives 0. A CMYK
  // extra sample marked unspecified (0) still gives a mask, but every value is 255.
  for (const Case& c : cases) {
    TiffPage page;
    page.width = 2;
    page.height = 1;
    page.bits = std::vector<uint16_t>(size_t(c.samples), 8);
    page.samples = c.samples;
    page.photometric = c.photometric;
    page.blocks = {c.stored};
    std::vector<uint16_t> extra = c.extra;
    // The hook writes ExtraSamples as little-endian type-3 SHORTs, and writes nothing when the
    // case lists none. It reads extra by reference, so it must run within this loop pass.
    page.extra = [&extra](TiffBuilder& b) {
      std::vector<TiffBuilder::Entry> e;
      if (!extra.empty()) {
        std::vector<uint8_t> s;
        for (uint16_t v : extra) {
          s.push_back(uint8_t(v));
          s.push_back(uint8_t(v >> 8));
        }
        e.push_back(b.Values(338, 3, uint32_t(extra.size()), s));
      }
      return e;
    };
    TIEBitmap bmp;
    TIOParamsVals p;
    TReadOptions o;
    o.IgnoreAlpha = c.ignore;
    TReadResult r = Read(BuildTiff(true, page), &bmp, &p, o);
    ASSERT_FALSE(r.aborted) << c.name;
    ASSERT_EQ(r.mask != nullptr, c.mask) << c.name;
    if (!c.mask) continue;
    ASSERT_EQ(r.mask->Width(), 2);
    EXPECT_EQ(r.mask->GetPixel(0, 0), c.alpha[0]) << c.name;
    EXPECT_EQ(r.mask->GetPixel(1, 0), c.alpha[1]) << c.name;
    // Full is expected exactly when both mask values are 255.
    EXPECT_EQ(r.mask->Full(), c.alpha[0] == 255 && c.alpha[1] == 255) << c.name;
  }
}

// ------------------------------------------------------- planes, tiles
TEST(TIFFReader, PlanarStrips) {
  // Two rows of two pixels, each plane in two one-row strips.
  for (int32_t photometric : {2, 5}) {
    const int32_t spp = photometric == 2 ? 3 : 4;
    TiffPage page;
    page.width = 2;
    page.height = 2;
    page.bits = std::vector<uint16_t>(size_t(spp), 8);
    page.samples = spp;
    page.photometric = photometric;
    page.planar = 2;
    page.rowsPerStrip = 1;
    // Blocks go plane by plane, then row by row. The block for plane p, row r holds 10p + r and
    // 10p + r + 100. RGB row 1 is therefore red 1, 101, green 11, 111 and blue 21, 121, written
    // blue first. The native CMYK bytes are 255 minus each value, e.g. 255 - 1 = 254.
    for (int plane = 0; plane < spp; ++plane)
      for (int row = 0; row < 2; ++row) page.blocks.push_back({uint8_t(10 * plane + row), uint8_t(10 * plane + row + 100)});
    TIEBitmap bmp;
    TIOParamsVals p;
    // With a native read, CMYK keeps 4 bytes per pixel in the order C, M, Y, K.
    p.IsNativePixelFormat = true;
    ASSERT_FALSE(Read(BuildTiff(false, page), &bmp, &p).aborted);
    const std::vector<uint8_t> row1 = RowBytes(bmp, 1);
    if (photometric == 2)
      EXPECT_EQ(row1, (std::vector<uint8_t>{21, 11, 1, 121, 111, 101}));
    else
      EXPECT_EQ(row1, (std::vector<uint8_t>{254, 244, 234, 224, 154, 144, 134, 124}));
  }
}

TEST(TIFFReader, PlanarLimits) {
  TiffPage page;
  page.width = 1;
  page.height = 1;
  // Eleven separate CMYK planes, the four inks plus seven extra samples, are refused rather than
  // decoded.
  page.bits = std::vector<uint16_t>(11, 8);
  page.samples = 11;
  page.photometric = 5;
  page.planar = 2;
  for (int i = 0; i < 11; ++i) page.blocks.push_back({uint8_t(i)});
  TIEBitmap bmp;
  TIOParamsVals p;
  EXPECT_TRUE(Read(BuildTiff(true, page), &bmp, &p).aborted);
}

// Tiles are numbered row by row and always built full size, so tiles on the right and bottom edges
// carry samples outside the image. across and down round up: 300 pixels in 256-wide tiles need 2.
TiffPage TiledRGB(uint32_t w, uint32_t h, uint32_t tw, uint32_t tl) {
  TiffPage page;
  page.width = w;
  page.height = h;
  page.bits = {8, 8, 8};
  page.samples = 3;
  page.photometric = 2;
  page.tileWidth = tw;
  page.tileLength = tl;
  const uint32_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
  // Tile t is filled with red t, green = row in the tile, blue = column.
  for (uint32_t t = 0; t < across * down; ++t) {
    std::vector<uint8_t> tile(size_t(tw) * tl * 3);
    for (uint32_t y = 0; y < tl; ++y)
      for (uint32_t x = 0; x < tw; ++x) {
        uint8_t* p = &tile[(size_t(y) * tw + x) * 3];
        p[0] = uint8_t(t);
        p[1] = uint8_t(y);
        p[2] = uint8_t(x);
      }
    page.blocks.push_back(tile);
  }
  return page;
}

// One picture stored in any layout: samples of 8 or 16 bits in either byte
// order, interleaved or in separate planes, in strips or tiles (edge tiles
// padded), uncompressed or LZW with the horizontal predictor.
struct SampleLayout {
  // bits applies to every sample and extra lists the ExtraSamples values. intel picks the byte
  // order, planar puts each sample in its own plane, and lzw adds LZW compression with predictor
  // 2.
  const char* name;
  uint16_t bits = 8;
  int32_t samples = 3, photometric = 2;
  std::vector<uint16_t> extra;  // ExtraSamples
  bool intel = true, planar = false, lzw = false;
  uint32_t tile = 0;  // square tiles of this side; 0: strips of 3 rows
};

// Gives a fixed value for each pixel and channel, so any layout of the same picture can be
// compared. At 16 bits, v goes into the high byte and (v * 7) & 0xFF into the low byte. So x=1,
// y=0, c=0 gives v = 37 and the word 0x2503, and an 8-bit reduction must keep the high byte.
uint16_t SampleAt(const SampleLayout& l, uint32_t x, uint32_t y, int32_t c) {
  const uint32_t v = (x * 37 + y * 11 + uint32_t(c) * 71 + (x * y) % 13) & 0xFF;
  return uint16_t(l.bits == 16 ? (v << 8) | ((v * 7) & 0xFF) : v);
}

TiffPage LayoutPage(const SampleLayout& l, uint32_t w, uint32_t h) {
  TiffPage page;
  page.width = w;
  page.height = h;
  page.bits = std::vector<uint16_t>(size_t(l.samples), l.bits);
  page.samples = l.samples;
  page.photometric = l.photometric;
  page.compression = l.lzw ? 5 : 1;
  page.planar = l.planar ? 2 : 1;
  // Tiles are square with side l.tile. Strips hold 3 rows each: a height of 21 gives 7 strips,
  // while 16-pixel tiles need 2 block rows and 3 block columns for 37 x 21.
  const uint32_t bw = l.tile ? l.tile : w, bh = l.tile ? l.tile : 3;
  if (l.tile) page.tileWidth = page.tileLength = l.tile;
  else page.rowsPerStrip = bh;
  const int32_t planes = l.planar ? l.samples : 1, perPixel = l.planar ? 1 : l.samples;
  for (int32_t plane = 0; plane < planes; ++plane)
    for (uint32_t by = 0; by < h; by += bh)
      for (uint32_t bx = 0; bx < w; bx += bw) {
        std::vector<uint8_t> block;
        // A tile always holds bh rows, padded with zero samples beyond the image. A strip keeps
        // only the rows left.
        const uint32_t rows = l.tile ? bh : std::min(bh, h - by);
        for (uint32_t y = by; y < by + rows; ++y) {
          std::vector<uint32_t> row;
          for (uint32_t x = bx; x < bx + bw; ++x)
            for (int32_t c = 0; c < perPixel; ++c)
              row.push_back(x < w && y < h ? SampleAt(l, x, y, l.planar ? plane : c) : 0);
          // Differencing for the predictor runs backwards from the row's end, so each subtraction
          // still sees the previous sample's original value. The step perPixel reaches the same
          // sample of the previous pixel, and the first pixel is kept as it is. Results are masked
          // to 16 bits, and the 8-bit push keeps the low byte.
          if (l.lzw)
            for (size_t i = row.size(); i-- > size_t(perPixel);) row[i] = (row[i] - row[i - size_t(perPixel)]) & 0xFFFF;
          for (uint32_t v : row) {
            if (l.bits == 8) {
              block.push_back(uint8_t(v));
            } else if (l.intel) {
              block.insert(block.end(), {uint8_t(v), uint8_t(v >> 8)});
            } else {
              block.insert(block.end(), {uint8_t(v >> 8), uint8_t(v)});
            }
          }
        }
        // Each block is LZW-encoded on its own, after differencing.
        page.blocks.push_back(l.lzw ? tiffcodec_test::LZWEncode(block) : block);
      }
  const bool predictor = l.lzw;
  const std::vector<uint16_t> extra = l.extra;
  // The hook captures its data by value because it runs later inside BuildTiff. It writes
  // ExtraSamples in the builder's own byte order.
  page.extra = [predictor, extra](TiffBuilder& b) {
    std::vector<TiffBuilder::Entry> e;
    if (predictor) e.push_back(b.Shorts(317, {2}));
    if (!extra.empty()) {
      std::vector<uint8_t> v;
      for (uint16_t x : extra) v.insert(v.end(), {uint8_t(b.Intel() ? x : x >> 8), uint8_t(b.Intel() ? x >> 8 : x)});
      e.push_back(b.Values(338, 3, uint32_t(extra.size()), v));
    }
    return e;
  };
  return page;
}

// Every layout decodes to the same bitmap (and alpha) as the plain
// interleaved, uncompressed strips of the same picture.
TEST(TIFFReader, EveryLayoutDecodesLikeInterleavedStrips) {
  // Fields in order: name, bits, samples, photometric, extra, intel, planar, lzw, tile.
  const SampleLayout layouts[] = {
      {"planar 8-bit RGB strips", 8, 3, 2, {}, true, true},
      {"planar 16-bit RGB strips, big-endian", 16, 3, 2, {}, false, true},
      {"planar 16-bit RGB strips, LZW and predictor", 16, 3, 2, {}, true, true, true},
      {"16-bit RGB, big-endian, LZW and predictor", 16, 3, 2, {}, false, false, true},
      {"16-bit RGBA, LZW and predictor", 16, 4, 2, {2}, true, false, true},
      {"16-bit RGBA, big-endian, LZW and predictor", 16, 4, 2, {2}, false, false, true},
      {"planar 16-bit RGBA", 16, 4, 2, {2}, true, true},
      {"planar 8-bit grey and alpha", 8, 2, 1, {2}, true, true},
      {"planar 8-bit RGB tiles", 8, 3, 2, {}, true, true, false, 16},
      {"planar 8-bit RGB tiles, LZW and predictor", 8, 3, 2, {}, false, true, true, 16},
      {"planar 16-bit RGB tiles, big-endian", 16, 3, 2, {}, false, true, false, 16},
      {"planar 8-bit CMYK tiles", 8, 4, 5, {}, true, true, false, 16},
  };
  // Neither 37 nor 21 is a multiple of 16, so the right and bottom tiles are padded.
  const uint32_t w = 37, h = 21;
  for (const SampleLayout& l : layouts) {
    // The reference keeps bits, samples, photometric and ExtraSamples, but is stored as
    // little-endian, interleaved, uncompressed strips.
    SampleLayout plain = l;
    plain.planar = plain.lzw = false;
    plain.tile = 0;
    plain.intel = true;
    TIEBitmap want, got;
    TIOParamsVals pw, pg;
    const TReadResult rw = Read(BuildTiff(true, LayoutPage(plain, w, h)), &want, &pw);
    const TReadResult rg = Read(BuildTiff(l.intel, LayoutPage(l, w, h)), &got, &pg);
    ASSERT_FALSE(rw.aborted) << l.name;
    ASSERT_FALSE(rg.aborted) << l.name;
    ASSERT_EQ(got.Width(), int32_t(w)) << l.name;
    ASSERT_EQ(got.Height(), int32_t(h)) << l.name;
    ASSERT_EQ(got.PixelFormat(), want.PixelFormat()) << l.name;
    for (int32_t y = 0; y < int32_t(h); ++y) ASSERT_EQ(RowBytes(got, y), RowBytes(want, y)) << l.name << " row " << y;
    ASSERT_EQ(rg.mask != nullptr, rw.mask != nullptr) << l.name;
    if (!l.extra.empty()) {
      ASSERT_TRUE(rg.mask) << l.name;
      EXPECT_FALSE(rg.mask->Full()) << l.name;
      for (int32_t y = 0; y < int32_t(h); ++y)
        for (int32_t x = 0; x < int32_t(w); ++x)
          ASSERT_EQ(rg.mask->ScanLine(y)[x], SampleAt(l, uint32_t(x), uint32_t(y), l.samples - 1) >> (l.bits - 8))
              << l.name << " " << x << "," << y;
    }
  }
}

// Planar data with fewer blocks than planes holds no picture: refused.
TEST(TIFFReader, SeparatePlanesNeedABlockEach) {
  SampleLayout l{"planar tiles", 8, 3, 2, {}, true, true, false, 16};
  // A 16x16 image in 16-pixel tiles has one tile per plane, so three blocks. Resizing to 2 leaves
  // the third plane without data.
  TiffPage page = LayoutPage(l, 16, 16);
  page.blocks.resize(2);
  TIEBitmap bmp;
  TIOParamsVals p;
  EXPECT_TRUE(Read(BuildTiff(true, page), &bmp, &p).aborted);
}

TEST(TIFFReader, FullResolutionYCbCr) {
  TiffPage page;
  page.width = 2;
  page.height = 1;
  page.bits = {8, 8, 8};
  page.samples = 3;
  page.photometric = 6;
  page.blocks = {{76, 85, 255, 150, 44, 21}};  // pure red and pure green
  // YCbCrSubSampling {1, 1} means no subsampling: each pixel stores its own Y, Cb and Cr.
  page.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Shorts(530, {1, 1})}; };
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
  const std::vector<uint8_t> row = RowBytes(bmp, 0);
  const int want[6] = {0, 0, 254, 0, 255, 0};  // blue, green, red of each pixel
  // Each channel may be 2 away from the target to allow for rounding in the colour conversion.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(row[size_t(i)], want[i], 2) << i;
}

TEST(TIFFReader, TilesCoverTheImageExactly) {
  // 300 x 200 in 256-pixel tiles is 2 tiles across and 1 down. Both tiles overhang the image, by
  // 212 columns and by 56 rows.
  const TiffPage page = TiledRGB(300, 200, 256, 256);
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
  ASSERT_EQ(bmp.Width(), 300);
  ASSERT_EQ(bmp.Height(), 200);
  // Pixel 299 is column 299 - 256 = 43 of tile 1. The bytes are blue-green-red, so last[2] is red,
  // the tile number.
  const uint8_t* last = bmp.ScanLine(199) + 299 * 3;  // tile 1, row 199, column 43
  EXPECT_EQ(last[2], 1);
  EXPECT_EQ(last[1], 199);
  EXPECT_EQ(last[0], 43);
  // Column 255 is the last column of tile 0.
  const uint8_t* first = bmp.ScanLine(10) + 255 * 3;
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(first[0], 255);
}

TEST(TIFFReader, SingleTile) {
  const TiffPage page = TiledRGB(64, 48, 16, 16);  // 4 x 3 tiles
  TIEBitmap bmp;
  TIOParamsVals p;
  // fTIFF_GetTile picks one tile by index, counting row by row. Tile 3 is the last of the first
  // row of four, and both the bitmap and the record take the tile's size.
  p.fTIFF_GetTile = 3;
  ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
  ASSERT_EQ(bmp.Width(), 16);
  ASSERT_EQ(bmp.Height(), 16);
  EXPECT_EQ(p.fWidth, 16);
  const uint8_t* px = bmp.ScanLine(15) + 15 * 3;
  EXPECT_EQ(px[2], 3);
  EXPECT_EQ(px[1], 15);
  EXPECT_EQ(px[0], 15);
  // A tile the image does not have.
  p.fTIFF_GetTile = 12;
  EXPECT_TRUE(Read(BuildTiff(true, page), &bmp, &p).aborted);
}

// -------------------------------------------- single uncompressed strip
// A little-endian RGB file whose directory comes before its one strip, so
// that cutting the file cuts the strip. StripBytes may differ from the
// strip the tags describe; StripAt: the strip's offset (0: right after the
// directory).
std::vector<uint8_t> RGBStripLast(uint32_t w, uint32_t h, size_t stripBytes, uint32_t stripAt = 0) {
  // Header: "II", version 42, first directory at offset 8.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&f](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&f](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  const uint16_t entries = 9;
  // The directory takes 2 + 9 x 12 + 4 = 114 bytes from offset 8. The three BitsPerSample SHORTs
  // therefore sit at 122 and the strip data at 128.
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4, dataAt = bitsAt + 6;
  const uint32_t stripSize = w * h * 3;
  // StripByteCounts always claims the full w x h x 3 and RowsPerStrip is h. The tags thus describe
  // one whole strip whatever stripBytes holds.
  const uint32_t tags[entries][3] = {{256, 4, w},          {257, 4, h},        {258, 3, bitsAt},
                                     {259, 3, 1},          {262, 3, 2},        {273, 4, stripAt ? stripAt : dataAt},
                                     {277, 3, 3},          {278, 4, h},        {279, 4, stripSize}};
  put16(entries);
  for (const auto& t : tags) {
    put16(t[0]);
    put16(t[1]);
    // Only BitsPerSample has count 3. Its 6 bytes do not fit the 4-byte value field, so the entry
    // holds the offset bitsAt instead.
    put32(t[0] == 258 ? 3 : 1);
    // A single SHORT fills the first two bytes of the value field, followed by two zero bytes.
    if (t[1] == 3 && t[0] != 258) {
      put16(t[2]);
      put16(0);
    } else {
      put32(t[2]);
    }
  }
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  for (size_t i = 0; i < stripBytes; ++i) f.push_back(uint8_t(i * 7 + i / 251));
  return f;
}

// Forwards reads but lends no memory: the reader must then read rows.
class TNoViewStream : public TStream {
public:
  // Holds a reference, so In must outlive the wrapper. Write stores nothing and reports 0 bytes.
  explicit TNoViewStream(TStream& In) : fIn(In) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fIn.Read(Buffer, Count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return fIn.Seek(Offset, Origin); }
  int64_t Size() override { return fIn.Size(); }

private:
  TStream& fIn;
};

// Rows converted straight out of lent memory and rows read one by one give
// the same picture, whole or cut anywhere; rows past the data are black.
TEST(TIFFReader, SingleStripFromLentMemoryAndFromReadsAlike) {
  constexpr uint32_t W = 37, H = 9;  // 111-byte rows: no vector step divides them
  const size_t whole = size_t(W) * H * 3;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int32_t dataRows;  // rows the file holds in full
  } cases[] = {{"whole", RGBStripLast(W, H, whole), int32_t(H)},
               {"cut mid-row", RGBStripLast(W, H, W * 3 * 4 + 50), 4},
               {"cut before the first row ends", RGBStripLast(W, H, 20), 0},
               {"no strip bytes", RGBStripLast(W, H, 0), 0},
               {"strip past the end", RGBStripLast(W, H, whole, 100000), 0}};
  // In "strip past the end" the offset 100000 lies beyond the file, so every row is expected
  // black. "no strip bytes" ends the file right after the BitsPerSample values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap lent, read, inFile;  // inFile: lent memory into a bitmap kept in a temporary file
    inFile.SetLocation(ieFile);
    inFile.SetMinFileSize(0);
    // Three reads of one file. lent and inFile read through the memory view stream, while read
    // goes through TNoViewStream, which makes the reader fetch rows.
    for (TIEBitmap* bmp : {&lent, &read, &inFile}) {
      TIEMemoryViewStream memory(c.file.data(), c.file.size());
      TNoViewStream plain(memory);
      // The cast gives both branches the type TStream&, so the conditional yields a reference to
      // an existing stream.
      TStream& s = bmp == &read ? static_cast<TStream&>(plain) : memory;
      TProgressRec prog;
      bool aborted = false;
      prog.Aborting = &aborted;
      TIOParamsVals p;
      std::unique_ptr<TIEMask> mask;
      int32_t count = 0;
      ReadTIFFStream(bmp, s, count, &p, prog, false, mask, true, false, false, false, nullptr);
      ASSERT_FALSE(aborted);
      ASSERT_EQ(bmp->Width(), int32_t(W));
      ASSERT_EQ(bmp->Height(), int32_t(H));
    }
    // The file-backed bitmap must not report its rows in place, so it covers a different path from
    // lent.
    ASSERT_FALSE(inFile.RowsInPlace());
    // Byte 128, where RGBStripLast puts the strip.
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4 + 6;
    for (int32_t y = 0; y < int32_t(H); ++y) {
      ASSERT_EQ(RowBytes(lent, y), RowBytes(read, y)) << "row " << y;
      ASSERT_EQ(RowBytes(inFile, y), RowBytes(read, y)) << "row " << y;
      const std::vector<uint8_t> row = RowBytes(lent, y);
      // Row dataRows may be only partly present (the cut mid-row case keeps 50 bytes of row 4). It
      // is therefore compared only across the three reads.
      if (y < c.dataRows) {
        // The stored red at byte 0 of the pixel lands at bitmap byte 2, and the stored blue lands
        // at byte 0.
        const size_t at = dataAt + size_t(y) * W * 3;  // red of the row's first pixel
        EXPECT_EQ(row[2], c.file[at]) << "row " << y;
        EXPECT_EQ(row[0], c.file[at + 2]) << "row " << y;
      } else if (y > c.dataRows) {
        EXPECT_EQ(row, std::vector<uint8_t>(W * 3, 0)) << "row " << y;
      }
    }
  }
}

// A file cut short by another program while its pixels are read through the
// memory map: the read ends as an abort, not a crash.
TEST(TIFFReader, FileCutShortDuringTheReadAborts) {
  constexpr uint32_t W = 1000, H = 1500;  // 4.5 MB: several bands of rows
  const std::vector<uint8_t> bytes = RGBStripLast(W, H, size_t(W) * H * 3);
  const std::string dir = testutil::MakeTempDir();
  const std::string path = dir + "/cut.tif";
  {
    TFileStream w(path, TFileStream::fmCreate);
    w.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TFileStream file(path);
  // The reader sees the file through an 8192-byte read buffer.
  TIEBufferedReadStream s(&file, 8192);
  TIEBitmap bmp;
  TIOParamsVals p;
  std::unique_ptr<TIEMask> mask;
  bool aborted = false, cut = false;
  TProgressRec prog;
  prog.Aborting = &aborted;
  // On the first progress report the file is cut to 4096 bytes. That keeps the header and
  // directory but drops nearly all pixels still to be read. truncate returns 0 on success.
  prog.fOnProgress = [&](TImageIO*, int32_t) {
    if (!cut) cut = truncate(path.c_str(), 4096) == 0;
  };
  int32_t count = 0;
  ReadTIFFStream(&bmp, s, count, &p, prog, false, mask, true, false, false, false, nullptr);
  EXPECT_TRUE(cut);
  EXPECT_TRUE(aborted);
  // These lines run even after failed expectations, since EXPECT does not return early.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// --------------------------------------------------------- compressions
TEST(TIFFReader, LZWWithPredictor) {
  // Two rows of 3 RGB pixels stored as differences.
  const std::vector<uint8_t> diffs = {10, 20, 30, 1, 1, 1, 2, 2, 2, 5, 5, 5, 0, 0, 0, 250, 0, 0};
  // RGB8 supplies the header tags, and its blocks are replaced below by the LZW data.
  TiffPage page = RGB8(3, 2, 2, 0);
  page.compression = 5;
  page.blocks = {tiffcodec_test::LZWEncode(diffs)};
  page.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Shorts(317, {2})}; };
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(BuildTiff(false, page), &bmp, &p).aborted);
  // Predictor 2 adds each byte to the same sample of the previous pixel: 10,20,30, then 11,21,31,
  // then 13,23,33, written blue first. In row 1 the third pixel's red is 5 + 250 = 255. Each row
  // restarts from its own first pixel.
  EXPECT_EQ(RowBytes(bmp, 0), (std::vector<uint8_t>{30, 20, 10, 31, 21, 11, 33, 23, 13}));
  EXPECT_EQ(RowBytes(bmp, 1), (std::vector<uint8_t>{5, 5, 5, 5, 5, 5, 5, 5, 255}));
  EXPECT_EQ(p.fTIFF_Compression, ioTIFF_LZW);
  // Without a replacement routine anywhere the reader's own decoder runs.
  p.fTIFF_LZWDecompFunc = nullptr;
  TTIFFLZWDecompFunc saved = IEGlobalSettings().DefTIFF_LZWDECOMPFUNC;
  IEGlobalSettings().DefTIFF_LZWDECOMPFUNC = nullptr;
  TIEBitmap again;
  EXPECT_FALSE(Read(BuildTiff(false, page), &again, &p).aborted);
  EXPECT_EQ(RowBytes(again, 0), RowBytes(bmp, 0));
  IEGlobalSettings().DefTIFF_LZWDECOMPFUNC = saved;
}

TEST(TIFFReader, ProgressInWholeSteps) {
  std::vector<int32_t> seen;
  // 250 rows in strips of 7 make 36 strips.
  TiffPage page = RGB8(3, 250, 7, 0);
  const std::vector<uint8_t> file = BuildTiff(true, page);
  TIEMemoryViewStream s(file.data(), file.size());
  TIEBitmap bmp;
  TIOParamsVals p;
  std::unique_ptr<TIEMask> mask;
  bool aborted = false;
  TProgressRec prog;
  prog.Aborting = &aborted;
  prog.fOnProgress = [&seen](TImageIO*, int32_t per) { seen.push_back(per); };
  int32_t count = 0;
  ReadTIFFStream(&bmp, s, count, &p, prog, false, mask, true, false, false, false, nullptr);
  ASSERT_FALSE(aborted);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // The values strictly increase and end at 100, so no percentage is reported twice.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
}

// ------------------------------------------------------ JPEG-compressed
// A baseline JPEG of w x h pixels filled with one colour (red, green, blue).
// Abbreviated: the tables go to *Tables and the image datastream without
// them. Stored: the JPEG colour space (RGB data written without conversion
// when JCS_RGB); Adobe: whether an Adobe marker says so.
std::vector<uint8_t> EncodeJPEG(int w, int h, std::array<uint8_t, 3> rgb, J_COLOR_SPACE stored = JCS_YCbCr,
                                bool adobe = false, std::vector<uint8_t>* tables = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // Errors go to libjpeg's standard manager, which ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // Sets the stored component space. With JCS_RGB the RGB input rows are written without
  // conversion.
  jpeg_set_colorspace(&c, stored);
  c.write_JFIF_header = FALSE;
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&c, 95, TRUE);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (tables) {
    // jpeg_write_tables writes a tables-only datastream and marks the tables as sent. The
    // jpeg_start_compress call below, with FALSE, therefore leaves them out of the image
    // datastream.
    jpeg_mem_dest(&c, &buf, &size);
    jpeg_write_tables(&c);
    tables->assign(buf, buf + size);
    // jpeg_mem_dest allocated this buffer with malloc, hence std::free. Resetting buf and size
    // makes the next jpeg_mem_dest start a new buffer.
    std::free(buf);
    buf = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&c, &buf, &size);
  jpeg_start_compress(&c, tables ? FALSE : TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  // Every row holds the same colour.
  for (int x = 0; x < w; ++x) std::memcpy(&row[size_t(x) * 3], rgb.data(), 3);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  std::free(buf);
  jpeg_destroy_compress(&c);
  return out;
}

void ExpectColour(TIEBitmap& b, int32_t x, int32_t y, std::array<uint8_t, 3> rgb, const char* what) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  // Bitmap bytes are blue-green-red, so channel c of rgb is p[2 - c]. A difference of up to 3
  // allows for JPEG loss.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[2 - c], rgb[size_t(c)], 3) << what << " channel " << c;
}

TEST(TIFFReader, JPEGStripsAndTables) {
  struct Case {
    const char* name;
    int32_t photometric;
    J_COLOR_SPACE stored;
    bool adobe;
    bool tables;
  } cases[] = {
      {"ycbcr", 6, JCS_YCbCr, false, false},
      {"ycbcr_tables", 6, JCS_YCbCr, false, true},
      {"rgb_tables_unmarked", 2, JCS_RGB, false, true},  // the library takes it for YCbCr
      {"rgb_tables_adobe", 2, JCS_RGB, true, true},
  };
  // Two strips of 16 rows, each its own JPEG datastream of one colour: row 3 must show top and row
  // 30 must show bottom.
  const std::array<uint8_t, 3> top = {200, 40, 10}, bottom = {20, 90, 220};
  for (const Case& c : cases) {
    std::vector<uint8_t> tables;
    TiffPage page;
    page.width = 16;
    page.height = 32;
    page.bits = {8, 8, 8};
    page.samples = 3;
    page.photometric = c.photometric;
    page.compression = 7;
    page.rowsPerStrip = 16;
    // With shared tables, both calls write the same vector. The page's JPEGTables (347) entry
    // stores whichever write came last.
    page.blocks = {EncodeJPEG(16, 16, top, c.stored, c.adobe, c.tables ? &tables : nullptr),
                   EncodeJPEG(16, 16, bottom, c.stored, c.adobe, c.tables ? &tables : nullptr)};
    page.extra = [&tables](TiffBuilder& b) {
      std::vector<TiffBuilder::Entry> e;
      if (!tables.empty()) e.push_back(b.Values(347, 7, uint32_t(tables.size()), tables));
      return e;
    };
    TIEBitmap bmp;
    TIOParamsVals p;
    // fDpiX is preset to 77 so the expected 300 shows the page's default replacing it.
    p.fDpiX = 77;
    ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted) << c.name;
    ASSERT_EQ(bmp.Width(), 16);
    ASSERT_EQ(bmp.Height(), 32);
    ExpectColour(bmp, 5, 3, top, c.name);
    ExpectColour(bmp, 9, 30, bottom, c.name);
    // The page's own fields, not those of the last datastream.
    EXPECT_EQ(p.fHeight, 32);
    EXPECT_EQ(p.fImageCount, 1);
    EXPECT_EQ(p.fDpiX, 300);
  }
}

TEST(TIFFReader, JPEGTileLargerThanItsTileIsRefused) {
  TiffPage page;
  page.width = 16;
  page.height = 16;
  page.bits = {8, 8, 8};
  page.samples = 3;
  page.photometric = 6;
  page.compression = 7;
  page.tileWidth = 16;
  page.tileLength = 16;
  // A 64x64 datastream stored as one 16x16 tile.
  page.blocks = {EncodeJPEG(64, 64, {1, 2, 3})};
  TIEBitmap bmp;
  TIOParamsVals p;
  EXPECT_TRUE(Read(BuildTiff(true, page), &bmp, &p).aborted);
}

// An EXIF-style thumbnail directory: no strips, the JPEG found through the
// interchange pointer.
TEST(TIFFReader, OldStyleJPEGThumbnail) {
  struct Case {
    int w, h;
    bool refused;
  } cases[] = {{160, 120, false}, {640, 480, true}};
  // With IsExifThumb set, the 160x120 thumbnail decodes and the 640x480 one is refused.
  for (const Case& c : cases) {
    const std::vector<uint8_t> jpeg = EncodeJPEG(c.w, c.h, {30, 160, 90});
    TiffBuilder b(false);
    const uint32_t at = b.AddData(jpeg);
    // A big-endian directory with only Compression 6 and the JPEGInterchangeFormat offset and
    // length (513, 514).
    b.SetFirstIFD(b.AddIFD({b.Shorts(259, {6}), b.Longs(513, {at}), b.Longs(514, {uint32_t(jpeg.size())})}));
    TIEBitmap bmp;
    TIOParamsVals p;
    TReadOptions o;
    o.IsExifThumb = true;
    TReadResult r = Read(b.Bytes(), &bmp, &p, o);
    EXPECT_EQ(r.aborted, c.refused) << c.w;
    if (c.refused) continue;
    ASSERT_EQ(bmp.Width(), c.w);
    ASSERT_EQ(bmp.Height(), c.h);
    ExpectColour(bmp, 10, 10, {30, 160, 90}, "thumbnail");
  }
}

// An old-style JPEG page whose single strip is the entropy-coded part of the
// datastream that the interchange pointer starts.
TEST(TIFFReader, OldStyleJPEGStrip) {
  const std::vector<uint8_t> jpeg = EncodeJPEG(24, 8, {250, 250, 10});
  size_t sos = 0;
  // Scans for the SOS marker FF DA, starting past the SOI, and skips its segment. The two bytes
  // after the marker give the segment length, which counts themselves, so sos is the first byte of
  // entropy-coded data.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      sos = i + 2 + size_t((jpeg[i + 2] << 8) | jpeg[i + 3]);
      break;
    }
  ASSERT_GT(sos, 0u);
  TiffPage page;
  page.width = 24;
  page.height = 8;
  page.bits = {8, 8, 8};
  page.samples = 3;
  page.photometric = 6;
  page.compression = 6;
  page.blocks = {std::vector<uint8_t>(jpeg.begin() + ptrdiff_t(sos), jpeg.end())};
  // The interchange pointer covers the datastream up to sos, i.e. the markers and tables without
  // the scan data that the strip holds.
  page.extra = [&jpeg, sos](TiffBuilder& b) {
    const uint32_t at = b.AddData(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + ptrdiff_t(sos)));
    return std::vector<TiffBuilder::Entry>{b.Longs(513, {at}), b.Longs(514, {uint32_t(sos)})};
  };
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(BuildTiff(true, page), &bmp, &p).aborted);
  ASSERT_EQ(bmp.Width(), 24);
  ExpectColour(bmp, 20, 7, {250, 250, 10}, "old-style strip");
  EXPECT_EQ(p.fTIFF_Compression, ioTIFF_OLDJPEG);
}

// --------------------------------------------------- modes of the call
TEST(TIFFReader, ParametersOnly) {
  TIEBitmap bmp;
  TIOParamsVals p;
  TReadOptions o;
  // Preview fills the record without decoding pixels, so the bitmap keeps width 0.
  o.Preview = true;
  TReadResult r = Read(BuildTiff(true, RGB8(9, 7, 7, 0)), &bmp, &p, o);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(p.fWidth, 9);
  EXPECT_EQ(bmp.Width(), 0);
  // A directory without an image size: the record is filled, then failure.
  TiffPage noSize = RGB8(9, 7, 7, 0);
  noSize.width = 0;
  r = Read(BuildTiff(true, noSize), &bmp, &p, o);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(p.fWidth, 0);
}

TEST(TIFFReader, ExifThumbnailLimit) {
  struct Case {
    uint32_t w, h;
    bool refused;
  } cases[] = {{400, 300, false}, {401, 300, true}, {300, 401, true}};
  // 400x300 is accepted; one pixel more on either side is refused.
  for (const Case& c : cases) {
    TiffPage page;
    page.width = c.w;
    page.height = c.h;
    page.blocks = {std::vector<uint8_t>(size_t(c.w) * c.h, 7)};
    TIEBitmap bmp;
    TIOParamsVals p;
    TReadOptions o;
    o.IsExifThumb = true;
    TReadResult r = Read(BuildTiff(true, page), &bmp, &p, o);
    EXPECT_EQ(r.aborted, c.refused) << c.w << "x" << c.h;
  }
}

TEST(TIFFReader, OffsetBase) {
  // The structure starts 13 bytes into the stream.
  const TiffPage page = RGB8(2, 2, 2, 40);
  std::vector<uint8_t> file = BuildTiff(true, {page}, 13);
  TIEBitmap bmp;
  TIOParamsVals p;
  TReadOptions o;
  o.startAt = 13;
  ASSERT_FALSE(Read(file, &bmp, &p, o).aborted);
  // The red of the first pixel is the strip's first byte, the seed 40.
  EXPECT_EQ(bmp.ScanLine(0)[2], 40);
  // Offsets taken from stream position 0 instead miss the directory.
  o.TranslateBase = false;
  EXPECT_TRUE(Read(file, &bmp, &p, o).aborted);
}

TEST(TIFFReader, HeaderAlreadyRead) {
  // The caller has read the 8 header bytes; offsets still count from them.
  const std::vector<uint8_t> file = BuildTiff(false, {RGB8(2, 2, 2, 60)}, 5);
  TTIFFHeader header;
  // The header is copied from offset 5, and the stream is left just past it at 13. Offsets are
  // still counted from 5.
  std::memcpy(&header, file.data() + 5, sizeof header);
  TIEMemoryViewStream s(file.data(), file.size());
  s.Seek(5 + 8, soBeginning);
  TIEBitmap bmp;
  TIOParamsVals p;
  std::unique_ptr<TIEMask> mask;
  bool aborted = false;
  TProgressRec prog;
  prog.Aborting = &aborted;
  int32_t count = 0;
  ReadTIFFStream(&bmp, s, count, &p, prog, false, mask, true, false, false, false, &header);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bmp.ScanLine(0)[2], 60);
}

TEST(TIFFReader, OrientationTurnsBitmapAndMask) {
  TiffPage page;
  page.width = 3;
  page.height = 2;
  page.bits = {8, 8, 8, 8};
  page.samples = 4;
  page.photometric = 2;
  // 3x2 RGBA holding bytes 0..23, with pixel (x, y) at 4(3y + x). Orientation 6 makes it 2x3, and
  // new (x', y') comes from stored (y', 1 - x'). New (0,0) is stored (0,1): red 12, alpha 15. New
  // (1,2) is stored (2,0): alpha 11.
  page.blocks = {Seq(3 * 2 * 4, 0, 1)};
  page.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Shorts(274, {6})}; };
  TIEBitmap bmp;
  TIOParamsVals p;
  // Orientation is applied only with this flag. RecordFields, without it, kept the stored width.
  p.fTIFF_EnableAdjustOrientation = true;
  TReadResult r = Read(BuildTiff(true, page), &bmp, &p);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(bmp.Width(), 2);
  ASSERT_EQ(bmp.Height(), 3);
  ASSERT_TRUE(r.mask);
  ASSERT_EQ(r.mask->Width(), 2);
  ASSERT_EQ(r.mask->Height(), 3);
  // Rotated 90 degrees clockwise: the stored bottom-left pixel is top-left.
  EXPECT_EQ(bmp.ScanLine(0)[2], 12);
  EXPECT_EQ(r.mask->GetPixel(0, 0), 15);
  EXPECT_EQ(r.mask->GetPixel(1, 2), 11);
  EXPECT_FALSE(r.mask->Full());
}

// ------------------------------------------------------------- hostile
struct HostileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  bool aborts;
};

// One block of w x h bytes of value 9. Bits and photometric stay as TiffPage sets them.
TiffPage Grey(uint32_t w, uint32_t h) {
  TiffPage p;
  p.width = w;
  p.height = h;
  p.blocks = {std::vector<uint8_t>(size_t(w) * h, 9)};
  return p;
}

// Each case builds a file and says whether the read must abort. The cases that should not abort
// must finish normally.
const HostileCase kHostile[] = {
    {"strip_offset_past_end",
     [] {
       TiffPage p = Grey(4, 4);
       // StripOffsets is forced to 0xFFFFFF00 with no data behind it, and the read still finishes
       // without abort.
       p.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Longs(273, {0xFFFFFF00})}; };
       p.blocks.clear();
       return BuildTiff(true, p);
     },
     false},
    {"strip_byte_count_huge",
     [] {
       TiffPage p = Grey(4, 4);
       p.compression = 32773;
       p.writeByteCounts = false;
       // A PackBits strip with byte count 0xFFFFFFFF replacing the builder's counts. The read
       // still finishes.
       p.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Longs(279, {0xFFFFFFFF})}; };
       return BuildTiff(true, p);
     },
     false},
    {"bits_32_with_colormap",
     [] {
       TiffPage p = Grey(2, 2);
       p.bits = {32};
       p.photometric = 3;
       // 32-bit samples with a ColorMap entry whose count of 0x30000000 far exceeds the file.
       p.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Forged(320, 3, 0x30000000, 8)}; };
       return BuildTiff(true, p);
     },
     false},
    {"huge_size_tiny_stream",
     [] {
       TiffPage p = Grey(1, 1);
       // 65535 x 65535 pixels backed by 3 bytes of data are refused.
       p.width = p.height = 65535;
       p.blocks = {{1, 2, 3}};
       return BuildTiff(true, p);
     },
     true},
    {"huge_size_fax",
     [] {
       TiffPage p = Grey(1, 1);
       p.width = p.height = 65535;
       p.bits = {1};
       // The same size as fax data (compression 4) with four zero bytes, refused.
       p.compression = 4;
       p.blocks = {{0, 0, 0, 0}};
       return BuildTiff(true, p);
     },
     true},
    {"samples_65535",
     [] {
       TiffPage p = Grey(1, 1);
       p.width = 65535;
       p.height = 900;
       // 65535 samples per pixel at 65535 x 900 with compression 32946 and 88 bytes of data,
       // refused.
       p.samples = 65535;
       p.compression = 32946;
       p.blocks = {std::vector<uint8_t>(88, 0x55)};
       return BuildTiff(true, p);
     },
     true},
    {"tile_width_0",
     [] {
       TiffPage p = Grey(8, 8);
       // Tile width 0, tile width 2^31 and tile length 2^31 - 1 are each refused.
       p.tileWidth = 0;
       p.tileLength = 16;
       return BuildTiff(true, p);
     },
     true},
    {"tile_width_2_31",
     [] {
       TiffPage p = Grey(8, 8);
       p.tileWidth = 0x80000000;
       p.tileLength = 16;
       return BuildTiff(true, p);
     },
     true},
    {"tile_length_2_31_minus_1",
     [] {
       TiffPage p = Grey(8, 8);
       p.tileWidth = 16;
       p.tileLength = 0x7FFFFFFF;
       return BuildTiff(true, p);
     },
     true},
    {"width_negative",
     [] {
       TiffPage p = Grey(4, 4);
       // 0xFFFFFFF0 is -16 when read as a signed 32-bit width.
       p.width = 0xFFFFFFF0;
       return BuildTiff(true, p);
     },
     true},
    {"no_directory", [] { return TiffBuilder(true).Bytes(); }, true},
    {"bigtiff_header", [] { return std::vector<uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
     true},
    {"bad_byte_order", [] { return std::vector<uint8_t>{'I', 'M', 42, 0, 8, 0, 0, 0}; }, true},
    {"short_header", [] { return std::vector<uint8_t>{'I', 'I', 42}; }, true},
    {"planar_tiles_fewer_than_planes",
     [] {
       // As in SeparatePlanesNeedABlockEach, one tile has to serve three planes.
       TiffPage p = TiledRGB(16, 16, 16, 16);
       p.planar = 2;
       return BuildTiff(true, p);
     },
     true},
    {"tiles_far_wider_than_the_image",
     [] {
       TiffPage p = TiledRGB(16, 16, 16, 16);
       // A 1 x 1000000 image in 16384 x 16 tiles gives 62500 tile rows, each tile 16384 x 16 x 3 =
       // 786,432 bytes, for a one-pixel-wide image. Refused.
       p.width = 1;
       p.height = 1000000;
       p.tileWidth = 16384;
       p.tileLength = 16;
       return BuildTiff(true, p);
     },
     true},
    {"deflate_predictor_subsampled_ycbcr",
     [] {
       // The rows are decoded inside the inflated block; the last one ends
       // exactly where the block does.
       TiffPage p = Grey(4, 2);
       // A 4x2 image with 2x1 subsampling: each row has two units of two Ys plus Cb and Cr, 8
       // bytes, so 16 bytes hold both rows. Predictor 2 is set as well, and the read completes.
       p.bits = {8, 8, 8};
       p.samples = 3;
       p.photometric = 6;
       p.compression = 8;
       const std::vector<uint8_t> raw(16, 1);
       uLongf size = compressBound(uLong(raw.size()));
       std::vector<uint8_t> z(size);
       compress(z.data(), &size, raw.data(), uLong(raw.size()));
       z.resize(size);
       p.blocks = {z};
       p.extra = [](TiffBuilder& b) {
         return std::vector<TiffBuilder::Entry>{b.Shorts(317, {2}), b.Shorts(530, {2, 1})};
       };
       return BuildTiff(true, p);
     },
     false},
    {"one_bit_palette_with_many_samples",
     [] {
       // 32 MB of stored rows, but a row buffer of a byte per sample: 256 MB.
       TiffPage p = Grey(1, 1);
       p.width = 16384;
       p.samples = 16384;
       p.bits = {1};
       p.photometric = 3;
       p.blocks = {{1, 2, 3}};
       return BuildTiff(true, p);
     },
     true},
    {"many_strips_without_byte_counts",
     [] {
       // 100,000 one-row PackBits strips and no StripByteCounts: each strip
       // must stop where the next begins, not copy the rest of the file.
       TiffPage p = Grey(2, 100000);
       // {1, 7, 9} is a PackBits header 1 that copies two literal bytes: one 2-pixel row per
       // strip.
       p.compression = 32773;
       p.rowsPerStrip = 1;
       p.writeByteCounts = false;
       p.blocks.assign(100000, {1, 7, 9});
       return BuildTiff(true, p);
     },
     false},
    {"stripped_without_offsets",
     [] {
       // With no blocks the file gets no StripOffsets, so there is nothing to read and the read is
       // refused.
       TiffPage p = Grey(4, 4);
       p.blocks.clear();
       return BuildTiff(true, p);
     },
     true},
};

class TIFFHostile : public ::testing::TestWithParam<HostileCase> {};

// Only the abort flag is compared; a crash fails the run.
TEST_P(TIFFHostile, FailsCleanlyOrDecodesWithinBounds) {
  const HostileCase& c = GetParam();
  TIEBitmap bmp;
  TIOParamsVals p;
  TReadResult r = Read(c.make(), &bmp, &p);
  EXPECT_EQ(r.aborted, c.aborts);
}

INSTANTIATE_TEST_SUITE_P(Structures, TIFFHostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// Every prefix of a valid file: each read ends, with or without an image,
// and never reads or writes outside its buffers.
TEST(TIFFReader, EveryTruncation) {
  // A 7x5 big-endian RGB page in strips of 2, 2 and 1 rows, each LZW-encoded with predictor 2.
  TiffPage page = RGB8(7, 5, 2, 3);
  page.compression = 5;
  for (auto& b : page.blocks) b = tiffcodec_test::LZWEncode(b);
  page.extra = [](TiffBuilder& b) { return std::vector<TiffBuilder::Entry>{b.Shorts(317, {2})}; };
  const std::vector<uint8_t> file = BuildTiff(false, page);
  // ForEachPrefix calls the lambda once per prefix. The read's result is not checked; only
  // finishing counts.
  testutil::ForEachPrefix(file, [](const std::vector<uint8_t>& cut) {
    TIEBitmap bmp;
    TIOParamsVals p;
    Read(cut, &bmp, &p);
  });
}

}  // namespace
