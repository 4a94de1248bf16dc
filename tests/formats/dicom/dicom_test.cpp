// The DICOM reader on data sets written here: encodings element by element,
// both byte orders, sequences, frame selection (native, encapsulated with and
// without an offset table), RLE and lossless JPEG frames, the range and
// photometry step, the tag list's operations, and refused or damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dicom/dicomreader.h"
#include "formats/dicom/dicomfixture.h"
#include "iebitmap.h"
#include "iedicomdict.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "formats/jpeg/ljpegenc.h"
#include "testutil.h"

namespace {

using dicomtest::Bytes;
using dicomtest::Writer;

// Transfer syntax UIDs written into the meta header. The reader takes the encoding of the data set
// and the codec of encapsulated frames from them.
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
constexpr const char* kRLE = "1.2.840.10008.1.2.5";
constexpr const char* kLossless = "1.2.840.10008.1.2.4.70";

// The TImageIO is held through unique_ptr so that Load can return a Loaded by move. g16 reads
// 16-bit samples and g8 reads 8-bit ones, so each is meaningful only for its own pixel format.
struct Loaded {
  std::unique_ptr<TImageIO> io = std::make_unique<TImageIO>();
  bool ok = false;
  TIEBitmap& bmp() { return *io->IEBitmap(); }
  TIOParamsVals& params() { return io->Params(); }
  std::string error() const { return io->LastError().Message; }
  uint16_t g16(int x, int y) { return reinterpret_cast<const uint16_t*>(bmp().GetScanLine(y))[x]; }
  uint8_t g8(int x, int y) { return bmp().GetScanLine(y)[x]; }
};

// Sets the frame index and range mode before the load. iedrAdjust stretches the grey values over
// the full range; iedrSetBlackWhite keeps the stored samples, as several tests rely on.
Loaded Load(const Bytes& file, int32_t index = 0, TIEDICOMRange range = iedrAdjust) {
  Loaded l;
  l.params().SetImageIndex(index);
  l.params().SetDICOM_Range(range);
  TMemoryStream s(file);
  l.ok = l.io->LoadFromStreamDICOM(s);
  return l;
}

// Values from, from + step, and so on, wrapping at 16 bits. Ramp(12, 1000, 4321) ends at 1000 + 11
// * 4321 = 48531, so there is no wrap there.
std::vector<uint16_t> Ramp(int n, uint16_t from, uint16_t step) {
  std::vector<uint16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint16_t(from + i * step);
  return v;
}

// A 4 x 3 16-bit grey image in the writer's encoding.
Writer Grey16(bool big, const std::vector<uint16_t>& px, bool preamble = true) {
  Writer w;
  // The meta header is written before big is set, so only the elements after it take the chosen
  // byte order.
  if (preamble) w.Preamble().Meta(big ? kExplicitBE : kExplicitLE);
  w.big = big;
  // Arguments: width, height, samples per pixel, bits allocated, bits stored and photometric
  // interpretation, as the lossless test's use shows.
  w.Image(4, 3, 1, 16, 16, "MONOCHROME2");
  w.Pixels16(px);
  return w;
}

// ------------------------------------------------------------ structure

TEST(DICOM, BareDataSetLoadsWhenAskedForButIsNotDetected) {
  // Without the preamble and meta header, DetectDICOM must refuse the bytes while
  // LoadFromStreamDICOM still reads them.
  Writer w = Grey16(false, Ramp(12, 100, 10), false);
  TMemoryStream s(w.b);
  EXPECT_FALSE(DetectDICOM(s));
  Loaded l = Load(w.b);
  ASSERT_TRUE(l.ok) << l.error();
  EXPECT_EQ(l.bmp().Width(), 4);
  EXPECT_EQ(l.bmp().Height(), 3);
  EXPECT_EQ(l.params().FileType(), ftDICOM);
  // the stretch puts the darkest at 0 and the brightest at the top
  EXPECT_EQ(l.g16(0, 0), 0);
  // The ramp runs from 100 to 210: 100 maps to 0 and 210 to 65535.
  EXPECT_EQ(l.g16(3, 2), 65535);

  Writer p = Grey16(false, Ramp(12, 100, 10));
  TMemoryStream ps(p.b);
  EXPECT_TRUE(DetectDICOM(ps));
  // Detection must leave the stream at 0 so a loader can start from the beginning.
  EXPECT_EQ(ps.Position(), 0);
}

TEST(DICOM, BigEndianGivesTheSamplesOfItsLittleEndianTwin) {
  const auto px = Ramp(12, 1000, 4321);
  // The ramp's values have distinct high and low bytes, so a byte pair read in the wrong order
  // would show.
  Loaded le = Load(Grey16(false, px).b), be = Load(Grey16(true, px).b);
  ASSERT_TRUE(le.ok) << le.error();
  ASSERT_TRUE(be.ok) << be.error();
  ASSERT_EQ(be.bmp().PixelFormat(), ie16g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(be.g16(x, y), le.g16(x, y)) << x << "," << y;
  // numbers are held little-endian in the tag list whatever the file's order
  EXPECT_EQ(be.params().DICOM_Tags().GetTagString(0x0028, 0x0011), "4");
  // The -1 is the fallback for a missing tag. Here (0028,0010) holds 3, the height.
  EXPECT_EQ(be.params().DICOM_Tags().GetTagNumeric(0x0028, 0x0010, -1), 3);
}

// Each element is read in its own encoding: implicit ones among explicit ones.
TEST(DICOM, MixedImplicitAndExplicitElements) {
  // The last argument switches the encoding element by element, and both values occur among the
  // image elements.
  Writer w;
  w.US(0x0028, 0x0002, 1, false);
  w.Text(0x0028, 0x0004, "CS", "MONOCHROME2", true);
  w.US(0x0028, 0x0010, 2, false);
  w.US(0x0028, 0x0011, 3, true);
  w.US(0x0028, 0x0100, 8, false);
  w.US(0x0028, 0x0101, 8, true);
  w.Text(0x0010, 0x0010, "PN", "Doe^Jane", false);
  // Samples 1 to 6 fill the 3 x 2 picture row by row, so (2, 1) is 6.
  w.Pixels8({1, 2, 3, 4, 5, 6}, false);
  Loaded l = Load(w.b);
  ASSERT_TRUE(l.ok) << l.error();
  ASSERT_EQ(l.bmp().PixelFormat(), ie8g);
  EXPECT_EQ(l.bmp().Width(), 3);
  EXPECT_EQ(l.bmp().Height(), 2);
  // native 8-bit data keeps its values
  EXPECT_EQ(l.g8(2, 1), 6);
  const TIEDICOMTags& t = l.params().DICOM_Tags();
  EXPECT_EQ(t.GetTagString(0x0010, 0x0010), "Doe^Jane");
  EXPECT_EQ(t.GetTag(t.IndexOf(0x0010, 0x0010))->VR(), "PN");  // from the dictionary
  EXPECT_EQ(t.GetTagDescription(t.IndexOf(0x0010, 0x0010)), "PatientName");
}

// The first item of a sequence goes into Childs; later items are passed
// over, so their elements never stand for the data set's own.
TEST(DICOM, SequencesKeepTheirFirstItemAndSkipTheOthers) {
  // Covers the sequence once with explicit lengths and once with undefined lengths closed by item
  // and sequence delimiters.
  for (bool undefined : {false, true}) {
    Writer item1, item2;
    item1.Text(0x0008, 0x1150, "UI", "1.2.3");
    item2.US(0x0028, 0x0010, 999);
    Writer w;
    w.Preamble().Meta(kExplicitLE);
    w.Image(2, 2, 1, 8, 8, "MONOCHROME2");
    if (undefined) {
      w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
      w.Append(item1.b);
      w.ItemEnd().Item(0xFFFFFFFF);
      w.Append(item2.b);
      w.ItemEnd().SequenceEnd();
    } else {
      // The sequence length is both items' bytes plus two 8-byte item headers, hence the 16.
      w.Header(0x0008, 0x1140, "SQ", uint32_t(item1.b.size() + item2.b.size() + 16)).Item(uint32_t(item1.b.size()));
      w.Append(item1.b);
      w.Item(uint32_t(item2.b.size()));
      w.Append(item2.b);
    }
    w.Text(0x0020, 0x0013, "IS", "7");
    w.Pixels8({0, 1, 2, 3});
    Loaded l = Load(w.b);
    ASSERT_TRUE(l.ok) << undefined << ": " << l.error();
    EXPECT_EQ(l.bmp().Height(), 2) << undefined;
    const TIEDICOMTags& t = l.params().DICOM_Tags();
    TIEDICOMTags* childs = t.GetTagChilds(t.IndexOf(0x0008, 0x1140));
    ASSERT_NE(childs, nullptr) << undefined;
    // A UI value is padded to an even length with a zero byte, so the 5-character UID comes back 6
    // bytes long.
    EXPECT_EQ(childs->GetTagString(0x0008, 0x1150), std::string("1.2.3\0", 6));
    // The 999 rows from the second item appear neither in Childs nor in the image height.
    EXPECT_EQ(childs->IndexOf(0x0028, 0x0010), -1);
    // An IS value is padded with a space to an even length.
    EXPECT_EQ(t.GetTagString(0x0020, 0x0013), "7 ");
    // FindNestedTag descends into Childs, where the top level alone has no (0008,1150).
    EXPECT_NE(t.FindNestedTag(0x0008, 0x1150), nullptr);
  }
}

// ------------------------------------------------------------ frames

TEST(DICOM, NativeFrameSelectionClampsTheIndex) {
  // Three 2 x 2 frames stored back to back. Frame k starts at 10 * (k + 1), so frame 2 reads 30
  // and 33.
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(2, 2, 1, 8, 8, "MONOCHROME2");
  w.Text(0x0028, 0x0008, "IS", "3");
  w.Pixels8({10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33});
  for (const auto& [index, first] : {std::pair{0, 10}, {2, 30}, {5, 30}}) {
    Loaded l = Load(w.b, index);
    ASSERT_TRUE(l.ok) << l.error();
    EXPECT_EQ(l.params().ImageCount(), 3);
    EXPECT_EQ(l.g8(0, 0), first) << index;
    EXPECT_EQ(l.g8(1, 1), first + 3) << index;
    // Index 5 is clamped to the last frame, and ImageIndex reports the clamped value.
    EXPECT_EQ(l.params().ImageIndex(), std::min(index, 2));
  }
  TMemoryStream s(w.b);
  s.SetPosition(0);
  // The frame count comes from the "3" in (0028,0008), and the stream is put back at 0.
  EXPECT_EQ(IEDICOMFrameCount(s), 3);
  EXPECT_EQ(s.Position(), 0);
}

// A 3 x 2 RLE image whose frame count matches the number of fragments. offsetTable decides whether
// the basic offset table lists the frames.
Writer RLEFile(const std::vector<Bytes>& frames, bool offsetTable, int samples, const std::string& photometric,
               int bits = 8) {
  Writer w;
  w.Preamble().Meta(kRLE);
  w.Image(3, 2, samples, bits, bits, photometric);
  w.Text(0x0028, 0x0008, "IS", std::to_string(frames.size()));
  w.Encapsulated(frames, offsetTable);
  return w;
}

TEST(DICOM, EncapsulatedFramesWithAndWithoutOffsetTable) {
  std::vector<Bytes> frames;
  // Flat frames of 50, 60 and 70; frame 1 must be 60 whether the offsets come from the table or
  // from walking the fragments.
  for (uint8_t f = 0; f < 3; ++f) frames.push_back(dicomtest::RLEFrame({Bytes(6, uint8_t(50 + 10 * f))}));
  for (bool table : {false, true}) {
    Loaded l = Load(RLEFile(frames, table, 1, "MONOCHROME2").b, 1);
    ASSERT_TRUE(l.ok) << table << ": " << l.error();
    EXPECT_EQ(l.params().ImageCount(), 3);
    ASSERT_EQ(l.bmp().PixelFormat(), ie8g);
    // a flat frame keeps its stored values
    EXPECT_EQ(l.g8(2, 1), 60) << table;
  }
}

TEST(DICOM, RLEColourAndSixteenBitFrames) {
  // YBR_FULL: Y 128 with Cb, Cr giving pure-ish colours
  const Bytes y = {128, 128, 128, 76, 29, 226}, cb = {128, 128, 128, 85, 255, 1}, cr = {128, 128, 128, 255, 107, 149};
  Loaded ybr = Load(RLEFile({dicomtest::RLEFrame({y, cb, cr})}, false, 3, "YBR_FULL").b);
  ASSERT_TRUE(ybr.ok) << ybr.error();
  ASSERT_EQ(ybr.bmp().PixelFormat(), ie24RGB);
  const uint8_t* p = ybr.bmp().GetScanLine(0);
  EXPECT_EQ(p[2], 128);  // grey stays grey
  const uint8_t* red = ybr.bmp().GetScanLine(1);
  EXPECT_GE(red[2], 250);  // R = 76 + 1.402 * 127
  // G = 76 - 0.344 * (85 - 128) - 0.714 * 127 is about 0.1, so green stays near 0.
  EXPECT_LE(red[1], 2);
  Loaded rgb = Load(RLEFile({dicomtest::RLEFrame({y, cb, cr})}, false, 3, "RGB").b);
  ASSERT_TRUE(rgb.ok);
  // With RGB the three segments are red, green and blue, stored without conversion. The bitmap
  // holds blue first, so byte 0 is 255.
  EXPECT_EQ(rgb.bmp().GetScanLine(1)[2], 76);  // red is the first segment
  EXPECT_EQ(rgb.bmp().GetScanLine(1)[1], 85);
  EXPECT_EQ(rgb.bmp().GetScanLine(1)[0], 255);

  // 16 bits: high bytes, then low bytes
  const Bytes hi = {0, 0, 1, 1, 2, 2}, lo = {0, 5, 0, 5, 0, 5};
  Loaded g = Load(RLEFile({dicomtest::RLEFrame({hi, lo})}, false, 1, "MONOCHROME2", 16).b, 0, iedrSetBlackWhite);
  ASSERT_TRUE(g.ok) << g.error();
  ASSERT_EQ(g.bmp().PixelFormat(), ie16g);
  EXPECT_EQ(g.g16(1, 0), 5);
  EXPECT_EQ(g.g16(2, 1), 0x0205);
}

TEST(DICOM, LosslessJPEGFramesThroughOurDecoder) {
  for (int bits : {8, 12, 16}) {
    ljpegtest::Options o{.width = 5, .height = 4, .components = 1, .precision = bits, .predictor = 7};
    std::vector<uint16_t> px(20);
    // Sample i is i * 977 masked to the precision; at 8 bits, i = 1 gives 977 & 255 = 209.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 977) & ((1u << bits) - 1));
    Writer w;
    w.Preamble().Meta(kLossless);
    // 12- and 16-bit precisions are allocated 16 bits, and 8-bit precision is allocated 8.
    w.Image(5, 4, 1, bits > 8 ? 16 : 8, bits, "MONOCHROME2");
    w.Encapsulated({ljpegtest::Encode(o, px)}, true);
    Loaded l = Load(w.b, 0, iedrSetBlackWhite);
    ASSERT_TRUE(l.ok) << bits << ": " << l.error();
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(bits > 8 ? l.g16(i % 5, i / 5) : l.g8(i % 5, i / 5), px[size_t(i)]) << bits << " " << i;
  }
  ljpegtest::Options o{.width = 2, .height = 2, .components = 3, .precision = 8, .predictor = 1};
  Writer w;
  w.Preamble().Meta(kLossless);
  w.Image(2, 2, 3, 8, 8, "RGB");
  w.Encapsulated({ljpegtest::Encode(o, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120})}, false);
  Loaded l = Load(w.b);
  ASSERT_TRUE(l.ok) << l.error();
  ASSERT_EQ(l.bmp().PixelFormat(), ie24RGB);
  // Pixel (1, 1) was given red 100, green 110 and blue 120, and the bitmap stores blue first.
  const uint8_t* p = l.bmp().GetScanLine(1) + 3;
  EXPECT_EQ(p[0], 120);  // blue
  EXPECT_EQ(p[2], 100);  // red
}

TEST(DICOM, JPEG2000FramesGoToTheJPEG2000Reader) {
  Writer w;
  w.Preamble().Meta("1.2.840.10008.1.2.4.91");
  w.Image(2, 2, 1, 16, 16, "MONOCHROME2");
  // The fragment is only a few bytes. Without a registered reader for the format, the load must
  // fail naming the format and the test is skipped; otherwise a corpus file is decoded.
  w.Encapsulated({Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 0}}, false);
  const TIEFormatDescriptor* j2k = IEFindFormat(ftJ2K);
  if (!j2k || !j2k->Read) {
    Loaded l = Load(w.b);
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error().find("JPEG 2000"), std::string::npos) << l.error();
    GTEST_SKIP() << "no JPEG 2000 reader is registered";
  }
  const std::string path = testutil::CorpusDir() + "/dicom/MR_small_jp2klossless.dcm";
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(path, -1)) << io.LastError().Message;
  EXPECT_EQ(io.IEBitmap()->Width(), 64);
}

// Baseline JPEG goes to the JPEG reader: encapsulated, and a JFIF stream
// stored as plain pixel data (also with its bytes swapped in pairs).
TEST(DICOM, JPEGFramesGoToTheJPEGReader) {
  // The same JPEG stream is stored three ways, and all three loads must give the same pixel format
  // and the same rows.
  const Bytes jpeg = testutil::ReadFileBytes(testutil::CorpusDir() + "/jpeg/icc-after-SOF.jpg");
  ASSERT_GT(jpeg.size(), 4u);
  Writer enc;
  enc.Preamble().Meta("1.2.840.10008.1.2.4.50");
  enc.Image(10, 10, 3, 8, 8, "YBR_FULL_422");
  enc.Encapsulated({jpeg}, true);
  Bytes padded = jpeg, swapped = jpeg;
  // Pixel data must have an even length, and the pair swap needs whole pairs, so an odd stream
  // gets a zero byte in both copies.
  if (padded.size() % 2) padded.push_back(0), swapped.push_back(0);
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  Writer plain, turned;
  plain.Preamble().Meta(kExplicitLE);
  plain.Image(10, 10, 3, 8, 8, "RGB");
  // turned copies plain's header elements before plain's pixel data is appended, so the two differ
  // only in the order of the pixel bytes.
  turned.b = plain.b;
  plain.Pixels8(padded);
  turned.Pixels8(swapped);
  Loaded a = Load(enc.b), b = Load(plain.b), c = Load(turned.b);
  ASSERT_TRUE(a.ok) << a.error();
  ASSERT_TRUE(b.ok) << b.error();
  ASSERT_TRUE(c.ok) << c.error();
  EXPECT_EQ(a.bmp().Width(), 10);
  ASSERT_EQ(a.bmp().PixelFormat(), b.bmp().PixelFormat());
  ASSERT_EQ(a.bmp().PixelFormat(), c.bmp().PixelFormat());
  // BitCount * 10 / 8 is the used bytes of a 10-pixel row, for example 30 at 24 bits.
  const size_t rowBytes = size_t(a.bmp().BitCount()) * 10 / 8;
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(std::memcmp(a.bmp().GetScanLine(y), b.bmp().GetScanLine(y), rowBytes), 0) << y;
    EXPECT_EQ(std::memcmp(a.bmp().GetScanLine(y), c.bmp().GetScanLine(y), rowBytes), 0) << y;
  }
}

// Native layouts beyond plain grey: palettes (through the descriptor's
// first mapped value), 12-bit packed samples, planar colour.
TEST(DICOM, PaletteTwelveBitPackedAndPlanarNativeData) {
  Writer pal;
  pal.Preamble().Meta(kExplicitLE);
  pal.Image(3, 1, 1, 8, 8, "PALETTE COLOR");
  for (uint16_t e = 0x1101; e <= 0x1103; ++e) {
    pal.Header(0x0028, e, "US", 6);
    // Each descriptor says 2 entries, a first mapped value of 10 and 16 bits per entry. Value 10
    // selects entry 0 and value 11 entry 1.
    pal.Put16(2, false), pal.Put16(10, false), pal.Put16(16, false);  // 2 entries from value 10
  }
  // Red, green and blue tables of two 16-bit entries. Entries scale down by 257, so 0x8080 gives
  // 128 and 0x1010 gives 16.
  const uint16_t tables[3][2] = {{0xFFFF, 0x0000}, {0x0000, 0x8080}, {0x1010, 0xFFFF}};
  for (int k = 0; k < 3; ++k) {
    pal.Header(0x0028, uint16_t(0x1201 + k), "OW", 4);
    pal.Put16(tables[k][0], false), pal.Put16(tables[k][1], false);
  }
  // The fourth byte only pads the 3-pixel row to an even length.
  pal.Pixels8({10, 11, 200, 0});
  Loaded p = Load(pal.b);
  ASSERT_TRUE(p.ok) << p.error();
  ASSERT_EQ(p.bmp().PixelFormat(), ie24RGB);
  const uint8_t* row = p.bmp().GetScanLine(0);
  EXPECT_EQ(row[2], 255);  // value 10: red entry 0
  EXPECT_EQ(row[0], 16);   // blue entry 0 / 257
  EXPECT_EQ(row[4], 128);  // value 11: green entry 1
  EXPECT_EQ(row[6], 255);  // 200 is past the table: its last entry (blue)

  Writer packed;
  packed.Preamble().Meta(kExplicitLE);
  packed.Image(2, 1, 1, 12, 12, "MONOCHROME2");
  // Three bytes hold two 12-bit samples. 0x23 plus the low nibble of 0x41 makes 0x123, and the
  // high nibble 4 plus 0x56 shifted up by 4 makes 0x564.
  packed.Pixels8({0x23, 0x41, 0x56, 0});  // 0x123, 0x564
  Loaded k = Load(packed.b, 0, iedrSetBlackWhite);
  ASSERT_TRUE(k.ok) << k.error();
  EXPECT_EQ(k.g16(0, 0), 0x123);
  EXPECT_EQ(k.g16(1, 0), 0x564);

  Writer planar;
  planar.Preamble().Meta(kExplicitLE);
  planar.Image(2, 1, 3, 8, 8, "RGB");
  // Planar configuration 1 stores whole planes: reds 1, 2, then greens 3, 4, then blues 5, 6.
  planar.US(0x0028, 0x0006, 1);
  planar.Pixels8({1, 2, 3, 4, 5, 6});
  Loaded q = Load(planar.b);
  ASSERT_TRUE(q.ok) << q.error();
  const uint8_t* px = q.bmp().GetScanLine(0);
  EXPECT_EQ(px[5], 2);  // second pixel: red 2, green 4, blue 6
  EXPECT_EQ(px[4], 4);
  EXPECT_EQ(px[3], 6);
}

// A drawable target cannot hold 16-bit grey: the image arrives as RGB.
TEST(DICOM, DrawableBitmapReceivesRGB) {
  TIOParamsVals params;
  TIEBitmap bmp;
  // A bitmap located as ieTBitmap cannot take 16-bit grey, so the reader must convert to 24-bit
  // RGB.
  bmp.SetLocation(ieTBitmap);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  const Bytes file = Grey16(false, Ramp(12, 0, 1000)).b;
  TIEMemoryViewStream s(file.data(), file.size());
  ReadStreamDICOM(s, params, &bmp, false, progress);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
  EXPECT_EQ(bmp.Width(), 4);
  // After the default stretch the last pixel, (3, 2), is the brightest, so its blue byte is 255.
  EXPECT_EQ(bmp.GetScanLine(2)[3 * 3], 255);
}

// ------------------------------------------------------------ range

TEST(DICOM, Monochrome1ComesOutInverted) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(4, 3, 1, 16, 16, "MONOCHROME1");
  w.Pixels16(Ramp(12, 100, 10));
  Loaded l = Load(w.b);
  // MONOCHROME1 has low values bright, so the ramp's first pixel becomes white and its last black.
  ASSERT_TRUE(l.ok) << l.error();
  EXPECT_EQ(l.g16(0, 0), 65535);
  EXPECT_EQ(l.g16(3, 2), 0);
}

TEST(DICOM, CTRescaleIsStretchedToTheFullRange) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(4, 3, 1, 16, 12, "MONOCHROME2");
  w.Text(0x0028, 0x1052, "DS", "-1024");
  w.Text(0x0028, 0x1053, "DS", "1");
  w.Pixels16(Ramp(12, 0, 300));
  Loaded l = Load(w.b);
  ASSERT_TRUE(l.ok) << l.error();
  EXPECT_EQ(l.g16(0, 0), 0);
  EXPECT_EQ(l.g16(3, 2), 65535);
  // The intercept shifts every value by the same amount and the stretch cancels it. Pixel 1 is 300
  // of the 0 to 3300 range: 300 / 3300 * 65535, or about 5957.
  EXPECT_EQ(l.g16(1, 0), uint16_t(300.0 / 3300 * 65535));
}

TEST(DICOM, SetBlackWhiteRaisesTheWindowByTheOffset) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(4, 3, 1, 16, 16, "MONOCHROME2", 1);
  w.Text(0x0028, 0x1050, "DS", "40");
  w.Text(0x0028, 0x1051, "DS", "400");
  w.Text(0x0028, 0x1052, "DS", "-1024");
  w.Pixels16(Ramp(12, 0, 100));
  Loaded l = Load(w.b, 0, iedrSetBlackWhite);
  ASSERT_TRUE(l.ok) << l.error();
  // The offset is the negated intercept, 1024. Black is 40 + 1024 - 400 / 2 = 864 and white is 40
  // + 1024 + 200 = 1264, while the samples stay as stored.
  EXPECT_EQ(l.params().DICOM_WindowCenterOffset(), 1024);
  EXPECT_EQ(l.bmp().BlackValue(), 864);
  EXPECT_EQ(l.bmp().WhiteValue(), 1264);
  EXPECT_EQ(l.g16(0, 0), 0);
  EXPECT_EQ(l.g16(1, 0), 100);
}

// A stored window is applied before the stretch; signed samples and bits
// above BitsStored (an overlay plane) are read as the standard says.
TEST(DICOM, WindowAndSignedSamples) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(4, 1, 1, 16, 12, "MONOCHROME2", 1);
  // The center reads as 0.5 and the width as 11. The linear window maps (v - (0.5 - 0.5)) / (11 -
  // 1) + 0.5 to the full range, so 0 gives half of 65535.
  w.Text(0x0028, 0x1050, "DS", "0,5\\99");  // comma as decimal separator, first value only
  w.Text(0x0028, 0x1051, "DS", "11");
  // -100, 0 with an overlay bit above bit 11, 3, 100
  w.Pixels16({uint16_t(0x0F9C), uint16_t(0x8000), 3, 100});
  Loaded l = Load(w.b);
  ASSERT_TRUE(l.ok) << l.error();
  EXPECT_EQ(l.g16(0, 0), 0);
  EXPECT_EQ(l.g16(1, 0), uint16_t(((0 - 0.0) / 10 + 0.5) * 65535));
  // 100 lies far above the window and is clamped to white, while -100 is clamped to 0.
  EXPECT_EQ(l.g16(3, 0), 65535);
}

TEST(DICOM, ProgressIsReportedInWholePercentagesOnce) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(2, 200, 1, 16, 16, "MONOCHROME2");
  // 200 rows give enough steps for each whole percentage to be reported.
  w.Pixels16(Ramp(400, 0, 7));
  TImageIO io;
  std::vector<int32_t> seen;
  io.OnProgress = [&](TImageIO*, int32_t per) { seen.push_back(per); };
  TMemoryStream s(w.b);
  ASSERT_TRUE(io.LoadFromStreamDICOM(s));
  ASSERT_GE(seen.size(), 100u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // adjacent_find over all but the last report requires each earlier report to differ from the
  // next. The final value may repeat the one before it.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end() - 1), seen.end() - 1);
}

// ------------------------------------------------------------ delay, tags

TEST(DICOM, DelayTimeFromTheCineRate) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Text(0x0018, 0x0040, "IS", "8");
  w.Image(1, 1, 1, 8, 8, "MONOCHROME2");
  // A 1 x 1 8-bit image padded to an even length of 2 bytes.
  w.Pixels8({1, 0});
  Loaded l = Load(w.b);
  ASSERT_TRUE(l.ok);
  // A rate of 8 frames a second gives 1000 / 8 = 125 ms a frame.
  EXPECT_EQ(l.params().ImageDelayTime(), 125);
}

TEST(DICOMTags, NumbersTextNestingAndPersistence) {
  TIEDICOMTags t;
  // Two little-endian US values, 0x0200 = 512 and 0x0001 = 1, joined with a backslash.
  t.AddTag(0x0028, 0x0010, "US", "\x00\x02\x01\x00", 4);
  t.AddTag(0x0018, 0x0088, "FD", "\x00\x00\x00\x00\x00\x00\xF8\x3F", 8);  // 1.5
  // The SL bytes FE FF FF FF read as -2.
  t.AddTag(0x0028, 0x9001, "SL", "\xFE\xFF\xFF\xFF", 4);
  t.AddTag(0x0028, 0x1052, "DS", "-1024", 5);
  EXPECT_EQ(t.GetTagString(0x0028, 0x0010), "512\\1");
  EXPECT_EQ(t.GetTagString(0x0018, 0x0088), "1.500000");
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x9001, 0), -2);
  // DS is text, so GetTagNumeric returns the default, as it does for the missing (0011,0011).
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x1052, 7), 7);  // text: the default
  EXPECT_EQ(t.GetTagNumeric(0x0011, 0x0011, 9), 9);
  t.SetTagNumeric(0x0028, 0x0010, 70000, "US");
  // US keeps 16 bits, so 70000 is stored as 70000 & 65535 = 4464.
  EXPECT_EQ(t.GetTagNumeric(0x0028, 0x0010, 0), 65535 & 70000);
  t.SetTagNumeric(0x0028, 0x0030, 0.25, "FL");
  EXPECT_EQ(t.GetTagString(0x0028, 0x0030), "0.250000");
  t.SetTagByteBuffer(0x0009, 0x0010, "ACME", 4, "LO");

  // deeper goes into items and items into t, so the UT element sits two sequence levels down;
  // ownership passes with each move.
  auto items = std::make_unique<TIEDICOMTags>();
  auto deeper = std::make_unique<TIEDICOMTags>();
  deeper->AddTag(0x0040, 0xA160, "UT", "deep", 4);
  items->AddTag(0x0040, 0xA730, "SQ", nullptr, 0, std::move(deeper));
  t.AddTag(0x0040, 0xA730, "SQ", nullptr, 0, std::move(items));
  const TIEDICOMTag* found = t.FindNestedTag(0x0040, 0xA160);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->DataLen, 4);

  TMemoryStream s;
  // The saved list holds the nested children too, since the reloaded list finds the deep element.
  t.SaveToStream(s);
  s.SetPosition(0);
  TIEDICOMTags back;
  ASSERT_TRUE(back.LoadFromStream(s));
  EXPECT_EQ(back.Count(), t.Count());
  EXPECT_EQ(back.GetTagString(0x0018, 0x0088), "1.500000");
  ASSERT_NE(back.FindNestedTag(0x0040, 0xA160), nullptr);
  // a damaged list is refused and leaves nothing behind
  std::vector<uint8_t> bytes = s.Data();
  // Cutting 3 bytes leaves a record incomplete. The load must fail and empty the list, even though
  // back held tags from the previous load.
  bytes.resize(bytes.size() - 3);
  TMemoryStream cut(bytes);
  EXPECT_FALSE(back.LoadFromStream(cut));
  EXPECT_EQ(back.Count(), 0);

  // DeleteGroup removes every element of group 0028 and leaves the other groups.
  t.DeleteGroup(0x0028);
  EXPECT_EQ(t.IndexOf(0x0028, 0x0010), -1);
  EXPECT_EQ(t.IndexOf(0x0028, 0x9001), -1);
  EXPECT_EQ(t.GetTagString(0x0009, 0x0010), "ACME");
}

TEST(DICOMDictionary, SingleTagsRangesAndUnknownTags) {
  EXPECT_GT(IEDICOMDictionarySize(), 2500);
  struct Row {
    uint16_t g, e;
    const char* vr;
    const char* keyword;
  };
  // Rows mix single entries, a repeating overlay group, a private creator, an unknown private
  // element and a group length. The unknown private element gives "xs" and an empty keyword.
  const Row rows[] = {
      {0x0028, 0x0010, "US", "Rows"},        {0x7FE0, 0x0010, "OW", "PixelData"},
      {0xFFFE, 0xE000, "!!", "Item"},        {0x0028, 0x0106, "xs", "SmallestImagePixelValue"},
      {0x6002, 0x3000, "OW", "OverlayData"}, {0x0009, 0x0010, "LO", "PrivateCreator"},
      {0x0011, 0x1234, "xs", ""},            {0x0008, 0x0000, "UL", "GenericGroupLength"},
  };
  for (const Row& r : rows) {
    const TIEDICOMDictEntry e = IEDICOMLookup(r.g, r.e);
    EXPECT_STREQ(e.VR, r.vr) << std::hex << r.g << "," << r.e;
    EXPECT_STREQ(e.Keyword, r.keyword) << std::hex << r.g << "," << r.e;
  }
}

// ------------------------------------------------------------ bad input

struct BadCase {
  const char* name;
  Bytes file;
  // With a reason, the load must fail with a message that starts with "DICOM: " and contains the
  // reason.
  const char* reason;  // nullptr: any outcome but a crash
};

Bytes Nested(int depth) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  // Opens depth sequences, each with an undefined-length item, then closes them in reverse order.
  // 10000 levels must be refused as too deeply nested.
  for (int i = 0; i < depth; ++i) w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
  for (int i = 0; i < depth; ++i) w.ItemEnd().SequenceEnd();
  return w.b;
}

TEST(DICOM, BadInputIsRefusedOrReadWithoutHarm) {
  std::vector<BadCase> cases;
  {
    Writer w = Grey16(false, Ramp(12, 0, 1));
    Writer x;
    x.Preamble().Meta(kExplicitLE);
    // The declared length of 0xFFFFFFFE is far beyond the 20 bytes that follow.
    x.Header(0x0010, 0x0010, "UN", 0xFFFFFFFE);
    x.Append(Bytes(20, 'A'));
    cases.push_back({"length 0xFFFFFFFE", x.b, nullptr});
  }
  cases.push_back({"nested 10000 deep", Nested(10000), "nested"});
  {
    Writer x;
    x.Preamble().Meta(kExplicitLE);
    // The sequence and item have undefined lengths but no delimiters, so the data ends inside the
    // item.
    x.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
    x.Text(0x0008, 0x1150, "UI", "1.2");
    cases.push_back({"undefined lengths without delimiters", x.b, nullptr});
  }
  {
    Writer x;
    x.Preamble().Meta(kExplicitLE);
    x.Image(2, 2, 1, 8, 8, "MONOCHROME2");
    // 2147483648 is one more than the largest int32, and only one 2 x 2 frame of pixels follows.
    x.Text(0x0028, 0x0008, "IS", "2147483648");
    x.Pixels8({1, 2, 3, 4});
    cases.push_back({"frame count 2^31", x.b, nullptr});
  }
  for (int bits : {0, 64}) {
    Writer x;
    x.Preamble().Meta(kExplicitLE);
    x.Image(2, 2, 1, bits, bits, "MONOCHROME2");
    x.Pixels8({1, 2, 3, 4});
    cases.push_back({bits ? "bits allocated 64" : "bits allocated 0", x.b, "not decoded"});
  }
  {
    Bytes frame = dicomtest::RLEFrame({Bytes(6, 1)});
    // Byte 4 of the RLE header is the low byte of the first segment's offset, after the 4-byte
    // segment count. 0xF0 points beyond this short fragment.
    frame[4] = 0xF0;  // the first segment's offset
    cases.push_back({"RLE segment outside the fragment", RLEFile({frame}, false, 1, "MONOCHROME2").b, "outside"});
  }
  {
    Writer x;
    x.Preamble().Meta(kExplicitLE);
    // 200 x 200 16-bit samples need 80000 bytes, but only 20 are stored.
    x.Image(200, 200, 1, 16, 16, "MONOCHROME2");
    x.Pixels16(Ramp(10, 0, 1));
    cases.push_back({"frame beyond the file", x.b, "beyond the end"});
  }
  {
    Writer x;
    x.Preamble().Meta("1.2.840.10008.1.2.4.100");
    x.Image(2, 2, 1, 8, 8, "MONOCHROME2");
    x.Encapsulated({Bytes(8, 0)}, false);
    cases.push_back({"MPEG", x.b, "MPEG"});
  }
  {
    Writer x;
    x.Preamble().Meta(kRLE);
    x.Image(2, 2, 1, 8, 8, "MONOCHROME2");
    // Three frames are declared but only one fragment is written, so asking for frame 2 finds no
    // item.
    x.Text(0x0028, 0x0008, "IS", "3");
    x.Encapsulated({dicomtest::RLEFrame({Bytes(4, 1)})}, false);
    cases.push_back({"frame without an item", x.b, nullptr});
  }
  for (const BadCase& c : cases) {
    // Every case asks for frame 2, so frame selection runs on damaged input. The frame count is
    // then read from the same bytes and must not crash either.
    Loaded l = Load(c.file, 2);
    if (c.reason) {
      EXPECT_FALSE(l.ok) << c.name;
      EXPECT_EQ(l.error().rfind("DICOM: ", 0), 0u) << c.name << ": " << l.error();
      EXPECT_NE(l.error().find(c.reason), std::string::npos) << c.name << ": " << l.error();
    }
    TMemoryStream s(c.file);
    (void)IEDICOMFrameCount(s);
  }
}

// A full read of bytes held in a buffer of exactly their size: whether it
// gave an image.
bool ReadBytes(const Bytes& p) {
  // The view holds exactly the prefix's bytes, so the reader has no data past the cut.
  TIEMemoryViewStream s(p.data(), p.size());
  TIOParamsVals params;
  TIEBitmap bmp;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadStreamDICOM(s, params, &bmp, false, progress);
  // A prefix must abort exactly when it yields no image.
  EXPECT_NE(aborting, !bmp.IsEmpty() && bmp.Width() > 0) << p.size();
  return !aborting;
}

// A file cut anywhere fails, with a reason, but for the sequence delimiter
// after the last fragment, which the frame does not need.
TEST(DICOM, EveryPrefixOfAFileFailsCleanly) {
  int loaded = 0;
  testutil::ForEachPrefix(Grey16(false, Ramp(12, 5, 99)).b, [&](const Bytes& p) { loaded += ReadBytes(p); });
  // Only the whole file loads, so ForEachPrefix includes the full length.
  EXPECT_EQ(loaded, 1);
  loaded = 0;
  std::vector<Bytes> frames = {dicomtest::RLEFrame({Bytes(6, 9), Bytes(6, 3), Bytes(6, 7)})};
  testutil::ForEachPrefix(RLEFile(frames, true, 3, "RGB").b, [&](const Bytes& p) { loaded += ReadBytes(p); });
  // The full file plus the 8 prefixes that cut into the final 8-byte sequence delimiter (tag and
  // length) make 9.
  EXPECT_EQ(loaded, 9);
}

TEST(DICOM, ADataSetWithoutPixelDataFailsToLoadButGivesItsParameters) {
  Writer w;
  w.Preamble().Meta(kExplicitLE);
  w.Image(5, 4, 1, 8, 8, "MONOCHROME2");
  // Without pixel data the load fails, while a parameters read with the format forced to DICOM
  // still reports width 5 and one image.
  Loaded l = Load(w.b);
  EXPECT_FALSE(l.ok);
  EXPECT_NE(l.error().find("no pixel data"), std::string::npos) << l.error();
  TImageIO io;
  TMemoryStream s(w.b);
  io.ParamsFromStreamFormat(s, ftDICOM);
  EXPECT_EQ(io.Params().FileType(), ftDICOM);
  EXPECT_EQ(io.Params().Width(), 5);
  EXPECT_EQ(io.Params().ImageCount(), 1);
}

}  // namespace
