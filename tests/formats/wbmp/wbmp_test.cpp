// The WBMP reader on small files built in the test: the multi-byte header,
// row sizes, and hostile headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "testutil.h"
#include "wbmp/wbmpreader.h"

namespace {

struct TRead {
  bool aborted = false;
  TIEReadError error;
};

TRead Read(const std::vector<uint8_t>& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool preview = false) {
  TRead r;
  TIEMemoryViewStream s(bytes.data(), bytes.size());
  TProgressRec prog;
  prog.Aborting = &r.aborted;
  prog.Error = &r.error;
  ReadStreamWBMP(s, &bmp, p, prog, preview);
  return r;
}

// Type 0, fixed header 0, then the size as multi-byte integers and the rows.
std::vector<uint8_t> WBMP(std::vector<uint8_t> size, std::vector<uint8_t> rows) {
  std::vector<uint8_t> b = {0, 0};
  b.insert(b.end(), size.begin(), size.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

TEST(WBMPReader, SizesAndRows) {
  // 300 is written 0x82 0x2C: two groups of seven bits.
  std::vector<uint8_t> rows(size_t(38) * 200, 0xFF);
  rows[0] = 0x7F;
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Read(WBMP({0x82, 0x2C, 0x81, 0x48}, rows), bmp, p).aborted);
  EXPECT_EQ(bmp.Width(), 300);
  EXPECT_EQ(bmp.Height(), 200);
  ASSERT_EQ(bmp.PixelFormat(), ie1g);
  EXPECT_EQ(bmp.ScanLine(0)[0], 0x7F);  // 1 is white, as in the bitmap
  EXPECT_EQ(p.BitsPerSample(), 1);
  EXPECT_EQ(p.SamplesPerPixel(), 1);
  EXPECT_EQ(p.OriginalWidth(), 300);

  // 9 pixels take two bytes a row: the second row starts at the third byte.
  ASSERT_FALSE(Read(WBMP({9, 2}, {0x00, 0x80, 0xFF, 0x00}), bmp, p).aborted);
  EXPECT_EQ(bmp.ScanLine(0)[1] & 0x80, 0x80);
  EXPECT_EQ(bmp.ScanLine(1)[0], 0xFF);
  EXPECT_EQ(bmp.ScanLine(1)[1] & 0x80, 0);

  // One pixel reads one byte; a missing row is black.
  ASSERT_FALSE(Read(WBMP({1, 2}, {0x80}), bmp, p).aborted);
  EXPECT_EQ(bmp.ScanLine(0)[0] & 0x80, 0x80);
  EXPECT_EQ(bmp.ScanLine(1)[0] & 0x80, 0);
}

TEST(WBMPReader, RefusesBadHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    TIEReadErrorKind kind;
  } cases[] = {
      {"type 1", {1, 0, 1, 1, 0}, iereUnsupported},
      {"extension headers", {0, 0x80, 1, 1, 0}, iereUnsupported},
      {"no width", {0, 0, 0, 1, 0}, iereInvalid},
      {"cut in the height", {0, 0, 1, 0x81}, iereTruncated},
      // Four bytes of seven bits: 2^28 - 1 each way, from a few bytes.
      {"2^28 - 1 square", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}, iereInvalid},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(c.file, bmp, p);
    EXPECT_TRUE(r.aborted) << c.name;
    EXPECT_EQ(r.error.Kind, c.kind) << c.name << ": " << r.error.Message;
    EXPECT_EQ(r.error.Message.rfind("WBMP: ", 0), 0u) << r.error.Message;
  }
}

// Chosen by the extension only; the stream load is told the format.
TEST(WBMPReader, PipelineAndParametersOnly) {
  const std::vector<uint8_t> file = WBMP({3, 2}, {0xE0, 0x00});
  TImageIO io;
  TIEMemoryViewStream s(file.data(), file.size());
  ASSERT_TRUE(io.LoadFromStreamFormat(s, ftWBMP));
  EXPECT_EQ(io.Params().FileType(), ftWBMP);
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
  TIEMemoryViewStream again(file.data(), file.size());
  io.ParamsFromStreamFormat(again, ftWBMP);
  EXPECT_EQ(io.Params().Height(), 2);
  EXPECT_FALSE(io.Aborting());
}

TEST(WBMPReader, EveryPrefix) {
  testutil::ForEachPrefix(WBMP({0x81, 0x00, 3}, std::vector<uint8_t>(48, 0x5A)), [](const std::vector<uint8_t>& cut) {
    TIEBitmap bmp;
    TIOParamsVals p;
    const TRead r = Read(cut, bmp, p);
    EXPECT_EQ(r.aborted, cut.size() < 5) << cut.size();
  });
}

}  // namespace
