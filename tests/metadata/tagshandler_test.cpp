/*
 * Tests the maker-note handler with notes built in memory. MakerNote writes a device prefix, a
 * directory and the values that do not fit inline, and a caller-supplied function turns each
 * value's position into the stored offset; kDevices gives each device its prefix, byte-order rule
 * and offset rule. Parameterized tests over the EXIF byte order embed each note in an APP1 block
 * via ExifBuilder, or read it straight from a stream, then check the same sample entries through
 * ExpectSample. Other tests check malformed notes, offsets outside the note, writing and reading
 * back at a new position, Assign and Clear, and the size of the device table.
 */
#include "ietagshandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exif.h"
#include "tiff/tiffreader.h"
#include "ieparams.h"
#include "iestreams.h"
#include "metadata/exifbuilder.h"

namespace {

using testutil::ExifBuilder;

// The low width bytes of v, most significant first when big-endian: Put(0x0102, 2) gives 01 02
// big-endian and 02 01 little-endian.
void Put(std::vector<uint8_t>& out, uint32_t v, int width, bool bigEndian) {
  for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (bigEndian ? 8 * (width - 1 - i) : 8 * i)));
}

struct MnEntry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> bytes;  // the values as stored, in the maker note's byte order
};

// A maker note: the prefix (signature and header), the directory right behind
// it, a zero link, then the values longer than 4 bytes. OffsetOf turns a
// position inside the maker note into the offset the device stores.
std::vector<uint8_t> MakerNote(const std::string& prefix, bool bigEndian, const std::vector<MnEntry>& entries,
                               const std::function<int64_t(int64_t)>& OffsetOf) {
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  Put(out, uint32_t(entries.size()), 2, bigEndian);
  // Position of the first out-of-line value: prefix, 2-byte count, 12 bytes per entry and the
  // 4-byte link; with no prefix and five entries this is 2 + 60 + 4 = 66.
  int64_t value = int64_t(out.size() + 12 * entries.size() + 4);
  std::vector<uint8_t> values;
  for (const MnEntry& e : entries) {
    Put(out, e.tag, 2, bigEndian);
    Put(out, e.type, 2, bigEndian);
    Put(out, e.count, 4, bigEndian);
    // Values of four bytes or fewer are stored inline, padded with zeros; longer ones are appended
    // in entry order and the entry stores the offset OffsetOf gives for their position in the
    // note.
    if (e.bytes.size() <= 4) {
      std::vector<uint8_t> field = e.bytes;
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      Put(out, uint32_t(OffsetOf(value + int64_t(values.size()))), 4, bigEndian);
      values.insert(values.end(), e.bytes.begin(), e.bytes.end());
    }
  }
  Put(out, 0, 4, bigEndian);
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

// One entry per value form: four inline bytes, two inline shorts (0 and 200), the rational 7/2,
// ten text bytes ending in a zero, and three longs. The last three are longer than four bytes and
// so exercise the offset rules.
std::vector<MnEntry> SampleEntries(bool bigEndian) {
  std::vector<uint8_t> iso, half, text, longs;
  Put(iso, 0, 2, bigEndian);
  Put(iso, 200, 2, bigEndian);
  Put(half, 7, 4, bigEndian);
  Put(half, 2, 4, bigEndian);
  for (uint32_t v : {1u, 2u, 3u}) Put(longs, v, 4, bigEndian);
  const std::string t("MAKERNOTE\0", 10);
  text.assign(t.begin(), t.end());
  return {
      {0x0001, ttUndefined, 4, {'0', '2', '1', '0'}},
      {0x0002, ttShort, 2, iso},
      {0x0010, ttRational, 1, half},
      {0x0020, ttAscii, 10, text},
      {0x0030, ttLong, 3, longs},
  };
}

void ExpectSample(const TIETagsHandler& h) {
  EXPECT_TRUE(h.TagExists(0x0001));
  EXPECT_EQ(h.TagLength(0x0020), 10);
  // A mini string is read from the four inline bytes.
  EXPECT_EQ(h.GetMiniString(0x0001, false), "0210");
  EXPECT_EQ(h.GetIntegerIndexed(0x0002, 1, -1), 200);
  EXPECT_EQ(h.GetRational(0x0010, -1), 3.5);
  // TagLength counts all ten stored bytes, while the string comes back without the terminating
  // zero.
  EXPECT_EQ(h.GetString(0x0020, true), "MAKERNOTE");
  EXPECT_EQ(h.GetIntegerIndexed(0x0030, 2, -1), 3);
  std::vector<int32_t> a;
  EXPECT_EQ(h.GetIntegerArray(0x0030, a), 3);
  EXPECT_EQ(a, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(h.GetRawData(0x0020).size(), 10u);
}

enum Order { FromExif, Big, Little };
// FromExifStart adds the note's position relative to the EXIF TIFF header, so offsets count from
// that header; FromNote subtracts h from the position inside the note, so for Nikon type 3 (h =
// 10) they count from the TIFF header behind the 10-byte signature.
enum Count { FromExifStart, FromNote };  // start + q, or q - h

struct Device {
  const char* name;
  std::string prefix;  // signature and what follows it up to the directory
  Order order;
  Count count;
  int64_t h;
  std::string_view signature;  // as matched in the device table
};

std::string LE32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
  return s;
}

// FromExif notes follow the EXIF block's byte order, while Big and Little fix it. The signature
// column is what the handler reports: for Nikon type 3 it is only the first ten bytes, and the
// rest of the prefix is its own TIFF header.
const Device kDevices[] = {
    {"no signature (absolute offsets)", "", FromExif, FromExifStart, 0, ""},
    {"Sony camcorder", std::string("SONY CAM \0\0\0", 12), FromExif, FromExifStart, 0, {"SONY CAM \0\0\0", 12}},
    {"Sony still camera", std::string("SONY DSC \0\0\0", 12), FromExif, FromExifStart, 0, {"SONY DSC \0\0\0", 12}},
    {"Nikon type 3, big-endian header", std::string("Nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08", 18), Big, FromNote, 10,
     {"Nikon\0\x02\x10\0\0", 10}},
    {"Nikon type 3, little-endian header", std::string("Nikon\0\x02\x10\0\0II\x2a\0\x08\0\0\0", 18), Little,
     FromNote, 10, {"Nikon\0\x02\x10\0\0", 10}},
    {"Casio", std::string("QVC\0\0\0", 6), Big, FromExifStart, 0, {"QVC\0\0\0", 6}},
    {"Epson", std::string("EPSON\0\x01\0", 8), FromExif, FromExifStart, 0, {"EPSON\0\x01\0", 8}},
    {"Nikon type 1", std::string("Nikon\0\x01\0", 8), FromExif, FromExifStart, 0, {"Nikon\0\x01\0", 8}},
    {"Panasonic", std::string("Panasonic\0\0\0", 12), FromExif, FromExifStart, 0, {"Panasonic\0\0\0", 12}},
    {"Fujifilm", "FUJIFILM" + LE32(12), Little, FromNote, 0, "FUJIFILM"},
    {"Leica", std::string("LEICA\0\0\0", 8), FromExif, FromNote, 0, {"LEICA\0\0\0", 8}},
    {"Olympus", std::string("OLYMP\0\x02\0", 8), FromExif, FromExifStart, 0, {"OLYMP\0\x02\0", 8}},
};

// For example, a FromExif device in an Intel EXIF block gives a little-endian note, while Casio is
// big-endian in either block.
bool NoteBigEndian(const Device& d, bool exifIntel) { return d.order == FromExif ? !exifIntel : d.order == Big; }

class MakerNotes : public ::testing::TestWithParam<bool> {
protected:
  bool Intel() const { return GetParam(); }
};

// The parameter is the EXIF byte order: true runs as Little (Intel), false as Big.
INSTANTIATE_TEST_SUITE_P(ByteOrder, MakerNotes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Little" : "Big"; });

TEST_P(MakerNotes, EachDeviceIsReadInItsByteOrderWithItsOffsets) {
  for (const Device& d : kDevices) {
    SCOPED_TRACE(d.name);
    ExifBuilder e(Intel());
    const bool big = NoteBigEndian(d, Intel());
    // Read before the maker-note entry is made, because Values appends the note right here, so
    // start is the note's offset from the TIFF header.
    const int64_t start = e.b.Here();  // where the maker note's bytes go
    const auto note = MakerNote(d.prefix, big, SampleEntries(big), [&](int64_t q) {
      return d.count == FromNote ? q - d.h : start + q;
    });
    // The note is the only entry of the EXIF directory; App1 adds the pointer to it from IFD0.
    e.exif = {e.b.Values(37500, ttUndefined, uint32_t(note.size()), note)};
    const std::vector<uint8_t> app1 = e.App1();
    TIOParamsVals p;
    ASSERT_TRUE(ReadEXIFFromAPP1(app1.data(), int64_t(app1.size()), p, &ReadEXIFTIFFCore));
    const TIETagsHandler& h = p.fEXIF_MakerNote;
    // The handler keeps the note's bytes exactly as stored and reports the note's own byte order,
    // not the EXIF block's.
    EXPECT_EQ(h.UnparsedData(), note);
    EXPECT_EQ(h.LittleEndian(), !big);
    EXPECT_EQ(h.EXIFMakerInfo().signature, d.signature);
    ExpectSample(h);
  }
}

TEST_P(MakerNotes, NikonHeaderIsKeptAndItsDirectoryFollowsIt) {
  const Device& nikon = kDevices[3];
  // Nikon offsets count from the embedded header 10 bytes in, so each position is shifted back by
  // 10.
  const auto note = MakerNote(nikon.prefix, true, SampleEntries(true), [](int64_t q) { return q - 10; });
  TMemoryStream s(note);
  TIETagsHandler h;
  // The EXIF byte order passed in changes with the parameter, yet the embedded MM header makes the
  // note big-endian in both runs.
  ASSERT_TRUE(h.ReadFromStream(s, int64_t(note.size()), Intel(), 0));
  EXPECT_EQ(h.EXIFMakerInfo().headerType, iemnTIFF);
  EXPECT_EQ(h.EXIFMakerInfo().TIFFHeader.Id, 0x4D4D);
  EXPECT_FALSE(h.LittleEndian());
  ExpectSample(h);
}

struct BadNote {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> V(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(MakerNoteHandler, NotesThatCannotBeParsedLeaveAnEmptyHandler) {
  // The buffer holds the whole 257 entries and a link, so only the entry count makes it fail.
  std::vector<uint8_t> tooMany = V(std::string("\x01\x01", 2));  // 257 entries
  tooMany.resize(257 * 12 + 6, 0);
  // Five entries need 2 + 60 + 4 = 66 bytes, more than the 50 given.
  std::vector<uint8_t> longerThanNote = V(std::string("\x05\0", 2));  // 5 entries in 50 bytes
  longerThanNote.resize(50, 0);
  const BadNote notes[] = {
      {"one byte", {'N'}},
      {"Nikon type 3 cut inside its TIFF header", V(std::string("Nikon\0\x02\x10\0\0MM\0*", 14))},
      {"Nikon type 3 header without a directory", V(std::string("Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08", 18))},
      {"Fujifilm cut inside its offset", V(std::string("FUJIFILM\x0C\0", 10))},
      {"Fujifilm offset past the end", V("FUJIFILM" + LE32(0x7FFFFFF0) + std::string(8, '\0'))},
      {"directory count cut in half", V(std::string("OLYMP\0\x02\0\x01", 9))},
      {"more than 256 entries", tooMany},
      {"entries longer than the note", longerThanNote},
      {"a signature cut short", V("Ni")},
  };
  for (const BadNote& n : notes) {
    SCOPED_TRACE(n.name);
    TMemoryStream s(n.bytes);
    TIETagsHandler h;
    // After each failure nothing parsed may remain, and the byte order falls back to
    // little-endian.
    EXPECT_FALSE(h.ReadFromStream(s, int64_t(n.bytes.size()), true, 0));
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_TRUE(h.UnparsedData().empty());
    EXPECT_EQ(h.TIFFEnv().NumTags, 0);
    EXPECT_TRUE(h.LittleEndian());
  }
}

TEST(MakerNoteHandler, ValuesOutsideTheNoteLoseTheirCountAndOffset) {
  std::vector<uint8_t> a, b, c;
  Put(a, 1, 4, false);
  Put(a, 2, 4, false);
  const std::vector<MnEntry> entries = {
      {0x10, ttRational, 1, a},
      {0x11, ttRational, 1, a},
      {0x12, ttLong, 0x40000000, a},
      {0x13, ttShort, 1, {9, 0}},
  };
  // Default device, absolute offsets: the note starts at stream position 100.
  auto note = MakerNote("", false, entries, [](int64_t q) { return 100 + q; });
  // Entry 0x11 points before the note, entry 0x12 claims 4 GiB.
  const size_t e11 = 2 + 12 * 1 + 8;
  // Offset 10 lies in the filler before position 100, where the note starts.
  note[e11] = 10;
  note[e11 + 1] = note[e11 + 2] = note[e11 + 3] = 0;
  std::vector<uint8_t> stream(100, 0xEE);
  stream.insert(stream.end(), note.begin(), note.end());
  TMemoryStream s(stream);
  s.Seek(100, soBeginning);
  TIETagsHandler h;
  ASSERT_TRUE(h.ReadFromStream(s, int64_t(note.size()), true, 100));
  // Entry 0x10 still reads 1/2; 0x11 and 0x12 keep their tags with length 0, since 0x40000000
  // longs would need 4 GiB.
  EXPECT_EQ(h.GetRational(0x10, -1), 0.5);
  EXPECT_EQ(h.TagLength(0x11), 0);
  EXPECT_EQ(h.TagLength(0x12), 0);
  EXPECT_EQ(h.GetInteger(0x13, -1), 9);
}

TEST(MakerNoteHandler, AnEntryEndingAtTheVeryEndOfTheNoteIsNotTaken) {
  // Count and two entries, without the link behind them.
  std::vector<uint8_t> note = {2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  TMemoryStream s(note);
  TIETagsHandler h;
  ASSERT_TRUE(h.ReadFromStream(s, int64_t(note.size()), true, 0));
  EXPECT_EQ(h.GetInteger(1, -1), 5);
  // The first entry is read with value 5, but the second, whose bytes end exactly at the end of
  // the note, is not kept.
  EXPECT_FALSE(h.TagExists(2));
}

TEST_P(MakerNotes, WrittenNotesReadBackTheSameDirectory) {
  for (const Device& d : kDevices) {
    SCOPED_TRACE(d.name);
    const bool big = NoteBigEndian(d, Intel());
    // Absolute offsets include this position, so the read must be given 40 as the note's start.
    const int64_t at = 40;  // where the maker note sits in its stream
    const auto note = MakerNote(d.prefix, big, SampleEntries(big), [&](int64_t q) {
      return d.count == FromNote ? q - d.h : at + q;
    });
    std::vector<uint8_t> bytes(size_t(at), 0);
    bytes.insert(bytes.end(), note.begin(), note.end());
    TMemoryStream in(bytes);
    in.Seek(at, soBeginning);
    TIETagsHandler read;
    ASSERT_TRUE(read.ReadFromStream(in, int64_t(note.size()), Intel(), at));

    TMemoryStream out;
    // Growing the stream to 77 bytes and seeking there makes the note be written at position 77
    // instead of 0.
    out.SetSize(77);
    out.Seek(77, soBeginning);
    const int64_t written = read.WriteToStream(out);
    ASSERT_GT(written, 0);
    out.Seek(77, soBeginning);
    TIETagsHandler again;
    // Reading back with 77 as the start, the sample values must resolve at the new position, and
    // the parsed directory must match the first read.
    ASSERT_TRUE(again.ReadFromStream(out, written, Intel(), 77));
    EXPECT_EQ(again.LittleEndian(), read.LittleEndian());
    EXPECT_EQ(again.EXIFMakerInfo().signature, d.signature);
    EXPECT_EQ(again.Data(), read.Data());
    ExpectSample(again);
  }
}

TEST(MakerNoteHandler, AssignCopiesAndClearForgets) {
  const Device& fuji = kDevices[9];
  // Fujifilm offsets count from the note's start, so positions are stored unchanged.
  const auto note = MakerNote(fuji.prefix, false, SampleEntries(false), [](int64_t q) { return q; });
  TMemoryStream s(note);
  TIETagsHandler a;
  ASSERT_TRUE(a.ReadFromStream(s, int64_t(note.size()), false, 0));

  TIETagsHandler b;
  b.Assign(a);
  // Clearing the source after the copy shows that b keeps its own data.
  a.Clear();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.TagExists(0x20));
  EXPECT_TRUE(a.EXIFMakerInfo().signature.empty());
  EXPECT_EQ(a.EXIFMakerInfo().base, iemnAbsolute);
  EXPECT_EQ(a.EXIFMakerInfo().headerType, iemnNONE);
  EXPECT_EQ(a.EXIFMakerInfo().byteOrder, ieboFromEXIF);
  EXPECT_TRUE(a.LittleEndian());

  EXPECT_EQ(b.UnparsedData(), note);
  EXPECT_EQ(b.EXIFMakerInfo().signature, "FUJIFILM");
  EXPECT_TRUE(b.LittleEndian());
  ExpectSample(b);
  TMemoryStream empty;
  // An empty handler writes nothing and returns 0.
  EXPECT_EQ(a.WriteToStream(empty), 0);
}

TEST(MakerNoteHandler, TheDeviceTableHoldsTheDefaultAndTenDevices) {
  const auto& devices = IEMakerNoteDevices();
  ASSERT_EQ(devices.size(), 11u);
  EXPECT_TRUE(devices[0].signature.empty());
  // The default entry first, then the signature length of each device in table order.
  const size_t lengths[] = {0, 12, 12, 10, 6, 8, 8, 12, 8, 8, 8};
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].signature.size(), lengths[i]) << i;
}

}  // namespace
