#include "tiff/ccitt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff/tiffcodec_testutil.h"

using tiffcodec_test::BitWriter;
using tiffcodec_test::ReverseAll;
using tiffcodec_test::RowString;

namespace {

const TFaxCode& CodeFor(bool black, int index) { return (black ? FaxBlackCodes : FaxWhiteCodes)[index]; }

// Writes a run as make-up codes (2560 at most each) and a terminating code.
void Run(BitWriter& w, bool black, int run) {
  while (run >= 2560) {
    w.Code(CodeFor(black, 103).Code, CodeFor(black, 103).Len);
    run -= 2560;
  }
  if (run >= 64) {
    const int m = run / 64;  // 1..39
    const TFaxCode& c = CodeFor(black, m <= 27 ? 63 + m : 91 + (m - 28));
    w.Code(c.Code, c.Len);
    run -= m * 64;
  }
  w.Code(CodeFor(black, run).Code, CodeFor(black, run).Len);
}

// A one-dimensional row from alternating runs, white first.
void Runs(BitWriter& w, std::initializer_list<int> runs) {
  bool black = false;
  for (int r : runs) {
    Run(w, black, r);
    black = !black;
  }
}

const char* kEOL = "000000000001";

// A row buffer with a guard byte after it, so that writes past the row show.
struct RowBuf {
  int width;
  std::vector<uint8_t> bytes;
  explicit RowBuf(int w) : width(w), bytes((size_t(w) + 7) / 8 + 1, 0x5A) {}
  uint8_t* data() { return bytes.data(); }
  std::string str() const { return RowString(bytes.data(), width); }
  uint8_t guard() const { return bytes.back(); }
  // The bits past the width in the last byte stay white.
  bool PaddingWhite() const {
    if (width % 8 == 0) return true;
    const uint8_t mask = uint8_t(0xFF >> (width % 8));
    return (bytes[bytes.size() - 2] & mask) == mask;
  }
};

// ------------------------------------------------------------------ tables

TEST(FaxCodes, NoWordIsThePrefixOfAnother) {
  for (int colour = 0; colour < 2; ++colour) {
    for (int i = 0; i < kFaxCodeCount; ++i) {
      const TFaxCode& a = CodeFor(colour, i);
      ASSERT_GT(a.Len, 0);
      for (int j = 0; j < kFaxCodeCount; ++j) {
        const TFaxCode& b = CodeFor(colour, j);
        if (i == j || b.Len < a.Len) continue;
        EXPECT_NE(b.Code >> (b.Len - a.Len), a.Code) << "colour " << colour << ": entry " << i << " prefixes " << j;
      }
    }
  }
}

// Every run length of both colours, through make-up and terminating codes.
TEST(FaxCodes, EveryRunLengthDecodes) {
  for (int black = 0; black < 2; ++black) {
    for (int run = 0; run <= 2560 + 63 + 64; ++run) {
      const int width = run + 10;
      BitWriter w;
      if (black)
        Runs(w, {0, run, 10});
      else
        Runs(w, {run, 10});
      const auto in = w.Bytes();
      RowBuf row(width);
      const int64_t end = DecodeFaxRow1D(row.data(), in.data(), int64_t(in.size()), 1, 0, width);
      const std::string expect = black ? std::string(size_t(run), '#') + std::string(10, '.')
                                       : std::string(size_t(run), '.') + std::string(10, '#');
      ASSERT_EQ(row.str(), expect) << (black ? "black" : "white") << " run " << run;
      ASSERT_EQ(end, int64_t(w.BitCount()));
    }
  }
}

// ------------------------------------------------------------ one-dimensional

struct OneDCase {
  const char* name;
  std::string bits;  // the input as bits
  int width;
  std::string expect;
};

class FaxRow1D : public ::testing::TestWithParam<OneDCase> {};

TEST_P(FaxRow1D, Decodes) {
  const OneDCase& c = GetParam();
  BitWriter w;
  w.Bits(c.bits);
  const auto in = w.Bytes();
  RowBuf row(c.width);
  DecodeFaxRow1D(row.data(), in.data(), int64_t(in.size()), 1, 0, c.width);
  EXPECT_EQ(row.str(), c.expect);
  EXPECT_EQ(row.guard(), 0x5A);
  EXPECT_TRUE(row.PaddingWhite());

  // The same with every byte stored least significant bit first.
  const auto rev = ReverseAll(in);
  RowBuf row2(c.width);
  DecodeFaxRow1D(row2.data(), rev.data(), int64_t(rev.size()), 2, 0, c.width);
  EXPECT_EQ(row2.str(), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaxRow1D,
    ::testing::Values(
        // white 3 (1000), black 2 (11), white 3 (1000)
        OneDCase{"WhiteBlackWhite", "1000 11 1000", 8, "...##..."},
        OneDCase{"LeadingEOL", std::string(kEOL) + "1000 11 1000", 8, "...##..."},
        OneDCase{"FillBitsAndEOL", std::string("0000000") + kEOL + "1000 11 1000", 8, "...##..."},
        // white make-up 64 + terminating 63 = 127 on a row of 100
        OneDCase{"MakeUpPastRowEnd", "11011 00110100", 100, std::string(100, '.')},
        // white 10, black 64 + 30 = 94 on a row of 90: black to the end, no further
        OneDCase{"BlackMakeUpPastRowEnd", "00111 0000001111 000001101000", 90,
                 std::string(10, '.') + std::string(80, '#')},
        // white 3, black 2, then an EOL: the rest of the row stays white
        OneDCase{"EOLEndsShortRowWhite", std::string("1000 11") + kEOL, 10, "...##....."},
        // white 3, then an EOL while black is due: black to the end
        OneDCase{"EOLEndsShortRowBlack", std::string("1000") + kEOL, 10, "...#######"},
        // a word without meaning (000000001) is skipped
        OneDCase{"IgnoredWord", "1000 000000001 11 1000", 8, "...##..."},
        // the data runs out during a white run
        OneDCase{"DataRunsOut", "1000 11", 12, "...##......."}),
    [](const auto& info) { return info.param.name; });

TEST(FaxRow1D, MakeUpRunOf1728) {
  BitWriter w;
  Runs(w, {1728});  // make-up 1728, terminating 0
  w.Bits(kEOL);
  Runs(w, {0, 1728});
  const auto in = w.Bytes();
  RowBuf row(1728);
  int64_t pos = DecodeFaxRow1D(row.data(), in.data(), int64_t(in.size()), 1, 0, 1728);
  EXPECT_EQ(row.str(), std::string(1728, '.'));
  pos = DecodeFaxRow1D(row.data(), in.data(), int64_t(in.size()), 1, pos, 1728);
  EXPECT_EQ(row.str(), std::string(1728, '#'));
  EXPECT_EQ(pos, int64_t(w.BitCount()));
}

TEST(FaxRowMH, EveryRowStartsOnAByte) {
  BitWriter w;
  w.Bits("1000 11 1000").Align().Bits("0111 011 0111").Align();  // 3,2,3 then 2,4,2
  const auto in = w.Bytes();
  RowBuf row(8);
  int64_t used = DecodeFaxRowMH(row.data(), in.data(), int64_t(in.size()), 1, 8);
  EXPECT_EQ(row.str(), "...##...");
  EXPECT_EQ(used, 2);
  used = DecodeFaxRowMH(row.data(), in.data() + 2, int64_t(in.size()) - 2, 1, 8);
  EXPECT_EQ(row.str(), "..####..");
  EXPECT_EQ(used, 2);
}

TEST(FaxRowMH, EmptyInputGivesWhiteRow) {
  RowBuf row(20);
  EXPECT_EQ(DecodeFaxRowMH(row.data(), nullptr, 0, 1, 20), 0);
  EXPECT_EQ(row.str(), std::string(20, '.'));
}

// ------------------------------------------------------------ two-dimensional

// Row strings to reference rows of bits.
std::vector<uint8_t> Bits(const std::string& s) {
  std::vector<uint8_t> v((s.size() + 7) / 8, 0xFF);
  for (size_t x = 0; x < s.size(); ++x)
    if (s[x] == '#') v[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  return v;
}

struct TwoDCase {
  const char* name;
  std::string ref;   // the reference row
  std::string bits;  // the coded row
  bool eolTag;
  std::string expect;
};

class FaxRow2D : public ::testing::TestWithParam<TwoDCase> {};

TEST_P(FaxRow2D, Decodes) {
  const TwoDCase& c = GetParam();
  const int width = int(c.ref.size());
  BitWriter w;
  w.Bits(c.bits);
  const auto in = w.Bytes();
  for (int fillOrder : {1, 2}) {
    const auto data = fillOrder == 2 ? ReverseAll(in) : in;
    auto ref = Bits(c.ref);
    RowBuf row(width);
    const int64_t end =
        DecodeFaxRow2D(row.data(), data.data(), int64_t(data.size()), c.eolTag, fillOrder, 0, ref.data(), width);
    EXPECT_EQ(row.str(), c.expect) << "fill order " << fillOrder;
    EXPECT_EQ(RowString(ref.data(), width), c.expect) << "the row becomes the reference row";
    EXPECT_EQ(row.guard(), 0x5A);
    EXPECT_TRUE(row.PaddingWhite());
    EXPECT_LE(end, int64_t(data.size()) * 8);
  }
}

const std::string kRef1 = "..###..##.......";  // black 2..4 and 7..8

INSTANTIATE_TEST_SUITE_P(
    Rows, FaxRow2D,
    ::testing::Values(
        TwoDCase{"V0Only", kRef1, "1 1 1 1 1", false, kRef1},
        TwoDCase{"FirstRowAgainstWhite", std::string(16, '.'), "1", false, std::string(16, '.')},
        // VL1 to black at 1; pass over 5..7; VR3 to white at 12; V0 to the end
        TwoDCase{"PassAndVertical", kRef1, "010 0001 0000011 1", false, ".###########...."},
        TwoDCase{"VL3", "........####........", "0000010 1 1", false, ".....#######........"},
        TwoDCase{"VL2", "........####........", "000010 1 1", false, "......######........"},
        TwoDCase{"VL1", "........####........", "010 1 1", false, ".......#####........"},
        TwoDCase{"VR1", "........####........", "011 1 1", false, ".........###........"},
        TwoDCase{"VR2", "........####........", "000011 1 1", false, "..........##........"},
        TwoDCase{"VR3", "........####........", "0000011 1 1", false, "...........#........"},
        // horizontal: white 3 (1000), black 4 (011), then V0 to the end
        TwoDCase{"Horizontal", std::string(12, '.'), "001 1000 011 1", false, "...####....."},
        // horizontal runs longer than the row are cut at its end
        TwoDCase{"HorizontalPastRowEnd", std::string(12, '.'), "001 0111 0000111", false, "..##########"},
        // uncompressed mode: 1 (a black pixel), 00001 (4 white, 1 black),
        // 0000001 then tag 1 (leave, white), V0 to the end
        TwoDCase{"Extension", std::string(16, '.'), "0000001111 1 00001 0000001 1 1", false,
                 "#....#.........."},
        // EOL and tag 1: the row is coded one-dimensionally (white 3, black 2, white 11)
        TwoDCase{"EOLTagOneDimensional", kRef1, std::string(kEOL) + "1 1000 11 01000", true,
                 "...##..........."},
        // EOL and tag 0: two-dimensional
        TwoDCase{"EOLTagTwoDimensional", kRef1, std::string(kEOL) + "0 1 1 1 1 1", true, kRef1},
        // fill zeros before the EOL in EOL-tag mode
        TwoDCase{"EOLTagFillBits", kRef1, std::string("00000") + kEOL + "0 1 1 1 1 1", true, kRef1},
        // outside EOL-tag mode twelve zeros mean nothing
        TwoDCase{"TwelveZerosIgnored", kRef1, "000000000000 1 1 1 1 1", false, kRef1},
        // the data runs out after VL1 and a pass: the rest stays white
        TwoDCase{"DataRunsOut", kRef1, "010 0001", false, ".######........."}),
    [](const auto& info) { return info.param.name; });

// An EOL inside a row ends it; when it comes in a black run the rest of the
// row is black, and the EOL begins the next row.
TEST(FaxRow2D, EOLInsideRowStartsNextRow) {
  const int width = 16;
  BitWriter w;
  w.Bits(kEOL).Bits("1");
  Runs(w, {4, 4, 8});  // row 1, one-dimensional
  w.Bits(kEOL).Bits("0").Bits("1");  // row 2: V0 (black from 4), then ...
  const size_t eolAt = w.BitCount();
  w.Bits(kEOL).Bits("1");  // ... the EOL of row 3, one-dimensional
  Runs(w, {16});
  const auto in = w.Bytes();
  std::vector<uint8_t> ref(2, 0xFF);
  RowBuf row(width);
  int64_t pos = DecodeFaxRow2D(row.data(), in.data(), int64_t(in.size()), true, 1, 0, ref.data(), width);
  EXPECT_EQ(row.str(), "....####........");
  pos = DecodeFaxRow2D(row.data(), in.data(), int64_t(in.size()), true, 1, pos, ref.data(), width);
  EXPECT_EQ(row.str(), "....############");
  EXPECT_EQ(pos, int64_t(eolAt));
  pos = DecodeFaxRow2D(row.data(), in.data(), int64_t(in.size()), true, 1, pos, ref.data(), width);
  EXPECT_EQ(row.str(), std::string(16, '.'));
  EXPECT_EQ(pos, int64_t(w.BitCount()));
}

// Group 4: several rows, each against the one before.
TEST(FaxRow2D, Group4RowsFollowTheirReference) {
  const int width = 20;
  BitWriter w;
  w.Bits("001 00111 11 1");    // horizontal: white 10, black 2; V0: white to the end
  w.Bits("1 1 1");             // V0 V0 V0: the same row again
  w.Bits("011 1 1");           // VR1 (black from 11), V0, V0
  const auto in = w.Bytes();
  std::vector<uint8_t> ref(3, 0xFF);
  RowBuf row(width);
  int64_t pos = 0;
  const char* expect[] = {"..........##........", "..........##........", "...........#........"};
  for (const char* e : expect) {
    pos = DecodeFaxRow2D(row.data(), in.data(), int64_t(in.size()), false, 1, pos, ref.data(), width);
    EXPECT_EQ(row.str(), e);
  }
  EXPECT_EQ(pos, int64_t(w.BitCount()));
}

// Garbage never reads outside the input or writes outside the row.
TEST(FaxRow2D, HostileBytesStayInBounds) {
  std::vector<uint8_t> junk(64);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  for (int width : {1, 7, 9, 64, 333}) {
    std::vector<uint8_t> ref((size_t(width) + 7) / 8, 0xFF);
    RowBuf row(width);
    int64_t pos = 0;
    for (int r = 0; r < 40; ++r) {
      pos = DecodeFaxRow2D(row.data(), junk.data(), int64_t(junk.size()), r % 2, 1, pos, ref.data(), width);
      ASSERT_LE(pos, int64_t(junk.size()) * 8);
      ASSERT_EQ(row.guard(), 0x5A);
      pos = DecodeFaxRow1D(row.data(), junk.data(), int64_t(junk.size()), 2, pos, width);
      ASSERT_LE(pos, int64_t(junk.size()) * 8);
      ASSERT_EQ(row.guard(), 0x5A);
    }
  }
}

}  // namespace
