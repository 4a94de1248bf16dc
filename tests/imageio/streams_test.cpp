/*
 * Tests the stream layer beneath the readers. File streams are checked for their error text, for
 * refusing directories and FIFOs, and for how they read, seek and report size. Borrowed views of a
 * stream's bytes are checked, including a mapped file that shrinks under its view. Memory streams
 * are checked for writing past the end. A buffered read stream over another stream is checked for
 * reads, clamped seeks and the position it leaves on its input. The bounds-checked byte reader and
 * the stream read helpers are checked last. File tests make a temp directory, write Ramp bytes
 * with fmCreate, reopen the file for reading, and remove both at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>

#include "iebytereader.h"
#include "ieexceptions.h"
#include "iemapguard.h"
#include "iestreams.h"
#include "imageio.h"
#include "ieparams.h"
#include "testutil.h"

namespace {

// Byte i is (i * 7 + 3) mod 256. Since 7 is odd, any 256 consecutive bytes are all different, so a
// read from an offset off by fewer than 256 shows up as a wrong byte.
std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

// The expected text is built from getcwd, so the message must carry the absolute path: the working
// directory, "/" and the relative name, followed by the platform's text for the error.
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

// Opening a directory throws EFOpenError; the stream accepts only regular files.
TEST(FileStream, DirectoryIsRefused) {
  std::string dir = testutil::MakeTempDir();
  EXPECT_THROW(TFileStream fs(dir), EFOpenError);
  rmdir(dir.c_str());
}

// A FIFO without a writer would block open() for ever; it is refused at
// once, by the stream and by a load through the pipeline.
TEST(FileStream, AFifoIsRefusedWithoutBlocking) {
  const std::string dir = testutil::MakeTempDir();
  const std::string fifo = dir + "/photo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    TFileStream f(fifo);
    ADD_FAILURE() << "a FIFO opened as a file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  // A load through TImageIO throws the same exception and records iereIOError as the last error.
  // ParamsFromFile is called outside EXPECT_THROW, so it must return without throwing; it leaves
  // the file type ftUnknown.
  TImageIO io;
  EXPECT_THROW(io.LoadFromFile(fifo, -1), EFOpenError);
  EXPECT_EQ(io.LastError().Kind, iereIOError);
  io.ParamsFromFile(fifo);
  EXPECT_EQ(io.Params().FileType(), ftUnknown);
  unlink(fifo.c_str());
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
  // Of 16 bytes asked for at 990, only 10 remain. The next read gives 0, seeking -1000 from the
  // end lands on 0, and a read at 2000 gives 0 bytes rather than failing.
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

// Every stream that lends its bytes lends the bytes a read gives, for the
// ranges wholly inside it only, and leaves the position alone.
TEST(StreamView, LentBytesAreTheReadBytesAndOnlyInsideTheStream) {
  std::string dir = testutil::MakeTempDir();
  std::string path = dir + "/data.bin";
  auto bytes = Ramp(20000);  // more than a page, so the file view starts mid-page
  {
    TFileStream w(path, TFileStream::fmCreate);
    w.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TFileStream file(path);
  TMemoryStream memory(bytes);
  TIEMemoryViewStream view(bytes.data(), bytes.size());
  TFileStream fileUnder(path);
  fileUnder.Seek(1000, soBeginning);
  TIEBufferedReadStream relative(&fileUnder, 8192, true);  // logical 0 is input byte 1000
  struct Case {
    const char* name;
    TStream* stream;
    int64_t base;  // input byte of the stream's byte 0
  } cases[] = {{"file", &file, 0}, {"memory", &memory, 0}, {"view", &view, 0}, {"buffered", &relative, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t size = c.stream->Size();
    c.stream->Seek(5, soBeginning);
    // These ranges must be lent. The 3000 bytes from 4099 cross the 4096 boundary, and the last
    // two ranges reach the final byte and cover the whole stream.
    for (auto [offset, count] : {std::pair<int64_t, int64_t>{0, 1}, {4099, 3000}, {size - 7, 7}, {0, size}}) {
      const uint8_t* p = c.stream->View(offset, count);
      ASSERT_NE(p, nullptr) << offset << "+" << count;
      EXPECT_TRUE(std::equal(p, p + count, bytes.begin() + c.base + offset)) << offset << "+" << count;
    }
    // These must give nullptr: one byte past the end, a negative offset, a start at Size, an empty
    // range, and two ranges whose offset plus count overflows int64.
    for (auto [offset, count] : {std::pair<int64_t, int64_t>{size - 7, 8}, {-1, 2}, {size, 1}, {0, 0},
                                 {INT64_MAX, INT64_MAX}, {1, INT64_MAX}})
      EXPECT_EQ(c.stream->View(offset, count), nullptr) << offset << "+" << count;
    c.stream->ReleaseView();
    // The Seek to 5 was made before any view, so taking and releasing views must leave the
    // position there.
    EXPECT_EQ(c.stream->Position(), 5);
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// A mapped file cut short by someone else: reading the lost pages fails
// under the guard instead of ending the process, and the guard keeps working.
TEST(StreamView, FileCutShortUnderAViewFailsTheGuardedRead) {
  std::string dir = testutil::MakeTempDir();
  std::string path = dir + "/data.bin";
  auto bytes = Ramp(64 * 1024);
  {
    TFileStream w(path, TFileStream::fmCreate);
    w.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TFileStream file(path);
  // The view covers 16 pages of 4096 bytes; the guarded loop touches one byte in each page while
  // the file is whole.
  const uint8_t* p = file.View(0, int64_t(bytes.size()));
  ASSERT_NE(p, nullptr);
  unsigned sum = 0;
  EXPECT_TRUE(IEGuardMappedRead([&] {
    for (size_t i = 0; i < bytes.size(); i += 4096) sum += p[i];
  }));
  // Only the first page is left on disk; the view still spans all 64 KiB.
  ASSERT_EQ(truncate(path.c_str(), 4096), 0);
  // volatile keeps the loads inside the lambdas from being removed as unused, so each one really
  // touches the page.
  volatile unsigned last = 0;
  // Two failing reads in a row show the guard still catches the fault after it has caught one
  // before.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_FALSE(IEGuardMappedRead([&] { last = p[bytes.size() - 1]; })) << "attempt " << attempt;
  EXPECT_TRUE(IEGuardMappedRead([&] { last = p[0]; }));
  EXPECT_EQ(last, bytes[0]);
  // A new view sees only what is left.
  EXPECT_EQ(file.View(0, int64_t(bytes.size())), nullptr);
  EXPECT_NE(file.View(0, 4096), nullptr);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// Seeking past the end is allowed and a read there gives 0 bytes. Writing at 10 extends the size
// to 11 and fills bytes 3 to 9 with zeros. A seek back before 0 stops at 0.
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
  // In relative mode the input's position at creation becomes logical 0, so Size is 5000 - base
  // and the first Position is 0. In absolute mode both stay as on the input.
  const int64_t base = c.relative ? c.startPos : 0;
  {
    TIEBufferedReadStream bs(&input, c.bufferSize, c.relative);
    EXPECT_EQ(bs.Size(), 5000 - base);
    EXPECT_EQ(bs.Position(), c.startPos - base);
    // Reads of many sizes, across buffer boundaries.
    std::vector<uint8_t> got;
    int64_t pos = bs.Position();
    // The sizes add up to 3122 bytes, which cross the 16-byte buffers many times. That stays below
    // every case's Size, but short reads are still allowed and tracked through r.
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
    // Asking for 32 bytes where 10 remain gives 10 and sets Overrun, which the full reads before
    // it had not set. tail[9] is input byte 4999 in both modes.
    EXPECT_EQ(bs.Read(tail, 32), 10);
    EXPECT_TRUE(bs.Overrun());
    EXPECT_EQ(tail[9], bytes[4999]);
    // The block ends here so the buffered stream is destroyed and hands its logical position back
    // to the input, e.g. 700 + 123 = 823 for tiny_relative.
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
    // Write throws EIEException with this exact message instead of passing bytes to the input.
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
  // Over an empty input the first read gives 0 and sets Overrun, and a seek to 5 is clamped to
  // Size, 0.
  EXPECT_EQ(bs.Read(&b, 1), 0);
  EXPECT_TRUE(bs.Overrun());
  EXPECT_EQ(bs.Seek(5, soBeginning), 0);
}

TEST(ByteReader, BothByteOrdersAndBounds) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  // Both readers share the five bytes but keep their own positions and byte orders.
  TIEByteReader le(data, sizeof data, false), be(data, sizeof data, true);
  EXPECT_EQ(le.U16(), 0x3412);
  EXPECT_EQ(be.U16(), 0x1234);
  EXPECT_EQ(le.U16(), 0x7856);
  EXPECT_EQ(be.U16(), 0x5678);
  // One byte is left, too few for a U16: U16 throws, while TryU16 only returns false. The
  // following U8 still reads 0x9A, so the failed TryU16 moved nothing.
  EXPECT_THROW(le.U16(), EIEReadError);
  uint16_t v = 0;
  EXPECT_FALSE(be.TryU16(v));
  EXPECT_EQ(be.U8(), 0x9A);
  // U32At reads at an absolute offset whatever the position; offset 2 would need bytes 2 to 5 of a
  // five-byte buffer.
  EXPECT_EQ(le.U32At(0), 0x78563412u);
  EXPECT_EQ(be.U32At(1), 0x3456789Au);
  EXPECT_THROW(le.U32At(2), EIEReadError);
  EXPECT_THROW(le.U32At(SIZE_MAX - 1), EIEReadError) << "offset + size must not wrap";
}

TEST(ByteReader, SubReaderCannotLeaveItsParent) {
  auto bytes = Ramp(100);
  TIEByteReader r(bytes);
  // The sub reader covers bytes 90 to 99 with its own position. After one U8, skipping 10 would
  // leave its range, and Sub refuses ranges past the parent's 100 bytes or ranges whose end wraps.
  TIEByteReader sub = r.Sub(90, 10);
  EXPECT_EQ(sub.Size(), 10u);
  EXPECT_EQ(sub.U8(), bytes[90]);
  EXPECT_THROW(sub.Skip(10), EIEReadError);
  EXPECT_THROW(r.Sub(95, 10), EIEReadError);
  EXPECT_THROW(r.Sub(SIZE_MAX, 2), EIEReadError);
  TIEByteReader out;
  // TrySub reports failure without throwing: 50 + 51 = 101 exceeds the size, while 50 + 50 fits
  // exactly.
  EXPECT_FALSE(r.TrySub(50, 51, out));
  EXPECT_TRUE(r.TrySub(50, 50, out));
}

TEST(StreamReads, CheckedValuesFromAStream) {
  const uint8_t data[] = {0x01, 0x02, 0x03};
  TIEMemoryViewStream s(data, sizeof data);
  uint16_t v;
  // The third argument picks big-endian here, giving 0x0102 from bytes 01 02. Only one byte then
  // remains, so IEReadU32 fails.
  ASSERT_TRUE(IEReadU16(s, v, true));
  EXPECT_EQ(v, 0x0102);
  uint32_t w;
  EXPECT_FALSE(IEReadU32(s, w, false));
  std::vector<uint8_t> all;
  s.SetPosition(1);
  // IEReadAll reads from the current position to the end, bytes 1 and 2. With a limit of 2, the
  // 3-byte stream is refused.
  ASSERT_TRUE(IEReadAll(s, all));
  EXPECT_EQ(all, (std::vector<uint8_t>{0x02, 0x03}));
  s.SetPosition(0);
  EXPECT_FALSE(IEReadAll(s, all, 2)) << "a stream larger than the limit is refused";
}

}  // namespace
