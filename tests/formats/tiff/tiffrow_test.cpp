/*
 * Tests the per-row TIFF decoding. The Block fixture feeds one compressed block into a
 * TTIFFRowState with BeginBlock, then calls DecodeTIFFRow row by row into a buffer sized by
 * TIFFRowBufferSize, and checks a guard byte after every row. The cases cover PackBits, LZW
 * through the routine set in Vars, Deflate built with zlib, uncompressed data, the unpacking and
 * stretching of sub-byte samples, and CCITT rows; UndoTIFFPredictor is tested on its own.
 * Fill-order-2 cases pass the input through ReverseAll, set FillOrder to 2 and expect the same
 * rows as fill order 1.
 */
#include "tiff/tifflzw.h"
#include "tiff/tiffrow.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "iesettings.h"
#include "formats/tiff/tiffcodec_testutil.h"

using tiffcodec_test::BitWriter;
using tiffcodec_test::LZWEncode;
using tiffcodec_test::ReverseAll;
using tiffcodec_test::RowString;

namespace {

using Bytes = std::vector<uint8_t>;

// Defaults are one sample per pixel, photometric 2 and fill order 1. Predictor 1 leaves rows
// unchanged (see PredictorOne). LZWDecompFunc must be set for LZW rows to decode;
// NoRoutineFailsTheRow clears it to show the failure.
TTIFFVars Vars(uint16_t compression, int32_t bits, int32_t spp = 1, uint16_t photometric = 2, int32_t fillOrder = 1) {
  TTIFFVars v;
  v.Compression = compression;
  v.BitsPerSample = bits;
  v.SamplesPerPixel = spp;
  v.PhotometricInterpretation = photometric;
  v.FillOrder = fillOrder;
  v.Predictor = 1;
  v.LZWDecompFunc = TIFFLZWDecompress;
  return v;
}

// One block run through DecodeTIFFRow row by row, with a row buffer that has
// a guard byte after it.
struct Block {
  // Kept in the fixture because BeginBlock holds a pointer to these bytes; DeflateRows overwrites
  // them after the first row.
  Bytes input;
  TTIFFVars vars;
  int32_t rowSize, pixels, rows;
  // Holds bufferSize bytes plus one guard byte; it is filled with `fill` so any byte the decoder
  // leaves alone shows up in the expected rows as 0xEE (or the given fill).
  Bytes buffer;
  size_t bufferSize;
  TTIFFRowState state;
  // The members are set up in order: `input` is moved in first, so input.data() is already final
  // when BeginBlock receives it below.
  Block(Bytes in, const TTIFFVars& v, int32_t rowSize_, int32_t pixels_, int32_t rows_ = 1, uint8_t fill = 0xEE)
      : input(std::move(in)), vars(v), rowSize(rowSize_), pixels(pixels_), rows(rows_) {
    // The size comes from the reader's own formula, so the guard byte sits exactly at the limit
    // the reader keeps.
    bufferSize = TIFFRowBufferSize(vars, rowSize, pixels);
    buffer.assign(bufferSize + 1, fill);
    buffer.back() = 0x5A;
    // `rows` is the number of rows the block holds; the tests also ask for rows at or past it to
    // check that they come out zero.
    state.BeginBlock(input.data(), int64_t(input.size()), buffer.data(), bufferSize, rows);
  }
  // Decodes row `index` and answers its first `n` bytes.
  Bytes Row(int32_t index, size_t n, bool* ok = nullptr) {
    uint8_t* row = nullptr;
    // `row` is set by the call and need not point into `buffer`: uncompressed 8-bit rows point
    // into the block itself.
    const bool r = DecodeTIFFRow(index, row, state, rowSize, pixels, vars);
    if (ok) *ok = r;
    // Checked on failure too, since a failing decode could still have written past the buffer.
    EXPECT_EQ(buffer.back(), 0x5A) << "write past the row buffer";
    if (!r) return {};
    // Only the first n bytes are copied; for sub-byte samples n is the unpacked pixel count, not
    // rowSize.
    return Bytes(row, row + n);
  }
};

// ------------------------------------------------------------------ PackBits

struct PackBitsCase {
  const char* name;
  Bytes input;
  int32_t rowSize;
  // All rows come from the same block in order, so the decoding state carries over from one row to
  // the next.
  std::vector<Bytes> rows;  // the rows expected one after the other
};

class PackBitsRows : public ::testing::TestWithParam<PackBitsCase> {};

TEST_P(PackBitsRows, Decode) {
  const PackBitsCase& c = GetParam();
  for (int fillOrder : {1, 2}) {
    // The codec is PackBits (32773) with 8-bit samples and photometric 1; rowSize also serves as
    // the pixel count, since each byte is one pixel.
    Block b(fillOrder == 2 ? ReverseAll(c.input) : c.input, Vars(32773, 8, 1, 1, fillOrder), c.rowSize,
            c.rowSize, int32_t(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(b.Row(int32_t(r), size_t(c.rowSize)), c.rows[r]) << "row " << r << " fill order " << fillOrder;
  }
}

// Control bytes as used below: 0xFE (-2) repeats the next byte 1 - (-2) = 3 times, 0x02 copies the
// next 3 bytes, and 0x80 does nothing. For RunAndLiterals that gives 3 x 0xAA followed by 0x80
// 0x00 0x2A, six bytes in all.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackBitsRows,
    ::testing::Values(
        PackBitsCase{"RunAndLiterals", {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A}, 6, {{0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A}}},
        PackBitsCase{"NoOpControlSkipped", {0x80, 0x01, 0x11, 0x22}, 2, {{0x11, 0x22}}},
        // the run's third byte falls past the row and is dropped, not carried over
        PackBitsCase{"RunPastRowEndDropped", {0xFE, 0xAA, 0x01, 0xB1, 0xB2}, 2, {{0xAA, 0xAA}, {0xB1, 0xB2}}},
        // the second row ends with the block: its last byte is still the first row's
        PackBitsCase{"LiteralPastRowEndDropped", {0x02, 0x01, 0x02, 0x03, 0x00, 0x07}, 2, {{0x01, 0x02}, {0x07, 0x02}}},
        // the block ends inside a literal run and before a run's byte: the
        // unfilled tail keeps the buffer's content
        PackBitsCase{"BlockEndsInLiteral", {0x03, 0x11, 0x22}, 4, {{0x11, 0x22, 0xEE, 0xEE}}},
        PackBitsCase{"BlockEndsBeforeRunByte", {0x00, 0x11, 0xFD}, 4, {{0x11, 0xEE, 0xEE, 0xEE}}},
        // the same on rows long enough for the short-run stores
        PackBitsCase{"LongRowBlockEndsInLiteral", {0x01, 0x11, 0x22, 0xFD, 0x33, 0x05, 0x44}, 24,
                     {{0x11, 0x22, 0x33, 0x33, 0x33, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                       0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}},
        PackBitsCase{"LongRowBlockEndsAfterRun", {0xFD, 0x33, 0x80, 0x80}, 20,
                     {{0x33, 0x33, 0x33, 0x33, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                       0xEE, 0xEE, 0xEE, 0xEE}}}),
    [](const auto& info) { return info.param.name; });

// The row takes 0xFE 0xAA (3 bytes out) and 0x01 0xB1 0xB2 (2 bytes out), which fills all 5 bytes.
// That uses 5 input bytes and leaves 0x00 0x01 for a later row.
TEST(PackBits, ConsumedCountFollowsTheInput) {
  Block b({0xFE, 0xAA, 0x01, 0xB1, 0xB2, 0x00, 0x01}, Vars(32773, 8), 5, 5);
  EXPECT_EQ(b.Row(0, 5), (Bytes{0xAA, 0xAA, 0xAA, 0xB1, 0xB2}));
  EXPECT_EQ(b.state.Consumed, 5);
  EXPECT_EQ(b.state.Position, 5);
}

// ------------------------------------------------------------------------ LZW

TEST(DecodeTIFFRowLZW, RowsOfABlockAndRelease) {
  Bytes data(3 * 50);
  // i*7/5 repeats and slowly climbs, so the encoder forms multi-byte strings instead of only
  // literals.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 / 5);
  for (int fillOrder : {1, 2}) {
    Bytes enc = LZWEncode(data);
    Block b(fillOrder == 2 ? ReverseAll(enc) : enc, Vars(5, 8, 1, 1, fillOrder), 50, 50, 3);
    for (int r = 0; r < 3; ++r)
      EXPECT_EQ(b.Row(r, 50), Bytes(data.begin() + r * 50, data.begin() + (r + 1) * 50));
    // The routine's state lives in the row state for the whole block, not for one row.
    EXPECT_NE(b.state.LZWId, nullptr);
    // EndBlock releases the routine's state and clears the id, so the next block starts afresh.
    b.state.EndBlock();
    EXPECT_EQ(b.state.LZWId, nullptr);
  }
}

TEST(DecodeTIFFRowLZW, CorruptCodesFailTheRow) {
  BitWriter w;
  // Right after a clear code the next free code is 258, so 400 is unknown and the row must fail.
  w.Code(256, 9).Code(400, 9);
  Block b(w.Align().Bytes(), Vars(5, 8), 4, 4);
  bool ok = true;
  b.Row(0, 4, &ok);
  EXPECT_FALSE(ok);
}

TEST(DecodeTIFFRowLZW, NoRoutineFailsTheRow) {
  TTIFFVars v = Vars(5, 8);
  // With no routine the row reports failure instead of returning the untouched buffer.
  v.LZWDecompFunc = nullptr;
  Block b(LZWEncode({1, 2, 3}), v, 3, 3);
  bool ok = true;
  b.Row(0, 3, &ok);
  EXPECT_FALSE(ok);
}

// ------------------------------------------------------------------ Deflate

Bytes Deflate(const Bytes& data) {
  // compressBound gives the worst-case output size; compress then sets n to the real length of the
  // zlib stream.
  uLongf n = compressBound(uLong(data.size()));
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, data.data(), uLong(data.size())), Z_OK);
  out.resize(n);
  return out;
}

class DeflateRows : public ::testing::TestWithParam<uint16_t> {};

// The block is inflated on the first row only: spoiling the compressed bytes
// afterwards does not change the later rows.
TEST_P(DeflateRows, InflatesOncePerBlock) {
  Bytes data(4 * 30);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 3));
  // With three samples per pixel, a row of 30 bytes holds 10 pixels.
  Block b(Deflate(data), Vars(GetParam(), 8, 3), 30, 10, 4);
  EXPECT_EQ(b.Row(0, 30), Bytes(data.begin(), data.begin() + 30));
  // If the later rows were inflated from these bytes they would come out wrong, so this shows the
  // whole block was inflated on the first call.
  std::memset(b.input.data(), 0xFF, b.input.size());
  for (int r = 1; r < 4; ++r) EXPECT_EQ(b.Row(r, 30), Bytes(data.begin() + r * 30, data.begin() + (r + 1) * 30));
}

// Both compression codes are fed the same zlib stream and must decode alike.
INSTANTIATE_TEST_SUITE_P(Codes, DeflateRows, ::testing::Values(uint16_t(8), uint16_t(32946)));

// Row 1 is asked for first, with no row 0 before it: bytes 10..19 are full, row 2 gets bytes
// 20..24 and then five zeros, and row 3 lies entirely past the data.
TEST(DecodeTIFFRowDeflate, RowsPastTheInflatedDataAreZero) {
  Bytes data(25, 0x33);  // two and a half rows of 10
  Block b(Deflate(data), Vars(8, 8), 10, 10, 4);
  EXPECT_EQ(b.Row(1, 10), Bytes(10, 0x33));
  EXPECT_EQ(b.Row(2, 10), (Bytes{0x33, 0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b.Row(3, 10), Bytes(10, 0));
}

TEST(DecodeTIFFRowDeflate, TruncatedStreamKeepsWhatItGave) {
  Bytes data(2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 131) >> 4);
  Bytes z = Deflate(data);
  // With half the stream gone, the first row (bytes 0..99) can still be inflated, but the last row
  // of the 20 cannot.
  z.resize(z.size() / 2);
  Block b(z, Vars(8, 8), 100, 100, 20);
  EXPECT_EQ(b.Row(0, 100), Bytes(data.begin(), data.begin() + 100));
  EXPECT_EQ(b.Row(19, 100), Bytes(100, 0));
}

TEST(DecodeTIFFRowDeflate, CorruptStreamRaises) {
  // The stream is corrupt, so the decoder throws EIEZLibException instead of returning false.
  Block b({0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, Vars(8, 8), 10, 10, 1);
  uint8_t* row = nullptr;
  EXPECT_THROW(DecodeTIFFRow(0, row, b.state, 10, 10, b.vars), EIEZLibException);
}

// ------------------------------------------------------------- uncompressed

TEST(DecodeTIFFRowNone, EightBitRowsPointIntoTheBlock) {
  // No copy is made: row r is input.data() + r * rowSize.
  Block b({1, 2, 3, 4, 5, 6}, Vars(1, 8), 3, 3, 2);
  uint8_t* row = nullptr;
  ASSERT_TRUE(DecodeTIFFRow(0, row, b.state, 3, 3, b.vars));
  EXPECT_EQ(row, b.input.data());
  ASSERT_TRUE(DecodeTIFFRow(1, row, b.state, 3, 3, b.vars));
  EXPECT_EQ(row, b.input.data() + 3);
}

TEST(DecodeTIFFRowNone, FillOrder2ReversesBits) {
  // Each byte's bits are mirrored (0x01 -> 0x80, 0x0F -> 0xF0).
  Block b({0x01, 0x80, 0x0F}, Vars(1, 8, 1, 1, 2), 3, 3);
  EXPECT_EQ(b.Row(0, 3), (Bytes{0x80, 0x01, 0xF0}));
  // 1-bit samples are mirrored too but not unpacked: 16 pixels stay in 2 bytes, 0xC0 becoming
  // 0x03.
  Block bits({0x01, 0xC0}, Vars(1, 1, 1, 0, 2), 2, 16);
  EXPECT_EQ(bits.Row(0, 2), (Bytes{0x80, 0x03}));
}

TEST(DecodeTIFFRowNone, RowPastTheBlockIsZeroWhereBytesAreMissing) {
  // Five bytes cover one full row and two thirds of the next; row 2 is past the 2 declared rows
  // and is all zero.
  Block b({1, 2, 3, 4, 5}, Vars(1, 8), 3, 3, 2);
  EXPECT_EQ(b.Row(0, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(b.Row(1, 3), (Bytes{4, 5, 0}));
  EXPECT_EQ(b.Row(2, 3), (Bytes{0, 0, 0}));
}

TEST(DecodeTIFFRowNone, UnknownCompressionKeepsTheBuffer) {
  // An unknown compression code still reports success but writes nothing, so the row is the 0x44
  // fill.
  Block b({1, 2, 3}, Vars(99, 8), 3, 3, 1, 0x44);
  bool ok = false;
  EXPECT_EQ(b.Row(0, 3, &ok), (Bytes{0x44, 0x44, 0x44}));
  EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------- post-steps

struct SubByteCase {
  const char* name;
  int32_t bits;
  uint16_t photometric;
  Bytes input;
  int32_t pixels;
  Bytes expect;
};

class SubByteRows : public ::testing::TestWithParam<SubByteCase> {};

TEST_P(SubByteRows, UnpackAndStretch) {
  const SubByteCase& c = GetParam();
  // The whole input is one row; pixels gives how many samples to unpack from it.
  const int32_t rowSize = int32_t(c.input.size());
  Block b(c.input, Vars(1, c.bits, 1, c.photometric), rowSize, c.pixels);
  EXPECT_EQ(b.Row(0, c.expect.size()), c.expect);
}

// Samples are unpacked high bits first. Grey 4-bit and 2-bit values are stretched to 0..255 (15 ->
// 255, 1 -> 85), while palette rows keep their indexes. In Grey7, 0xFE 0x04 unpacks to 127 and 1,
// which come out as 254 and 2 (shifted left one bit); 5- and 6-bit grey samples keep their values.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubByteRows,
    ::testing::Values(SubByteCase{"Grey4", 4, 1, {0x0F, 0xF0}, 4, {0, 255, 255, 0}},
                      SubByteCase{"Palette4NotStretched", 4, 3, {0x1F, 0xA0}, 4, {1, 15, 10, 0}},
                      SubByteCase{"Grey2", 2, 0, {0x1B}, 4, {0, 85, 170, 255}},
                      SubByteCase{"Palette2", 2, 3, {0x1B, 0x80}, 5, {0, 1, 2, 3, 2}},
                      // 3-bit samples 1..7, 0 packed without gaps
                      SubByteCase{"Palette3", 3, 3, {0x29, 0xCB, 0xB8}, 8, {1, 2, 3, 4, 5, 6, 7, 0}},
                      SubByteCase{"Grey5NotStretched", 5, 1, {0xF8, 0x40}, 2, {31, 1}},
                      SubByteCase{"Grey6NotStretched", 6, 1, {0xFC, 0x10}, 2, {63, 1}},
                      SubByteCase{"Grey7", 7, 1, {0xFE, 0x04}, 2, {254, 2}}),
    [](const auto& info) { return info.param.name; });

// Sub-byte samples coded as CCITT rows are not unpacked (they are bits).
TEST(DecodeTIFFRowCCITT, ModifiedHuffmanRowsStartOnBytes) {
  BitWriter w;
  w.Bits("1000 11 1000").Align().Bits("0111 011 0111").Align();
  // Modified Huffman (compression 2), 1-bit samples, photometric 0: each row is one byte of 8
  // pixels, drawn by RowString with '#' for set bits.
  Block b(w.Bytes(), Vars(2, 1, 1, 0), 1, 8, 2);
  EXPECT_EQ(RowString(b.Row(0, 1).data(), 8), "...##...");
  // The first row's codes take 10 bits; after aligning to the next byte the second row starts at
  // byte 2.
  EXPECT_EQ(b.state.Position, 2);
  EXPECT_EQ(RowString(b.Row(1, 1).data(), 8), "..####..");
}

TEST(DecodeTIFFRowCCITT, Group4RowsKeepTheirReference) {
  BitWriter w;
  w.Bits("001 00111 11 1").Bits("1 1 1");  // see the fax tests
  // Group 4 (compression 4): the second row is coded against the first as its reference and
  // repeats it.
  TTIFFVars v = Vars(4, 1, 1, 0);
  Block b(w.Bytes(), v, 3, 20, 2);
  EXPECT_EQ(RowString(b.Row(0, 3).data(), 20), "..........##........");
  EXPECT_EQ(RowString(b.Row(1, 3).data(), 20), "..........##........");
  // Calling BeginBlock again on the same bytes resets the bit position and the reference row, so
  // row 0 decodes as it did the first time.
  b.state.BeginBlock(b.input.data(), int64_t(b.input.size()), b.buffer.data(), b.bufferSize, 1);
  EXPECT_EQ(b.state.CCITTBitPos, 0);
  EXPECT_EQ(RowString(b.Row(0, 3).data(), 20), "..........##........") << "a new block starts from white";
}

// ---------------------------------------------------------------- predictor

struct PredictorCase {
  const char* name;
  int32_t bits, spp;
  bool single;
  uint16_t compression;
  int32_t predictor;
  int32_t pixels;
  Bytes row, expect;
  bool intel = true;  // the file's byte order: 16-bit words are read in it
};

class Predictor : public ::testing::TestWithParam<PredictorCase> {};

TEST_P(Predictor, Undo) {
  const PredictorCase& c = GetParam();
  TTIFFVars v = Vars(c.compression, c.bits, c.spp);
  v.Predictor = c.predictor;
  // 16-bit samples are read as words in this byte order; 8-bit rows ignore it.
  v.intel = c.intel;
  Bytes row = c.row;
  // `single` treats each pixel as one sample, as for a planar row; PlanarRow8 adds 5 + 1 + 1 along
  // the row even though spp is 3.
  UndoTIFFPredictor(v, row.data(), c.pixels, c.single);
  EXPECT_EQ(row, c.expect);
}

// Each sample adds the same sample of the previous pixel, modulo its width. Grey8Wraps: 250 + 10 =
// 260 -> 4, then 4 + 1 = 5. Rgb16: 0x0001 + 0xFFFF wraps to 0. The PackBits and 32-bit float rows
// come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, Predictor,
    ::testing::Values(
        PredictorCase{"Rgb8", 8, 3, false, 5, 2, 2, {10, 20, 30, 1, 1, 1}, {10, 20, 30, 11, 21, 31}},
        PredictorCase{"Grey8Wraps", 8, 1, false, 8, 2, 3, {250, 10, 1}, {250, 4, 5}},
        PredictorCase{"GreyAlpha8", 8, 2, false, 5, 2, 2, {1, 2, 3, 4}, {1, 2, 4, 6}},
        PredictorCase{"Rgba8", 8, 4, false, 5, 2, 2, {1, 2, 3, 4, 1, 1, 1, 1}, {1, 2, 3, 4, 2, 3, 4, 5}},
        PredictorCase{"FiveSamples8", 8, 5, false, 5, 2, 2, {1, 2, 3, 4, 5, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 2, 3, 4, 5, 6}},
        PredictorCase{"PlanarRow8", 8, 3, true, 5, 2, 3, {5, 1, 1}, {5, 6, 7}},
        // 16-bit samples are words in the file's byte order: 0x01FF + 0x0001 = 0x0200
        PredictorCase{"Grey16", 16, 1, false, 5, 2, 2, {0xFF, 0x01, 0x01, 0x00}, {0xFF, 0x01, 0x00, 0x02}},
        PredictorCase{"Rgb16", 16, 3, false, 8, 2, 2, {1, 0, 2, 0, 3, 0, 0xFF, 0xFF, 1, 0, 1, 0},
                      {1, 0, 2, 0, 3, 0, 0, 0, 3, 0, 4, 0}},
        // big-endian: 0x00FF + 0x0001 = 0x0100, the carry into the first byte
        PredictorCase{"Grey16BigEndian", 16, 1, false, 5, 2, 2, {0x00, 0xFF, 0x00, 0x01},
                      {0x00, 0xFF, 0x01, 0x00}, false},
        PredictorCase{"Rgba16BigEndian", 16, 4, false, 8, 2, 2, {0, 1, 0, 2, 0, 3, 0, 4, 0, 1, 0, 1, 0xFF, 0xFF, 0, 1},
                      {0, 1, 0, 2, 0, 3, 0, 4, 0, 2, 0, 3, 0, 2, 0, 5}, false},
        PredictorCase{"PredictorOne", 8, 1, false, 5, 1, 3, {1, 1, 1}, {1, 1, 1}},
        PredictorCase{"PackBitsUntouched", 8, 1, false, 32773, 2, 3, {1, 1, 1}, {1, 1, 1}},
        PredictorCase{"GreyAlpha16", 16, 2, false, 5, 2, 2, {1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 2, 0, 2, 0}},
        PredictorCase{"Float32Untouched", 32, 1, false, 5, 2, 2, {1, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// A subsampled YCbCr row stores two bytes per pixel, not three: the undoing
// stays inside those bytes (the row may be the last one of an inflated block).
TEST(UndoTIFFPredictor, SubsampledYCbCrRowStaysInsideItsBytes) {
  // Compression 8, three samples, photometric 6, predictor 2, with 2 x 1 subsampling, so 4 pixels
  // take 8 bytes.
  TTIFFVars v = Vars(8, 8, 3, 6);
  v.Predictor = 2;
  v.YCbCrSubSampling[0] = 2;
  v.YCbCrSubSampling[1] = 1;
  Bytes row = {1, 2, 3, 1, 1, 1, 7, 7};  // exactly the 8 bytes of 4 pixels
  // Only whole three-byte pixels inside the 8 bytes are undone: bytes 3..5 get bytes 0..2 added
  // (1+1, 2+1, 3+1), and the last two bytes would form a third pixel that does not fit, so they
  // stay 7, 7.
  UndoTIFFPredictor(v, row.data(), 4, false);
  EXPECT_EQ(row, (Bytes{1, 2, 3, 2, 3, 4, 7, 7}));
}

}  // namespace
