// The GIF LZW decoder: round trips against the tests' own encoder, and the
// rules that decide success and failure (a failure leaves the stream where
// the image data began).
#include "gif/giflzw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "formats/gif/gif_testutil.h"
#include "iestreams.h"

namespace {

using gif_test::Bytes;
using gif_test::CodeWriter;
using gif_test::LZWEncode;

Bytes Random(size_t n, int range, uint32_t seed, int runs = 1) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const uint8_t v = uint8_t(rng() % uint32_t(range));
    const size_t len = 1 + rng() % uint32_t(runs);
    for (size_t i = 0; i < len && b.size() < n; ++i) b.push_back(v);
  }
  return b;
}

// The whole routine over a stream: the minimum code size, the sub-blocks,
// then a byte that is not image data.
struct Decoded {
  TGIFLZWResult result;
  Bytes pixels;
  int64_t position;  // where the stream was left
};
Decoded DecodeStream(const Bytes& codes, int m, int width, int height, bool interlaced = false) {
  Bytes file = {uint8_t(m)};
  const Bytes blocks = gif_test::SubBlocks(codes);
  file.insert(file.end(), blocks.begin(), blocks.end());
  file.push_back(0x3B);
  TMemoryStream s(file);
  Decoded d{glzOK, Bytes(size_t(width) * size_t(height), 0xEE), 0};
  d.result = GIFLZWDecode(s, height, width, interlaced, d.pixels.data());
  d.position = s.Position();
  return d;
}

TEST(GIFLZW, RoundTripsEveryCodeSizeAcrossTableResets) {
  // Long enough that the table fills and is cleared several times, with runs
  // (long strings, the KwKwK case) and noise (short strings) mixed.
  for (int m = 2; m <= 8; ++m) {
    for (int runs : {1, 40}) {
      const Bytes pixels = Random(40000, 1 << m, uint32_t(m * 100 + runs), runs);
      const Bytes codes = LZWEncode(pixels, m);
      Bytes out(pixels.size(), 0xEE);
      ASSERT_EQ(GIFLZWDecodeCodes(codes.data(), codes.size(), m, out.data(), out.size()), glzOK) << m;
      EXPECT_EQ(out, pixels) << "minimum code size " << m << ", runs " << runs;
    }
  }
}

TEST(GIFLZW, WholeRoutineLeavesTheStreamAfterTheTerminator) {
  const Bytes pixels = Random(33 * 17, 16, 5, 3);
  const Decoded d = DecodeStream(LZWEncode(pixels, 4), 4, 33, 17);
  EXPECT_EQ(d.result, glzOK);
  EXPECT_EQ(d.pixels, pixels);
  const int64_t blocks = int64_t(gif_test::SubBlocks(LZWEncode(pixels, 4)).size());
  EXPECT_EQ(d.position, 1 + blocks);
}

TEST(GIFLZW, InterlacedRowsComeOutInPictureOrder) {
  for (int height : {1, 2, 3, 4, 5, 8, 9, 17}) {
    Bytes rows;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < 3; ++x) rows.push_back(uint8_t(y * 3 + x));
    const Bytes coded = gif_test::Writer::InterlacedOrder(rows, 3, height);
    const Decoded d = DecodeStream(LZWEncode(coded, 6), 6, 3, height, true);
    ASSERT_EQ(d.result, glzOK);
    EXPECT_EQ(d.pixels, rows) << "height " << height;
  }
}

// Codes written by hand: minimum code size 2 (clear 4, end 5, first free 6).
Bytes Codes(std::initializer_list<std::pair<uint32_t, int>> codes) {
  CodeWriter w;
  for (auto [code, bits] : codes) w.Put(code, bits);
  return w.Finish();
}

TEST(GIFLZW, SuccessAndFailureRules) {
  struct Case {
    const char* name;
    Bytes codes;
    size_t count;
    TGIFLZWResult result;
    Bytes pixels;  // what is decoded (on success)
  };
  Bytes filler(300, 0xAB);  // data left after the codes
  auto with = [&](Bytes b) {
    b.insert(b.end(), filler.begin(), filler.end());
    return b;
  };
  const Case cases[] = {
      {"first code not a clear code", Codes({{1, 3}, {2, 3}, {6, 3}, {5, 4}}), 4, glzOK, {1, 2, 1, 2}},
      {"the string being defined (KwKwK)", Codes({{4, 3}, {3, 3}, {6, 3}, {5, 3}}), 3, glzOK, {3, 3, 3}},
      {"a code past the table", Codes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}), 4, glzCodePastTable, {}},
      {"a code past the table right after a clear is index 0",
       Codes({{4, 3}, {7, 3}, {2, 3}, {5, 3}}),
       2,
       glzOK,
       {0, 2}},
      {"clears in a row", Codes({{4, 3}, {4, 3}, {4, 3}, {3, 3}, {5, 3}}), 1, glzOK, {3}},
      {"end right after a clear, data left", with(Codes({{4, 3}, {5, 3}})), 1, glzEndAfterClear, {}},
      {"end right after a clear, nothing left", Codes({{4, 3}, {5, 3}}), 1, glzOK, {0}},
      {"end code first, data left", with(Codes({{5, 3}})), 1, glzOK, {0}},
      {"data that end early: the rest is index 0", Codes({{4, 3}, {1, 3}, {2, 3}}), 5, glzOK, {1, 2, 0, 0, 0}},
      {"indices past the image are dropped", Codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}), 2, glzOK, {1, 2}},
      {"no data at all", {}, 2, glzOK, {0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out(c.count, 0xEE);
    EXPECT_EQ(GIFLZWDecodeCodes(c.codes.data(), c.codes.size(), 2, out.data(), out.size()), c.result) << c.name;
    if (c.result == glzOK) {
      EXPECT_EQ(out, c.pixels) << c.name;
    }
  }
}

TEST(GIFLZW, FullTableMustBeFollowedByAClearCode) {
  const Bytes pixels = Random(30000, 256, 9);
  Bytes out(pixels.size());
  // Cleared when full: decodes.
  const Bytes cleared = LZWEncode(pixels, 8);
  EXPECT_EQ(GIFLZWDecodeCodes(cleared.data(), cleared.size(), 8, out.data(), out.size()), glzOK);
  EXPECT_EQ(out, pixels);
  // A deferred clear keeps coding with the full table: refused while data remain.
  const Bytes deferred = LZWEncode(pixels, 8, {.endCode = true, .deferClear = true});
  EXPECT_EQ(GIFLZWDecodeCodes(deferred.data(), deferred.size(), 8, out.data(), out.size()), glzNoClearAfterFullTable);
  // ... and the whole routine puts the stream back where the data began.
  const Decoded d = DecodeStream(deferred, 8, 300, 100);
  EXPECT_EQ(d.result, glzNoClearAfterFullTable);
  EXPECT_EQ(d.position, 0);
}

TEST(GIFLZW, MinimumCodeSize) {
  const Bytes pixels = {1, 0, 1, 1};
  // 1 is refused (and so is anything above 9); 2 to 8 decode; 9 is accepted.
  for (int m : {0, 1, 10, 12, 255}) {
    const Decoded d = DecodeStream(LZWEncode(pixels, 2), m, 2, 2);
    EXPECT_EQ(d.result, glzBadCodeSize) << m;
    EXPECT_EQ(d.position, 0) << m;
  }
  for (int m = 2; m <= 9; ++m) {
    const Decoded d = DecodeStream(LZWEncode(pixels, m), m, 2, 2);
    EXPECT_EQ(d.result, glzOK) << m;
    EXPECT_EQ(d.pixels, pixels) << m;
  }
}

TEST(GIFLZW, LiteralsAbove255BecomeIndexZero) {
  // Minimum code size 9: literals 0 to 511; the one-byte buffer holds 0 for
  // those it cannot, in strings built from them too.
  const Bytes codes = Codes({{512, 10}, {300, 10}, {7, 10}, {514, 10}, {513, 10}});
  Bytes out(5, 0xEE);
  EXPECT_EQ(GIFLZWDecodeCodes(codes.data(), codes.size(), 9, out.data(), out.size()), glzOK);
  EXPECT_EQ(out, (Bytes{0, 7, 0, 7, 0}));
}

TEST(GIFLZW, NoDataRestoresTheStream) {
  TMemoryStream empty;
  uint8_t pixel = 0xEE;
  EXPECT_EQ(GIFLZWDecode(empty, 1, 1, false, &pixel), glzNoData);
  EXPECT_EQ(empty.Position(), 0);
}

}  // namespace
