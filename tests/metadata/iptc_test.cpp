/*
 * Tests the IPTC list against raw IIM buffers, its editing flag, its own stream format and the
 * field helpers of the I/O parameters. DataSet and Photoshop build the inputs: a bare data set is
 * the 0x1C marker, record, data set number and a big-endian 16-bit length before the bytes, and
 * Photoshop puts records behind the APP13 header and an 8BIM resource. Each table case loads one
 * buffer into a list that already holds a stale item, then compares the found flag and every item
 * in file order. Later tests cover lookups with bad indexes, the flag after each edit, save and
 * load with cut or oversized streams, and copying through Assign.
 */
#include "ieiptc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ieparams.h"
#include "iestreams.h"
#include "testutil.h"

namespace {

// The string_view carries its own length, so embedded zero bytes are copied too.
std::vector<uint8_t> B(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Parts are joined in the order given, with no separators.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One data set with a 16-bit length.
std::vector<uint8_t> DataSet(uint8_t record, uint8_t dataSet, std::string_view data) {
  // The length is written high byte first and only its low 16 bits are kept, so callers here pass
  // short data; the 70000-byte case below writes the extended form by hand.
  std::vector<uint8_t> d = {0x1C, record, dataSet, uint8_t(data.size() >> 8), uint8_t(data.size())};
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// Five header bytes plus five data bytes: a 10-byte buffer holding one item, record 2, data set
// 120.
const std::vector<uint8_t> kHello = DataSet(2, 120, "Hello");

// The IIM records as a JPEG APP13 segment carries them.
std::vector<uint8_t> Photoshop(const std::vector<uint8_t>& records) {
  // The record size follows the resource id 0x04 0x04 and two zero bytes as a big-endian 32-bit
  // count; the case with 0x04 0x0C in that place finds nothing, so the id decides whether the
  // records are read.
  const uint32_t n = uint32_t(records.size());
  return Cat({B(std::string("Photoshop 3.0\0", 14)), B("8BIM"), {0x04, 0x04, 0, 0},
              {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, records});
}

struct Item {
  int32_t record, dataSet;
  std::string data;
};

struct Case {
  const char* name;
  std::vector<uint8_t> buffer;
  bool found;
  std::vector<Item> items;
};

TEST(IPTC, StandardBuffers) {
  // 0x80 0x04 replaces the 16-bit length and four length bytes follow: 0x00011170 is 65536 + 4464
  // = 70000, matching the size of big.
  const std::string big(70000, 'x');
  const std::vector<uint8_t> extended =
      Cat({{0x1C, 2, 116, 0x80, 0x04, 0x00, 0x01, 0x11, 0x70}, B(big)});  // length 70000 in 4 bytes
  // A truncated data set (length 50 with five bytes behind it) is dropped while earlier items
  // stay, and found is false only when nothing at all was read. A size field whose last byte is
  // 0x1C must not be taken for a marker.
  const Case cases[] = {
      {"a single data set", kHello, true, {{2, 120, "Hello"}}},
      {"behind the Photoshop header", Photoshop(kHello), true, {{2, 120, "Hello"}}},
      {"two keywords in file order", Cat({DataSet(2, 25, "alps"), DataSet(2, 25, "snow")}), true,
       {{2, 25, "alps"}, {2, 25, "snow"}}},
      {"an extended data set", extended, true, {{2, 116, big}}},
      {"a truncated last data set", Cat({kHello, {0x1C, 2, 25, 0, 50}, B("short")}), true, {{2, 120, "Hello"}}},
      {"only a truncated data set", Cat({{0x1C, 2, 25, 0, 50}, B("short")}), false, {}},
      {"a leading run of tag markers", Cat({{0x1C, 0x1C, 0x1C}, kHello}), true, {{2, 120, "Hello"}}},
      {"junk before the first marker", Cat({B("junk"), kHello}), true, {{2, 120, "Hello"}}},
      {"a resource size whose low byte is a tag marker",
       Cat({B(std::string("Photoshop 3.0\0", 14)), B("8BIM"), {0x04, 0x04, 0, 0, 0, 0, 0, 0x1C}, kHello}), true,
       {{2, 120, "Hello"}}},
      {"Photoshop header without the IPTC resource", Cat({B(std::string("Photoshop 3.0\0", 14)), B("8BIM"),
                                                          {0x04, 0x0C, 0, 0, 0, 0, 0, 7}, kHello}),
       false, {}},
      {"no tag marker", B("nothing here"), false, {}},
      {"an empty data set", Cat({DataSet(1, 90, ""), kHello}), true, {{1, 90, ""}, {2, 120, "Hello"}}},
      {"a header at the very end", Cat({kHello, {0x1C, 2, 25, 0, 0}}), true, {{2, 120, "Hello"}}},
      {"an extended length cut short", Cat({kHello, {0x1C, 2, 25, 0x80, 0x04, 0, 0}}), true, {{2, 120, "Hello"}}},
      {"an extended length with the top bit set",
       Cat({kHello, {0x1C, 2, 25, 0x80, 0x04, 0x80, 0, 0, 0}, B("abc")}), true, {{2, 120, "Hello"}}},
      {"something else after the data sets", Cat({kHello, B("\x00\x00tail")}), true, {{2, 120, "Hello"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stale item shows that loading replaces what the list held, even when the buffer yields
    // nothing and the expected count is zero.
    TIEIPTCInfoList list;
    list.AddStringItem(9, 9, "stale");
    EXPECT_EQ(list.LoadFromStandardBuffer(c.buffer.data(), int64_t(c.buffer.size())), c.found);
    // Loading is not a user edit, so the flag stays clear after every case.
    EXPECT_FALSE(list.UserChanged());
    // ASSERT stops this case on a count mismatch, so the loop below never indexes past c.items.
    ASSERT_EQ(list.Count(), int32_t(c.items.size()));
    for (int32_t i = 0; i < list.Count(); ++i) {
      const Item& it = c.items[size_t(i)];
      EXPECT_EQ(list.RecordNumber(i), it.record);
      EXPECT_EQ(list.DataSet(i), it.dataSet);
      EXPECT_EQ(list.GetItemLength(i), int32_t(it.data.size()));
      EXPECT_EQ(list.StringItem(i), it.data);
    }
  }
}

TEST(IPTC, IndexOfFindsTheFirstItem) {
  TIEIPTCInfoList list;
  const auto buf = Cat({kHello, DataSet(2, 25, "a"), DataSet(2, 25, "b")});
  ASSERT_TRUE(list.LoadFromStandardBuffer(buf.data(), int64_t(buf.size())));
  // With two 2:25 items, IndexOf returns the first one, at index 1; an absent pair gives -1.
  EXPECT_EQ(list.IndexOf(2, 120), 0);
  EXPECT_EQ(list.IndexOf(2, 25), 1);
  EXPECT_EQ(list.IndexOf(2, 5), -1);
  // Out-of-range indexes, too high or negative, give a null pointer, a zero length and an empty
  // string instead of failing.
  EXPECT_EQ(list.GetItemData(5), nullptr);
  EXPECT_EQ(list.GetItemLength(-1), 0);
  EXPECT_EQ(list.StringItem(3), "");
}

TEST(IPTC, ZeroLengthOrNoBufferFindsNothing) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 5, "x");
  // A zero length returns false and still clears the item added above, as the next check shows.
  EXPECT_FALSE(list.LoadFromStandardBuffer(kHello.data(), 0));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.LoadFromStandardBuffer(nullptr, 10));
}

TEST(IPTC, EveryTruncationOfABufferIsSafe) {
  const auto full = Photoshop(Cat({kHello, DataSet(2, 25, "alps"), {0x1C, 2, 116, 0x80, 0x04, 0, 0, 0, 3}, B("abc")}));
  // Whatever prefix survives, found must agree with a non-empty list, and the count can never
  // exceed the three data sets of the full buffer.
  testutil::ForEachPrefix(full, [](const std::vector<uint8_t>& cut) {
    TIEIPTCInfoList list;
    const bool found = list.LoadFromStandardBuffer(cut.data(), int64_t(cut.size()));
    EXPECT_EQ(found, list.Count() > 0);
    EXPECT_LE(list.Count(), 3);
  });
}

TEST(IPTC, EditingMarksTheListAsChanged) {
  using Edit = void (*)(TIEIPTCInfoList&);
  const Edit edits[] = {
      [](TIEIPTCInfoList& l) { l.AddStringItem(2, 25, "new"); },
      [](TIEIPTCInfoList& l) { l.InsertStringItem(0, 2, 25, "new"); },
      [](TIEIPTCInfoList& l) { l.DeleteItem(0); },
      [](TIEIPTCInfoList& l) { l.SetStringItem(0, "new"); },
      [](TIEIPTCInfoList& l) { l.SetRecordNumber(0, 1); },
      [](TIEIPTCInfoList& l) { l.SetDataSet(0, 5); },
  };
  // Each edit runs on a freshly loaded list, so the flag change comes from that edit alone.
  for (Edit edit : edits) {
    TIEIPTCInfoList list;
    ASSERT_TRUE(list.LoadFromStandardBuffer(kHello.data(), int64_t(kHello.size())));
    ASSERT_FALSE(list.UserChanged());
    edit(list);
    EXPECT_TRUE(list.UserChanged());
  }
  TIEIPTCInfoList list;
  // Inserting "b" at 0 and then "a" at 0 gives a, b; index 2 equals the count, so "c" is appended,
  // giving "abc".
  list.InsertStringItem(0, 2, 25, "b");
  list.InsertStringItem(0, 2, 25, "a");
  list.InsertStringItem(2, 2, 25, "c");
  EXPECT_EQ(list.StringItem(0) + list.StringItem(1) + list.StringItem(2), "abc");
}

TEST(IPTC, SavedListsLoadBackAndBrokenOnesStop) {
  TIEIPTCInfoList list;
  list.AddStringItem(2, 120, "Hello");
  list.AddBufferItem(2, 25, "\0\x01", 2);
  list.AddStringItem(1, 90, "");
  TMemoryStream s;
  list.SaveToStream(s);
  const std::vector<uint8_t> saved = s.Data();
  // An 8-byte header, 12 fixed bytes per item and the data bytes: 8 + 36 + 5 + 2 + 0 = 51.
  ASSERT_EQ(saved.size(), 8u + 3 * 12 + 5 + 2);
  // A zero 32-bit word, the count 3 in little-endian order, then the first four fixed bytes of the
  // first item.
  EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 12), (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}));

  s.Seek(0, soBeginning);
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.StringItem(0), "Hello");
  EXPECT_EQ(back.StringItem(1), std::string("\0\x01", 2));
  EXPECT_EQ(back.DataSet(2), 90);
  EXPECT_FALSE(back.UserChanged());

  // Cut inside the second item: the first stays.
  TMemoryStream cut(std::vector<uint8_t>(saved.begin(), saved.begin() + 8 + 12 + 5 + 6));
  EXPECT_FALSE(back.LoadFromStream(cut));
  EXPECT_EQ(back.Count(), 1);
  // A count and a length far beyond the stream allocate nothing for them.
  std::vector<uint8_t> huge = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 5, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F};
  TMemoryStream h(huge);
  EXPECT_FALSE(back.LoadFromStream(h));
  EXPECT_EQ(back.Count(), 0);
  // A first word other than zero makes the stream be rejected as a list.
  std::vector<uint8_t> notAList = {1, 0, 0, 0, 0, 0, 0, 0};
  TMemoryStream n(notAList);
  EXPECT_FALSE(back.LoadFromStream(n));
}

// The helpers go through fIPTC_Info: writing a list of strings replaces every 2:25 item with the
// given ones, and ClearIPTCField removes all of them, leaving only 2:120.
TEST(IPTC, TheRecordReadsAndWritesFieldsThroughTheList) {
  TIOParamsVals p;
  const auto buf = Cat({kHello, DataSet(2, 25, "alps"), DataSet(2, 25, "snow")});
  ASSERT_TRUE(p.fIPTC_Info.LoadFromStandardBuffer(buf.data(), int64_t(buf.size())));
  EXPECT_EQ(p.ReadIPTCField(2, 120), "Hello");
  std::vector<std::string> keywords;
  p.ReadIPTCField(2, 25, keywords);
  EXPECT_EQ(keywords, (std::vector<std::string>{"alps", "snow"}));
  p.WriteIPTCField(2, 120, "Bye");
  p.WriteIPTCField(2, 25, std::vector<std::string>{"sea"});
  EXPECT_EQ(p.ReadIPTCField(2, 120), "Bye");
  p.ReadIPTCField(2, 25, keywords);
  EXPECT_EQ(keywords, (std::vector<std::string>{"sea"}));
  EXPECT_TRUE(p.fIPTC_Info.UserChanged());
  p.ClearIPTCField(2, 25);
  EXPECT_EQ(p.fIPTC_Info.IndexOf(2, 25), -1);
  EXPECT_EQ(p.fIPTC_Info.Count(), 1);

  TIEIPTCInfoList copy;
  copy.Assign(&p.fIPTC_Info);
  // Assigning from null leaves the copy as it was, so the item copied before is still there.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.StringItem(0), "Bye");
}

}  // namespace
