// Content detection on small hand-made streams: each content test on its
// signature and near misses, the order and size conditions of
// DetectStreamFormat, the extension rules of DetectFileFormat, run-time rows,
// stream errors, and the stream position after every test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "iedetect.h"
#include "formats.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"
#include "imageio/detect_fixtures.h"
#include "testutil.h"

namespace {

using namespace detectfix;

// ------------------------------------------------------------------ fixtures

Bytes Png() { return Builder().U8(0x89).Text("PNG\r\n\x1a\n").BE32(13).Text("IHDR"); }
// The four magic characters sit after a 128-byte zero preamble, at offset 128; the "DICOM magic at
// 0" case expects false, so that offset is part of the match.
Bytes Dicom() { return Builder().Fill(128).Text("DICM").Fill(8); }

// An icon or cursor directory with one 1 x 1 entry whose data follows it.
Bytes IconDir(uint16_t type, uint8_t reserved = 0, uint32_t size = 40, uint32_t offset = 22) {
  // The 6-byte directory header (0, type, count 1) is followed by one 16-byte entry, so the
  // directory ends at 22; the default offset 22 points right after it, where the 40 data bytes
  // start. The "data inside the directory" case moves it to 21. The whole stream is 62 bytes.
  return Builder().LE16(0).LE16(type).LE16(1).U8(1).U8(1).U8(0).U8(reserved).LE16(1).LE16(32).LE32(size).LE32(offset).Fill(40);
}
// Two entries; the second one's data offset is given.
Bytes IconDir2(uint32_t secondOffset) {
  // The header plus two 16-byte entries is 6 + 32 = 38 bytes, so the first entry's data starts at
  // 38. An offset of 78 (38 + 40) follows the first data block, while 37 falls inside the
  // directory.
  return Builder().LE16(0).LE16(1).LE16(2)
      .U8(1).U8(1).U8(0).U8(0).LE16(1).LE16(32).LE32(40).LE32(38)
      .U8(1).U8(1).U8(0).U8(0).LE16(1).LE16(32).LE32(40).LE32(secondOffset).Fill(80);
}

Bytes Tga(uint8_t imageType = 2, uint8_t depth = 24, uint8_t colorMapType = 0, uint16_t width = 2) {
  // An 18-byte header with the width at offset 12, height 2 and the depth byte at 16, then 12
  // pixel bytes; for the defaults that is 2 x 2 pixels x 3 bytes at depth 24.
  return Builder().U8(0).U8(colorMapType).U8(imageType).Fill(5).LE16(0).LE16(0).LE16(width).LE16(2).U8(depth).U8(0).Fill(12, 0x40);
}

// Goes through the Builder's conversion to Bytes, so embedded NULs in the view are kept.
Bytes Text(std::string_view s) { return Builder().Text(s); }

// A 12-byte first box, then a 20-byte box: length 4 + type 4 + brand 4 + 8 filler. The "box of
// length 13" case expects false, so the first length must be exactly 12.
Bytes Jp2() { return Builder().BE32(12).BE32(0x6A502020).BE32(0x0D0A870A).BE32(20).Text("ftypjp2 ").Fill(8); }
// The case that swaps the second marker for another one expects false, so both leading markers
// count.
Bytes J2k() { return Builder().BE16(0xFF4F).BE16(0xFF51).BE16(41).Fill(20); }
// Only the form type after the size differs from the WAVE case, which expects false.
Bytes Avi() { return Builder().Text("RIFF").LE32(100).Text("AVI LIST").Fill(20); }

// Page table: the first page offset, then 0 to end it, so page data starts at 12. There the bytes
// 0x0A and 5 open a page, the same two bytes the PCX stream cases begin with. Dcx(4000) points
// past the 154-byte stream.
Bytes Dcx(uint32_t firstPage = 12) { return Builder().LE32(0x3ADE68B1).LE32(firstPage).LE32(0).U8(0x0A).U8(5).Fill(140); }

// 1024 page offsets and no terminating 0.
Bytes DcxFullTable() {
  // A table with no room for a terminator: 4 + 1024 x 4 = 4100 bytes. Each offset 4100 points just
  // past it, at the 40 bytes of 0x0A.
  Builder b;
  b.LE32(0x3ADE68B1);
  for (int i = 0; i < 1024; ++i) b.LE32(4100);
  return b.Fill(40, 0x0A);
}

// The header is 2+2+2+4+2+4+2 = 18 bytes, which is 9 words, the value in its second field.
// WmfHeader(2) changes only the first word and is expected to be refused.
Bytes WmfHeader(uint16_t type = 1) { return Builder().LE16(type).LE16(9).LE16(0x300).LE32(12).LE16(0).LE32(3).LE16(0).LE32(3).LE16(0); }
Bytes PlaceableWmf() {
  // A 22-byte prefix (4+2+8+2+4+2) before the ordinary 18-byte header, so the header starts at
  // offset 22.
  return Builder().LE32(0x9AC6CDD7).LE16(0).LE16(0).LE16(0).LE16(100).LE16(100).LE16(1440).LE32(0).LE16(0).Append(WmfHeader());
}
// 4 + 4 + 32 + 4 + 44 = 88 bytes, matching the size in the second word. The signature word sits at
// offset 40; without it the case expects false.
Bytes Emf() { return Builder().LE32(1).LE32(88).Fill(32).LE32(0x464D4520).Fill(44); }

Bytes Psd(uint16_t version = 1, uint16_t channels = 3, uint16_t depth = 8, uint16_t mode = 3) {
  // A 26-byte header: signature, version, 6 reserved bytes, channels, height 4, width 4, depth and
  // mode, then 16 bytes. The cases reject version 2, 25 channels, depth 0 and mode 10.
  return Builder().Text("8BPS").BE16(version).Fill(6).BE16(channels).BE32(4).BE32(4).BE16(depth).BE16(mode).Fill(16);
}

// Three letters and a version character. The cases accept '1' and 'T' and refuse '0' and 'U', one
// past 'T'.
Bytes Iev(char version = '1') { return Builder().Text("IEV").U8(uint8_t(version)).Fill(8); }
// The 13-character tag plus 8 bytes puts the signed layer count at offset 21; the block is 33
// bytes long. Counts 0 and -1 are expected to be refused.
Bytes Lyr(int32_t layers = 1) { return Builder().Text("IMGVIEWLAYERS").Fill(8).LE32(uint32_t(layers)).Fill(8); }
// A layers block after the 4-byte absolute position of the objects block.
Bytes All(size_t at = 0) {
  // The position word holds at + 4 + 33: past itself and the 33-byte layers block, where the Iev
  // block begins. With at = 7 that is 44, the Iev block's offset once 7 bytes precede the data.
  Builder b;
  b.LE32(uint32_t(at + 4 + 33)).Append(Lyr()).Append(Iev());
  return b;
}

// The marker bytes land at offset junk. The cases find them at 149 and not at 150, which bounds
// how far the search looks.
Bytes JpegAfter(size_t junk) { return Builder().Fill(junk, 0).U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE0).Fill(20, 0x11); }

Bytes HDPhoto(bool withTiffSize = false) {
  // The 16-byte first value does not fit an entry, so it goes to the tail. With 5 entries the
  // directory spans 8..74 and the value sits at 74..90; with the two size tags added it sits at
  // 98..114.
  std::vector<TiffEntry> e = {{48129, kByte, std::vector<uint32_t>(16, 9)}, {48256, kLong, {4}}, {48257, kLong, {4}},
                              {48320, kLong, {200}}, {48321, kLong, {10}}};
  // The size tags go at the front of the directory. The stream case still expects ftHDP, so HD
  // Photo is chosen ahead of plain TIFF.
  if (withTiffSize) e.insert(e.begin(), {{256, kShort, {4}}, {257, kShort, {4}}});
  Bytes b = MakeTiff(true, e, 0x01BC);
  // Padding to 220 bytes leaves the tag values unchanged, because they are all placed before
  // offset 114.
  b.resize(220, 0);
  return b;
}

Bytes TiffWith(bool intel, std::vector<TiffEntry> extra, uint16_t width = 4, uint16_t height = 4) {
  // Width and height are SHORT values, so callers pass 16-bit sizes. The extra entries follow them
  // in the given order.
  std::vector<TiffEntry> e = {{256, kShort, {width}}, {257, kShort, {height}}};
  e.insert(e.end(), extra.begin(), extra.end());
  Bytes b = MakeTiff(intel, e);
  // 16 zero bytes after the directory and tail, so the stream does not end at the directory.
  b.resize(b.size() + 16, 0);
  return b;
}

// A big-endian TIFF whose directory lies after 8 padding bytes starting with
// the given byte.
Bytes MotorolaTiffWithByte8(uint8_t byte8) {
  // Eight padding bytes move the directory to offset 16, and pad[0] becomes byte 8 of the file.
  // The cases expect 0xBA to be refused and 0xBB accepted.
  Bytes pad(8, 0);
  pad[0] = byte8;
  Bytes b = MakeTiff(false, {{256, kShort, {4}}, {257, kShort, {4}}}, 42, pad);
  b.resize(b.size() + 16, 0);
  return b;
}

// A 32 x 32 uncompressed 8-bit CFA DNG that the camera RAW decoder accepts
// (it refuses images narrower or lower than 22 pixels).
Bytes Dng() {
  // Every entry that depends on the strip offset holds one LONG inside its directory entry, so the
  // file length does not depend on stripOffset.
  auto build = [](uint32_t stripOffset) {
    return MakeTiff(true, {{254, kLong, {0}}, {256, kLong, {32}}, {257, kLong, {32}}, {258, kShort, {8}},
                           {259, kShort, {1}}, {262, kShort, {32803}}, Ascii(271, "Marvolin"), Ascii(272, "Test CFA"),
                           {273, kLong, {stripOffset}}, {277, kShort, {1}}, {278, kLong, {32}}, {279, kLong, {1024}},
                           {33421, kShort, {2, 2}}, {33422, kByte, {0, 1, 1, 2}}, {50706, kByte, {1, 4, 0, 0}},
                           Ascii(50708, "Marvolin Test CFA")});
  };
  // The first build only measures the length. The second build is just as long, so the pixels
  // appended after it start exactly at the stored strip offset.
  Bytes b = build(0);
  b = build(uint32_t(b.size()));
  // 1024 = 32 x 32 samples at 8 bits, matching the 1024 in tag 279; i * 7 wraps modulo 256 and
  // varies the bytes.
  for (int i = 0; i < 1024; ++i) b.push_back(uint8_t(i * 7));
  return b;
}

Bytes StreamHeader(std::string_view name, const Bytes& body) {
  Builder b;
  // A 12-byte header: the name padded with zeros to 5 bytes, 3 more zero bytes, then the
  // little-endian body length. The "name without terminator" case fills all five with "TIFFX" and
  // expects ftUnknown.
  b.Text(name).Fill(5 - name.size()).Fill(3).LE32(uint32_t(body.size())).Append(body);
  return b;
}

// ------------------------------------------------------------- content tests

using ContentTest = std::function<bool(TStream&)>;

struct NamedTest {
  const char* Name;
  ContentTest Run;
};

// Built once on first call; the wrappers turn FindJPEGStart's position and DetectStreamFormat's id
// into a yes or no, so every entry has the same signature.
const std::vector<NamedTest>& ContentTests() {
  static const std::vector<NamedTest> tests = {
      {"IsTIFFStream", IsTIFFStream},
      {"IsTIFFCameraRaw", IsTIFFCameraRaw},
      {"IsHDPhotoStream", IsHDPhotoStream},
      {"DetectPNG", DetectPNG},
      {"DetectDICOM", DetectDICOM},
      {"DetectICO", DetectICO},
      {"DetectCUR", DetectCUR},
      {"DetectTGA", DetectTGA},
      {"DetectPXM", DetectPXM},
      {"DetectJP2", DetectJP2},
      {"DetectJ2K", DetectJ2K},
      {"DetectAVI", DetectAVI},
      {"DetectDCX", DetectDCX},
      {"DetectWMF", DetectWMF},
      {"DetectEMF", DetectEMF},
      {"DetectPSD", DetectPSD},
      {"DetectIEV", DetectIEV},
      {"DetectLYR", DetectLYR},
      {"DetectALL", DetectALL},
      {"FindJPEGStart", [](TStream& s) { return FindJPEGStart(s) >= 0; }},
      {"FindJPEGStart here", [](TStream& s) { return FindJPEGStart(s, false) >= 0; }},
      {"DetectRAW", DetectRAW},
      {"DetectHEIF", DetectHEIF},
      {"DetectAVIF", DetectAVIF},
      {"DetectWEBP", DetectWEBP},
      {"DetectStreamFormat", [](TStream& s) { return DetectStreamFormat(s) != ftUnknown; }},
  };
  return tests;
}

// A linear search by name. The reference points into the static list, so it stays valid; an
// unknown name throws, so a mistyped test name fails the case.
const ContentTest& TestNamed(const std::string& name) {
  for (const auto& t : ContentTests())
    if (name == t.Name) return t.Run;
  throw std::invalid_argument("no content test " + name);
}

struct ContentCase {
  const char* Label;
  const char* Test;
  Bytes Data;
  bool Expected;
};

std::vector<ContentCase> ContentCases() {
  std::string pxmComments;
  // 498 one-token comments plus "P6 3 2" make 501 tokens, which the case accepts; one more comment
  // makes 502, and that case expects false.
  for (int i = 0; i < 498; ++i) pxmComments += "#\n";
  // Built anew on each call; it feeds both the parameterised suite and the position test below.
  return {
      {"little-endian TIFF", "IsTIFFStream", PlainTiff(true), true},
      {"big-endian TIFF", "IsTIFFStream", PlainTiff(false), true},
      {"TIFF version word not checked", "IsTIFFStream", TiffWith(true, {}), true},
      {"TIFF without ImageLength", "IsTIFFStream", MakeTiff(true, {{256, kShort, {4}}, {258, kShort, {8}}}), false},
      {"TIFF directory offset past the end", "IsTIFFStream", Builder().Text("II*").U8(0).LE32(4000).Fill(8), false},
      {"TIFF of 8 bytes", "IsTIFFStream", Builder().Text("II*").U8(0).LE32(8), false},
      {"MM with byte 8 = 0xBA", "IsTIFFStream", MotorolaTiffWithByte8(0xBA), false},
      {"MM with byte 8 = 0xBB", "IsTIFFStream", MotorolaTiffWithByte8(0xBB), true},
      {"DNGVersion BYTE x4", "IsTIFFCameraRaw", TiffWith(true, {{50706, kByte, {1, 4, 0, 0}}}), true},
      {"DNGVersion BYTE x4, MM", "IsTIFFCameraRaw", TiffWith(false, {{50706, kByte, {1, 4, 0, 0}}}), true},
      {"DNGVersion BYTE x3", "IsTIFFCameraRaw", TiffWith(true, {{50706, kByte, {1, 4, 0}}}), false},
      {"DNGVersion SHORT x4", "IsTIFFCameraRaw", TiffWith(true, {{50706, kShort, {1, 4, 0, 0}}}), false},
      {"CFA photometric", "IsTIFFCameraRaw", TiffWith(true, {{262, kShort, {32803}}}), true},
      {"linear raw photometric, MM", "IsTIFFCameraRaw", TiffWith(false, {{262, kShort, {34892}}}), true},
      {"CFA photometric as LONG", "IsTIFFCameraRaw", TiffWith(true, {{262, kLong, {32803}}}), false},
      {"RGB photometric", "IsTIFFCameraRaw", TiffWith(true, {{262, kShort, {2}}}), false},
      {"TIFF/EP small preview", "IsTIFFCameraRaw", TiffWith(true, {{330, kLong, {8}}, {37398, kByte, {1, 0, 0, 0}}}, 199, 199), true},
      {"TIFF/EP 200 wide", "IsTIFFCameraRaw", TiffWith(true, {{330, kLong, {8}}, {37398, kByte, {1, 0, 0, 0}}}, 200, 100), false},
      {"SubIFDs without TIFF/EP id", "IsTIFFCameraRaw", TiffWith(true, {{330, kLong, {8}}}, 100, 100), false},
      {"plain TIFF is no camera file", "IsTIFFCameraRaw", PlainTiff(), false},
      {"HD Photo", "IsHDPhotoStream", HDPhoto(), true},
      {"HD Photo tags in a big-endian file", "IsHDPhotoStream",
       MakeTiff(false, {{48129, kByte, {1}}, {48256, kLong, {4}}, {48257, kLong, {4}}, {48320, kLong, {9}}, {48321, kLong, {9}}}), false},
      {"HD Photo without byte count tag", "IsHDPhotoStream",
       MakeTiff(true, {{48129, kByte, {1}}, {48256, kLong, {4}}, {48257, kLong, {4}}, {48320, kLong, {9}}}, 0x01BC), false},
      {"PNG", "DetectPNG", Png(), true},
      {"PNG signature cut after 4 bytes", "DetectPNG", Builder().U8(0x89).Text("PNG"), true},
      {"PNG with wrong first byte", "DetectPNG", Builder().U8(0x88).Text("PNG\r\n\x1a\n").Fill(8), false},
      {"DICOM", "DetectDICOM", Dicom(), true},
      {"DICOM magic at 0", "DetectDICOM", Builder().Text("DICM").Fill(200), false},
      {"icon", "DetectICO", IconDir(1), true},
      {"cursor is no icon", "DetectICO", IconDir(2), false},
      {"cursor", "DetectCUR", IconDir(2), true},
      {"icon is no cursor", "DetectCUR", IconDir(1), false},
      {"icon entry reserved byte set", "DetectICO", IconDir(1, 1), false},
      {"icon entry of size 0", "DetectICO", IconDir(1, 0, 0), false},
      {"icon data inside the directory", "DetectICO", IconDir(1, 0, 40, 21), false},
      {"icon data right after the directory", "DetectICO", IconDir(1, 0, 40, 22), true},
      {"second icon entry pointing into the directory", "DetectICO", IconDir2(37), false},
      {"two icon entries", "DetectICO", IconDir2(78), true},
      {"icon of 22 bytes", "DetectICO", Builder().LE16(0).LE16(1).LE16(1).U8(1).U8(1).Fill(6).LE32(9).LE32(22), false},
      {"icon directory with no entries", "DetectICO", Builder().LE16(0).LE16(1).LE16(0).Fill(40), false},
      {"icon count beyond the data", "DetectICO", Builder().LE16(0).LE16(1).LE16(65535).U8(1).U8(1).Fill(6).LE32(40).LE32(22).Fill(40), false},
      {"TGA", "DetectTGA", Tga(), true},
      {"TGA RLE grey 8", "DetectTGA", Tga(11, 8), true},
      {"TGA image type 4", "DetectTGA", Tga(4), false},
      {"TGA depth 15", "DetectTGA", Tga(2, 15), false},
      {"TGA colour-map type 2", "DetectTGA", Tga(2, 24, 2), false},
      {"TGA width 0", "DetectTGA", Tga(2, 24, 0, 0), false},
      {"PPM with comment", "DetectPXM", Text("P6\n# made by hand\n3 2\n255\n012345678901234567"), true},
      {"PBM comment before magic", "DetectPXM", Text("# first\nP1\n4 4\n0101"), true},
      {"PGM comment right after magic", "DetectPXM", Text("P5#c\n2 2 255 abcd"), true},
      {"PXM width 0 takes the next token", "DetectPXM", Text("P5 0 4 4 255 "), true},
      {"PXM width and next token 0", "DetectPXM", Text("P5 0 0 4 255 "), false},
      {"PXM signs separate tokens", "DetectPXM", Text("P6 -3 2 255 "), true},
      {"PXM width not a number", "DetectPXM", Text("P6 3x 2 255 "), false},
      {"PXM width beyond 32 bits", "DetectPXM", Text("P6 99999999999 2 255 "), false},
      {"PXM magic P7", "DetectPXM", Text("P7 3 2 255 "), false},
      {"PXM magic P61", "DetectPXM", Text("P61 3 2 255 "), false},
      {"PXM without height", "DetectPXM", Text("P6 3"), false},
      {"PXM within 501 tokens", "DetectPXM", Text(pxmComments + "P6 3 2"), true},
      {"PXM beyond 501 tokens", "DetectPXM", Text(pxmComments + "#\nP6 3 2"), false},
      {"JP2", "DetectJP2", Jp2(), true},
      {"JP2 box of length 13", "DetectJP2", Builder().BE32(13).BE32(0x6A502020).BE32(0x0D0A870A).Fill(8), false},
      {"J2K", "DetectJ2K", J2k(), true},
      {"J2K without SIZ", "DetectJ2K", Builder().BE16(0xFF4F).BE16(0xFF52).Fill(8), false},
      {"AVI", "DetectAVI", Avi(), true},
      {"WAVE", "DetectAVI", Builder().Text("RIFF").LE32(100).Text("WAVEfmt ").Fill(8), false},
      {"DCX", "DetectDCX", Dcx(), true},
      {"DCX without pages", "DetectDCX", Builder().LE32(0x3ADE68B1).LE32(0), true},
      {"DCX page past the end", "DetectDCX", Dcx(4000), false},
      {"DCX page table cut short", "DetectDCX", Builder().LE32(0x3ADE68B1).LE32(8).LE32(9), false},
      {"DCX table of 1024 pages", "DetectDCX", DcxFullTable(), true},
      {"WMF", "DetectWMF", WmfHeader(), true},
      {"placeable WMF", "DetectWMF", PlaceableWmf(), true},
      {"WMF on disk type", "DetectWMF", WmfHeader(2), false},
      {"EMF", "DetectEMF", Emf(), true},
      {"EMF without signature", "DetectEMF", Builder().LE32(1).LE32(88).Fill(80), false},
      {"PSD", "DetectPSD", Psd(), true},
      {"PSB (version 2)", "DetectPSD", Psd(2), false},
      {"PSD with 25 channels", "DetectPSD", Psd(1, 25), false},
      {"PSD depth 0", "DetectPSD", Psd(1, 3, 0), false},
      {"PSD colour mode 10", "DetectPSD", Psd(1, 3, 8, 10), false},
      {"IEV version 1", "DetectIEV", Iev('1'), true},
      {"IEV version T (84)", "DetectIEV", Iev('T'), true},
      {"IEV version U (85)", "DetectIEV", Iev('U'), false},
      {"IEV version 0", "DetectIEV", Iev('0'), false},
      {"LYR", "DetectLYR", Lyr(), true},
      {"LYR with no layers", "DetectLYR", Lyr(0), false},
      {"LYR with negative count", "DetectLYR", Lyr(-1), false},
      {"ALL", "DetectALL", All(), true},
      {"ALL objects position past the end", "DetectALL", Builder().LE32(1000).Append(Lyr()).Append(Iev()), false},
      {"JPEG at 0", "FindJPEGStart", JpegAfter(0), true},
      {"JPEG at 149", "FindJPEGStart", JpegAfter(149), true},
      {"JPEG at 150", "FindJPEGStart", JpegAfter(150), false},
      {"JPEG start here", "FindJPEGStart here", JpegAfter(0), true},
      {"JPEG start not here", "FindJPEGStart here", JpegAfter(1), false},
      {"DNG", "DetectRAW", Dng(), true},
      {"plain TIFF is no camera file", "DetectRAW", PlainTiff(), false},
      {"PNG is no camera file", "DetectRAW", Png(), false},
  };
}

class ContentTestCases : public ::testing::TestWithParam<ContentCase> {};

// Every case is run from position 0 and again after 7 bytes of other data,
// where its offsets must count from the position detection starts at.
TEST_P(ContentTestCases, AnswersFromAnyStartPosition) {
  const ContentCase& c = GetParam();
  const ContentTest& test = TestNamed(c.Test);
  TMemoryStream at0(c.Data);
  EXPECT_EQ(test(at0), c.Expected) << c.Test << " on " << c.Label;
  // The ALL position word counts from the start of the stream, so shifting the data would break
  // it; ALLObjectsPositionIsAbsolute covers the shifted case.
  if (std::string(c.Test) == "DetectALL") return;  // its objects position is absolute
  // "junk!!!" is exactly 7 bytes, so the case data starts at position 7.
  Bytes shifted = Builder().Text("junk!!!").Append(c.Data);
  TMemoryStream at7(shifted);
  at7.SetPosition(7);
  EXPECT_EQ(test(at7), c.Expected) << c.Test << " on " << c.Label << " after 7 bytes";
}

INSTANTIATE_TEST_SUITE_P(Detect, ContentTestCases, ::testing::ValuesIn(ContentCases()),
                         [](const ::testing::TestParamInfo<ContentCase>& info) {
                           // The index prefix keeps names unique, because some labels repeat, such
                           // as "plain TIFF is no camera file". The uint8_t cast keeps bytes above
                           // 127 from reaching isalnum as negative values.
                           std::string name = std::to_string(info.index) + "_";
                           for (const char* p = info.param.Label; *p; ++p)
                             name += std::isalnum(uint8_t(*p)) ? *p : '_';
                           return name;
                         });

TEST(Detect, ALLObjectsPositionIsAbsolute) {
  // All(7) stores 44, the absolute offset of the Iev block behind the 7 junk bytes.
  Bytes data = Builder().Text("junk!!!").Append(All(7));
  TMemoryStream s(data);
  s.SetPosition(7);
  EXPECT_TRUE(DetectALL(s));
  EXPECT_EQ(s.Position(), 7);
}

TEST(Detect, FindJPEGStartAnswersAbsolutePositions) {
  // The marker lands at 10 + 149 = 159. Searching from 10, it is 149 bytes in, within the distance
  // the cases accept.
  Bytes data = Builder().Fill(10).Append(JpegAfter(149));
  TMemoryStream s(data);
  s.SetPosition(10);
  // The searching form answers the absolute position 159, not the distance 149 from where it
  // started.
  EXPECT_EQ(FindJPEGStart(s), 159);
  EXPECT_EQ(FindJPEGStart(s, false), -1);
  s.SetPosition(159);
  EXPECT_EQ(FindJPEGStart(s, false), 0) << "without search, 0 means found right here";
  EXPECT_EQ(s.Position(), 159);
}

// Every content test, on every fixture above and on empty and tiny streams,
// leaves the position where it was.
TEST(Detect, EveryTestLeavesThePositionUnchanged) {
  // Every case's data plus empty, one-byte and three-byte streams, each read from 0, from 3, from
  // its end and from 5 past its end.
  std::vector<Bytes> streams;
  for (const ContentCase& c : ContentCases()) streams.push_back(c.Data);
  streams.push_back({});
  streams.push_back({0xFF});
  streams.push_back(Builder().Text("II*"));
  for (const NamedTest& t : ContentTests()) {
    for (const Bytes& data : streams) {
      for (int64_t start : {int64_t(0), int64_t(3), int64_t(data.size()), int64_t(data.size()) + 5}) {
        TMemoryStream s(data);
        s.SetPosition(start);
        t.Run(s);
        // ASSERT stops at the first failure, instead of reporting the same fault for every
        // remaining stream and start.
        ASSERT_EQ(s.Position(), start) << t.Name << " on " << data.size() << " bytes from " << start;
      }
    }
  }
}

// ----------------------------------------------------- DetectStreamFormat

struct StreamCase {
  const char* Label;
  Bytes Data;
  int32_t Expected;
};

class StreamFormatCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFormatCases, GivesTheFirstMatchingId) {
  const StreamCase& c = GetParam();
  TMemoryStream s(c.Data);
  EXPECT_EQ(DetectStreamFormat(s), c.Expected) << c.Label;
  // Detection must put the stream back at 0, whatever it matched.
  EXPECT_EQ(s.Position(), 0);
}

// Pads with 0x33 up to total bytes. The GIF and BMP pairs differ by one byte to pin each minimum
// size: 14 for GIF, 15 for BMP.
Bytes Repeat(std::string_view head, size_t total) {
  Bytes b = Text(head);
  b.resize(total, 0x33);
  return b;
}

// DetectPNG accepts a 4-byte signature, yet "PNG signature only" expects ftUnknown, so
// DetectStreamFormat adds a size condition of its own. The PCX pair does the same at 129 against
// 128 bytes.
INSTANTIATE_TEST_SUITE_P(
    Detect, StreamFormatCases,
    ::testing::Values(
        StreamCase{"JFIF stream header", StreamHeader("JFIF", JpegAfter(0)), ftJPEG},
        StreamCase{"TIFF stream header", StreamHeader("TIFF", Bytes(8, 0x55)), ftTIFF},
        StreamCase{"PCX2 stream header", StreamHeader("PCX2", Bytes(8, 0x55)), ftPCX},
        StreamCase{"stream header name without terminator", Builder().Text("TIFFX").Fill(3).LE32(4).Fill(4, 0x55), ftUnknown},
        StreamCase{"old PCX header", Builder().Text("PCX").U8(0).U8(0x0A), ftPCX},
        StreamCase{"old PCX header, 4 bytes", Builder().Text("PCX").U8(0), ftUnknown},
        StreamCase{"GIF of 14 bytes", Repeat("GIF89a", 14), ftGIF},
        StreamCase{"GIF of 13 bytes", Repeat("GIF89a", 13), ftUnknown},
        StreamCase{"BMP of 15 bytes", Repeat("BM", 15), ftBMP},
        StreamCase{"BMP of 14 bytes", Repeat("BM", 14), ftUnknown},
        StreamCase{"PCX of 129 bytes", Builder().U8(0x0A).U8(5).U8(1).U8(8).Fill(125), ftPCX},
        StreamCase{"PCX of 128 bytes", Builder().U8(0x0A).U8(5).U8(1).U8(8).Fill(124), ftUnknown},
        StreamCase{"PCX version 6", Builder().U8(0x0A).U8(6).U8(1).U8(8).Fill(200), ftUnknown},
        StreamCase{"HD Photo", HDPhoto(), ftHDP},
        StreamCase{"HD Photo with TIFF size tags", HDPhoto(true), ftHDP},
        StreamCase{"TIFF", PlainTiff(), ftTIFF},
        StreamCase{"big-endian TIFF", PlainTiff(false), ftTIFF},
        StreamCase{"TIFF with CFA data", TiffWith(true, {{262, kShort, {32803}}}), ftUnknown},
        StreamCase{"DNG", Dng(), ftRAW},
        StreamCase{"PNG", Png(), ftPNG},
        StreamCase{"PNG signature only", Builder().U8(0x89).Text("PNG\r\n\x1a\n"), ftUnknown},
        StreamCase{"DICOM", Dicom(), ftDICOM},
        StreamCase{"icon", IconDir(1), ftICO},
        StreamCase{"cursor", IconDir(2), ftCUR},
        StreamCase{"TGA", Tga(), ftTGA},
        StreamCase{"PXM", Text("P6\n3 2\n255\n012345678901234567"), ftPXM},
        StreamCase{"JP2", Jp2(), ftJP2},
        StreamCase{"J2K", J2k(), ftJ2K},
        StreamCase{"AVI", Avi(), ftAVI},
        StreamCase{"DCX", Dcx(), ftDCX},
        StreamCase{"WMF", WmfHeader(), ftWMF},
        StreamCase{"placeable WMF", PlaceableWmf(), ftWMF},
        StreamCase{"EMF", Emf(), ftEMF},
        StreamCase{"PSD", Psd(), ftPSD},
        StreamCase{"IEV", Iev(), ftIEV},
        StreamCase{"LYR", Lyr(), ftLYR},
        StreamCase{"ALL", All(), ftALL},
        StreamCase{"JPEG after 149 bytes", JpegAfter(149), ftJPEG},
        StreamCase{"JPEG after 150 bytes", JpegAfter(150), ftUnknown},
        StreamCase{"HEIC", Builder().BE32(24).Text("ftypheic").BE32(0).Text("mif1heic").Fill(8), ftHEIF},
        StreamCase{"AVIF", Builder().BE32(24).Text("ftypavif").BE32(0).Text("mif1miaf").Fill(8), ftAVIF},
        StreamCase{"MP4", Builder().BE32(24).Text("ftypisom").BE32(0).Text("isomavc1").Fill(8), ftUnknown},
        StreamCase{"WebP", Builder().Text("RIFF").LE32(12).Text("WEBPVP8L").Fill(8), ftWEBP},
        // Streams of fewer than 5 bytes: only tests without a size condition.
        StreamCase{"4-byte J2K", Builder().BE16(0xFF4F).BE16(0xFF51), ftJ2K},
        StreamCase{"4-byte IEV", Text("IEV1"), ftIEV},
        StreamCase{"3-byte JPEG", Builder().U8(0xFF).U8(0xD8).U8(0xFF), ftJPEG},
        StreamCase{"3-byte GIF", Text("GIF"), ftUnknown},
        StreamCase{"2-byte BMP", Text("BM"), ftUnknown},
        StreamCase{"4-byte TIFF header", Builder().Text("II*").U8(0), ftUnknown},
        StreamCase{"4-byte PNG signature", Builder().U8(0x89).Text("PNG"), ftUnknown},
        StreamCase{"1 byte", Bytes{0x0A}, ftUnknown},
        StreamCase{"empty", Bytes{}, ftUnknown}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
      std::string name = std::to_string(info.index) + "_";
      for (const char* p = info.param.Label; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
      return name;
    });

TEST(Detect, StreamFormatCountsFromTheCurrentPosition) {
  // The 40 spaces are no signature, so the answer depends only on where detection starts.
  Bytes data = Builder().Fill(40, 0x20).Append(PlainTiff());
  TMemoryStream s(data);
  s.SetPosition(40);
  EXPECT_EQ(DetectStreamFormat(s), ftTIFF);
  EXPECT_EQ(s.Position(), 40);
  s.SetPosition(0);
  EXPECT_EQ(DetectStreamFormat(s), ftUnknown);
}

// A memory stream whose reads fail with an exception after a number of them.
class FailingStream : public TMemoryStream {
public:
  FailingStream(Bytes data, int goodReads) : TMemoryStream(std::move(data)), fGoodReads(goodReads) {}
  // Post-decrement lets exactly goodReads reads through; every later one throws.
  int64_t Read(void* Buffer, int64_t Count) override {
    if (fGoodReads-- <= 0) throw std::runtime_error("device gone");
    return TMemoryStream::Read(Buffer, Count);
  }

private:
  int fGoodReads;
};

TEST(Detect, StreamErrorsEndDetectionQuietly) {
  // Only goodReads 0 has a fixed answer; for the others the test checks only that nothing escapes
  // and that the position is back at 0.
  for (int goodReads : {0, 1, 2, 5}) {
    FailingStream s(Png(), goodReads);
    s.SetPosition(0);
    int32_t id = -1;
    EXPECT_NO_THROW(id = DetectStreamFormat(s)) << goodReads;
    // The PNG test comes after a few reads; an error before it ends with nothing.
    if (goodReads == 0) {
      EXPECT_EQ(id, ftUnknown);
    }
    EXPECT_EQ(s.Position(), 0);
  }
  for (const NamedTest& t : ContentTests()) {
    // With no read allowed, every content test must answer false on a stream whose data is
    // otherwise a valid icon.
    FailingStream s(IconDir(1), 0);
    EXPECT_NO_THROW(EXPECT_FALSE(t.Run(s))) << t.Name;
  }
}

// ------------------------------------------------------ run-time registry rows

class RuntimeRowTest : public ::testing::Test {
protected:
  // Runs even after a failed assertion, so the row does not leak into later tests.
  void TearDown() override { UnregisterFormatInfo(kMyFormat); }

  // Rows get the default extension "MVX" unless a test passes another.
  void Register(TIETryImageStream tryFunction, const char* extensions = "MVX") {
    TIEFileFormatInfo info;
    info.FileType = kMyFormat;
    info.FullName = "Marvolin test format";
    info.Extensions = extensions;
    info.InternalFormat = false;
    info.TryFunction = std::move(tryFunction);
    RegisterFormatInfo(info);
  }

  // A different id from the file tests' 1001, so the two fixtures never unregister each other's
  // row.
  static constexpr int32_t kMyFormat = 1000;
};

TEST_F(RuntimeRowTest, TryFunctionGetsTheStreamAtTheStartAndItsOwnId) {
  int32_t triedWith = 0;
  int64_t positionSeen = -1;
  Register([&](TStream& s, int32_t id) {
    triedWith = id;
    positionSeen = s.Position();
    uint8_t b[4] = {};
    const bool match = s.Read(b, 4) == 4 && std::string(reinterpret_cast<char*>(b), 4) == "MVX1";
    // Moves the stream on by 3 so the test can check that detection restores the position itself.
    s.Seek(3, soCurrent);  // the test may leave the stream anywhere
    return match;
  });
  Bytes data = Builder().Fill(5, 0x20).Text("MVX1").Fill(20, 0x20);
  TMemoryStream s(data);
  s.SetPosition(5);
  EXPECT_EQ(DetectStreamFormat(s), kMyFormat);
  EXPECT_EQ(triedWith, kMyFormat);
  // The try function sees the stream at the position detection started from, not at 0.
  EXPECT_EQ(positionSeen, 5);
  EXPECT_EQ(s.Position(), 5);

  // Built-in tests come first.
  TMemoryStream png(Png());
  // A row is registered, but PNG content still gives ftPNG, so built-in tests run before rows.
  EXPECT_EQ(DetectStreamFormat(png), ftPNG);
}

TEST_F(RuntimeRowTest, ARefusingTryFunctionLetsDetectionGoOn) {
  int calls = 0;
  Register([&](TStream& s, int32_t) {
    ++calls;
    // Leaves the stream at its end, so the DNG still being found shows the position is reset
    // before the next test.
    s.Seek(0, soEnd);
    return false;
  });
  TMemoryStream dng(Dng());
  EXPECT_EQ(DetectStreamFormat(dng), ftRAW) << "camera RAW is tried after the rows";
  // Tried once, before the camera RAW test that then matches.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dng.Position(), 0);
}

TEST_F(RuntimeRowTest, AFailingTryFunctionEndsDetectionWithNothing) {
  // Although the DNG would match later, the exception ends detection with ftUnknown rather than
  // skipping the row.
  Register([](TStream&, int32_t) -> bool { throw std::runtime_error("broken plug-in"); });
  TMemoryStream dng(Dng());
  dng.SetPosition(0);
  int32_t id = -1;
  EXPECT_NO_THROW(id = DetectStreamFormat(dng));
  EXPECT_EQ(id, ftUnknown);
  EXPECT_EQ(dng.Position(), 0);
}

// ------------------------------------------------------------ DetectFileFormat

class FileFormatTest : public ::testing::Test {
protected:
  void SetUp() override { fDir = testutil::MakeTempDir(); }
  // Files go first, because rmdir removes only empty directories; the subdirectory goes before its
  // parent.
  void TearDown() override {
    for (const auto& f : fFiles) std::remove(f.c_str());
    rmdir((fDir + "/sub.d").c_str());
    rmdir(fDir.c_str());
    UnregisterFormatInfo(kMyFormat);
  }
  // Records the path for TearDown and returns it as UTF-16 for DetectFileFormat.
  std::u16string Write(const std::string& name, const Bytes& data) {
    const std::string path = fDir + "/" + name;
    TFileStream f(path, TFileStream::fmCreate);
    f.WriteBuffer(data.data(), int64_t(data.size()));
    fFiles.push_back(path);
    return ie::FromUTF8(path);
  }

  static constexpr int32_t kMyFormat = 1001;
  std::string fDir;
  std::vector<std::string> fFiles;
};

struct FileCase {
  const char* Name;
  Bytes Data;
  int32_t Plain;     // VerifyExtension false
  int32_t Verified;  // VerifyExtension true
};

TEST_F(FileFormatTest, CombinesContentAndExtension) {
  // With VerifyExtension the expectations follow the name: icon.cur gives ftCUR and icon.png gives
  // ftPNG. renamed-png.jpg gives ftUnknown, as does a TIFF named picture.tif.bak or with no
  // extension. Camera names give ftRAW even for a plain TIFF.
  const FileCase cases[] = {
      {"photo.jpg", JpegAfter(0), ftJPEG, ftJPEG},
      {"PHOTO.JPEG", JpegAfter(0), ftJPEG, ftJPEG},
      {"renamed-png.jpg", Png(), ftPNG, ftUnknown},
      {"icon.cur", IconDir(1), ftICO, ftCUR},
      {"cursor.ico", IconDir(2), ftCUR, ftICO},
      {"icon.png", IconDir(1), ftICO, ftPNG},
      {"camera.nef", PlainTiff(), ftRAW, ftRAW},
      {"camera.CR2", PlainTiff(false), ftRAW, ftRAW},
      {"camera-dng.nef", Dng(), ftRAW, ftRAW},
      {"camera.dng", Dng(), ftRAW, ftRAW},
      {"picture.tif.bak", PlainTiff(), ftTIFF, ftUnknown},
      {"picture", PlainTiff(), ftTIFF, ftUnknown},
      {"sub.d/picture", PlainTiff(), ftTIFF, ftUnknown},
      {"unknown.jpg", Bytes(64, 0x20), ftUnknown, ftUnknown},
      {"dngtag.tif", TiffWith(true, {{50706, kByte, {1, 4, 0, 0}}}), ftUnknown, ftUnknown},
  };
  // Write does not create directories, so sub.d must exist before "sub.d/picture" is written.
  mkdir((fDir + "/sub.d").c_str(), 0700);
  for (const FileCase& c : cases) {
    const std::u16string name = Write(c.Name, c.Data);
    EXPECT_EQ(DetectFileFormat(name, false), c.Plain) << c.Name;
    EXPECT_EQ(DetectFileFormat(name, true), c.Verified) << c.Name << " with VerifyExtension";
  }
}

TEST_F(FileFormatTest, RunTimeRowWinsByExtension) {
  TIEFileFormatInfo info;
  info.FileType = kMyFormat;
  info.FullName = "Marvolin test format";
  // The row has no TryFunction; it can only be chosen by its extension.
  info.Extensions = "MVX";
  info.InternalFormat = false;
  RegisterFormatInfo(info);
  // PNG content under the row's extension still gives the row's id, with and without verification.
  const std::u16string name = Write("data.mvx", Png());
  EXPECT_EQ(DetectFileFormat(name, false), kMyFormat);
  EXPECT_EQ(DetectFileFormat(name, true), kMyFormat);
  EXPECT_EQ(DetectFileFormat(ie::FromUTF8(fDir + "/missing.mvx"), false), ftUnknown) << "the file must exist";
}

TEST_F(FileFormatTest, NothingToOpenGivesUnknown) {
  // An empty name, a missing file, a directory and an empty device all give ftUnknown.
  EXPECT_EQ(DetectFileFormat(u"", false), ftUnknown);
  EXPECT_EQ(DetectFileFormat(ie::FromUTF8(fDir + "/missing.png"), true), ftUnknown);
  EXPECT_EQ(DetectFileFormat(ie::FromUTF8(fDir), false), ftUnknown) << "a folder";
  EXPECT_EQ(DetectFileFormat(u"/dev/null", false), ftUnknown);
}

// ------------------------------------------------------------- camera RAW

// Counts the bytes that reads deliver.
class CountingStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  // Adds what each read delivers, not what was asked for, so short reads at the end are counted
  // exactly.
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = TMemoryStream::Read(Buffer, Count);
    fBytesRead += n;
    return n;
  }
  int64_t fBytesRead = 0;
};

TEST(DetectRaw, ReadsLittleOfALargeStream) {
  // About 24 MB of zeros, which is no camera file. Detection must refuse it after reading under
  // 4.2 million bytes and leave the position at 0.
  CountingStream s(Bytes(24'000'001, 0));
  EXPECT_FALSE(DetectRAW(s));
  EXPECT_LT(s.fBytesRead, 4'200'000);
  EXPECT_EQ(s.Position(), 0);
}

}  // namespace
