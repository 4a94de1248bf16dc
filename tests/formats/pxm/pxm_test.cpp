// The portable bitmap, graymap and pixmap reader on small files built in the
// test: header tokens and comments, plain and raw samples of every kind,
// scaling by the maximum value, 16-bit samples, images one after another,
// and hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "pxm/pxmreader.h"
#include "testutil.h"

namespace {

// Builds a file image from the header text followed by the raw raster bytes; the raster defaults
// to empty for plain formats.
std::vector<uint8_t> Bytes(const std::string& header, std::vector<uint8_t> raster = {}) {
  std::vector<uint8_t> b(header.begin(), header.end());
  b.insert(b.end(), raster.begin(), raster.end());
  return b;
}

// Collects what one read reports: the abort flag and error that the reader sets through the
// progress record, and the stream position once it returns.
struct TRead {
  bool aborted = false;
  TIEReadError error;
  int64_t endPos = 0;
};

// Points the progress record's Aborting and Error at the result's own fields, so a failure inside
// ReadStreamPXM lands in r; endPos is taken after the call, so tests can check where the reader
// stopped.
TRead Read(TStream& s, TIEBitmap& bmp, TIOParamsVals& p, bool preview = false) {
  TRead r;
  TProgressRec prog;
  prog.Aborting = &r.aborted;
  prog.Error = &r.error;
  ReadStreamPXM(s, &bmp, p, preview, prog);
  r.endPos = s.Position();
  return r;
}

// The stream only views bytes.data(), so the vector must outlive the read, which it does because
// the read finishes inside this call.
TRead Read(const std::vector<uint8_t>& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool preview = false) {
  TIEMemoryViewStream s(bytes.data(), bytes.size());
  return Read(s, bmp, p, preview);
}

// Reads row y as packed TRGB, so it is meaningful only for 24-bit bitmaps.
TRGB Px(TIEBitmap& b, int32_t x, int32_t y) { return reinterpret_cast<const TRGB*>(b.ScanLine(y))[x]; }
TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }
// Rows pack the most significant bit first: x = 9 tests byte 1 under mask 0x80 >> 1 = 0x40.
bool Bit(TIEBitmap& b, int32_t x, int32_t y) { return b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7)); }

TEST(PXMReader, CommentsBetweenHeaderTokens) {
  TIEBitmap bmp;
  TIOParamsVals p;
  // A comment may follow the magic, touch a token with no space, or fill a line of its own;
  // comments are kept with surrounding blanks trimmed.
  const TRead r = Read(Bytes("P2 # first \n3# second one\t\n1\n#  third\n255\n0 128 255\n"), bmp, p);
  ASSERT_FALSE(r.aborted) << r.error.Message;
  EXPECT_EQ(p.PXM_Comments(), (TIEStringList{"first", "second one", "third"}));
  EXPECT_EQ(Px(bmp, 1, 0), Grey(128));
  EXPECT_EQ(Px(bmp, 2, 0), Grey(255));
  EXPECT_EQ(p.BitsPerSample(), 8);
  EXPECT_EQ(p.SamplesPerPixel(), 1);
}

// Samples scaled to 8 bits by floor(v * 255 / maxval), every kind.
TEST(PXMReader, SamplesScaledByTheMaximum) {
  // Expectations are blue first: P6 samples 1, 2, 3 become TRGB{3, 2, 1}. Worked scaling: with
  // maxval 7, 3 * 255 / 7 = 109.3 gives 109; with maxval 1023, the big-endian word 0x0200 = 512
  // gives 512 * 255 / 1023 = 127.6, so 127.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<TRGB> expect;  // of the first pixels of row 0
  } cases[] = {
      {"P5 maxval 15", Bytes("P5 3 1 15\n", {15, 7, 0}), {Grey(255), Grey(119), Grey(0)}},
      {"P5 maxval 255", Bytes("P5 2 1 255\n", {200, 3}), {Grey(200), Grey(3)}},
      {"P5 maxval 1023", Bytes("P5 2 1 1023\n", {0x03, 0xFF, 0x02, 0x00}), {Grey(255), Grey(127)}},
      {"P2 maxval 15", Bytes("P2 2 1 15 15 7"), {Grey(255), Grey(119)}},
      {"P3 maxval 7", Bytes("P3 1 1 7 7 0 3"), {TRGB{109, 0, 255}}},
      {"P6 maxval 255", Bytes("P6 1 1 255\n", {1, 2, 3}), {TRGB{3, 2, 1}}},
      {"P6 maxval 100 scales too", Bytes("P6 1 1 100\n", {100, 50, 0}), {TRGB{0, 127, 255}}},
      {"P6 16-bit full range keeps the high byte",
       Bytes("P6 1 1 65535\n", {0x12, 0xFF, 0x34, 0x00, 0xFF, 0xFF}),
       {TRGB{255, 0x34, 0x12}}},
      {"P6 maxval 1023", Bytes("P6 1 1 1023\n", {0x03, 0xFF, 0x02, 0x00, 0, 0}), {TRGB{0, 127, 255}}},
      {"samples above maxval stay at white", Bytes("P5 1 1 100\n", {250}), {Grey(255)}},
      {"a comment in a plain raster is one sample of 0",
       Bytes("P2 3 1 9 9 # note\n 9"),
       {Grey(255), Grey(0), Grey(255)}},
      {"plain samples past the end are 0", Bytes("P2 2 1 9 9"), {Grey(255), Grey(0)}},
  };
  // Each case gets a fresh bitmap and parameters, so nothing carries over between cases.
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(c.file, bmp, p);
    ASSERT_FALSE(r.aborted) << c.name << ": " << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), ie24RGB) << c.name;
    // Only as many pixels as the case lists are checked.
    for (size_t x = 0; x < c.expect.size(); ++x) EXPECT_EQ(Px(bmp, int32_t(x), 0), c.expect[x]) << c.name << " x " << x;
  }
}

TEST(PXMReader, SixteenBitNativeSamples) {
  TIEBitmap bmp;
  TIOParamsVals p;
  // Asking for native formats keeps more than 8 bits: grey becomes ie16g, colour ie48RGB.
  p.IsNativePixelFormat = true;
  ASSERT_FALSE(Read(Bytes("P5 2 1 1023\n", {0x03, 0xFF, 0x02, 0x00}), bmp, p).aborted);
  ASSERT_EQ(bmp.PixelFormat(), ie16g);
  EXPECT_EQ(p.BitsPerSample(), 16);
  const uint8_t* g = bmp.ScanLine(0);
  EXPECT_EQ(g[0] | g[1] << 8, 65535);
  // Native samples are rescaled to 16 bits and stored little-endian: 512 * 65535 / 1023 = 32799.5,
  // so 32799.
  EXPECT_EQ(g[2] | g[3] << 8, 512 * 65535 / 1023);

  // With maxval 65535 the words pass unchanged; only their byte order flips, and the channels stay
  // red first, unlike the 24-bit layout.
  ASSERT_FALSE(Read(Bytes("P6 1 1 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), bmp, p).aborted);
  ASSERT_EQ(bmp.PixelFormat(), ie48RGB);
  EXPECT_EQ(p.SamplesPerPixel(), 3);
  const std::vector<uint8_t> le = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};  // red, green, blue words
  EXPECT_EQ(std::vector<uint8_t>(bmp.ScanLine(0), bmp.ScanLine(0) + 6), le);
}

TEST(PXMReader, BitmapsPlainAndRaw) {
  // A raw row of 10 pixels takes 2 bytes; a set bit is black.
  TIEBitmap bmp;
  TIOParamsVals p;
  // Row 0 has bits set at x = 0 (0x80) and x = 9 (0x40), and row 1 has all ten set; the bitmap
  // stores the inverse, so black pixels read as clear bits.
  const TRead raw = Read(Bytes("P4\n10 2\n", {0x80, 0x40, 0xFF, 0xC0}), bmp, p);
  ASSERT_FALSE(raw.aborted);
  ASSERT_EQ(bmp.PixelFormat(), ie1g);
  EXPECT_EQ(p.BitsPerSample(), 1);
  // The 8 header bytes plus 4 raster bytes: the reader stops right after the raster.
  EXPECT_EQ(raw.endPos, 12);
  for (int32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(Bit(bmp, x, 0), !(x == 0 || x == 9)) << x;
    EXPECT_FALSE(Bit(bmp, x, 1)) << x;
  }
  // Plain: "0" white, "1" black, everything else ignored; missing pixels white.
  ASSERT_FALSE(Read(Bytes("P1 4 2 0 1 1 0\n1x0"), bmp, p).aborted);
  // Row 1 reads "1", skips "x", reads "0", and its fourth pixel is missing, so after inversion it
  // is black, white, white, white.
  const bool expect[2][4] = {{true, false, false, true}, {false, true, true, true}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Bit(bmp, x, y), expect[y][x]) << x << "," << y;
}

TEST(PXMReader, ImagesOneAfterAnother) {
  // The second image spreads its header tokens over lines, to check that the reader picks up at
  // the next magic.
  const std::vector<uint8_t> file = Bytes("P6 1 1 255\n", {1, 2, 3}), second = Bytes("P5\n2 1\n255\n", {9, 8});
  std::vector<uint8_t> both = file;
  both.insert(both.end(), second.begin(), second.end());
  TIEMemoryViewStream s(both.data(), both.size());
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(s, bmp, p).aborted);
  // The first read must leave the stream right after its own 3-byte raster, or the second read
  // would not find a magic.
  EXPECT_EQ(s.Position(), int64_t(file.size()));
  ASSERT_FALSE(Read(s, bmp, p).aborted);
  EXPECT_EQ(bmp.Width(), 2);
  EXPECT_EQ(Px(bmp, 1, 0), Grey(8));
  EXPECT_EQ(s.Position(), int64_t(both.size()));
}

TEST(PXMReader, RefusesBadHeaders) {
  std::string endless = "P5 ";
  // About 360,000 bytes of comments with no width after them; the reader has to give up with a
  // truncation, not loop forever.
  for (int i = 0; i < 20000; ++i) endless += "# again and again\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    TIEReadErrorKind kind;
    const char* message;
  } cases[] = {
      {"lower-case magic", Bytes("p6 1 1 255\n", {1, 2, 3}), iereInvalid, "magic"},
      {"P7", Bytes("P7 1 1 255\n"), iereInvalid, "magic"},
      {"empty", Bytes(""), iereInvalid, "no magic"},
      {"maxval 0", Bytes("P5 1 1 0\n", {0}), iereInvalid, "maximum sample value 0"},
      {"maxval 70000", Bytes("P5 1 1 70000\n", {0, 0}), iereInvalid, "70000"},
      {"no maxval", Bytes("P2 2 2"), iereTruncated, "maximum"},
      {"width 0", Bytes("P5 0 1 255\n"), iereInvalid, "width"},
      {"a width too large for a number", Bytes("P5 99999999999 1 255\n"), iereInvalid, "width"},
      {"endless comments", Bytes(endless), iereTruncated, "width"},
      {"2^31-1 square", Bytes("P6 2147483647 2147483647 255\n", {1, 2, 3}), iereInvalid, "more than the file"},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(c.file, bmp, p);
    // Every case must abort with the expected kind and a message that contains the given text.
    EXPECT_TRUE(r.aborted) << c.name;
    EXPECT_EQ(r.error.Kind, c.kind) << c.name << ": " << r.error.Message;
    EXPECT_NE(r.error.Message.find(c.message), std::string::npos) << c.name << ": " << r.error.Message;
  }
}

TEST(PXMReader, DetectionAndParametersOnly) {
  struct Case {
    const char* text;
    bool pxm;
  } cases[] = {
      {"P6 3 2 255\n", true}, {"# c\nP1\n0 4 2\n", true}, {"P3 0 0", false}, {"p3 1 1", false}, {"P9 1 1", false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = Bytes(c.text);
    TIEMemoryViewStream s(b.data(), b.size());
    EXPECT_EQ(DetectPXM(s), c.pxm) << c.text;
    // Detection must rewind the stream, whatever it decides.
    EXPECT_EQ(s.Position(), 0);
  }
  // 60 bytes are exactly the 5 x 4 x 3 samples of the raster.
  const std::vector<uint8_t> file = Bytes("P6 #x\n 5 4 255\n", std::vector<uint8_t>(60, 7));
  TImageIO io;
  TIEMemoryViewStream s(file.data(), file.size());
  io.ParamsFromStream(s);
  EXPECT_EQ(io.Params().FileType(), ftPXM);
  EXPECT_EQ(io.Params().Width(), 5);
  EXPECT_EQ(io.Params().Height(), 4);
  EXPECT_EQ(io.Params().PXM_Comments(), TIEStringList{"x"});
}

TEST(PXMReader, EveryPrefix) {
  for (const std::vector<uint8_t>& file :
       {Bytes("P6 # c\n3 2 255\n", std::vector<uint8_t>(18, 200)), Bytes("P2 2 2 65535 1 65535 300 0\n"),
        Bytes("P5 2 2 1000\n", {1, 2, 3, 4, 5, 6, 7, 8}), Bytes("P4 9 2\n", {1, 2, 3, 4}),
        Bytes("P1 3 2 1 0 1 0 1 0")}) {
    // The reader may refuse a cut, but each refusal must carry a message.
    testutil::ForEachPrefix(file, [](const std::vector<uint8_t>& cut) {
      TIEBitmap bmp;
      TIOParamsVals p;
      const TRead r = Read(cut, bmp, p);
      if (r.aborted) {
        EXPECT_FALSE(r.error.Message.empty());
      }
      // Whether or not it aborts, the reader never leaves the position beyond the bytes it was
      // given.
      EXPECT_LE(r.endPos, int64_t(cut.size()));
    });
  }
}

}  // namespace
