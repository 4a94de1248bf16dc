/*
 * Tests the TIFF directory reader. ReadIFD walks the chain of directories from a first offset,
 * counts it, and loads the directory at the chosen index into a TTIFFEnv. The Get* queries answer
 * from those loaded entries: small values come from the 4-byte entry word, and larger ones are
 * read through env.Stream at the entry's offset plus env.StreamBase. Structures are built with
 * TiffBuilder in both byte orders, and Load wraps the builder's bytes in a CountingStream so a
 * test can tell whether a query touched the stream. Later tests feed damaged structures (loops,
 * truncation, huge counts, offsets past the end) and require defaults or shortened answers. The
 * corpus tests run only when the corpus is on disk.
 */
#include "tiffdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "iestreams.h"
#include "metadata/tiffbuilder.h"
#include "testutil.h"

namespace {

using testutil::TiffBuilder;

// Counts reads, to tell values answered from the entry apart from values
// fetched from the stream.
class CountingStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  // Every Read is counted; tests reset reads to 0 after Load, so only reads made by queries are
  // counted.
  int64_t Read(void* Buffer, int64_t Count) override {
    ++reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int reads = 0;
};

// The stream is held by unique_ptr so the env.Stream pointer stays valid when a Loaded is returned
// and moved; the heap object does not move with it.
struct Loaded {
  std::unique_ptr<CountingStream> stream;
  TTIFFEnv env;
  int32_t count = -1;
  bool ok = false;
};

// count starts at -1 so a test can see that ReadIFD wrote it, and ok is whether the directory at
// index loaded. StreamBase is the builder's base, to which stored offsets are relative.
Loaded Load(const TiffBuilder& b, uint32_t firstIFD, int32_t index = 0) {
  Loaded l;
  l.stream = std::make_unique<CountingStream>(b.Bytes());
  l.env.Intel = b.Intel();
  l.env.Stream = l.stream.get();
  l.env.StreamBase = int64_t(b.Base());
  l.ok = ReadIFD(index, firstIFD, l.env, l.count);
  return l;
}

class TiffDir : public ::testing::TestWithParam<bool> {
protected:
  // The parameter is true for little-endian (Intel) structures and false for big-endian ones.
  bool Intel() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ByteOrder, TiffDir, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Little" : "Big"; });

// A negative default that no stored value in these tests equals, so a default answer cannot be
// mistaken for a stored value.
constexpr int32_t kDef = -7;

// ------------------------------------------------------------------ integers

TEST_P(TiffDir, ShortCountOneReadsFiveThroughEveryIntegerQuery) {
  TiffBuilder b(Intel());
  uint32_t ifd = b.AddIFD({b.Shorts(0x100, {5})});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  // A count of one answers index 0 only, so index 1 gives the default, and the array has one
  // element.
  EXPECT_EQ(GetInteger(l.env, 0x100, kDef), 5);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x100, 0, kDef), 5);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x100, 1, kDef), kDef);
  std::vector<int32_t> a;
  EXPECT_EQ(GetIntegerArray(l.env, 0x100, a), 1);
  EXPECT_EQ(a, std::vector<int32_t>{5});
}

// Two shorts fill the 4-byte entry word. Every query is answered from the word, which the zero
// read count at the end confirms, and indexes 2 and -1 give the default.
TEST_P(TiffDir, ShortPairIsTakenFromTheEntryInStoredOrder) {
  TiffBuilder b(Intel());
  uint32_t ifd = b.AddIFD({b.Shorts(0x100, {1, 2})});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  l.stream->reads = 0;
  EXPECT_EQ(GetInteger(l.env, 0x100, kDef), 1);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x100, 0, kDef), 1);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x100, 1, kDef), 2);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x100, 2, kDef), kDef);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x100, -1, kDef), kDef);
  std::vector<int32_t> a;
  EXPECT_EQ(GetIntegerArray(l.env, 0x100, a), 2);
  EXPECT_EQ(a, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(l.stream->reads, 0);
}

TEST_P(TiffDir, LongCountOneIsAnsweredWithoutReadingTheStream) {
  TiffBuilder b(Intel());
  uint32_t ifd = b.AddIFD({b.Longs(0x101, {0x12345678})});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  l.stream->reads = 0;
  // One long fills the whole word, so again nothing is read from the stream.
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x101, 0, kDef), 0x12345678);
  EXPECT_EQ(GetInteger(l.env, 0x101, kDef), 0x12345678);
  EXPECT_EQ(l.stream->reads, 0);
}

// Three shorts (6 bytes) and three longs (12 bytes) do not fit in the word, so both are read from
// their offsets.
TEST_P(TiffDir, ArraysAreReadFromTheirOffset) {
  TiffBuilder b(Intel());
  auto shorts = b.Shorts(0x111, {10, 20, 0xFFFF});
  auto longs = b.Longs(0x117, {7, 0xFFFFFFFF, 0x80000000});
  uint32_t ifd = b.AddIFD({shorts, longs});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);

  struct Row { int32_t tag; std::vector<int32_t> values; };
  const Row rows[] = {
      {0x111, {10, 20, 0xFFFF}},  // shorts are unsigned
      {0x117, {7, -1, INT32_MIN}},  // longs come back as their 32 bits
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    for (size_t i = 0; i < r.values.size(); ++i)
      EXPECT_EQ(GetIntegerIndexed(l.env, r.tag, int32_t(i), kDef), r.values[i]) << i;
    EXPECT_EQ(GetIntegerIndexed(l.env, r.tag, 3, kDef), kDef);
    std::vector<int32_t> a;
    EXPECT_EQ(GetIntegerArray(l.env, r.tag, a), 3);
    EXPECT_EQ(a, r.values);
  }
}

// GetInteger gives the first value for bytes, shorts and longs. For the UNDEFINED entry it gives
// the raw word, which is bytes 1, 2, 3, 4 read in the entry's byte order.
TEST_P(TiffDir, GetIntegerTakesTheFirstValueOfByteAndShortEntries) {
  TiffBuilder b(Intel());
  uint32_t ifd = b.AddIFD({
      b.Values(0x01, ttByte, 3, {9, 8, 7}),
      b.Shorts(0x02, {300, 400}),
      b.Longs(0x03, {70000}),
      b.Values(0x04, ttUndefined, 4, {1, 2, 3, 4}),
  });
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(GetInteger(l.env, 0x01, kDef), 9);
  EXPECT_EQ(GetInteger(l.env, 0x02, kDef), 300);
  EXPECT_EQ(GetInteger(l.env, 0x03, kDef), 70000);
  // Other types give the entry word as it was loaded.
  EXPECT_EQ(GetInteger(l.env, 0x04, kDef), Intel() ? 0x04030201 : 0x01020304);
  // Indexed access knows only shorts and longs.
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x01, 0, kDef), kDef);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x04, 0, kDef), kDef);
}

// ----------------------------------------------------------------- rationals

// RATIONAL is unsigned and SRATIONAL signed: the same stored words give
// different values by the entry's type, through both queries.
TEST_P(TiffDir, RationalsAreUnsignedSignedOnlyAsSRationalAndAZeroDenominatorCountsAsOne) {
  // Each row gives the stored numerator and denominator, then the value read as RATIONAL and as
  // SRATIONAL. A zero denominator counts as 1, so 1/0 gives 1.0. Read as signed, 10/0xFFFFFFFE is
  // 10/-2 = -5, and 0xFFFFFFF6/0xFFFFFFFC is -10/-4 = 2.5. 3050000000 as signed is -1244967296,
  // and divided by 1e8 that gives -12.44967296.
  struct Row { uint32_t num, den; double asRational, asSRational; };
  const Row rows[] = {
      {1, 0, 1.0, 1.0},
      {0xFFFFFFFF, 1, 4294967295.0, -1.0},
      {3, 4, 0.75, 0.75},
      {0x80000000, 2, 1073741824.0, -1073741824.0},
      {10, 0xFFFFFFFE, 10.0 / 4294967294.0, -5.0},
      {0xFFFFFFF6, 0xFFFFFFFC, 4294967286.0 / 4294967292.0, 2.5},
      // a GPS second of 30.5 with a large denominator
      {3050000000u, 100000000, 30.5, -12.44967296},
      // a TIFF resolution of 37.79 dots per centimetre
      {0xFFFFFFFF, 113653537, 4294967295.0 / 113653537.0, -1.0 / 113653537.0},
  };
  const uint16_t types[] = {ttRational, ttSRational};
  TiffBuilder b(Intel());
  std::vector<TiffBuilder::Entry> entries;
  // Single values go in tags 0x200+i (RATIONAL) and 0x300+i (SRATIONAL); tags 0x2FF and 0x3FF hold
  // all eight rows as one array of each type.
  for (size_t k = 0; k < 2; ++k) {
    for (size_t i = 0; i < std::size(rows); ++i)
      entries.push_back(b.Rationals(uint16_t(0x200 + 0x100 * k + i), {{rows[i].num, rows[i].den}}, types[k]));
    entries.push_back(b.Rationals(uint16_t(0x2FF + 0x100 * k),
                                  {{rows[0].num, rows[0].den}, {rows[1].num, rows[1].den}, {rows[2].num, rows[2].den},
                                   {rows[3].num, rows[3].den}, {rows[4].num, rows[4].den}, {rows[5].num, rows[5].den},
                                   {rows[6].num, rows[6].den}, {rows[7].num, rows[7].den}},
                                  types[k]));
  }
  uint32_t ifd = b.AddIFD(entries);
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  for (size_t k = 0; k < 2; ++k) {
    const int32_t array = int32_t(0x2FF + 0x100 * k);
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(testing::Message() << (k ? "SRATIONAL " : "RATIONAL ") << i);
      const double want = k ? rows[i].asSRational : rows[i].asRational;
      EXPECT_DOUBLE_EQ(GetRational(l.env, int32_t(0x200 + 0x100 * k + i), 99.0), want);
      EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, array, int32_t(i), 99.0), want);
    }
    // GetRational on an array gives its first element, row 0's 1/0 read as 1.0. Index 8, equal to
    // the count, and index -1 give the default 99.0.
    EXPECT_DOUBLE_EQ(GetRational(l.env, array, 99.0), 1.0);
    EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, array, int32_t(std::size(rows)), 99.0), 99.0);
    EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, array, -1, 99.0), 99.0);
  }
}

// ------------------------------------------------------------------- strings

TEST_P(TiffDir, AsciiWithTrailingZeroIsCutOnlyWhenAsked) {
  TiffBuilder b(Intel());
  // "N\0" is 2 bytes and fits in the entry word; the 8 maker bytes do not and are read from their
  // offset. Passing true cuts the text at the first zero byte.
  uint32_t ifd = b.AddIFD({b.Text(0x01, std::string("N\0", 2)), b.Text(0x10F, std::string("Canon\0\0\0", 8))});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(GetString(l.env, 0x01, true), "N");
  EXPECT_EQ(GetString(l.env, 0x01, false), std::string("N\0", 2));
  EXPECT_EQ(GetMiniString(l.env, 0x01, true), "N");
  EXPECT_EQ(GetMiniString(l.env, 0x01, false), std::string("N\0", 2));
  EXPECT_EQ(GetString(l.env, 0x10F, true), "Canon");
  EXPECT_EQ(GetString(l.env, 0x10F, false), std::string("Canon\0\0\0", 8));
  // A long text is not inside its entry.
  EXPECT_EQ(GetMiniString(l.env, 0x10F, false), "");
}

// Counts up to 4 keep the text in the entry word, and the 'x' bytes past the count must never show
// up. Cutting stops at the first zero, so a zero at the start gives "". A count of 0 gives ""
// either way.
TEST_P(TiffDir, MiniStringCopiesCountBytesFromTheEntry) {
  struct Row { uint32_t count; std::vector<uint8_t> stored; bool cut; std::string expected; };
  const Row rows[] = {
      {1, {'A', 'x', 'x', 'x'}, false, "A"},
      {2, {'A', 'B', 'x', 'x'}, false, "AB"},
      {3, {'A', 'B', 'C', 'x'}, false, "ABC"},
      {4, {'A', 'B', 'C', 'D'}, false, "ABCD"},
      {4, {'A', 'B', 0, 'D'}, true, "AB"},
      {4, {'A', 'B', 0, 'D'}, false, std::string("AB\0D", 4)},
      {3, {0, 'B', 'C', 'x'}, true, ""},
      {0, {'A', 'B', 'C', 'D'}, false, ""},
  };
  TiffBuilder b(Intel());
  std::vector<TiffBuilder::Entry> entries;
  for (size_t i = 0; i < std::size(rows); ++i)
    entries.push_back(b.Values(uint16_t(0x300 + i), ttAscii, rows[i].count, rows[i].stored));
  uint32_t ifd = b.AddIFD(entries);
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    // When the text fits in the word, GetMiniString and GetString must agree.
    EXPECT_EQ(GetMiniString(l.env, int32_t(0x300 + i), rows[i].cut), rows[i].expected);
    EXPECT_EQ(GetString(l.env, int32_t(0x300 + i), rows[i].cut), rows[i].expected);
  }
}

TEST_P(TiffDir, WideStringsAreLittleEndianUtf16WithoutTheTerminator) {
  TiffBuilder b(Intel());
  // "Ab€!" and a zero unit: 10 bytes; 11 bytes keeps the same 4 characters.
  uint32_t text = b.AddData({'A', 0, 'b', 0, 0xAC, 0x20, '!', 0, 0, 0, 0});
  // ten and eleven are forged entries pointing at the same bytes. The unpaired eleventh byte is
  // dropped along with the zero unit, so both read the 4 characters; € is 0x20AC stored low byte
  // first.
  auto ten = b.Forged(0x9C9B, ttByte, 10, text);
  auto eleven = b.Forged(0x9C9C, ttByte, 11, text);
  auto four = b.Values(0x9C9D, ttByte, 4, {'Z', 0, 'B', 0});
  uint32_t ifd = b.AddIFD({ten, eleven, four});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(GetWideString(l.env, 0x9C9B), u"Ab\u20AC!");
  EXPECT_EQ(GetWideString(l.env, 0x9C9C), u"Ab\u20AC!");
  // Up to 4 bytes: one unit, the low 16 bits of the loaded entry word.
  std::u16string one = GetWideString(l.env, 0x9C9D);
  ASSERT_EQ(one.size(), 1u);
  // The word is loaded in the entry's byte order. Big-endian, 'Z' 0 'B' 0 becomes 0x5A004200,
  // whose low 16 bits are 0x4200.
  EXPECT_EQ(one[0], Intel() ? u'Z' : char16_t(0x4200));
}

// -------------------------------------------------------------- tag lookup

TEST_P(TiffDir, TagsAreFoundInStoredOrderByTheir16BitNumber) {
  TiffBuilder b(Intel());
  // Entries are not sorted and tag 0x0110 appears twice: lookups scan in stored order, so the
  // first 0x0110 (index 0, count 1) wins. 0x10110 finds it too, since only the low 16 bits are
  // compared. TagLength is the entry's count, 0 when the tag is absent.
  uint32_t ifd = b.AddIFD({b.Shorts(0x0110, {1}), b.Shorts(0x0100, {2, 3, 4}), b.Longs(0x0110, {9, 9})});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.env.NumTags, 3);
  EXPECT_EQ(FindTagIndex(l.env, 0x0110), 0);
  EXPECT_EQ(FindTagIndex(l.env, 0x0100), 1);
  EXPECT_EQ(FindTagIndex(l.env, 0x10110), 0);
  EXPECT_EQ(FindTagIndex(l.env, 0x0111), -1);
  EXPECT_TRUE(TagExists(l.env, 0x0100));
  EXPECT_FALSE(TagExists(l.env, 0x0101));
  EXPECT_EQ(TagLength(l.env, 0x0110), 1);
  EXPECT_EQ(TagLength(l.env, 0x0100), 3);
  EXPECT_EQ(TagLength(l.env, 0x0101), 0);
}

TEST_P(TiffDir, AbsentTagsGiveTheirDefaults) {
  TiffBuilder b(Intel());
  uint32_t ifd = b.AddIFD({b.Shorts(0x100, {1})});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  const int32_t tag = 0x101;
  // The array starts non-empty to show that a miss clears it as well as returning 0.
  std::vector<int32_t> a{1, 2};
  EXPECT_EQ(GetInteger(l.env, tag, kDef), kDef);
  EXPECT_EQ(GetIntegerIndexed(l.env, tag, 0, kDef), kDef);
  EXPECT_EQ(GetIntegerArray(l.env, tag, a), 0);
  EXPECT_TRUE(a.empty());
  EXPECT_DOUBLE_EQ(GetRational(l.env, tag, 2.5), 2.5);
  EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, tag, 0, 2.5), 2.5);
  EXPECT_TRUE(GetRawBytes(l.env, tag).empty());
  EXPECT_EQ(GetString(l.env, tag, false), "");
  EXPECT_EQ(GetMiniString(l.env, tag, false), "");
  EXPECT_EQ(GetWideString(l.env, tag), u"");
}

TEST_P(TiffDir, RawBytesAreTheStoredBlockWhateverTheType) {
  TiffBuilder b(Intel());
  std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7};
  // The LONG entry has count 2 but 8 stored bytes; GetRawBytes takes the count as a number of
  // bytes.
  uint32_t ifd = b.AddIFD({b.Values(0x927C, ttUndefined, 7, block), b.Values(0x02, ttLong, 2, {9, 8, 7, 6, 5, 4, 3, 2})});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(GetRawBytes(l.env, 0x927C), block);
  // The count is taken as a number of bytes, not of values.
  EXPECT_EQ(GetRawBytes(l.env, 0x02), (std::vector<uint8_t>{9, 8}));
}

// ------------------------------------------------------------ directory chain

// Three directories; directory i holds i + 1 entries and tag 0x100 = 100 + i.
uint32_t BuildThree(TiffBuilder& b, uint32_t offsets[3]) {
  // Directories are added last to first so each one's next offset is already known; directory 2
  // ends the chain with 0. SetFirstIFD then points the header at directory 0.
  for (int i = 2; i >= 0; --i) {
    std::vector<TiffBuilder::Entry> e{b.Shorts(0x100, {uint16_t(100 + i)})};
    for (int k = 0; k < i; ++k) e.push_back(b.Longs(uint16_t(0x200 + k), {uint32_t(k)}));
    offsets[i] = b.AddIFD(e, i == 2 ? 0 : offsets[i + 1]);
  }
  b.SetFirstIFD(offsets[0]);
  return offsets[0];
}

TEST_P(TiffDir, ChainOfThreeLoadsTheChosenDirectoryAndCountsAll) {
  TiffBuilder b(Intel());
  uint32_t offs[3];
  uint32_t first = BuildThree(b, offs);
  struct Row { int32_t index; bool loads; int32_t marker; uint16_t numTags; };
  // Whatever the index, the walk counts all 3 directories. Indexes 3, 5 and -1 load nothing,
  // leaving NumTags 0, an empty IFD and no tag 0x100.
  const Row rows[] = {
      {0, true, 100, 1}, {1, true, 101, 2}, {2, true, 102, 3}, {5, false, kDef, 0}, {3, false, kDef, 0}, {-1, false, kDef, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    Loaded l = Load(b, first, r.index);
    EXPECT_EQ(l.ok, r.loads);
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.env.NumTags, r.numTags);
    EXPECT_EQ(l.env.IFD.size(), r.numTags);
    EXPECT_EQ(GetInteger(l.env, 0x100, kDef), r.marker);
  }
}

TEST_P(TiffDir, ReadingAgainReplacesTheLoadedDirectory) {
  TiffBuilder b(Intel());
  uint32_t offs[3];
  uint32_t first = BuildThree(b, offs);
  Loaded l = Load(b, first, 2);
  ASSERT_EQ(l.env.NumTags, 3);
  int32_t count = -1;
  // Reusing one env, loading directory 1 replaces the 3 loaded tags with 2. A failed load of 7
  // empties the env but still counts the chain.
  EXPECT_TRUE(ReadIFD(1, first, l.env, count));
  EXPECT_EQ(l.env.NumTags, 2);
  EXPECT_EQ(GetInteger(l.env, 0x100, kDef), 101);
  EXPECT_FALSE(ReadIFD(7, first, l.env, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(l.env.NumTags, 0);
  EXPECT_FALSE(TagExists(l.env, 0x100));
}

struct ChainCase {
  const char* name;
  // Builds the structure and returns the offset of its first directory.
  std::function<uint32_t(TiffBuilder&)> build;
  int32_t count;
  bool firstLoads;
};

// count is how many directories the walk counts, and firstLoads whether index 0 loads. A loop ends
// the walk at the first revisit, so the self-pointing chain counts 1 and both three-hop loops
// count 3. A link into the 8-byte header or past the end ends the chain after the directory that
// holds it.
const ChainCase kChains[] = {
    {"SelfPointing",
     [](TiffBuilder& b) {
       uint32_t a = b.AddIFD({b.Shorts(1, {1})});
       b.SetNext(a, a);
       return a;
     },
     1, true},
    {"LoopBackToFirstAfterThreeHops",
     [](TiffBuilder& b) {
       uint32_t a = b.AddIFD({b.Shorts(1, {1})});
       uint32_t c2 = b.AddIFD({b.Shorts(1, {2})});
       uint32_t c3 = b.AddIFD({b.Shorts(1, {3})}, a);
       b.SetNext(a, c2);
       b.SetNext(c2, c3);
       return a;
     },
     3, true},
    {"LoopBackToSecond",
     [](TiffBuilder& b) {
       uint32_t a = b.AddIFD({b.Shorts(1, {1})});
       uint32_t c2 = b.AddIFD({b.Shorts(1, {2})});
       uint32_t c3 = b.AddIFD({b.Shorts(1, {3})}, c2);
       b.SetNext(a, c2);
       b.SetNext(c2, c3);
       return a;
     },
     3, true},
    {"NextBelowEight",
     [](TiffBuilder& b) { return b.AddIFD({b.Shorts(1, {1})}, 4); }, 1, true},
    {"NextPastTheEnd",
     [](TiffBuilder& b) { return b.AddIFD({b.Shorts(1, {1})}, 0xFFFFFF00); }, 1, true},
    {"EmptyDirectoryEndsTheChainUncounted",
     [](TiffBuilder& b) {
       // An empty directory is 2 count bytes plus 4 link bytes, so e + 6 is where the third
       // directory sits; the walk stops at the empty one and never reaches it.
       uint32_t a = b.AddIFD({b.Shorts(1, {1})});
       uint32_t e = b.AddIFD({});
       b.AddIFD({b.Shorts(1, {3})});
       b.SetNext(a, e);
       b.SetNext(e, e + 6);
       return a;
     },
     1, true},
    {"NoRoomForTheLinkLeavesTheDirectoryUncounted",
     [](TiffBuilder& b) {
       uint32_t a = b.AddIFD({b.Shorts(1, {1})});
       // The cut falls right after the 2-byte count and the one 12-byte entry: the directory
       // loads, but without a link it is not counted.
       b.Truncate(b.Base() + a + 2 + 12);
       return a;
     },
     0, true},
    {"LinkCutShort",
     [](TiffBuilder& b) {
       uint32_t a = b.AddIFD({b.Shorts(1, {1})});
       // Only 2 of the 4 link bytes survive, with the same result.
       b.Truncate(b.Base() + a + 2 + 12 + 2);
       return a;
     },
     0, true},
    {"FirstOffsetPastTheEnd", [](TiffBuilder&) { return uint32_t(0x7FFFFFF0); }, 0, false},
    {"FirstDirectoryEmpty", [](TiffBuilder& b) { return b.AddIFD({}); }, 0, false},
    {"CountCutShort",
     [](TiffBuilder& b) {
       // The first offset is one byte before the builder's end, leaving no room for a whole 2-byte
       // entry count, so nothing loads or counts.
       b.Truncate(b.Bytes().size() + 1);
       return b.Here() - 1;
     },
     0, false},
};

// Lets gtest print a case by its name instead of the bytes of the struct, which holds a
// std::function.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class TiffDirChain : public ::testing::TestWithParam<std::tuple<bool, ChainCase>> {};

TEST_P(TiffDirChain, WalkEnds) {
  auto [intel, c] = GetParam();
  // Every shape is built at base 0 and at base 13, so the bounds are also checked when offsets are
  // relative to a non-zero StreamBase.
  for (size_t base : {size_t(0), size_t(13)}) {
    SCOPED_TRACE(base);
    TiffBuilder b(intel, base);
    uint32_t first = c.build(b);
    Loaded l = Load(b, first, 0);
    EXPECT_EQ(l.count, c.count);
    EXPECT_EQ(l.ok, c.firstLoads);
    if (c.firstLoads) {
      EXPECT_EQ(GetInteger(l.env, 1, kDef), 1);
    }
    // Index -1 only counts: it never loads, and the count must match the walk that loaded
    // directory 0.
    Loaded counted = Load(b, first, -1);
    EXPECT_FALSE(counted.ok);
    EXPECT_EQ(counted.count, c.count);
  }
}

// Each shape runs in both byte orders, named e.g. "SelfPointing_Little".
INSTANTIATE_TEST_SUITE_P(Shapes, TiffDirChain, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kChains)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, ChainCase>>& p) {
                           return std::string(std::get<1>(p.param).name) + (std::get<0>(p.param) ? "_Little" : "_Big");
                         });

TEST_P(TiffDir, OffsetsAreRelativeToStreamBase) {
  // Base 37 puts 37 bytes before the structure. The second directory is built first so the first
  // can link to it, and every value query must add the base to reach its data.
  TiffBuilder b(Intel(), 37);
  auto shorts = b.Shorts(0x111, {10, 20, 30});
  auto rat = b.Rationals(0x11A, {{72, 1}});
  auto text = b.Text(0x10F, std::string("Maker\0", 6));
  uint32_t second = b.AddIFD({b.Shorts(0x100, {2})});
  uint32_t first = b.AddIFD({shorts, rat, text}, second);
  Loaded l = Load(b, first, 0);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x111, 2, kDef), 30);
  EXPECT_DOUBLE_EQ(GetRational(l.env, 0x11A, 0), 72.0);
  EXPECT_EQ(GetString(l.env, 0x10F, true), "Maker");
  Loaded l2 = Load(b, first, 1);
  EXPECT_EQ(GetInteger(l2.env, 0x100, kDef), 2);
}

// -------------------------------------------------------------- hostile data

TEST_P(TiffDir, EntryCountBeyondTheStreamLoadsOnlyTheEntriesThatExist) {
  TiffBuilder b(Intel());
  std::vector<TiffBuilder::Entry> e;
  for (uint16_t i = 0; i < 8; ++i) e.push_back(b.Shorts(uint16_t(0x100 + i), {uint16_t(i)}));
  uint32_t ifd = b.AddIFD(e);
  // The count is patched to 65535, and the cut leaves room for only 7 of the 8 entries written.
  // The 7 load, the chain counts 0 because no link is left, and tag 0x107 is gone. TagExists(0)
  // being false shows that no zero-filled entries were added to make up the count.
  b.Put16(ifd, 65535);
  b.Truncate(100);  // 90 bytes after the count: 7 whole entries
  Loaded l = Load(b, ifd);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.env.NumTags, 7);
  EXPECT_EQ(l.env.IFD.size(), 7u);
  EXPECT_EQ(GetInteger(l.env, 0x106, kDef), 6);
  EXPECT_FALSE(TagExists(l.env, 0x107));
  EXPECT_FALSE(TagExists(l.env, 0));
}

TEST_P(TiffDir, DataPastTheEndGivesDefaults) {
  TiffBuilder b(Intel());
  const uint32_t far = 0xFFFFFFF0;
  // Every entry points at 0xFFFFFFF0, beyond the stream, so every read of its data fails.
  uint32_t ifd = b.AddIFD({
      b.Forged(0x01, ttShort, 3, far),
      b.Forged(0x02, ttLong, 3, far),
      b.Forged(0x03, ttRational, 1, far),
      b.Forged(0x04, ttAscii, 10, far),
      b.Forged(0x05, ttByte, 10, far),
      b.Forged(0x06, ttUndefined, 10, far),
  });
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x01, 1, kDef), kDef);
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x02, 1, kDef), kDef);
  std::vector<int32_t> a;
  // The array is still sized to the count of 3, with the values that could not be read left as 0,
  // while indexed access gives the default.
  EXPECT_EQ(GetIntegerArray(l.env, 0x02, a), 3);
  EXPECT_EQ(a, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(GetRational(l.env, 0x03, 2.5), 2.5);
  EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, 0x03, 0, 2.5), 2.5);
  EXPECT_EQ(GetString(l.env, 0x04, false), "");
  EXPECT_EQ(GetWideString(l.env, 0x05), u"");
  EXPECT_TRUE(GetRawBytes(l.env, 0x06).empty());
}

TEST_P(TiffDir, DataRunningOffTheEndIsCutToWhatIsThere) {
  TiffBuilder b(Intel());
  // Entries point at the last 6 bytes of the stream: 01 02 03 04 'H' 'i'.
  const uint32_t tail = b.Here() + 2 + 6 * 12 + 4;
  uint32_t ifd = b.AddIFD({
      b.Forged(0x01, ttLong, 3, tail),
      b.Forged(0x02, ttShort, 5, tail),
      b.Forged(0x03, ttAscii, 100, tail + 4),
      b.Forged(0x04, ttUndefined, 100, tail),
      b.Forged(0x05, ttRational, 2, tail - 2),
      b.Forged(0x06, ttByte, 12, tail),
  });
  ASSERT_EQ(ifd + 2 + 6 * 12 + 4, tail);
  b.AddData({1, 2, 3, 4, 'H', 'i'});
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  std::vector<int32_t> a;
  EXPECT_EQ(GetIntegerArray(l.env, 0x01, a), 3);
  int32_t first = Intel() ? 0x04030201 : 0x01020304;
  // Only the first of the 3 longs exists. The array keeps 0 for the other two, while index 1 gives
  // the default.
  EXPECT_EQ(a, (std::vector<int32_t>{first, 0, 0}));
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x01, 1, kDef), kDef);
  // Short index 2 is bytes 4 and 5, 'H' and 'i', and index 3 lies past the end. ASCII from tail +
  // 4 gives the 2 bytes there, and UNDEFINED gives all 6.
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x02, 2, kDef), Intel() ? 'H' | ('i' << 8) : ('H' << 8) | 'i');
  EXPECT_EQ(GetIntegerIndexed(l.env, 0x02, 3, kDef), kDef);
  EXPECT_EQ(GetString(l.env, 0x03, false), "Hi");
  EXPECT_EQ(GetRawBytes(l.env, 0x04), (std::vector<uint8_t>{1, 2, 3, 4, 'H', 'i'}));
  // The rationals start at tail - 2, so element 1 would start at tail + 6, the end of the stream,
  // and gives the default.
  EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, 0x05, 1, 2.5), 2.5);
  // Twelve bytes are asked for but 6 exist, giving 3 UTF-16 units.
  EXPECT_EQ(GetWideString(l.env, 0x06).size(), 3u);
}

TEST_P(TiffDir, RationalArrayLongerThanTheStream) {
  TiffBuilder b(Intel());
  // One real rational, the last 8 bytes of the stream.
  const uint32_t at = b.Here() + 2 + 12 + 4;
  uint32_t ifd = b.AddIFD({b.Forged(0x02, ttRational, 0x7FFFFFFF, at)});
  b.AddData(std::vector<uint8_t>(8));
  b.Put32(at, 45);
  b.Put32(at + 4, 1);
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, 0x02, 0, 2.5), 45.0);
  // Element 0x7FFFFFFE would lie far beyond the 8 real bytes; each index past 0 gives the default.
  for (int32_t i : {1, 2, 1000, 0x7FFFFFFE}) EXPECT_DOUBLE_EQ(GetRationalIndexed(l.env, 0x02, i, 2.5), 2.5) << i;
}

TEST_P(TiffDir, HugeCountsAllocateNothing) {
  TiffBuilder b(Intel());
  uint32_t text = b.AddData({'H', 'e', 'l', 'l', 'o', 0, 'x', 'y'});
  struct Row { uint16_t tag; uint16_t type; uint32_t count; };
  // All entries point at the same 8 text bytes.
  const Row rows[] = {
      {0x01, ttAscii, 0x80000000},  // 2^31: a negative count
      {0x02, ttAscii, 0x7FFFFFFF},
      {0x03, ttAscii, 1u << 20},
      {0x04, ttAscii, (1u << 20) - 1},
      {0x05, ttLong, 0x7FFFFFFF},
      {0x06, ttShort, 0xFFFFFFFF},
      {0x07, ttByte, 0x7FFFFFFF},
  };
  std::vector<TiffBuilder::Entry> e;
  for (const Row& r : rows) e.push_back(b.Forged(r.tag, r.type, r.count, text));
  uint32_t ifd = b.AddIFD(e);
  Loaded l = Load(b, ifd);
  ASSERT_TRUE(l.ok);
  const std::string all("Hello\0xy", 8);
  // The 8 text bytes followed by every byte after them to the end of the stream, which here
  // includes the directory added after the text.
  const std::string tailFromText = all + std::string(b.Bytes().begin() + text + 8, b.Bytes().end());
  // ASCII counts of 2^20 and above give "", while 2^20 - 1 gives the bytes from the text to the
  // end of the stream, or "Hello" when cut at the first zero.
  EXPECT_EQ(GetString(l.env, 0x01, false), "");
  EXPECT_EQ(GetString(l.env, 0x02, false), "");
  EXPECT_EQ(GetString(l.env, 0x03, false), "");
  EXPECT_EQ(GetString(l.env, 0x04, true), "Hello");
  EXPECT_EQ(GetString(l.env, 0x04, false), tailFromText);
  std::vector<int32_t> a;
  // These integer arrays all have huge counts; each returns 0 and leaves the array empty.
  for (int32_t tag : {0x01, 0x05, 0x06, 0x07}) {
    EXPECT_EQ(GetIntegerArray(l.env, tag, a), 0) << tag;
    EXPECT_TRUE(a.empty());
  }
  // A BYTE count of 0x7FFFFFFF gives the bytes that exist from the offset on, while an ASCII count
  // of 2^31 gives none. The same BYTE entry gives "" from both GetWideString and GetMiniString.
  EXPECT_EQ(GetRawBytes(l.env, 0x07).size(), tailFromText.size());
  EXPECT_TRUE(GetRawBytes(l.env, 0x01).empty());
  EXPECT_EQ(GetWideString(l.env, 0x07), u"");
  EXPECT_EQ(GetMiniString(l.env, 0x07, false), "");
}

TEST_P(TiffDir, VeryLongChainEndsAtTheBound) {
  TiffBuilder b(Intel());
  const int32_t links = 100000;
  // Directory i sits at 8 + 18 i and links to the next one.
  for (int32_t i = 0; i < links; ++i) b.AddIFD({b.Longs(1, {uint32_t(i)})}, i + 1 < links ? b.Here() + 18 : 0);
  auto start = std::chrono::steady_clock::now();
  Loaded l = Load(b, 8, -1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(l.ok);
  // The walk stops counting at IEMaxIFDChain well before the 100000 links, and the timing bound
  // checks that it finishes quickly.
  EXPECT_EQ(l.count, IEMaxIFDChain);
  EXPECT_LT(seconds, 10.0);
  // The last directory inside the bound loads with its own index as its value; one beyond the
  // bound, such as links - 1, does not.
  Loaded last = Load(b, 8, IEMaxIFDChain - 1);
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(GetInteger(last.env, 1, kDef), IEMaxIFDChain - 1);
  EXPECT_FALSE(Load(b, 8, links - 1).ok);
}

// Every truncation of a good structure walks cleanly, and every answer is
// either the full file's answer or the query's default.
TEST_P(TiffDir, EveryTruncationGivesTheFullAnswerOrTheDefault) {
  // Base 5, with two directories holding every kind of value, is the full structure whose
  // truncations are tried below.
  TiffBuilder b(Intel(), 5);
  auto shorts = b.Shorts(0x111, {10, 20, 30});
  auto longs = b.Longs(0x117, {1000, 2000});
  auto rats = b.Rationals(0x11A, {{72, 1}, {3, 2}});
  auto text = b.Text(0x10F, std::string("Maker\0", 6));
  auto wide = b.Values(0x9C9B, ttByte, 6, {'O', 0, 'K', 0, 0, 0});
  uint32_t second = b.AddIFD({b.Shorts(0x100, {2}), b.Shorts(0x102, {8, 8})});
  uint32_t first = b.AddIFD({shorts, longs, rats, text, wide}, second);
  const std::vector<uint8_t> full = b.Bytes();

  // Each tag is asked every query, with indexes 0 to 3 for integers and 0 to 2 for rationals, so
  // out-of-range indexes are asked too.
  const int32_t tags[] = {0x100, 0x102, 0x111, 0x117, 0x11A, 0x10F, 0x9C9B};
  struct Answers {
    std::vector<int32_t> ints;
    std::vector<double> rats;
    std::vector<std::vector<int32_t>> arrays;
    std::vector<std::string> strings;
    std::vector<std::u16string> wides;
  };
  auto ask = [&](const TTIFFEnv& env) {
    Answers a;
    for (int32_t t : tags) {
      a.ints.push_back(GetInteger(env, t, kDef));
      for (int32_t i = 0; i < 4; ++i) a.ints.push_back(GetIntegerIndexed(env, t, i, kDef));
      a.rats.push_back(GetRational(env, t, -2));
      for (int32_t i = 0; i < 3; ++i) a.rats.push_back(GetRationalIndexed(env, t, i, -2));
      a.arrays.emplace_back();
      GetIntegerArray(env, t, a.arrays.back());
      a.strings.push_back(GetString(env, t, false));
      a.strings.push_back(GetMiniString(env, t, false));
      std::vector<uint8_t> raw = GetRawBytes(env, t);
      a.strings.emplace_back(raw.begin(), raw.end());
      a.wides.push_back(GetWideString(env, t));
    }
    return a;
  };
  // The answers for directories 0 and 1 on the whole structure, where the chain counts 2.
  Answers want[2];
  for (int32_t index : {0, 1}) {
    Loaded l = Load(b, first, index);
    ASSERT_EQ(l.count, 2);
    want[index] = ask(l.env);
  }

  int32_t lastCount = 0;
  // For every length from 0 to the full size, each answer must be the full answer or its default.
  // An array must be empty or full size, with each element either right or 0. Strings and wide
  // strings must be prefixes of the full ones. Directory 0's count must never drop as the length
  // grows, and reaches 2 at the full length.
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    // Each length works on a copy, so b keeps the full structure.
    TiffBuilder cut = b;
    cut.Truncate(len);
    for (int32_t index : {0, 1}) {
      Loaded l = Load(cut, first, index);
      ASSERT_LE(l.count, 2);
      Answers got = ask(l.env);
      const Answers& w = want[index];
      for (size_t i = 0; i < w.ints.size(); ++i)
        EXPECT_TRUE(got.ints[i] == w.ints[i] || got.ints[i] == kDef) << "int " << i;
      for (size_t i = 0; i < w.rats.size(); ++i)
        EXPECT_TRUE(got.rats[i] == w.rats[i] || got.rats[i] == -2) << "rational " << i;
      for (size_t i = 0; i < w.arrays.size(); ++i) {
        ASSERT_TRUE(got.arrays[i].empty() || got.arrays[i].size() == w.arrays[i].size()) << "array " << i;
        for (size_t k = 0; k < got.arrays[i].size(); ++k)
          EXPECT_TRUE(got.arrays[i][k] == w.arrays[i][k] || got.arrays[i][k] == 0) << "array " << i;
      }
      for (size_t i = 0; i < w.strings.size(); ++i)
        EXPECT_EQ(w.strings[i].compare(0, got.strings[i].size(), got.strings[i]), 0) << "string " << i;
      for (size_t i = 0; i < w.wides.size(); ++i)
        EXPECT_EQ(w.wides[i].compare(0, got.wides[i].size(), got.wides[i]), 0) << "wide " << i;
      if (index == 0) {
        EXPECT_GE(l.count, lastCount);
        lastCount = l.count;
      }
    }
  }
  EXPECT_EQ(lastCount, 2);
}

// ------------------------------------------------------------------- corpus

struct CorpusFile {
  // bytes owns the file data that the view stream reads, so it must stay alive as long as stream
  // does.
  std::vector<uint8_t> bytes;
  std::unique_ptr<TIEMemoryViewStream> stream;
  TTIFFEnv env;
  uint32_t first = 0;
  uint16_t version = 0;
};

// Accepts only files of at least 8 bytes starting with "II" or "MM", and reads the version and
// first directory offset in that byte order. The version is not checked here; callers that need it
// compare it with 42.
bool OpenCorpusTiff(const std::string& path, CorpusFile& f) {
  f.bytes = testutil::ReadFileBytes(path);
  if (f.bytes.size() < 8 || !((f.bytes[0] == 'I' && f.bytes[1] == 'I') || (f.bytes[0] == 'M' && f.bytes[1] == 'M')))
    return false;
  f.stream = std::make_unique<TIEMemoryViewStream>(f.bytes.data(), f.bytes.size());
  f.env.Intel = f.bytes[0] == 'I';
  f.env.Stream = f.stream.get();
  auto rd16 = [&](size_t p) { return f.env.Intel ? f.bytes[p] | (f.bytes[p + 1] << 8) : (f.bytes[p] << 8) | f.bytes[p + 1]; };
  f.version = uint16_t(rd16(2));
  // The 32-bit offset is built from two 16-bit halves, the low half first for little-endian files.
  f.first = f.env.Intel ? uint32_t(rd16(4) | (rd16(6) << 16)) : uint32_t((rd16(4) << 16) | rd16(6));
  return true;
}

// Each tiff or gps file expected to read ok must load directory 0. Its chain count must match the
// images column, and the first value of tag 256 the width column. At least 31 files must be
// checked.
TEST(TiffDirCorpus, ChainLengthAndWidthMatchTheManifest) {
  std::string manifest = testutil::CorpusDir() + "/manifest.tsv";
  if (!testutil::FileExists(manifest)) GTEST_SKIP() << "no corpus";
  testutil::TsvTable t = testutil::ReadTsv(manifest);
  int cFile = t.Column("file"), cCat = t.Column("category"), cW = t.Column("width"), cImages = t.Column("images"),
      cExpect = t.Column("expect");
  int checked = 0;
  for (const auto& row : t.rows) {
    if ((row[cCat] != "tiff" && row[cCat] != "gps") || row[cExpect] != "ok") continue;
    CorpusFile f;
    if (!OpenCorpusTiff(testutil::CorpusDir() + "/" + row[cFile], f) || f.version != 42) continue;
    SCOPED_TRACE(row[cFile]);
    int32_t count = -1;
    EXPECT_TRUE(ReadIFD(0, f.first, f.env, count));
    EXPECT_EQ(count, std::stoi(row[cImages]));
    EXPECT_EQ(GetIntegerIndexed(f.env, 256, 0, -1), std::stoi(row[cW]));
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

TEST(TiffDirCorpus, GpsDirectoryOfTiffFiles) {
  std::string table = testutil::CorpusDir() + "/gps.tsv";
  if (!testutil::FileExists(table)) GTEST_SKIP() << "no corpus";
  testutil::TsvTable t = testutil::ReadTsv(table);
  int checked = 0;
  for (const auto& row : t.rows) {
    const std::string& name = row[t.Column("file")];
    if (name.rfind("gps/", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".tif") continue;
    SCOPED_TRACE(name);
    CorpusFile f;
    ASSERT_TRUE(OpenCorpusTiff(testutil::CorpusDir() + "/" + name, f));
    int32_t count;
    ASSERT_TRUE(ReadIFD(0, f.first, f.env, count));
    // Tag 34853 holds the offset of the GPS directory; loading it into the same env replaces the
    // main directory's tags.
    uint32_t gps = uint32_t(GetInteger(f.env, 34853, 0));
    ASSERT_NE(gps, 0u);
    ASSERT_TRUE(ReadIFD(0, gps, f.env, count));
    // Tags 1 and 3 hold the latitude and longitude references and tags 2 and 4 three rationals
    // each (degrees, minutes, seconds). Tag 6 holds the altitude.
    EXPECT_EQ(GetString(f.env, 1, true), row[t.Column("lat_ref")]);
    EXPECT_EQ(GetString(f.env, 3, true), row[t.Column("lon_ref")]);
    const char* parts[] = {"_d", "_m", "_s"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(GetRationalIndexed(f.env, 2, i, -1), std::stod(row[t.Column(std::string("lat") + parts[i])]), 1e-9);
      EXPECT_NEAR(GetRationalIndexed(f.env, 4, i, -1), std::stod(row[t.Column(std::string("lon") + parts[i])]), 1e-9);
    }
    EXPECT_NEAR(GetRational(f.env, 6, -1), std::stod(row[t.Column("alt")]), 1e-9);
    ++checked;
  }
  // The table must list exactly two such files.
  EXPECT_EQ(checked, 2);
}

// Damaged and unusual files: every directory of the main chain loads and
// answers every query without reading outside the data.
TEST(TiffDirCorpus, EveryTiffStructureWalksCleanly) {
  std::string manifest = testutil::CorpusDir() + "/manifest.tsv";
  if (!testutil::FileExists(manifest)) GTEST_SKIP() << "no corpus";
  testutil::TsvTable t = testutil::ReadTsv(manifest);
  int walked = 0;
  for (const auto& row : t.rows) {
    CorpusFile f;
    const std::string& name = row[t.Column("file")];
    if (!OpenCorpusTiff(testutil::CorpusDir() + "/" + name, f)) continue;
    SCOPED_TRACE(name);
    int32_t count = -1;
    // Index -1 only counts the chain. That count must lie between 0 and IEMaxIFDChain, and each of
    // the first 16 directories is then loaded again and must give the same count.
    ReadIFD(-1, f.first, f.env, count);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, IEMaxIFDChain);
    for (int32_t i = 0; i < std::min(count, 16); ++i) {
      int32_t again;
      EXPECT_TRUE(ReadIFD(i, f.first, f.env, again));
      EXPECT_EQ(again, count);
      for (const TTIFFTAG& tag : f.env.IFD) {
        std::vector<int32_t> a;
        // The array's size must match the returned count, with a negative count taken as 0.
        // Strings must be no longer than the entry's DataNum and raw bytes no larger than the
        // file. The other queries are only run.
        int32_t n = GetIntegerArray(f.env, tag.IdTag, a);
        EXPECT_EQ(size_t(std::max(n, 0)), a.size());
        GetRationalIndexed(f.env, tag.IdTag, 1, 0);
        EXPECT_LE(GetString(f.env, tag.IdTag, false).size(), size_t(std::max(tag.DataNum, 0)));
        EXPECT_LE(GetRawBytes(f.env, tag.IdTag).size(), f.bytes.size());
        GetWideString(f.env, tag.IdTag);
      }
    }
    ++walked;
  }
  EXPECT_GT(walked, 40);
}

}  // namespace
