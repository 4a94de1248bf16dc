#include "tiff/tifflzw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "formats.h"
#include "iesettings.h"
#include "formats/tiff/tiffcodec_testutil.h"

using tiffcodec_test::BitWriter;
using tiffcodec_test::LZWEncode;
using tiffcodec_test::ReverseAll;

namespace {

// Owns the routine's state for one block and releases it at the end.
struct LZWBlock {
  std::vector<uint8_t> data;
  void* id = nullptr;
  int32_t fillOrder = 1;
  explicit LZWBlock(std::vector<uint8_t> d, int32_t fo = 1) : data(std::move(d)), fillOrder(fo) {}
  ~LZWBlock() { TIFFLZWDecompress(nullptr, 0, 0, id, 1); }
  // The next row, or nothing on error.
  bool Row(int32_t lineSize, std::vector<uint8_t>& out) {
    static const uint8_t empty = 0;
    const uint8_t* p = TIFFLZWDecompress(data.empty() ? &empty : data.data(), int64_t(data.size()), lineSize, id,
                                         fillOrder);
    if (!p) return false;
    out.assign(p, p + lineSize);
    return true;
  }
};

struct Code {
  uint32_t value;
  int width;
};

std::vector<uint8_t> Codes(std::initializer_list<Code> codes) {
  BitWriter w;
  for (const Code& c : codes) w.Code(c.value, c.width);
  return w.Align().Bytes();
}

struct LZWCase {
  const char* name;
  std::vector<uint8_t> block;
  int32_t fillOrder;
  int32_t lineSize;
  bool ok;
  std::vector<uint8_t> row;
};

class LZWRows : public ::testing::TestWithParam<LZWCase> {};

TEST_P(LZWRows, DecodesFirstRow) {
  const LZWCase& c = GetParam();
  LZWBlock b(c.block, c.fillOrder);
  std::vector<uint8_t> row;
  ASSERT_EQ(b.Row(c.lineSize, row), c.ok);
  if (c.ok) {
    EXPECT_EQ(row, c.row);
  }
}

const std::vector<uint8_t> kABAB = Codes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}});

INSTANTIATE_TEST_SUITE_P(
    Streams, LZWRows,
    ::testing::Values(
        LZWCase{"ClearLiteralsEntryEnd", kABAB, 1, 4, true, {65, 66, 65, 66}},
        LZWCase{"FillOrder2", ReverseAll(kABAB), 2, 4, true, {65, 66, 65, 66}},
        // Without a leading clear code the table starts empty all the same.
        LZWCase{"NoLeadingClear", Codes({{65, 9}, {66, 9}, {258, 9}, {257, 9}}), 1, 4, true, {65, 66, 65, 66}},
        // The code being defined (KwKwK): previous string plus its own first byte.
        LZWCase{"CodeBeingDefined", Codes({{256, 9}, {65, 9}, {258, 9}, {259, 9}, {257, 9}}), 1, 6, true,
                {65, 65, 65, 65, 65, 65}},
        LZWCase{"EndRightAfterClear", Codes({{256, 9}, {257, 9}}), 1, 3, true, {0, 0, 0}},
        // A code past the next free one stops the row; the rest is zero.
        LZWCase{"CodeAboveNextStopsRow", Codes({{256, 9}, {65, 9}, {300, 9}, {66, 9}}), 1, 4, true,
                {65, 0, 0, 0}},
        LZWCase{"UnknownCodeAfterClearFails", Codes({{256, 9}, {300, 9}}), 1, 4, false, {}},
        LZWCase{"UnknownFirstCodeFails", Codes({{259, 9}}), 1, 4, false, {}},
        // Codes that run past the block end: the row keeps what was decoded.
        LZWCase{"BlockEndsWithoutEnd", Codes({{256, 9}, {65, 9}, {66, 9}}), 1, 5, true, {65, 66, 0, 0, 0}},
        LZWCase{"BlockEndsInsideCode", std::vector<uint8_t>{0x80, 0x10, 0x40}, 1, 3, true, {65, 0, 0}},
        LZWCase{"EmptyBlock", std::vector<uint8_t>{}, 1, 2, true, {0, 0}}),
    [](const auto& info) { return info.param.name; });

// The stream continues across calls: bytes decoded beyond one row start the next.
TEST(TIFFLZW, RowsShareTheStringsOfTheBlock) {
  LZWBlock b(kABAB);
  std::vector<uint8_t> row;
  ASSERT_TRUE(b.Row(3, row));
  EXPECT_EQ(row, (std::vector<uint8_t>{65, 66, 65}));
  ASSERT_TRUE(b.Row(3, row));
  EXPECT_EQ(row, (std::vector<uint8_t>{66, 0, 0}));
}

// After a clear code, 254 nine-bit codes bring the next free code to 511 (the
// first adds no entry): the code after them is ten bits wide, not the one
// after 512.
TEST(TIFFLZW, WidthGrowsWhenNextCodeReaches511) {
  auto build = [](int widthOfLast) {
    BitWriter w;
    w.Code(256, 9);
    for (int i = 0; i < 254; ++i) w.Code(uint32_t(i % 200), 9);
    w.Code(65, widthOfLast).Code(257, widthOfLast);
    return w.Align().Bytes();
  };
  std::vector<uint8_t> expect;
  for (int i = 0; i < 254; ++i) expect.push_back(uint8_t(i % 200));
  expect.push_back(65);

  LZWBlock good(build(10));
  std::vector<uint8_t> row;
  ASSERT_TRUE(good.Row(255, row));
  EXPECT_EQ(row, expect);

  LZWBlock late(build(9));
  ASSERT_TRUE(late.Row(255, row));
  EXPECT_NE(row, expect);
}

// A table that fills up without a clear code is corrupt.
TEST(TIFFLZW, TableOverflowFails) {
  BitWriter w;
  w.Code(256, 9);
  int next = 258;
  w.Code(1, 9);
  for (int i = 0; i < 3840; ++i) {  // each code adds one entry
    const int width = next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
    w.Code(uint32_t(i % 256), width);
    ++next;
  }
  LZWBlock b(w.Align().Bytes());
  std::vector<uint8_t> row;
  EXPECT_FALSE(b.Row(5000, row));
  EXPECT_FALSE(b.Row(10, row)) << "the error sticks for the rest of the block";
}

struct RoundTrip {
  const char* name;
  int alphabet;  // distinct byte values: small values give long strings
  size_t size;
  int32_t lineSize;
  int32_t fillOrder;
};

class LZWRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Long streams pass every width change and several clear codes.
TEST_P(LZWRoundTrip, DecodesEncoderOutputRowByRow) {
  const RoundTrip& c = GetParam();
  std::mt19937 rng(7);
  std::vector<uint8_t> data(c.size);
  uint8_t v = 0;
  for (auto& b : data) {
    if (rng() % 4 == 0) v = uint8_t(rng() % uint32_t(c.alphabet));
    b = v;
  }
  std::vector<uint8_t> block = LZWEncode(data);
  if (c.fillOrder == 2) block = ReverseAll(block);
  LZWBlock b(block, c.fillOrder);
  std::vector<uint8_t> got, row;
  while (got.size() < data.size()) {
    ASSERT_TRUE(b.Row(c.lineSize, row));
    got.insert(got.end(), row.begin(), row.end());
  }
  got.resize(data.size());
  EXPECT_EQ(got, data);
}

INSTANTIATE_TEST_SUITE_P(Streams, LZWRoundTrip,
                         ::testing::Values(RoundTrip{"Noise", 256, 200000, 997, 1},
                                           RoundTrip{"FewValues", 3, 300000, 4096, 1},
                                           RoundTrip{"RowsShorterThanStrings", 2, 100000, 7, 1},
                                           RoundTrip{"FillOrder2", 16, 150000, 300, 2}),
                         [](const auto& info) { return info.param.name; });

// The settings slot holds only a user's replacement: registering the formats
// installs nothing there, and the reader falls back to its own decoder.
TEST(TIFFLZW, NoReplacementIsInstalledByDefault) {
  IERegisterDefaultFormats();
  EXPECT_EQ(IEGlobalSettings().DefTIFF_LZWDECOMPFUNC, nullptr);
  EXPECT_EQ(IEGlobalSettings().DefGIF_LZWDECOMPFUNC, nullptr);
}

}  // namespace
