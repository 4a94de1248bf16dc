#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <numeric>

#include "iebytereader.h"
#include "ieexceptions.h"
#include "iestreams.h"
#include "testutil.h"

namespace {

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

TEST(FileStream, MissingFileNamesFullPathAndSystemText) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  std::string cwd = buf;
  try {
    TFileStream fs(std::string("no-such-dir/missing.jpg"));
    FAIL() << "expected an error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + cwd + "/no-such-dir/missing.jpg\". No such file or directory");
  }
}

TEST(FileStream, DirectoryIsRefused) {
  std::string dir = testutil::MakeTempDir();
  EXPECT_THROW(TFileStream fs(dir), EFOpenError);
  rmdir(dir.c_str());
}

TEST(FileStream, ReadsSeeksAndSizes) {
  std::string dir = testutil::MakeTempDir();
  std::string path = dir + "/data.bin";
  auto bytes = Ramp(1000);
  {
    TFileStream w(path, TFileStream::fmCreate);
    w.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TFileStream fs(path);
  EXPECT_EQ(fs.Size(), 1000);
  uint8_t buf[16];
  EXPECT_EQ(fs.Seek(990, soBeginning), 990);
  EXPECT_EQ(fs.Read(buf, 16), 10);  // short read at the end
  EXPECT_EQ(buf[0], bytes[990]);
  EXPECT_EQ(fs.Read(buf, 16), 0);
  EXPECT_EQ(fs.Seek(-1000, soEnd), 0);
  EXPECT_EQ(fs.Seek(2000, soBeginning), 2000) << "seeking beyond the end is allowed";
  EXPECT_EQ(fs.Read(buf, 1), 0);
}

TEST(MemoryStream, ReadWriteSeekPastEnd) {
  TMemoryStream ms;
  ms.WriteBuffer("abc", 3);
  EXPECT_EQ(ms.Size(), 3);
  EXPECT_EQ(ms.Seek(10, soBeginning), 10);
  char c;
  EXPECT_EQ(ms.Read(&c, 1), 0);
  ms.WriteBuffer("z", 1);  // fills the gap with zeros
  EXPECT_EQ(ms.Size(), 11);
  EXPECT_EQ(ms.Data()[5], 0);
  EXPECT_EQ(ms.Seek(-100, soCurrent), 0) << "negative targets clamp to 0";
}

struct BufferedCase {
  const char* name;
  int32_t bufferSize;
  bool relative;
  int64_t startPos;  // position of the input when the buffered stream is created
};

class BufferedReadStreamTest : public ::testing::TestWithParam<BufferedCase> {};

TEST_P(BufferedReadStreamTest, ReadsLikeTheInputAndHandsBackThePosition) {
  const auto& c = GetParam();
  auto bytes = Ramp(5000);
  TMemoryStream input(bytes);
  input.SetPosition(c.startPos);
  const int64_t base = c.relative ? c.startPos : 0;
  {
    TIEBufferedReadStream bs(&input, c.bufferSize, c.relative);
    EXPECT_EQ(bs.Size(), 5000 - base);
    EXPECT_EQ(bs.Position(), c.startPos - base);
    // Reads of many sizes, across buffer boundaries.
    std::vector<uint8_t> got;
    int64_t pos = bs.Position();
    for (int n : {1, 3, 17, 100, 2000, 2, 999}) {
      std::vector<uint8_t> buf(static_cast<size_t>(n));
      int64_t r = bs.Read(buf.data(), n);
      ASSERT_GE(r, 0);
      for (int64_t i = 0; i < r; ++i) ASSERT_EQ(buf[size_t(i)], bytes[size_t(base + pos + i)]);
      pos += r;
    }
    EXPECT_EQ(bs.Position(), pos);
    // Seeks are clamped to 0 and to the size.
    EXPECT_EQ(bs.Seek(-10, soBeginning), 0);
    EXPECT_EQ(bs.Seek(1 << 20, soBeginning), bs.Size());
    EXPECT_EQ(bs.Seek(-10, soEnd), bs.Size() - 10);
    uint8_t tail[32];
    EXPECT_FALSE(bs.Overrun());
    EXPECT_EQ(bs.Read(tail, 32), 10);
    EXPECT_TRUE(bs.Overrun());
    EXPECT_EQ(tail[9], bytes[4999]);
    bs.Seek(123, soBeginning);
  }
  EXPECT_EQ(input.Position(), base + 123) << "the input takes over the logical position";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferedReadStreamTest,
    ::testing::Values(BufferedCase{"tiny_absolute", 16, false, 0}, BufferedCase{"tiny_relative", 16, true, 700},
                      BufferedCase{"big_absolute_midstream", 8192, false, 300},
                      BufferedCase{"jpeg_like_relative", 65536, true, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BufferedReadStream, CannotWrite) {
  TMemoryStream input(Ramp(10));
  TIEBufferedReadStream bs(&input, 64);
  try {
    bs.Write("x", 1);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "TIEBufferedReadStream cannot write!");
  }
}

TEST(BufferedReadStream, EmptyInput) {
  TMemoryStream input;
  TIEBufferedReadStream bs(&input, 64);
  uint8_t b;
  EXPECT_EQ(bs.Read(&b, 1), 0);
  EXPECT_TRUE(bs.Overrun());
  EXPECT_EQ(bs.Seek(5, soBeginning), 0);
}

TEST(ByteReader, BothByteOrdersAndBounds) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  TIEByteReader le(data, sizeof data, false), be(data, sizeof data, true);
  EXPECT_EQ(le.U16(), 0x3412);
  EXPECT_EQ(be.U16(), 0x1234);
  EXPECT_EQ(le.U16(), 0x7856);
  EXPECT_EQ(be.U16(), 0x5678);
  EXPECT_THROW(le.U16(), EIEReadError);
  uint16_t v = 0;
  EXPECT_FALSE(be.TryU16(v));
  EXPECT_EQ(be.U8(), 0x9A);
  EXPECT_EQ(le.U32At(0), 0x78563412u);
  EXPECT_EQ(be.U32At(1), 0x3456789Au);
  EXPECT_THROW(le.U32At(2), EIEReadError);
  EXPECT_THROW(le.U32At(SIZE_MAX - 1), EIEReadError) << "offset + size must not wrap";
}

TEST(ByteReader, SubReaderCannotLeaveItsParent) {
  auto bytes = Ramp(100);
  TIEByteReader r(bytes);
  TIEByteReader sub = r.Sub(90, 10);
  EXPECT_EQ(sub.Size(), 10u);
  EXPECT_EQ(sub.U8(), bytes[90]);
  EXPECT_THROW(sub.Skip(10), EIEReadError);
  EXPECT_THROW(r.Sub(95, 10), EIEReadError);
  EXPECT_THROW(r.Sub(SIZE_MAX, 2), EIEReadError);
  TIEByteReader out;
  EXPECT_FALSE(r.TrySub(50, 51, out));
  EXPECT_TRUE(r.TrySub(50, 50, out));
}

TEST(StreamReads, CheckedValuesFromAStream) {
  const uint8_t data[] = {0x01, 0x02, 0x03};
  TIEMemoryViewStream s(data, sizeof data);
  uint16_t v;
  ASSERT_TRUE(IEReadU16(s, v, true));
  EXPECT_EQ(v, 0x0102);
  uint32_t w;
  EXPECT_FALSE(IEReadU32(s, w, false));
  std::vector<uint8_t> all;
  s.SetPosition(1);
  ASSERT_TRUE(IEReadAll(s, all));
  EXPECT_EQ(all, (std::vector<uint8_t>{0x02, 0x03}));
  s.SetPosition(0);
  EXPECT_FALSE(IEReadAll(s, all, 2)) << "a stream larger than the limit is refused";
}

}  // namespace
