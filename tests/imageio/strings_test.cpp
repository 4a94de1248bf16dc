#include "iestrings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names the file system can hold but that are not UTF-8, next to ones that
// are; the well-formed ones read as the same text FromUTF8 gives.
TEST(FileNameBytes, EveryByteStringComesBackUnchanged) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"photo.jpg", u"photo.jpg"},
      {"caf\xc3\xa9.jpg", u"caf\u00e9.jpg"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xff.jpg", u"\xdcff.jpg"},
      {"a\x80z", u"a\xdc80z"},
      {"\xc3", u"\xdcc3"},                               // cut short
      {"\xc3(", u"\xdcc3("},                             // a lead byte before ASCII
      {"\xc0\xaf", u"\xdcc0\xdcaf"},                     // overlong "/"
      {"\xe0\x80\x80", u"\xdce0\xdc80\xdc80"},           // overlong NUL
      {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},           // an encoded surrogate
      {"\xed\xb3\xbf", u"\xdced\xdcb3\xdcbf"},           // the encoded form of an escape itself
      {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},  // past U+10FFFF
      {"\xf0\x9f\x98\x80\xb2", u"\U0001F600\xdcb2"},     // a stray byte right after a pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(ie::FileNameFromBytes(c.bytes), c.text);
    EXPECT_EQ(ie::FileNameToBytes(ie::FileNameFromBytes(c.bytes)), c.bytes);
  }
  // Every string of one and two bytes.
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string s(1, char(a));
      if (b >= 0) s += char(b);
      ASSERT_EQ(ie::FileNameToBytes(ie::FileNameFromBytes(s)), s) << a << " " << b;
    }
  }
  // Lone surrogates that no byte string yields stay text, as ToUTF8 writes them.
  EXPECT_EQ(ie::FileNameToBytes(u"\xd800x\xdc10"), "\xef\xbf\xbdx\xef\xbf\xbd");
  EXPECT_EQ(ie::ToUTF8(u"\xdcff"), "\xef\xbf\xbd") << "plain text keeps its replacement character";
}

TEST(FileNameBytes, StrictDecodingStepsOverTheLongestWellFormedStart) {
  struct Case {
    std::string bytes;
    bool valid;
    char32_t codePoint;
    size_t length;
  };
  const Case cases[] = {
      {"A", true, U'A', 1},
      {"\xc3\xa9", true, 0xE9, 2},
      {"\xe2\x82\xac", true, 0x20AC, 3},
      {"\xf4\x8f\xbf\xbf", true, 0x10FFFF, 4},
      {"\xe2\x82", false, 0, 2},
      {"\xe2\x82(", false, 0, 2},
      {"\xf0\x9f\x98", false, 0, 3},
      {"\x80", false, 0, 1},
      {"\xc1\xbf", false, 0, 1},
      {"\xe0\x9f\xbf", false, 0, 1},
      {"\xed\xa0\x80", false, 0, 1},
      {"\xf0\x8f\xbf\xbf", false, 0, 1},
      {"\xf4\x90\x80\x80", false, 0, 1},
      {"\xf5\x80\x80\x80", false, 0, 1},
      {"\xff", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const ie::TUTF8Step step = ie::DecodeUTF8At(c.bytes, 0);
    EXPECT_EQ(step.Valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(step.CodePoint, c.codePoint);
    }
    EXPECT_EQ(step.Length, c.length);
  }
}

}  // namespace
