// The row decoders on the strips of real files: each file's first directory
// is read here with a minimal parser (single-sample bilevel or 8-bit RGB
// chunky strips only) and its rows are compared with the reference image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iesettings.h"
#include "refimage.h"
#include "testutil.h"
#include "tiff/tifflzw.h"
#include "tiff/tiffrow.h"

namespace {

// Holds the first directory's decoder settings plus strip offsets and byte counts, paired by
// index; a rowsPerStrip of 0 means the tag was absent.
struct Strips {
  TTIFFVars vars;
  std::vector<uint32_t> offsets, counts;
  int32_t rowsPerStrip = 0;
};

// Reads an n-byte unsigned value at off, big-endian when be is set and little-endian otherwise,
// with bytes past the end read as zero; bytes 0x12 0x34 give 0x1234 big-endian and 0x3412
// little-endian.
uint32_t Get(const std::vector<uint8_t>& d, size_t off, int n, bool be) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t b = off + size_t(i) < d.size() ? d[off + size_t(i)] : 0;
    v |= be ? b << (8 * (n - 1 - i)) : b << (8 * i);
  }
  return v;
}

// Byte order comes from the first byte, where 'M' means big-endian and anything else
// little-endian; the directory offset is at byte 4, followed by a 2-byte entry count and 12-byte
// entries. The defaults set before the loop stand for absent tags.
bool ParseFirstDirectory(const std::vector<uint8_t>& d, Strips& s) {
  if (d.size() < 8) return false;
  const bool be = d[0] == 'M';
  const size_t ifd = Get(d, 4, 4, be);
  const uint32_t n = Get(d, ifd, 2, be);
  TTIFFVars& v = s.vars;
  v.Compression = 1;
  v.FillOrder = 1;
  v.SamplesPerPixel = 1;
  v.BitsPerSample = 1;
  v.Predictor = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint32_t tag = Get(d, e, 2, be), type = Get(d, e + 2, 2, be), count = Get(d, e + 4, 4, be);
    // Only type 3 is read as 2-byte values; every other type is read as 4 bytes each.
    const int size = type == 3 ? 2 : 4;
    // Values fitting in 4 bytes sit inline in the entry; otherwise that field is their offset, so
    // two 2-byte values are inline but three are not.
    const size_t at = size_t(count) * size_t(size) <= 4 ? e + 8 : Get(d, e + 8, 4, be);
    std::vector<uint32_t> vals;
    // Reading stops after 100000 values.
    for (uint32_t k = 0; k < count && k < 100000; ++k) vals.push_back(Get(d, at + size_t(k) * size, size, be));
    // An entry with a zero count sets nothing.
    if (vals.empty()) continue;
    switch (tag) {
      case 256: v.ImageWidth = int32_t(vals[0]); break;
      case 257: v.ImageHeight = int32_t(vals[0]); break;
      case 258: v.BitsPerSample = int32_t(vals[0]); break;
      case 259: v.Compression = uint16_t(vals[0]); break;
      case 262: v.PhotometricInterpretation = uint16_t(vals[0]); break;
      case 266: v.FillOrder = int32_t(vals[0]); break;
      case 273: s.offsets = vals; break;
      case 277: v.SamplesPerPixel = int32_t(vals[0]); break;
      case 278: s.rowsPerStrip = int32_t(vals[0]); break;
      case 279: s.counts = vals; break;
      case 292: v.T4Options = int32_t(vals[0]); break;
      case 317: v.Predictor = int32_t(vals[0]); break;
    }
  }
  // A missing, zero or oversized rows-per-strip makes one strip hold every row.
  if (s.rowsPerStrip <= 0 || s.rowsPerStrip > v.ImageHeight) s.rowsPerStrip = v.ImageHeight;
  v.LZWDecompFunc = TIFFLZWDecompress;
  // Each strip needs both an offset and a byte count, since the test indexes the two lists
  // together.
  return v.ImageWidth > 0 && v.ImageHeight > 0 && !s.offsets.empty() && s.offsets.size() == s.counts.size();
}

struct CorpusCase {
  const char* file;
  // Selects the bit-per-pixel comparison; otherwise the first three samples of each pixel are
  // compared.
  bool bilevel;  // else 8-bit RGB
};

class CorpusStrips : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusStrips, MatchReference) {
  const CorpusCase& c = GetParam();
  const std::string path = testutil::CorpusDir() + "/tiff/" + c.file;
  const std::string ref = testutil::CorpusDir() + "/refs/tiff/" + c.file + ".png";
  // Missing corpus or reference files skip the case rather than fail it.
  if (!testutil::FileExists(path) || !testutil::FileExists(ref)) GTEST_SKIP() << "corpus not found";
  std::vector<uint8_t> file = testutil::ReadFileBytes(path);
  Strips s;
  ASSERT_TRUE(ParseFirstDirectory(file, s));
  testutil::RGBAImage png;
  ASSERT_TRUE(testutil::ReadPNG(ref, png));
  const TTIFFVars& v = s.vars;
  ASSERT_EQ(png.width, v.ImageWidth);
  ASSERT_EQ(png.height, v.ImageHeight);

  const int32_t w = v.ImageWidth;
  // Bytes per packed row, rounded up: width 10 bilevel gives (10+7)/8 = 2, and width 10 RGB 8-bit
  // gives (240+7)/8 = 30.
  const int32_t rowSize = int32_t((int64_t(w) * v.SamplesPerPixel * v.BitsPerSample + 7) / 8);
  std::vector<uint8_t> buffer(TIFFRowBufferSize(v, rowSize, w));
  int mismatches = 0;
  int y = 0;
  // Stops once every image row is decoded, even if strips remain.
  for (size_t k = 0; k < s.offsets.size() && y < v.ImageHeight; ++k) {
    ASSERT_LE(size_t(s.offsets[k]) + s.counts[k], file.size());
    std::vector<uint8_t> block(file.begin() + s.offsets[k], file.begin() + s.offsets[k] + s.counts[k]);
    // The last strip may be short: height 10 with 4 rows per strip gives 4, 4 and 2.
    const int32_t rows = std::min(s.rowsPerStrip, v.ImageHeight - y);
    // A fresh row state per strip, so r restarts at 0 while y keeps counting image rows.
    TTIFFRowState st;
    st.BeginBlock(block.data(), int64_t(block.size()), buffer.data(), buffer.size(), rows);
    for (int32_t r = 0; r < rows; ++r, ++y) {
      uint8_t* row = nullptr;
      ASSERT_TRUE(DecodeTIFFRow(r, row, st, rowSize, w, v));
      UndoTIFFPredictor(v, row, w, false);
      for (int32_t x = 0; x < w; ++x) {
        // Reference pixels are 4-byte RGBA in row-major order.
        const uint8_t* p = &png.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
        if (c.bilevel) {
          // CCITT rows are 1 for white; uncompressed bilevel rows keep the
          // file's sense.
          bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
          // For compression 2 to 4 a 1 bit is white; otherwise photometric 0 makes a 0 bit white
          // and any other value makes a 1 bit white. The reference pixel is white when its red
          // byte exceeds 127.
          bool white = v.Compression >= 2 && v.Compression <= 4 ? bit : (v.PhotometricInterpretation == 0) != bit;
          if (white != (p[0] > 127)) ++mismatches;
        } else {
          // Samples are strided by SamplesPerPixel, so any samples past the third are skipped.
          for (int ch = 0; ch < 3; ++ch)
            if (row[size_t(x) * size_t(v.SamplesPerPixel) + size_t(ch)] != p[ch]) ++mismatches;
        }
      }
    }
  }
  // Confirms the strips covered every row of the image.
  EXPECT_EQ(y, v.ImageHeight);
  EXPECT_EQ(mismatches, 0) << c.file;
}

// Test names keep the file name up to its first '.', with other non-alphanumerics turned into '_',
// so "g4-fillorder-test.tif" becomes "g4_fillorder_test".
INSTANTIATE_TEST_SUITE_P(Files, CorpusStrips,
                         ::testing::Values(CorpusCase{"gen_g4.tif", true}, CorpusCase{"hopper_g4.tif", true},
                                           CorpusCase{"g4-fillorder-test.tif", true},
                                           CorpusCase{"gen_g4_MM_fillorder2.tif", true},
                                           CorpusCase{"g4_orientation_1.tif", true},
                                           CorpusCase{"gen_g3_2d.tif", true},
                                           CorpusCase{"total-pages-zero.tif", true},
                                           CorpusCase{"gen_bw_fillorder2.tif", true},
                                           CorpusCase{"hopper_lzw.tif", false}, CorpusCase{"test.tiff", false},
                                           CorpusCase{"copyleft.tiff", false},
                                           CorpusCase{"gen_rgb_zip_pred2.tif", false},
                                           CorpusCase{"gen_deflate_32946.tif", false}),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.file; *p && *p != '.'; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
