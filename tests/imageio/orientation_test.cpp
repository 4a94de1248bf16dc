/*
 * Checks IEApplyOrientation, which reorders a bitmap's pixels by an orientation value from 1 to 8
 * and leaves the picture as it is for other values. A 3 x 2 picture of the letters a to f is
 * written into a bitmap of each pixel format, turned, and read back against the rows in kTurns;
 * values 5 to 8 swap width and height. SetPixel and GetPixel address 1-bit formats by bit, most
 * significant first, and all others by whole bytes, so one comparison loop serves every format.
 */
#include "ieorientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iebitmap.h"

namespace {

// The picture
//   a b c
//   d e f
// turned by each orientation, row by row.
struct Turn {
  int32_t orientation;
  std::vector<std::string> rows;
};

// Values 0 and 9 lie outside 1 to 8 and must leave the picture unchanged.
const Turn kTurns[] = {
    {1, {"abc", "def"}}, {2, {"cba", "fed"}},       {3, {"fed", "cba"}},       {4, {"def", "abc"}},
    {5, {"ad", "be", "cf"}}, {6, {"da", "eb", "fc"}}, {7, {"fc", "eb", "da"}}, {8, {"cf", "be", "ad"}},
    {0, {"abc", "def"}}, {9, {"abc", "def"}},
};

// Each letter as a pixel value of the format (bit patterns for ie1g).
uint32_t Value(char letter, TIEPixelFormat f) {
  if (f == ie1g) return (letter == 'a' || letter == 'c' || letter == 'e') ? 1 : 0;
  // Multiples of 37 run from 37 for a to 222 for f, distinct and below 256, so each letter is
  // recognisable in an 8-bit sample; in 1-bit form only a, c and e are set.
  return uint32_t(letter - 'a' + 1) * 37;
}

void SetPixel(TIEBitmap& b, int32_t x, int32_t y, uint32_t v) {
  uint8_t* row = b.GetScanLine(y);
  if (b.PixelFormat() == ie1g) {
    // The most significant bit of byte x / 8 holds the first pixel of that byte, so x = 2 uses
    // mask 0x20.
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = v ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
    return;
  }
  const int32_t bpp = b.BitCount() / 8;
  // Byte i of a pixel holds v + i, so the bytes within a pixel differ and the check after the turn
  // sees whether they moved together; GetPixel reads only the first.
  for (int32_t i = 0; i < bpp; ++i) row[x * bpp + i] = uint8_t(v + uint32_t(i));
}

uint32_t GetPixel(TIEBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.GetScanLine(y);
  if (b.PixelFormat() == ie1g) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  return row[x * (b.BitCount() / 8)];
}

bool Fill(TIEBitmap& b, TIEPixelFormat f) {
  if (!b.Allocate(3, 2, f)) return false;
  const char* picture[] = {"abc", "def"};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) SetPixel(b, x, y, Value(picture[y][x], f));
  return true;
}

TEST(Orientation, EachValueTurnsThePixelsOfEveryFormat) {
  for (TIEPixelFormat f : {ie24RGB, ie8g, ie8p, ie16g, ie48RGB, ie32f, ie1g}) {
    for (const Turn& t : kTurns) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " orientation " << t.orientation);
      TIEBitmap b;
      // A format that Allocate refuses skips the test instead of failing it.
      if (!Fill(b, f)) GTEST_SKIP() << "bitmap storage not available";
      IEApplyOrientation(b, t.orientation);
      ASSERT_EQ(b.PixelFormat(), f);
      ASSERT_EQ(b.Height(), int32_t(t.rows.size()));
      ASSERT_EQ(b.Width(), int32_t(t.rows[0].size()));
      for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x)
          EXPECT_EQ(GetPixel(b, x, y), Value(t.rows[size_t(y)][size_t(x)], f)) << x << "," << y;
      if (f == ie24RGB) {
        // Every byte of a pixel travels with it.
        const uint8_t* row = b.GetScanLine(0);
        EXPECT_EQ(row[1], uint8_t(row[0] + 1));
        EXPECT_EQ(row[2], uint8_t(row[0] + 2));
      }
    }
  }
}

TEST(Orientation, PaletteAndAlphaGoAlong) {
  TIEBitmap b;
  if (!Fill(b, ie8p)) GTEST_SKIP() << "bitmap storage not available";
  b.SetPalette(37, TRGB{1, 2, 3});
  TIEBitmap* alpha = b.AlphaChannel();
  ASSERT_NE(alpha, nullptr);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) alpha->GetScanLine(y)[x] = uint8_t(10 * (y * 3 + x));
  // Orientation 6 turns the 3 x 2 picture clockwise into 2 x 3. With alpha 10 * (y * 3 + x), d is
  // 30, a is 0 and f is 50.
  IEApplyOrientation(b, 6);
  EXPECT_EQ(b.GetPalette(37), (TRGB{1, 2, 3}));
  ASSERT_TRUE(b.HasAlphaChannel());
  TIEBitmap* turned = b.AlphaChannel();
  ASSERT_EQ(turned->Width(), 2);
  ASSERT_EQ(turned->Height(), 3);
  // Rotated clockwise: the first row is d a.
  EXPECT_EQ(turned->GetScanLine(0)[0], 30);
  EXPECT_EQ(turned->GetScanLine(0)[1], 0);
  EXPECT_EQ(turned->GetScanLine(2)[0], 50);
}

TEST(Orientation, AnEmptyBitmapStaysEmpty) {
  TIEBitmap b;
  IEApplyOrientation(b, 6);
  // An empty bitmap passes through without error and stays empty.
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
}

}  // namespace
