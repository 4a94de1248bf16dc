// The metadata stores that the parameter record owns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iedicomtags.h"
#include "ieiptc.h"
#include "iemarkers.h"
#include "ietagshandler.h"

namespace {

// Turns each character into a byte so that MarkerBytes results can be compared by value.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(MarkerList, KeepsSegmentsInOrderAndDeletesByType) {
  TIEMarkerList m;
  EXPECT_EQ(m.AddMarker(0xE0, "JFIF", 4), 0);
  // The length 6 is passed explicitly so that the two embedded zero bytes count as segment data.
  EXPECT_EQ(m.AddMarker(0xE1, "Exif\0\0", 6), 1);
  // A null pointer with length 0 stores an empty segment, whose data reads back as nullptr.
  EXPECT_EQ(m.AddMarker(0xFE, nullptr, 0), 2);
  EXPECT_EQ(m.AddMarker(0xE1, "more", 4), 3);
  EXPECT_EQ(m.Count(), 4);
  // IndexOf returns the first match: 0xE1 sits at 1 and at 3, and 1 is returned.
  EXPECT_EQ(m.IndexOf(0xE1), 1);
  EXPECT_EQ(m.IndexOf(0xED), -1);
  EXPECT_EQ(m.MarkerLength(1), 6u);
  EXPECT_EQ(m.MarkerData(2), nullptr);
  EXPECT_EQ(m.MarkerLength(2), 0u);

  TIEMarkerList copy;
  copy.Assign(m);
  // Both 0xE1 entries go, and the survivors keep their relative order.
  m.DeleteMarkerInstances(0xE1);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.MarkerType(0), 0xE0);
  EXPECT_EQ(m.MarkerType(1), 0xFE);
  m.Delete(0);
  EXPECT_EQ(m.MarkerType(0), 0xFE);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(copy.MarkerBytes(3), Bytes("more"));
}

TEST(MarkerList, IndexesOutsideTheListAreHarmless) {
  TIEMarkerList m;
  m.AddMarker(0xE2, "icc", 3);
  // Index 1 equals Count, so it is out of range just like -1 and 1000, and Delete on it leaves
  // Count at 1.
  for (int32_t i : {-1, 1, 1000}) {
    EXPECT_EQ(m.MarkerType(i), 0);
    EXPECT_EQ(m.MarkerLength(i), 0u);
    EXPECT_EQ(m.MarkerData(i), nullptr);
    EXPECT_TRUE(m.MarkerBytes(i).empty());
    m.Delete(i);
  }
  EXPECT_EQ(m.Count(), 1);
}

TEST(IPTCInfoList, ItemsEditingAndCopies) {
  TIEIPTCInfoList l;
  EXPECT_EQ(l.AddBufferItem(2, 120, "Hello", 5), 0);
  l.AddBufferItem(2, 25, "sea", 3);
  l.AddBufferItem(2, 25, "boat", 4);
  // Adding buffer items does not set the changed flag, but InsertStringItem does.
  EXPECT_FALSE(l.UserChanged());
  EXPECT_EQ(l.IndexOf(2, 120), 0);
  EXPECT_EQ(l.IndexOf(2, 25), 1);
  EXPECT_EQ(l.IndexOf(1, 25), -1);
  EXPECT_EQ(l.GetItemLength(0), 5);
  EXPECT_EQ(l.StringItem(2), "boat");

  TIEIPTCInfoList copy;
  copy.Assign(&l);
  copy.Assign(nullptr);  // nothing happens
  EXPECT_EQ(copy.Count(), 3);

  // Inserting at 0 shifts Hello, sea and boat to 1, 2 and 3, so SetStringItem(1) replaces Hello
  // and DeleteItem(3) removes boat.
  l.InsertStringItem(0, 2, 5, "Title");
  EXPECT_TRUE(l.UserChanged());
  EXPECT_EQ(l.RecordNumber(0), 2);
  EXPECT_EQ(l.DataSet(0), 5);
  l.SetStringItem(1, "Bye");
  l.DeleteItem(3);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.StringItem(1), "Bye");
  EXPECT_EQ(copy.StringItem(0), "Hello");

  // Index 3 equals Count here, so it is rejected like -1 and 99.
  for (int32_t i : {-1, 3, 99}) {
    EXPECT_EQ(l.GetItemLength(i), 0);
    EXPECT_EQ(l.GetItemData(i), nullptr);
    EXPECT_EQ(l.StringItem(i), "");
    l.DeleteItem(i);
    l.SetStringItem(i, "x");
  }
  // An index equal to Count appends, and any larger index is dropped, giving 3 + 1 = 4 items.
  l.InsertStringItem(3, 2, 40, "end");  // at Count: appended
  l.InsertStringItem(9, 2, 40, "far");  // ignored
  EXPECT_EQ(l.Count(), 4);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  // Clear also resets the changed flag.
  EXPECT_FALSE(l.UserChanged());
}

// Tags are added out of order, and the duplicate (0002,0010) with "dup" must land after the
// earlier "1.2".
TEST(DICOMTags, SortedByGroupThenElementWithDuplicatesAfter) {
  TIEDICOMTags t;
  t.AddTag(0x0028, 0x0010, "US", "\x02\x00", 2);
  t.AddTag(0x0002, 0x0010, "UI", "1.2", 3);
  t.AddTag(0x0028, 0x0002, "US", "\x01\x00", 2);
  t.AddTag(0x0002, 0x0010, "UI", "dup", 3);
  t.AddTag(0x0008, 0x0060, "CS", "MR", 2);
  ASSERT_EQ(t.Count(), 5);
  const std::pair<uint16_t, uint16_t> order[] = {
      {0x0002, 0x0010}, {0x0002, 0x0010}, {0x0008, 0x0060}, {0x0028, 0x0002}, {0x0028, 0x0010}};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.GetTag(i)->Group, order[i].first) << i;
    EXPECT_EQ(t.GetTag(i)->Element, order[i].second) << i;
  }
  EXPECT_EQ(t.IndexOf(0x0002, 0x0010), 0);
  EXPECT_EQ(t.GetTagString(0x0002, 0x0010), "1.2");  // the first of the duplicates
  // Index 1 is the "dup" duplicate.
  EXPECT_EQ(t.GetTag(1)->VR(), "UI");
  EXPECT_EQ(t.IndexOf(0x7FE0, 0x0010), -1);
  EXPECT_EQ(t.GetTag(5), nullptr);
  EXPECT_EQ(t.GetTag(-1), nullptr);
  // a zero byte follows every value
  const TIEDICOMTag* mr = t.GetTag(2);
  // DataLen counts only the value bytes, while Data holds one more zero byte: 2 + 1 = 3.
  ASSERT_EQ(mr->DataLen, 2);
  ASSERT_EQ(mr->Data.size(), 3u);
  EXPECT_EQ(mr->Data[2], 0);
}

TEST(DICOMTags, TextValuesAndDeepCopies) {
  TIEDICOMTags t;
  EXPECT_EQ(t.GetTagString(0x0018, 0x0040), "");
  // SetTagString creates the tag when it is absent.
  t.SetTagString(0x0018, 0x0040, "25 ", "IS");
  EXPECT_EQ(t.GetTagString(0x0018, 0x0040), "25 ");  // as stored, padding included
  // On an existing tag only the value changes, and the "DS" argument is ignored.
  t.SetTagString(0x0018, 0x0040, "30", "DS");
  ASSERT_EQ(t.Count(), 1);
  EXPECT_EQ(t.GetTagString(0x0018, 0x0040), "30");
  EXPECT_EQ(t.GetTag(0)->VR(), "IS");  // an existing record keeps its VR
  // A one-character VR reads back padded with a space. Group 0x0010 sorts before 0x0018, so this
  // tag is index 0.
  t.AddTag(0x0010, 0x0010, "P", "Doe", 3);
  EXPECT_EQ(t.GetTag(0)->VR(), "P ");

  auto items = std::make_unique<TIEDICOMTags>();
  items->AddTag(0x0008, 0x1150, "UI", "1.2.3", 5);
  // Ownership of the nested store moves into the SQ tag's Childs.
  t.AddTag(0x0008, 0x1140, "SQ", nullptr, 0, std::move(items));

  TIEDICOMTags copy;
  copy.Assign(t);
  ASSERT_EQ(copy.Count(), 3);
  const TIEDICOMTag* sq = copy.GetTag(copy.IndexOf(0x0008, 0x1140));
  ASSERT_NE(sq, nullptr);
  ASSERT_NE(sq->Childs, nullptr);
  // Assign copies nested stores into new objects instead of sharing the pointer.
  EXPECT_NE(sq->Childs.get(), t.GetTag(t.IndexOf(0x0008, 0x1140))->Childs.get());
  EXPECT_EQ(sq->Childs->GetTagString(0x0008, 0x1150), "1.2.3");

  copy.SetTagString(0x0018, 0x0040, "1", "IS");
  // Index 0 in the copy is (0008,1140), the lowest group, and deleting it leaves the original
  // untouched.
  copy.DeleteTag(0);
  EXPECT_EQ(t.Count(), 3);
  EXPECT_EQ(t.GetTagString(0x0018, 0x0040), "30");
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(copy.Count(), 2);
}

TEST(TagsHandler, StartsEmptyLittleEndianAndCopies) {
  TIETagsHandler h;
  // A default handler starts empty and little-endian.
  EXPECT_TRUE(h.IsEmpty());
  EXPECT_TRUE(h.LittleEndian());
  TIETagsHandler other;
  other.Assign(h);
  EXPECT_TRUE(other.IsEmpty());
  other.Clear();
  EXPECT_EQ(other.UnparsedDataLength(), 0);
}

}  // namespace
