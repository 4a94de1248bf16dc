// The TGA reader on files written here: every depth, raw and run-length
// coded (packets across rows), both row orders and right-to-left rows,
// colour maps, transparency, the extension area, refused and damaged files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "testutil.h"
#include "tga/tgareader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ fixtures

struct Tga {
  // The defaults describe an uncompressed true-colour image (type 2) of 11 x 5 pixels at 24 bits.
  // Descriptor 0x20 stores the top row first, as ExpectImage reads the origin bits. Bit 0x10
  // stores each row right to left.
  uint8_t imageType = 2, depth = 24, descriptor = 0x20, cmapType = 0, entrySize = 0;
  uint16_t firstEntry = 0, mapLength = 0, width = 11, height = 5, xOrigin = 0, yOrigin = 0;
  std::string id;
  Bytes cmap;    // the stored colour map
  Bytes pixels;  // stored pixels, in stored order
  bool footer = false;
  uint32_t extensionOffset = 0;  // with footer: 0, or where ext goes
  Bytes ext;

  // For depth 1 this gives 0, so fill produces no pixels and the 1-bit tests set pixels
  // themselves; Encode then codes runs a byte at a time.
  int bytesPerPixel() const { return depth / 8; }
  // Stored pixels with repeats (for runs), and the values a depth allows.
  void fill(uint32_t seed, uint8_t indexLimit = 255) {
    // With the defaults this is 11 * 5 * 3 = 165 bytes.
    const size_t n = size_t(width) * height * size_t(bytesPerPixel());
    pixels.resize(n);
    for (size_t i = 0; i < n; i += size_t(bytesPerPixel())) {
      // A linear congruential step gives each new pixel a different seed.
      seed = seed * 1103515245u + 12345u;
      // A pixel whose index mod 7 is 0, 1 or 2 (except pixel 0) copies the pixel before it. Pixels
      // 0..2 are equal, and pixels 6..9 are equal, so the run-length coder finds runs of 3 and 4.
      const bool repeat = i > 0 && (i / size_t(bytesPerPixel())) % 7 < 3;
      for (int k = 0; k < bytesPerPixel(); ++k)
        pixels[i + size_t(k)] = repeat ? pixels[i - size_t(bytesPerPixel()) + size_t(k)] : uint8_t(seed >> (8 + k * 5));
      // Indexes are kept in 0..indexLimit. With a limit of 50 and a map covering 3..42, some
      // indexes fall before the map and some after it.
      if (depth == 8) pixels[i] = uint8_t(pixels[i] % (uint32_t(indexLimit) + 1));
    }
  }
};

// TGA header fields are little-endian, low byte first.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Packets over the whole pixel stream, so that they cross rows.
Bytes RunLength(const Bytes& px, int bpp) {
  // A run packet has header 0x80 | (count - 1) and one pixel; a raw packet has header count - 1
  // and count pixels. Either holds at most 128 pixels.
  Bytes out;
  const size_t n = px.size() / size_t(bpp);
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(&px[a * size_t(bpp)], &px[b * size_t(bpp)], size_t(bpp)) == 0;
  };
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && j - i < 128 && same(i, j)) ++j;
    // Two or more equal pixels make a run packet. For A A B C C the output is 0x81 A, 0x00 B, 0x81
    // C.
    if (j - i >= 2) {
      out.push_back(uint8_t(0x80 | (j - i - 1)));
      out.insert(out.end(), px.begin() + std::ptrdiff_t(i * size_t(bpp)),
                 px.begin() + std::ptrdiff_t((i + 1) * size_t(bpp)));
    } else {
      // A raw packet stops before the first pair of equal pixels, so that pair can open the next
      // run packet.
      j = i + 1;
      while (j < n && j - i < 128 && !(j + 1 < n && same(j, j + 1))) ++j;
      out.push_back(uint8_t(j - i - 1));
      out.insert(out.end(), px.begin() + std::ptrdiff_t(i * size_t(bpp)), px.begin() + std::ptrdiff_t(j * size_t(bpp)));
    }
    i = j;
  }
  return out;
}

// Header bytes: id length, map type, image type, first entry, map length, entry size, x and y
// origin, width, height, depth, descriptor. The id and the map follow, then the pixel data.
Bytes Encode(const Tga& t) {
  Bytes f(18, 0);
  f[0] = uint8_t(t.id.size());
  f[1] = t.cmapType;
  f[2] = t.imageType;
  Put16(f, 3, t.firstEntry);
  Put16(f, 5, t.mapLength);
  f[7] = t.entrySize;
  Put16(f, 8, t.xOrigin);
  Put16(f, 10, t.yOrigin);
  Put16(f, 12, t.width);
  Put16(f, 14, t.height);
  f[16] = t.depth;
  f[17] = t.descriptor;
  f.insert(f.end(), t.id.begin(), t.id.end());
  f.insert(f.end(), t.cmap.begin(), t.cmap.end());
  // Types 9 and up are run-length coded; 1-bit pixels are grouped a byte at a time.
  const Bytes body = t.imageType >= 9 ? RunLength(t.pixels, t.depth == 1 ? 1 : t.bytesPerPixel()) : t.pixels;
  f.insert(f.end(), body.begin(), body.end());
  if (t.footer) {
    uint32_t offset = t.extensionOffset;
    // A given extension area goes right after the pixel data, and its position replaces
    // extensionOffset.
    if (!t.ext.empty()) {
      offset = uint32_t(f.size());
      f.insert(f.end(), t.ext.begin(), t.ext.end());
    }
    // The 26-byte footer holds the extension offset in bytes 0..3. Bytes 4..7 stay zero. The
    // 17-character signature and its terminating zero fill the 18 bytes from byte 8.
    Bytes foot(26, 0);
    // The 32-bit offset is split into two 16-bit halves. For example, 1 << 30 gives low half 0 and
    // high half 0x4000.
    Put16(foot, 0, uint16_t(offset));
    Put16(foot, 2, uint16_t(offset >> 16));
    std::memcpy(&foot[8], "TRUEVISION-XFILE.", 18);
    f.insert(f.end(), foot.begin(), foot.end());
  }
  return f;
}

// The mask is where ReadStreamTGA places alpha; it stays null when the read gives no alpha.
struct Result {
  bool aborting = false;
  TIEReadError error;
  std::unique_ptr<TIEMask> mask;
};

Result Read(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params, bool preview = false, bool skipAlpha = false) {
  Result r;
  TProgressRec rec;
  // The progress record points into r, which outlives the call.
  rec.Aborting = &r.aborting;
  rec.Error = &r.error;
  TIEMemoryViewStream s(file.data(), file.size());
  ReadStreamTGA(s, &bmp, params, skipAlpha, r.mask, preview, rec);
  return r;
}

// ------------------------------------------------------------ expectations

struct Colour {
  // Fields are in the bitmap's byte order, so b is compared with byte 0 of a pixel.
  uint8_t b, g, r, a;
};

// The colour of one stored pixel, by the TGA rules: 5-bit values times 8.
Colour Decode(const Tga& t, const uint8_t* p) {
  // A 5-bit field times 8 gives 0..248, so 31 becomes 248.
  auto five = [](unsigned w, int shift) { return uint8_t(((w >> shift) & 31) * 8); };
  switch (t.depth) {
    case 8: {
      if (t.cmapType != 1) return {p[0], p[0], p[0], 255};
      // Indexes are relative to the map's first entry. A 15-bit entry rounds up to 2 bytes.
      const int i = p[0] - t.firstEntry;
      const int eb = (t.entrySize + 7) / 8;
      // Outside the map the expected colour comes from the 3-3-2 cube. Blue is the low 2 bits * 64
      // + 60, green the next 3 bits * 32 + 28, and red the top 3 bits * 32 + 28. Index 0 gives b
      // 60, g 28, r 28.
      if (i < 0 || i >= t.mapLength)
        return {uint8_t((p[0] & 3) * 64 + 60), uint8_t(((p[0] >> 2) & 7) * 32 + 28), uint8_t((p[0] >> 5) * 32 + 28),
                255};
      const uint8_t* e = &t.cmap[size_t(i * eb)];
      if (eb == 2) {
        // Blue takes the low 5 bits, then green, then red; the top bit is not used.
        const unsigned w = e[0] | e[1] << 8;
        return {five(w, 0), five(w, 5), five(w, 10), 255};
      }
      // Only 32-bit entries carry an alpha byte.
      return {e[0], e[1], e[2], eb == 4 ? e[3] : uint8_t(255)};
    }
    case 16: {
      const unsigned w = p[0] | p[1] << 8;
      return {five(w, 0), five(w, 5), five(w, 10), 255};
    }
    case 24:
      return {p[0], p[1], p[2], 255};
    default:
      return {p[0], p[1], p[2], p[3]};
  }
}

// Compares bitmap and mask with the stored pixels placed by the origin bits.
void ExpectImage(const Tga& t, TIEBitmap& bmp, const TIEMask* mask) {
  ASSERT_EQ(bmp.Width(), t.width);
  ASSERT_EQ(bmp.Height(), t.height);
  // Every layout checked here is expected to come back as 24-bit RGB.
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  for (int r = 0; r < t.height; ++r)
    for (int c = 0; c < t.width; ++c) {
      // Without bit 0x20 the first stored row is the bottom bitmap row.
      const int y = (t.descriptor & 0x20) ? r : t.height - 1 - r;
      const int x = (t.descriptor & 0x10) ? t.width - 1 - c : c;
      // t.pixels is in stored order, so r and c count stored rows and columns.
      const Colour e = Decode(t, &t.pixels[(size_t(r) * t.width + size_t(c)) * size_t(t.bytesPerPixel())]);
      const uint8_t* px = bmp.GetScanLine(y) + x * 3;
      ASSERT_TRUE(px[0] == e.b && px[1] == e.g && px[2] == e.r)
          << "stored pixel " << c << " of row " << r << ": got " << int(px[0]) << "," << int(px[1]) << "," << int(px[2])
          << " expected " << int(e.b) << "," << int(e.g) << "," << int(e.r);
      // Alpha is compared only when the read returned a mask.
      if (mask) {
        ASSERT_EQ(mask->GetPixel(x, y), e.a) << "alpha of stored pixel " << c << " of row " << r;
      }
    }
}

Bytes Map(int entries, int entrySize) {
  Bytes m;
  for (int i = 0; i < entries; ++i)
    for (int k = 0; k < (entrySize + 7) / 8; ++k) m.push_back(uint8_t(i * 13 + k * 101 + 5));
  return m;
}

// ------------------------------------------------------------ layouts

struct LayoutCase {
  const char* name;
  uint8_t type, depth, cmapType, entrySize;
  // This is set for 32-bit pixels and for 32-bit map entries, the only sources of alpha in Decode.
  bool alpha;  // a mask comes back
  int bitsPerSample, samplesPerPixel;
  bool grey;
};

const LayoutCase kLayouts[] = {
    {"grey", 3, 8, 0, 0, false, 8, 1, true},
    {"colour-mapped type without a map is grey", 1, 8, 0, 0, false, 8, 1, true},
    {"24-bit map", 1, 8, 1, 24, false, 8, 1, false},
    {"32-bit map", 1, 8, 1, 32, true, 8, 1, false},
    {"16-bit map", 1, 8, 1, 16, false, 8, 1, false},
    {"15-bit map", 1, 8, 1, 15, false, 8, 1, false},
    {"16 bits", 2, 16, 0, 0, false, 5, 3, false},
    {"24 bits", 2, 24, 0, 0, false, 8, 3, false},
    {"32 bits", 2, 32, 0, 0, true, 8, 4, false},
};

TEST(TGAReader, EveryDepthInEveryOrderRawAndRunLengthCoded) {
  for (const LayoutCase& c : kLayouts) {
    for (bool rle : {false, true}) {
      for (uint8_t origin : {0x00, 0x20, 0x10, 0x30}) {
        SCOPED_TRACE(std::string(c.name) + (rle ? " rle" : " raw") + " origin " + std::to_string(origin));
        Tga t;
        // Adding 8 turns types 1, 2 and 3 into their run-length types 9, 10 and 11.
        t.imageType = uint8_t(c.type + (rle ? 8 : 0));
        t.depth = c.depth;
        t.descriptor = origin;
        t.cmapType = c.cmapType;
        t.entrySize = c.entrySize;
        if (c.cmapType) {
          // The map covers indexes 3..42. The fill limit of 50 leaves indexes 0..2 and 43..50 on
          // the cube.
          t.firstEntry = 3;
          t.mapLength = 40;
          t.cmap = Map(40, c.entrySize);
        }
        t.fill(uint32_t(c.depth + origin), 50);
        TIEBitmap bmp;
        TIOParamsVals params;
        params.SetTGA_GrayLevel(!c.grey);  // what a previous image left
        const Result r = Read(Encode(t), bmp, params);
        ASSERT_FALSE(r.aborting) << r.error.Message;
        // A mask must come back exactly for the layouts marked alpha.
        ASSERT_EQ(r.mask != nullptr, c.alpha);
        ExpectImage(t, bmp, r.mask.get());
        EXPECT_EQ(params.BitsPerSample(), c.bitsPerSample);
        EXPECT_EQ(params.SamplesPerPixel(), c.samplesPerPixel);
        EXPECT_EQ(params.TGA_GrayLevel(), c.grey);
        EXPECT_EQ(params.TGA_Compressed(), rle);
        EXPECT_EQ(params.ColorMapCount(), c.cmapType ? 40 : 0);
      }
    }
  }
}

TEST(TGAReader, OneBitRowsAreCopiedAndMirrored) {
  for (uint8_t origin : {0x00, 0x30}) {
    Tga t;
    t.imageType = 3;
    t.depth = 1;
    t.width = 12;
    t.height = 3;
    t.descriptor = origin;
    // A width of 12 takes 2 bytes per row, so 3 rows take 6 bytes.
    t.pixels = {0xF0, 0x30, 0x0F, 0x10, 0x81, 0xA0};
    TIEBitmap bmp;
    TIOParamsVals params;
    ASSERT_FALSE(Read(Encode(t), bmp, params).aborting);
    ASSERT_EQ(bmp.PixelFormat(), ie1g);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 12; ++c) {
        const int y = origin & 0x20 ? r : 2 - r, x = origin & 0x10 ? 11 - c : c;
        // Column c is bit 7 - c % 8 of byte c / 8, most significant bit first.
        const int want = (t.pixels[size_t(r) * 2 + size_t(c / 8)] >> (7 - c % 8)) & 1;
        ASSERT_EQ((bmp.GetScanLine(y)[x / 8] >> (7 - x % 8)) & 1, want) << r << "," << c;
      }
  }
}

// A run of 10 that starts 4 pixels before the end of a row gives those 4 and
// the first 6 of the next row; the next packet header follows its one value.
TEST(TGAReader, ARunPacketContinuesIntoTheNextRow) {
  // A hand-made header: type 10, 8 x 2 pixels, 24 bits, top row first.
  Bytes f(18, 0);
  f[2] = 10;
  Put16(f, 12, 8);
  Put16(f, 14, 2);
  f[16] = 24;
  f[17] = 0x20;
  const Bytes packets = {0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4,  // 4 raw pixels
                         0x89, 9, 8, 7,                             // a run of 10
                         0x01, 5, 5, 5, 6, 6, 6};                   // 2 raw pixels
  f.insert(f.end(), packets.begin(), packets.end());
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(f, bmp, params).aborting);
  // Only the blue byte of each pixel is checked.
  const uint8_t want[2][8] = {{1, 2, 3, 4, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(bmp.GetScanLine(y)[x * 3], want[y][x]) << x << "," << y;
}

TEST(TGAReader, SixteenBitWhiteIs248) {
  Tga t;
  t.depth = 16;
  t.width = 1;
  t.height = 1;
  // 0x7FFF sets all three 5-bit fields to 31.
  t.pixels = {0xFF, 0x7F};
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(Encode(t), bmp, params).aborting);
  EXPECT_EQ(bmp.GetScanLine(0)[0], 248);
  EXPECT_EQ(bmp.GetScanLine(0)[1], 248);
  EXPECT_EQ(bmp.GetScanLine(0)[2], 248);
}

// Entries land at the first-entry index; ColorMap holds palette entries from
// 0, which below that index are the 3-3-2 colour cube. Entries beyond index
// 255 are read past.
TEST(TGAReader, ColourMapsStartAtTheirFirstEntryAndStopAt256) {
  struct Case {
    uint16_t first, length;
    int colorMapCount;
  };
  // The expected count is the map length, capped at 256 as the 300-entry case shows.
  for (const Case& c : {Case{16, 16, 16}, Case{200, 100, 100}, Case{0, 300, 256}}) {
    SCOPED_TRACE(c.first);
    Tga t;
    t.imageType = 1;
    t.depth = 8;
    t.cmapType = 1;
    t.entrySize = 24;
    t.firstEntry = c.first;
    t.mapLength = c.length;
    t.cmap = Map(c.length, 24);
    // With the default limit of 255, indexes cover the whole range, including indexes outside the
    // map.
    t.fill(7);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(Encode(t), bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    ExpectImage(t, bmp, nullptr);
    ASSERT_EQ(params.ColorMapCount(), c.colorMapCount);
    const TRGB first = params.ColorMap()[0];
    // Palette entry 0 is the first stored entry only when the map starts at index 0.
    if (c.first == 0) {
      EXPECT_EQ(first.b, t.cmap[0]);
    } else {
      EXPECT_EQ(first.r, 28);  // the cube's entry 0
      EXPECT_EQ(first.b, 60);
    }
  }
}

TEST(TGAReader, TransparencyComesBackOnlyWhenSomePixelShowsIt) {
  Tga t;
  t.depth = 32;
  t.fill(3);
  // Byte 3 of each 32-bit pixel is its alpha.
  for (size_t i = 3; i < t.pixels.size(); i += 4) t.pixels[i] = 0;
  TIEBitmap bmp;
  TIOParamsVals params;
  Result r = Read(Encode(t), bmp, params);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.mask, nullptr) << "all alpha 0: no alpha at all";

  // Byte 7 is the alpha of pixel 1; a single nonzero alpha makes a mask appear.
  t.pixels[7] = 1;
  r = Read(Encode(t), bmp, params);
  ASSERT_NE(r.mask, nullptr);
  EXPECT_FALSE(r.mask->IsEmpty());
  // With skipAlpha set, the same file gives no mask.
  r = Read(Encode(t), bmp, params, false, /*skipAlpha*/ true);
  EXPECT_EQ(r.mask, nullptr);
}

// ------------------------------------------------------------ extension area

Bytes Extension(const char* author, const char* job, std::array<uint16_t, 6> stamp, std::array<uint16_t, 4> ratios) {
  // The 495-byte area starts with its own size. The author is at byte 2, the stamp at 367 and the
  // job at 379. The key colour is at 470..473, and the ratio pairs are at 474.
  Bytes e(495, 0);
  Put16(e, 0, 495);
  // No terminator is written; the 41-byte name field only ends where the zeros begin.
  std::memcpy(&e[2], author, std::strlen(author));
  // Stamp {7, 4, 2021, 13, 45, 30} is expected as the date 2021:07:04 13:45:30, so the order is
  // month, day, year, hour, minute, second.
  for (size_t i = 0; i < 6; ++i) Put16(e, 367 + 2 * i, stamp[i]);
  std::memcpy(&e[379], job, std::strlen(job));
  e[470] = 0;
  e[471] = 200;  // red
  e[472] = 100;
  e[473] = 50;
  // Pixel aspect numerator and denominator, then gamma numerator and denominator: {4, 3, 22, 10}
  // gives 4/3 and 2.2.
  for (size_t i = 0; i < 4; ++i) Put16(e, 474 + 2 * i, ratios[i]);
  return e;
}

TEST(TGAReader, TheExtensionAreaFillsItsFieldsAndDefaultsStandIn) {
  // Today's date is the expected date whenever no valid stamp is read.
  const double today = IETodayDate();
  const double stamp = IEEXIFTextToDateTime("2021:07:04 13:45:30");
  const std::string longName(60, 'n');
  struct Case {
    const char* name;
    bool footer;
    uint32_t offset;
    Bytes ext;
    std::string author, job;
    double date, aspect, gamma;
    bool key;
  };
  const Case cases[] = {
      {"no footer", false, 0, {}, "", "", today, 1.0, 2.2, false},
      {"footer without extension", true, 0, {}, "", "", today, 1.0, 2.2, false},
      {"extension past the end", true, 1u << 30, {}, "", "", today, 1.0, 2.2, false},
      {"full extension", true, 0, Extension("Ann Author", "Job 7", {7, 4, 2021, 13, 45, 30}, {4, 3, 22, 10}),
       "Ann Author", "Job 7", stamp, 4.0 / 3, 2.2, true},
      {"31 April and zero denominators", true, 0, Extension("A", "J", {4, 31, 2021, 1, 2, 3}, {4, 0, 0, 10}), "A", "J",
       today, 1.0, 2.2, true},
      {"names fill their 41 bytes", true, 0, Extension(longName.c_str(), "", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}),
       std::string(41, 'n'), "", today, 1.0, 2.2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tga t;
    t.fill(1);
    t.footer = c.footer;
    t.extensionOffset = c.offset;
    t.ext = c.ext;
    t.id = "picture id";
    TIEBitmap bmp;
    TIOParamsVals params;
    // These stale values must be replaced, whether by the area or by the defaults.
    params.SetTGA_Author("previous");
    params.SetTGA_Gamma(1.0);
    // A preview read fills the parameters but no pixels, so the bitmap stays empty.
    const Result r = Read(Encode(t), bmp, params, /*preview*/ true);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_EQ(params.TGA_Descriptor(), "picture id");
    EXPECT_EQ(params.TGA_Author(), c.author);
    EXPECT_EQ(params.TGA_ImageName(), c.job.substr(0, 41));
    EXPECT_DOUBLE_EQ(params.TGA_Date(), c.date);
    EXPECT_DOUBLE_EQ(params.TGA_AspectRatio(), c.aspect);
    EXPECT_DOUBLE_EQ(params.TGA_Gamma(), c.gamma);
    const TRGB key = params.TGA_Background();
    EXPECT_EQ(key.r, c.key ? 200 : 0);
    EXPECT_EQ(key.b, c.key ? 50 : 0);
    EXPECT_TRUE(bmp.IsEmpty());
  }
}

// ------------------------------------------------------------ damage

TEST(TGAReader, RefusesWhatItCannotReadWithAReason) {
  struct Case {
    const char* name;
    void (*change)(Tga&);
    TIEReadErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"image type 4", [](Tga& t) { t.imageType = 4; }, iereInvalid, "TGA: unknown image type 4"},
      {"depth 12", [](Tga& t) { t.depth = 12; }, iereInvalid, "TGA: a pixel depth of 12 bits"},
      {"no width", [](Tga& t) { t.width = 0; }, iereInvalid, "TGA: the image has no pixels"},
      {"depth 4", [](Tga& t) { t.depth = 4; }, iereUnsupported, "TGA: 4-bit pixels are not supported"},
      {"run-length 1 bit", [](Tga& t) { t.depth = 1, t.imageType = 11, t.pixels.resize(10); }, iereUnsupported,
       "TGA: run-length coded 1-bit pixels are not supported"},
      {"colour map longer than the file",
       [](Tga& t) { t.cmapType = 1, t.entrySize = 24, t.mapLength = 65535, t.cmap.resize(30); }, iereTruncated,
       "TGA: the file ends inside the colour map"},
      {"forged size", [](Tga& t) { t.width = 65535, t.height = 65535; }, iereInvalid, "TGA: an image of 65535 x 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tga t;
    // Pixels are made before the change, so each case differs from a readable file in one field
    // only.
    t.fill(2);
    c.change(t);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(Encode(t), bmp, params);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, c.kind);
    // rfind at position 0 checks that the message begins with the given text.
    EXPECT_EQ(r.error.Message.rfind(c.message, 0), 0u) << r.error.Message;
    EXPECT_TRUE(bmp.IsEmpty());
  }
}

TEST(TGAReader, ACutFileKeepsItsWholeRowsAndBlanksTheRest) {
  Tga t;
  // Descriptor 0 stores the bottom row first, so a cut leaves rows missing at the top.
  t.imageType = 10;
  t.depth = 24;
  t.descriptor = 0;
  t.fill(5);
  // Setting bit 0 of every stored byte means a zero byte can only be a blank pixel.
  for (uint8_t& b : t.pixels) b |= 1;  // no black pixel
  const Bytes f = Encode(t);
  testutil::ForEachPrefix(f, [&](const Bytes& prefix) {
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(prefix, bmp, params);
    // Only the whole file may read without aborting.
    if (!r.aborting) {
      ASSERT_EQ(prefix.size(), f.size());
      ExpectImage(t, bmp, nullptr);
      return;
    }
    // A cut early enough leaves no bitmap at all, and that is accepted.
    if (bmp.IsEmpty()) return;
    EXPECT_EQ(r.error.Kind, iereTruncated);
    // Stored rows fill the bitmap from the bottom: whole rows first, then at
    // most one part row, then black rows.
    auto rowIs = [&](int32_t y, bool black) {
      const uint8_t* row = bmp.GetScanLine(y);
      for (int32_t x = 0; x < t.width * 3; ++x)
        if ((row[x] == 0) != black) return false;
      return true;
    };
    // The scan goes up from the bottom row over whole rows; the decrement then skips at most one
    // part row, and every row above must be black.
    int32_t y = t.height - 1;
    while (y >= 0 && rowIs(y, false)) --y;
    for (--y; y >= 0; --y) ASSERT_TRUE(rowIs(y, true)) << "row " << y << " of a cut at " << prefix.size();
  });
}

// A stream whose reads fail after some bytes.
class TFailingStream : public TIEMemoryViewStream {
public:
  TFailingStream(const Bytes& b, int64_t failAt) : TIEMemoryViewStream(b.data(), b.size()), fFailAt(failAt) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // The read throws once it would pass byte 100, which lies inside the 165 pixel bytes after the
    // 18-byte header.
    if (Position() + Count > fFailAt) throw EIEException("device error");
    return TIEMemoryViewStream::Read(Buffer, Count);
  }

private:
  int64_t fFailAt;
};

TEST(TGAReader, AFailingStreamEndsTheReadWithAReason) {
  Tga t;
  t.fill(9);
  const Bytes f = Encode(t);
  TFailingStream s(f, 100);
  TIEBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
  TIEReadError error;
  TProgressRec rec;
  rec.Aborting = &aborting;
  rec.Error = &error;
  std::unique_ptr<TIEMask> mask;
  // The exception must not escape. The reader turns it into an I/O error whose message keeps the
  // exception's text.
  EXPECT_NO_THROW(ReadStreamTGA(s, &bmp, params, false, mask, false, rec));
  EXPECT_TRUE(aborting);
  EXPECT_EQ(error.Kind, iereIOError);
  EXPECT_EQ(error.Message, "TGA: the stream failed: device error");
}

// ------------------------------------------------------------ pipeline

TEST(TGAPipeline, AlphaReachesTheBitmapAndParametersOnlyReadsNoPixels) {
  Tga t;
  t.depth = 32;
  t.imageType = 10;
  t.fill(4);
  const Bytes f = Encode(t);
  TImageIO io;
  TMemoryStream stream(f);
  ASSERT_TRUE(io.LoadFromStream(stream)) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftTGA);
  ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
  // With the default descriptor, stored pixel 0 is the top-left pixel, so its alpha byte
  // t.pixels[3] is the first alpha value.
  EXPECT_EQ(io.IEBitmap()->AlphaChannel()->GetScanLine(0)[0], t.pixels[3]);

  TImageIO params;
  TMemoryStream again(f);
  // Reading only the parameters leaves the bitmap empty; the 32-bit depth still reports 4 samples
  // per pixel.
  params.ParamsFromStreamFormat(again, ftTGA);
  EXPECT_EQ(params.Params().FileType(), ftTGA);
  EXPECT_EQ(params.Params().Width(), t.width);
  EXPECT_EQ(params.Params().SamplesPerPixel(), 4);
  EXPECT_TRUE(params.IEBitmap()->IsEmpty());
}

}  // namespace
