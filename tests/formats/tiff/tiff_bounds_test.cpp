// The TIFF reader against files made to cost it: work bounded by what the
// file holds, rows the data does not cover cleared, sizes that do not fit
// refused with a reason, and genuine extreme files (a blank fax page) read.
// Costs are counted in bytes read, not in time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iebitmap.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "metadata/tiffbuilder.h"
#include "tiff/tiffreader.h"

namespace {

using testutil::TiffBuilder;
using Bytes = std::vector<uint8_t>;

// A memory stream that counts the bytes it hands out.
class TCountingStream : public TMemoryStream {
public:
  explicit TCountingStream(const Bytes& b) : TMemoryStream(b) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t got = TMemoryStream::Read(Buffer, Count);
    fRead += std::max<int64_t>(got, 0);
    return got;
  }
  int64_t BytesRead() const { return fRead; }

private:
  int64_t fRead = 0;
};

struct TRead {
  bool aborted = false;
  TIEReadError error;
};

TRead ReadInto(TStream& s, TIEBitmap& bmp, TIOParamsVals& p, bool preview = false) {
  TRead r;
  TProgressRec prog;
  prog.Aborting = &r.aborted;
  prog.Error = &r.error;
  int32_t count = 0;
  std::unique_ptr<TIEMask> mask;
  ReadTIFF(&bmp, s, count, &p, prog, mask, {.Preview = preview});
  return r;
}

// One page of 8-bit grey strips: Offsets/Counts as given, data appended.
Bytes GreyStrips(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint16_t compression,
                 const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, const Bytes& data,
                 uint16_t bits = 8, uint16_t photometric = 1) {
  TiffBuilder b(true);
  const uint32_t at = b.AddData(data);
  std::vector<uint8_t> off, cnt;
  for (uint32_t o : offsets)
    for (int k = 0; k < 4; ++k) off.push_back(uint8_t((o == 0xFFFFFFFF ? at : o) >> (8 * k)));
  for (uint32_t c : counts)
    for (int k = 0; k < 4; ++k) cnt.push_back(uint8_t(c >> (8 * k)));
  const std::vector<TiffBuilder::Entry> e = {
      b.Longs(256, {width}),       b.Longs(257, {height}),        b.Shorts(258, {bits}),
      b.Shorts(259, {compression}), b.Shorts(262, {photometric}),
      b.Values(273, 4, uint32_t(offsets.size()), off),
      b.Longs(278, {rowsPerStrip}), b.Values(279, 4, uint32_t(counts.size()), cnt)};
  b.SetFirstIFD(b.AddIFD(e));
  return b.Bytes();
}

// Thousands of one-pixel PackBits strips that all start at the same place
// and claim the whole file: each strip's read stops at what one row can
// need, so the bytes read grow with the file, not with strips x file.
TEST(TIFFBounds, StripsSharingTheirBytesCostWhatTheirRowsAreWorth) {
  constexpr uint32_t kStrips = 20000;
  const Bytes packbits = {0x00, 0x80};  // one literal byte
  Bytes file = GreyStrips(1, kStrips, 1, 32773, std::vector<uint32_t>(kStrips, 0xFFFFFFFF),
                          std::vector<uint32_t>(kStrips, 0x7FFFFFFF), packbits);
  TCountingStream s(file);
  TIEBitmap bmp;
  TIOParamsVals p;
  const TRead r = ReadInto(s, bmp, p);
  EXPECT_FALSE(r.aborted) << r.error.Message;
  ASSERT_EQ(bmp.Height(), int32_t(kStrips));
  EXPECT_EQ(bmp.ScanLine(kStrips - 1)[0], 0x80);
  EXPECT_LT(s.BytesRead(), int64_t(file.size()) * 200) << "strips x file bytes were read";
}

// A row costs its bookkeeping whatever its width: a picture one pixel wide
// and over a million rows high needs data behind its rows (a fuzzer's file
// of 1 x 16843009 from 47 KB kept the reader busy for seconds), and one with
// its data loads.
TEST(TIFFBounds, TallNarrowPicturesNeedTheirRowsData) {
  constexpr uint32_t kRows = 1'200'000;
  const Bytes hollow = GreyStrips(1, kRows, kRows, 1, {0xFFFFFFFF}, {100}, Bytes(100, 7));
  TIEBitmap bmp;
  TIOParamsVals p;
  TMemoryStream s(hollow);
  const TRead r = ReadInto(s, bmp, p);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.error.Message, "TIFF: an image of 1 x 1200000 pixels is more than the file's image data can hold");

  Bytes rows(kRows);
  for (uint32_t y = 0; y < kRows; ++y) rows[y] = uint8_t(y * 7);
  const Bytes full = GreyStrips(1, kRows, kRows, 1, {0xFFFFFFFF}, {kRows}, rows);
  TIEBitmap loaded;
  TIOParamsVals q;
  q.IsNativePixelFormat = true;
  TMemoryStream t(full);
  const TRead ok = ReadInto(t, loaded, q);
  ASSERT_FALSE(ok.aborted) << ok.error.Message;
  ASSERT_EQ(loaded.Height(), int32_t(kRows));
  EXPECT_EQ(loaded.ScanLine(kRows - 1)[0], uint8_t((kRows - 1) * 7));
}

// Rows that no strip holds are cleared: a bitmap that held another image of
// the same size keeps nothing of it, and the load says it succeeded only
// with rows it can stand behind.
TEST(TIFFBounds, RowsWithoutAStripAreCleared) {
  const Bytes two = {10, 20, 30, 40, 50, 60, 70, 80};  // rows 0 and 1 of four
  const Bytes file = GreyStrips(4, 4, 1, 1, {0xFFFFFFFF, 0xFFFFFFFF}, {4, 4}, two);
  TIEBitmap bmp;
  bmp.Allocate(4, 4, ie8g);
  bmp.Fill(0x77);
  TIOParamsVals p;
  p.IsNativePixelFormat = true;
  TMemoryStream s(file);
  const TRead r = ReadInto(s, bmp, p);
  ASSERT_FALSE(r.aborted) << r.error.Message;
  ASSERT_EQ(bmp.PixelFormat(), ie8g);
  EXPECT_EQ(bmp.ScanLine(0)[0], 10);
  for (int y = 1; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_NE(bmp.ScanLine(y)[x], 0x77) << y << "," << x;
  EXPECT_EQ(bmp.ScanLine(3)[0], 0);
}

// Modified Huffman rows (compression 2) mean what Group 3 and 4 rows mean:
// with photometric 1 (black is zero) a coded white run shows black.
TEST(TIFFBounds, ModifiedHuffmanFollowsThePhotometricLikeGroup3And4) {
  // One row of 8 pixels: the white run of 8 is 10011, padded to the byte.
  const Bytes row = {0x98};
  for (uint16_t photometric : {0, 1}) {
    const Bytes file = GreyStrips(8, 1, 1, 2, {0xFFFFFFFF}, {1}, row, 1, photometric);
    TIEBitmap bmp;
    TIOParamsVals p;
    TMemoryStream s(file);
    const TRead r = ReadInto(s, bmp, p);
    ASSERT_FALSE(r.aborted) << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), ie1g);
    // The bitmap's set bit is white.
    EXPECT_EQ(bmp.ScanLine(0)[0], photometric == 0 ? 0xFF : 0x00) << "photometric " << photometric;
  }
}

// A blank Group 4 page of 10000 x 10000 is 1.3 KB: every row is one bit.
// It is a genuine file and loads, all white.
TEST(TIFFBounds, ABlankGroup4PageOfTenThousandSquareLoads) {
  Bytes g4(1250, 0xFF);                                    // 10000 rows coded V0
  g4.insert(g4.end(), {0x00, 0x10, 0x01});                 // end of facsimile block
  const Bytes file = GreyStrips(10000, 10000, 10000, 4, {0xFFFFFFFF}, {uint32_t(g4.size())}, g4, 1, 0);
  TIEBitmap bmp;
  TIOParamsVals p;
  TMemoryStream s(file);
  const TRead r = ReadInto(s, bmp, p);
  ASSERT_FALSE(r.aborted) << r.error.Message;
  ASSERT_EQ(bmp.Width(), 10000);
  ASSERT_EQ(bmp.Height(), 10000);
  EXPECT_EQ(bmp.ScanLine(0)[0], 0xFF);
  EXPECT_EQ(bmp.ScanLine(9999)[1249], 0xFF);
}

// Sizes are unsigned: an ImageLength of 0xFFFFFFFF is no "32 x -1" image,
// also for a parameters-only read.
TEST(TIFFBounds, SizesBeyondTheRecordAreRefusedWithAReason) {
  const Bytes file = GreyStrips(32, 0xFFFFFFFF, 1, 1, {0xFFFFFFFF}, {32}, Bytes(32, 1));
  for (bool preview : {true, false}) {
    TIEBitmap bmp;
    TIOParamsVals p;
    TMemoryStream s(file);
    const TRead r = ReadInto(s, bmp, p, preview);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.error.Kind, iereUnsupported) << r.error.Message;
    EXPECT_GE(p.Height(), 0);
  }
  TImageIO io;
  TMemoryStream s(file);
  io.ParamsFromStreamFormat(s, ftTIFF);
  EXPECT_EQ(io.Params().FileType(), ftUnknown);
  EXPECT_NE(io.LastError().Message.find("4294967295"), std::string::npos) << io.LastError().Message;
}

}  // namespace
