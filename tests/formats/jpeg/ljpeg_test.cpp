// Our lossless JPEG decoder against the small encoder of the tests: every
// predictor at precisions from 2 to 16 bits, one and three components,
// restart intervals (also ones that end inside a row), point transforms and
// one scan per component; then damaged and refused datastreams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg/ljpeg.h"
#include "formats/jpeg/ljpegenc.h"
#include "testutil.h"

namespace {

// Noise over gradients, with runs, so that every category of difference appears.
std::vector<uint16_t> Samples(int w, int h, int nc, int precision, uint32_t seed) {
  // Samples are interleaved, nc values per pixel, so index i belongs to pixel i / nc. With nc 3,
  // index 7 is component 1 of pixel 2.
  std::vector<uint16_t> s(size_t(w) * h * nc);
  const uint32_t max = (1u << precision) - 1;
  for (size_t i = 0; i < s.size(); ++i) {
    // A linear congruential step gives each sample fresh bits, and the seed passed in makes the
    // data repeatable for the same arguments.
    seed = seed * 1664525u + 1013904223u;
    const size_t px = i / size_t(nc);
    const uint32_t x = uint32_t(px % size_t(w)), y = uint32_t(px / size_t(w));
    // The gradient is scaled by max / 64 + 1 so it spans the range at every precision (factor 1 at
    // 2 bits, 1024 at 16 bits). The top 12 bits of the seed add noise on top.
    uint32_t v = (x * 37 + y * 11) * (max / 64 + 1) + (seed >> 20);
    if ((seed >> 8) % 5 == 0) v = seed >> 7;  // large jumps
    // In the first three columns of every nine, a sample copies the same component of the previous
    // pixel, giving runs of zero differences. The i >= nc test keeps the very first pixel from
    // reading before the vector.
    if (x % 9 < 3 && i >= size_t(nc)) v = s[i - size_t(nc)];
    // Masking keeps every value, the large jumps included, below 2^precision as the encoder
    // expects.
    s[i] = uint16_t(v & max);
  }
  return s;
}

// One encoding layout: component count, restart interval in MCUs (0 for none), point transform,
// and whether each component gets its own scan.
struct Case {
  int components, restart, pointTransform;
  bool scanPerComponent;
};

TEST(LosslessJPEG, RoundTripsEveryPredictorAndPrecisionBitExactly) {
  // The image is 13 columns wide, so restart 13 ends each interval at a row end, while 7 and 19
  // end intervals inside rows.
  const Case cases[] = {{1, 0, 0, false}, {3, 0, 0, false}, {1, 13, 0, false}, {3, 7, 0, false},
                        {1, 0, 1, false}, {3, 0, 0, true},  {3, 19, 0, true}};
  const int precisions[] = {2, 3, 5, 8, 9, 12, 15, 16};
  int checked = 0;
  for (const Case& c : cases)
    for (int precision : precisions)
      for (int predictor = 1; predictor <= 7; ++predictor) {
        ljpegtest::Options o;
        o.width = 13;
        o.height = 9;
        o.components = c.components;
        o.precision = precision;
        o.predictor = predictor;
        o.restartInterval = c.restart;
        // At 2 bits the point transform is always 0, so the pt 1 case runs unshifted there.
        o.pointTransform = precision > 2 ? c.pointTransform : 0;
        o.scanPerComponent = c.scanPerComponent;
        // The seed differs for each predictor and precision, so no two combinations share their
        // data.
        const auto in = Samples(o.width, o.height, o.components, precision, uint32_t(predictor * 100 + precision));
        const auto jpeg = ljpegtest::Encode(o, in);
        // Labels every failure with the combination that produced it.
        const std::string what = "components " + std::to_string(c.components) + " precision " +
                                 std::to_string(precision) + " predictor " + std::to_string(predictor) +
                                 " restart " + std::to_string(c.restart) + " pt " +
                                 std::to_string(o.pointTransform) + (c.scanPerComponent ? " scans" : "");
        TLJPEGFrame f;
        std::string error;
        ASSERT_TRUE(LJPEGReadHeader(jpeg.data(), jpeg.size(), f, error)) << what << ": " << error;
        EXPECT_EQ(f.Width, 13);
        EXPECT_EQ(f.Height, 9);
        EXPECT_EQ(f.Components, c.components);
        EXPECT_EQ(f.Precision, precision);
        std::vector<uint16_t> out;
        ASSERT_TRUE(LJPEGDecode(jpeg.data(), jpeg.size(), f, out, error)) << what << ": " << error;
        ASSERT_EQ(out.size(), in.size()) << what;
        for (size_t i = 0; i < in.size(); ++i)
          ASSERT_EQ(out[i], uint16_t((in[i] >> o.pointTransform) << o.pointTransform)) << what << " at " << i;
        ++checked;
      }
  // 7 cases times 8 precisions times 7 predictors. A lower count means some combination never
  // reached the end of the loop body.
  EXPECT_EQ(checked, 7 * 8 * 7);
}

// A wide image keeps the fast row routines busy on long rows.
TEST(LosslessJPEG, WideSixteenBitImage) {
  // Width 700 at 16 bits with predictor 6 and no point transform, so the output must equal the
  // input exactly.
  ljpegtest::Options o{.width = 700, .height = 5, .components = 1, .precision = 16, .predictor = 6};
  const auto in = Samples(o.width, o.height, 1, 16, 99);
  const auto jpeg = ljpegtest::Encode(o, in);
  TLJPEGFrame f;
  std::string error;
  std::vector<uint16_t> out;
  ASSERT_TRUE(LJPEGReadHeader(jpeg.data(), jpeg.size(), f, error));
  ASSERT_TRUE(LJPEGDecode(jpeg.data(), jpeg.size(), f, out, error)) << error;
  EXPECT_EQ(out, in);
}

TEST(LosslessJPEG, RefusesWhatItDoesNotDecodeWithAReason) {
  ljpegtest::Options o{.width = 4, .height = 4, .components = 1, .precision = 8, .predictor = 1};
  const auto good = ljpegtest::Encode(o, Samples(4, 4, 1, 8, 1));
  // A name for messages, a change applied to a copy of the good datastream, and a text the
  // resulting error must contain.
  struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
    const char* reason;
  };
  // Offsets follow Encode's layout: bytes 0 and 1 are the start marker, byte 3 is the frame
  // marker's code, 6 the precision, 9 and 10 the width, and 13 the sampling byte of the first
  // component.
  const Damage damages[] = {
      {"no SOI", [](std::vector<uint8_t>& b) { b[1] = 0xD9; }, "SOI"},
      {"baseline frame", [](std::vector<uint8_t>& b) { b[3] = 0xC0; }, "not lossless"},
      {"precision 1", [](std::vector<uint8_t>& b) { b[6] = 1; }, "precision"},
      {"precision 17", [](std::vector<uint8_t>& b) { b[6] = 17; }, "precision"},
      {"zero width", [](std::vector<uint8_t>& b) { b[9] = b[10] = 0; }, "no size"},
      {"subsampled", [](std::vector<uint8_t>& b) { b[13] = 0x21; }, "1 x 1"},
  };
  for (const Damage& d : damages) {
    // Each damage starts from a fresh copy, so changes never add up.
    auto bytes = good;
    d.apply(bytes);
    TLJPEGFrame f;
    std::string error;
    EXPECT_FALSE(LJPEGReadHeader(bytes.data(), bytes.size(), f, error)) << d.name;
    EXPECT_NE(error.find(d.reason), std::string::npos) << d.name << ": " << error;
  }
  // predictor 0 (or 8) in the scan header
  auto bytes = good;
  // Finds the first FF DA pair. 0 stands for not found, since offset 0 always holds the start
  // marker.
  const size_t sos = [&] {
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) return i;
    return size_t(0);
  }();
  ASSERT_GT(sos, 0u);
  // After marker (2), length (2), component count (1) and one component id with its tables (2),
  // offset 7 is the predictor byte.
  bytes[sos + 7] = 0;
  TLJPEGFrame f;
  std::string error;
  // The frame header is untouched, so the header read still succeeds and only the decode must
  // refuse.
  ASSERT_TRUE(LJPEGReadHeader(bytes.data(), bytes.size(), f, error));
  std::vector<uint16_t> out;
  EXPECT_FALSE(LJPEGDecode(bytes.data(), bytes.size(), f, out, error));
  EXPECT_NE(error.find("predictor"), std::string::npos) << error;
}

// Every prefix of a datastream with restarts: a clean failure or a full
// decode, never a read outside the bytes.
TEST(LosslessJPEG, EveryPrefixFailsCleanly) {
  // Restart interval 4 with width 6 makes intervals end inside rows, so prefixes are cut at many
  // kinds of position.
  ljpegtest::Options o{.width = 6, .height = 5, .components = 3, .precision = 12, .predictor = 4,
                       .restartInterval = 4};
  const auto jpeg = ljpegtest::Encode(o, Samples(6, 5, 3, 12, 7));
  int decoded = 0;
  testutil::ForEachPrefix(jpeg, [&](const std::vector<uint8_t>& p) {
    TLJPEGFrame f;
    std::string error;
    std::vector<uint16_t> out;
    // A prefix counts only if both the header read and the whole decode succeed.
    if (LJPEGReadHeader(p.data(), p.size(), f, error) && LJPEGDecode(p.data(), p.size(), f, out, error)) ++decoded;
  });
  // only the last bytes (EOI, and the padding before it) may go
  EXPECT_GE(decoded, 1);
  EXPECT_LE(decoded, 3);
}

}  // namespace
