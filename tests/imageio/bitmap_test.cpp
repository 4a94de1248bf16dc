/*
 * Checks TIEBitmap and TIEMask through their public calls: how row lengths are padded, where rows
 * lie in the block, when allocation is refused, split into fragments or moved to a temporary file,
 * the drawable layout, pixel format conversions, alpha, fill, assign, resize, rectangle copies and
 * masks. SettingsGuard copies the global settings a test may change and puts them back afterwards,
 * and TempFolder points temporary files at a private folder through that guard. Both are declared
 * in that order, so the folder's emptiness check runs before the settings are restored. Expected
 * bytes are written in the bitmap's own memory order, which for 24-bit pixels is blue, green, red.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "ieexceptions.h"
#include "iesettings.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Restores every global setting these tests touch.
class SettingsGuard {
public:
  // Copies the five settings when it is built, so it must be declared before the test changes any
  // of them.
  SettingsGuard()
      : s(IEGlobalSettings()), minFile(s.DefMinFileSize), tempPath(s.DefTempPath), fragment(s.AutoFragmentBitmap),
        onDisk(s.AutoLocateOnDisk), cmyk(s.UseCMYKProfile) {}
  // Puts each saved value back and sets the block limit hook to -1, so limits set by the fragment
  // tests do not carry into later tests.
  ~SettingsGuard() {
    s.DefMinFileSize = minFile;
    s.DefTempPath = tempPath;
    s.AutoFragmentBitmap = fragment;
    s.AutoLocateOnDisk = onDisk;
    s.UseCMYKProfile = cmyk;
    IESetBitmapBlockLimitForTesting(-1);
  }
  // Public so that TempFolder and the tests change settings through the same reference the
  // destructor restores.
  TIEGlobalSettings& s;

private:
  // Values captured at construction; nothing changes them until the destructor writes them back.
  int64_t minFile;
  std::string tempPath;
  bool fragment, onDisk, cmyk;
};

// Routes temporary files into a private folder; the folder must be empty
// again (every file deleted) when the test ends.
class TempFolder {
public:
  // Needs a guard so that DefTempPath goes back to its old value afterwards. rmdir only succeeds
  // on an empty folder, so any temporary file a bitmap leaves behind fails the test.
  explicit TempFolder(SettingsGuard& g) : dir(testutil::MakeTempDir()) { g.s.DefTempPath = dir; }
  ~TempFolder() { EXPECT_EQ(rmdir(dir.c_str()), 0) << "temporary file left in " << dir; }
  std::string dir;
};

// Copies the first n bytes of a row with no check against RowLen; callers pass the number of
// meaningful bytes.
Bytes RowBytes(const TIEBitmap& b, int32_t row, size_t n) {
  const uint8_t* p = b.GetScanLine(row);
  return Bytes(p, p + n);
}

// Writes v.size() bytes at the start of the row pointer; for a file bitmap that pointer is the row
// buffer, which reaches the file later.
void PutRow(TIEBitmap& b, int32_t row, const Bytes& v) { std::memcpy(b.GetScanLine(row), v.data(), v.size()); }

// "IMG-" + 8 upper-case hexadecimal digits + ".tmp"
bool IsTempFileName(const std::string& n) {
  // 16 characters: the 4-character prefix, 8 digits and the 4-character suffix, so positions 4 to
  // 11 hold the digits.
  if (n.size() != 16 || n.compare(0, 4, "IMG-") != 0 || n.compare(12, 4, ".tmp") != 0) return false;
  // Only 0-9 and upper-case A-F pass; a lower-case hexadecimal digit makes the name wrong.
  for (size_t i = 4; i < 12; ++i)
    if (!std::isdigit(uint8_t(n[i])) && (n[i] < 'A' || n[i] > 'F')) return false;
  return true;
}

// Reads the file directly with pread, apart from the bitmap's row buffer, so it shows what has
// actually reached the disk; a failed open or short read is recorded as a test failure.
Bytes ReadFileAt(const std::string& name, off_t offset, size_t n) {
  Bytes out(n);
  int fd = open(name.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, out.data(), n, offset), ssize_t(n));
  close(fd);
  return out;
}

// --------------------------------------------------------------- row length

struct RowLenCase {
  int32_t width;
  TIEPixelFormat format;
  int32_t alignment;
  // Expected bytes per row after padding to the alignment, in bits.
  int64_t rowLen;
};

class RowLength : public ::testing::TestWithParam<RowLenCase> {};

// Row length is the row's bits rounded up to a multiple of the alignment, then in bytes: 3 pixels
// of 24 bits give 72 bits, 96 at 32-bit alignment (12 bytes) and 72 at 8-bit alignment (9 bytes).
TEST_P(RowLength, PaddedToAlignment) {
  const RowLenCase& c = GetParam();
  TIEBitmap b;
  b.SetBitAlignment(c.alignment);
  ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
  EXPECT_EQ(b.RowLen(), c.rowLen);
  // Row 0 minus row 1 is positive: by default row 0 lies one row length above row 1 in memory.
  EXPECT_EQ(b.GetScanLine(0) - b.GetScanLine(1), c.rowLen);
}

// More worked cases: 33 one-bit pixels are 33 bits, rounded to 64 at 32-bit alignment, 8 bytes; 5
// Lab pixels are 120 bits, 128 at 64-bit alignment, 16 bytes; 9 one-bit pixels need 2 bytes at
// both 8 and 16.
INSTANTIATE_TEST_SUITE_P(Cases, RowLength,
                         ::testing::Values(RowLenCase{1, ie1g, 32, 4}, RowLenCase{33, ie1g, 32, 8},
                                           RowLenCase{3, ie24RGB, 32, 12}, RowLenCase{3, ie24RGB, 8, 9},
                                           RowLenCase{9, ie1g, 8, 2}, RowLenCase{9, ie1g, 16, 2},
                                           RowLenCase{3, ie16g, 16, 6}, RowLenCase{1, ie48RGB, 32, 8},
                                           RowLenCase{5, ieCIELab, 64, 16}, RowLenCase{2, ie32RGB, 32, 8}));

TEST(BitmapFormats, BitsAndChannelsPerFormat) {
  const struct {
    TIEPixelFormat f;
    int32_t bits, channels;
  } table[] = {{ie1g, 1, 1},    {ie8p, 8, 1},    {ie8g, 8, 1},    {ie16g, 16, 1},    {ie24RGB, 24, 3},
               {ie32f, 32, 1}, {ieCMYK, 32, 4}, {ie48RGB, 48, 3}, {ieCIELab, 24, 3}, {ie32RGB, 32, 4}};
  for (const auto& t : table) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 2, t.f));
    EXPECT_EQ(b.BitCount(), t.bits) << int(t.f);
    EXPECT_EQ(b.ChannelCount(), t.channels) << int(t.f);
    // Only the indexed format carries a palette, of 256 entries.
    EXPECT_EQ(b.PaletteLength(), t.f == ie8p ? 256 : 0) << int(t.f);
  }
}

// ------------------------------------------------------------ origin, layout

TEST(BitmapLayout, DefaultOriginPutsRowZeroAtTheEndOfTheBlock) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  ASSERT_TRUE(b.Allocate(4, 3, ie8g));
  ASSERT_NE(b.MemoryBlock(), nullptr);
  // The memory block is expected to start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.MemoryBlock()) % 64, 0u);
  for (int r = 0; r < 3; ++r) PutRow(b, r, Bytes(4, uint8_t(10 + r)));
  // The block starts with the bottom row.
  EXPECT_EQ(b.MemoryBlock()[0], 12);
  // Row 0 (value 10) sits two row lengths in, after rows 2 and 1.
  EXPECT_EQ(b.MemoryBlock()[2 * b.RowLen()], 10);

  // Changing the origin rearranges the pixels already there, so afterwards the block begins with
  // row 0 while GetScanLine still returns the same logical rows.
  b.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(b.MemoryBlock()[0], 10);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(RowBytes(b, r, 4), Bytes(4, uint8_t(10 + r)));
}

// Rows below 0 or at Height and above, and any row of an unallocated bitmap, give a null pointer
// instead of an address outside the block.
TEST(BitmapLayout, OutOfRangeRowsGiveNull) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, ie8g));
  EXPECT_EQ(b.GetScanLine(-1), nullptr);
  EXPECT_EQ(b.GetScanLine(2), nullptr);
  TIEBitmap empty;
  EXPECT_EQ(empty.GetScanLine(0), nullptr);
}

// ---------------------------------------------------------------- Allocate

struct BadAllocCase {
  int32_t w, h;
  TIEPixelFormat f;
};

class AllocateRefused : public ::testing::TestWithParam<BadAllocCase> {};

// The bitmap first holds a valid 5 x 5 image, so this shows that a refused Allocate discards the
// old pixels instead of keeping them.
TEST_P(AllocateRefused, LeavesAnEmptyBitmap) {
  const BadAllocCase& c = GetParam();
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(5, 5, ie24RGB));
  EXPECT_FALSE(b.Allocate(c.w, c.h, c.f));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.GetScanLine(0), nullptr);
}

// Zero or negative sizes, ienull and an undefined format value 42 are refused; in the last case
// the total comes to about 2.8e19 bytes, past the 9.2e18 a signed 64-bit size can hold.
INSTANTIATE_TEST_SUITE_P(Cases, AllocateRefused,
                         ::testing::Values(BadAllocCase{0, 10, ie24RGB}, BadAllocCase{10, 0, ie24RGB},
                                           BadAllocCase{-3, 10, ie8g}, BadAllocCase{10, -1, ie8g},
                                           BadAllocCase{5, 5, ienull}, BadAllocCase{5, 5, TIEPixelFormat(42)},
                                           // rows of 12.9 GB times 2^31 rows overflow 64 bits
                                           BadAllocCase{2147483647, 2147483647, ie48RGB}));

// Reallocating at the same size and format keeps the pixels and an existing alpha channel; a
// different width drops the alpha.
TEST(BitmapAllocate, SameSizeAndFormatKeepsPixelsAndAlpha) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  PutRow(b, 1, {1, 2, 3});
  // Called for its side effect: the first call creates the alpha channel.
  b.AlphaChannel();
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(RowBytes(b, 1, 3), (Bytes{1, 2, 3}));
  ASSERT_TRUE(b.Allocate(4, 3, ie8g));
  EXPECT_FALSE(b.HasAlphaChannel());
}

// Width x height x bits beyond 32 bits must neither abort nor wrap: either a
// clean refusal or a (sparse) temporary file.
TEST(BitmapAllocate, HugeImageFailsCleanlyOrGoesToASparseFile) {
  // The guard and folder come first so a file-backed result lands in the private folder and must
  // be deleted by the end.
  SettingsGuard g;
  TempFolder tmp(g);
  TIEBitmap b;
  // 100000 x 100000 x 3 bytes is 3e10, far past 32 bits; the only accepted outcomes are an empty
  // bitmap or a working one.
  if (!b.Allocate(100000, 100000, ie24RGB)) {
    EXPECT_TRUE(b.IsEmpty());
    return;
  }
  // 300000 bytes is already a multiple of 4, so no padding is added.
  EXPECT_EQ(b.RowLen(), 300000);
  PutRow(b, 0, {1, 2, 3});
  PutRow(b, 99999, {4, 5, 6});
  EXPECT_EQ(RowBytes(b, 0, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(RowBytes(b, 99999, 3), (Bytes{4, 5, 6}));
  // Pixels kept in memory leave no file to inspect.
  if (b.Location() != ieFile) return;  // a machine with more than 33 GB of memory
  struct stat st {};
  ASSERT_EQ(stat(b.TempFileName().c_str(), &st), 0);
  // The file's length is the full 3e10 bytes, but fewer than 64 MiB of blocks are allocated, so
  // only the rows touched take disk space.
  EXPECT_EQ(st.st_size, int64_t(300000) * 100000);
  EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(64) << 20);
}

// 100,000,000 pixels x 48 bits = 4.8e9 bits, above 2^32 (about 4.29e9); the row must come out as
// 600,000,000 bytes.
TEST(BitmapAllocate, RowWiderThan32BitsOfBitsIsComputedIn64) {
  SettingsGuard g;
  TempFolder tmp(g);
  // A minimum file size of zero is the same setting that elsewhere sends a 32-byte bitmap to a
  // file.
  g.s.DefMinFileSize = 0;
  TIEBitmap b;
  // 100 million pixels x 48 bits = 4.8e9 bits: wraps in 32 bits.
  if (b.Allocate(100000000, 2, ie48RGB)) {
    EXPECT_EQ(b.RowLen(), 600000000);
  }
  // Releases the pixels, and any temporary file, before the folder check runs.
  b.FreeImage();
}

// With DefMinFileSize at -1 the threshold comes from physical memory divided by 1.1 (16 GiB gives
// about 14.5 GiB), or 32 MiB when memory size is unknown; any other value is taken as given.
TEST(BitmapAllocate, MinFileSizeFollowsPhysicalMemoryOrTheGlobalOverride) {
  SettingsGuard g;
  g.s.DefMinFileSize = -1;
  const int64_t phys = IEPhysicalMemory();
  TIEBitmap a;
  EXPECT_EQ(a.MinFileSize(), phys > 0 ? int64_t(double(phys) / 1.1) : int64_t(32) << 20);
  g.s.DefMinFileSize = 12345;
  TIEBitmap b;
  EXPECT_EQ(b.MinFileSize(), 12345);
}

// ------------------------------------------------------ temporary file rows

TEST(BitmapFile, RowBufferIsWrittenBackWhenTheNextRowIsAsked) {
  SettingsGuard g;
  TempFolder tmp(g);
  // 8 x 4 bytes of ie8g is 32, above the 16-byte threshold, so the pixels go to a temporary file.
  g.s.DefMinFileSize = 16;
  {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(8, 4, ie8g));
    ASSERT_EQ(b.Location(), ieFile);
    const std::string name = b.TempFileName();
    // Strips the folder and the separator before checking the name's pattern.
    EXPECT_TRUE(IsTempFileName(name.substr(tmp.dir.size() + 1))) << name;

    // GetScanLine hands out a single row buffer; writes to it stay there until another row is
    // asked for.
    uint8_t* p0 = b.GetScanLine(0);
    std::memset(p0, 0x11, 8);
    uint8_t* p1 = b.GetScanLine(1);
    std::memset(p1, 0x22, 8);
    // Row 0 reached the file when row 1 was asked; rows lie top-down there.
    EXPECT_EQ(ReadFileAt(name, 0, 8), Bytes(8, 0x11));
    EXPECT_EQ(RowBytes(b, 0, 8), Bytes(8, 0x11));
    EXPECT_EQ(RowBytes(b, 1, 8), Bytes(8, 0x22));

    // Two rows at once.
    uint8_t* r2 = b.GetRow(2);
    // GetRow lends a separate buffer per row, so two rows can be held at once; FreeRow is what
    // writes each back.
    uint8_t* r3 = b.GetRow(3);
    std::memset(r2, 0x33, 8);
    std::memset(r3, 0x44, 8);
    b.FreeRow(2);
    b.FreeRow(3);
    EXPECT_EQ(RowBytes(b, 2, 8), Bytes(8, 0x33));
    EXPECT_EQ(RowBytes(b, 3, 8), Bytes(8, 0x44));

    // Without write access changes stay in the buffer.
    b.SetAccess(iedRead);
    // With read access only, this change lives in the buffer and is dropped when row 1 is asked
    // for, as the next two checks show.
    std::memset(b.GetScanLine(0), 0x55, 8);
    EXPECT_EQ(RowBytes(b, 1, 8), Bytes(8, 0x22));
    EXPECT_EQ(RowBytes(b, 0, 8), Bytes(8, 0x11));
    // Write access is restored before FreeImage so later rows behave normally.
    b.SetAccess(iedRead | iedWrite);

    // Freeing the image deletes the temporary file, which the folder check also relies on.
    b.FreeImage();
    EXPECT_FALSE(testutil::FileExists(name));
  }
}

// 64 x 64 bytes exceeds the 16-byte threshold, but the folder does not exist, so allocation still
// succeeds with the pixels in memory.
TEST(BitmapFile, UnwritableTempFolderFallsBackToMemory) {
  SettingsGuard g;
  g.s.DefMinFileSize = 16;
  g.s.DefTempPath = "/nonexistent-marvolin-dir";
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(64, 64, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
}

// Pixels survive each move, memory to file and file to the drawable layout, and leaving the file
// location forgets the temporary file name.
TEST(BitmapFile, LocationChangesMovePixels) {
  SettingsGuard g;
  TempFolder tmp(g);
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, ie24RGB));
  PutRow(b, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  PutRow(b, 1, {9, 8, 7, 6, 5, 4, 3, 2, 1});
  // A 24-bit bitmap has no palette, so this call changes nothing.
  b.SetPalette(0, CreateRGB(1, 1, 1));  // no palette: ignored
  // The per-bitmap threshold of zero is what lets the move to a file be accepted.
  b.SetMinFileSize(0);
  b.SetLocation(ieFile);
  ASSERT_EQ(b.Location(), ieFile);
  EXPECT_EQ(RowBytes(b, 0, 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  b.SetLocation(ieTBitmap);
  ASSERT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(RowBytes(b, 1, 9), (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(b.TempFileName().empty());
}

// ----------------------------------------------------------- fragmented layout

TEST(BitmapFragments, SplitWhenOneBlockIsRefused) {
  SettingsGuard g;
  // A 1 TiB threshold keeps the file out of the way; the limit makes one 100,000-byte block fail.
  g.s.DefMinFileSize = int64_t(1) << 40;
  IESetBitmapBlockLimitForTesting(30000);
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(1000, 100, ie8g));  // 100,000 bytes in one block
  EXPECT_EQ(b.Location(), ieMemory);
  // Four fragments of 25 rows x 1000 bytes are 25,000 bytes each, under the 30,000-byte limit.
  EXPECT_EQ(b.FragmentsCount(), 4);
  EXPECT_EQ(b.RowsPerFragment(), 25);
  // Every row is written and read back, including the rows either side of each fragment boundary.
  for (int r = 0; r < 100; ++r) std::memset(b.GetScanLine(r), r, 1000);
  for (int r = 0; r < 100; ++r) ASSERT_EQ(RowBytes(b, r, 1000), Bytes(1000, uint8_t(r))) << r;
}

TEST(BitmapFragments, SmallFragmentsGiveUpThenDiskOrFailure) {
  SettingsGuard g;
  TempFolder tmp(g);
  g.s.DefMinFileSize = int64_t(1) << 40;
  // With 25,000-byte fragments refused, the bitmap ends up in a file with no fragments.
  IESetBitmapBlockLimitForTesting(20000);  // 4 fragments refused, 8 would be under 10 MiB
  {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(1000, 100, ie8g));
    EXPECT_EQ(b.Location(), ieFile);
    EXPECT_EQ(b.FragmentsCount(), 0);
  }
  // With the disk turned off as well there is nothing left, so allocation fails.
  g.s.AutoLocateOnDisk = false;
  TIEBitmap c;
  EXPECT_FALSE(c.Allocate(1000, 100, ie8g));
  g.s.AutoFragmentBitmap = false;
  // Fragmenting is off and the 90,000-byte limit is still under the 100,000 bytes needed, so this
  // also fails and leaves the bitmap empty.
  IESetBitmapBlockLimitForTesting(90000);
  EXPECT_FALSE(c.Allocate(1000, 100, ie8g));
  EXPECT_TRUE(c.IsEmpty());
}

// ----------------------------------------------------------- drawable layout

TEST(BitmapDrawable, TopDownRowsWith32BitPadding) {
  // The drawable layout ignores the 8-bit alignment asked for: 9 bytes of pixels are padded to 12,
  // and rows run top-down from DrawableBits.
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  b.SetBitAlignment(8);
  ASSERT_TRUE(b.Allocate(3, 4, ie24RGB));
  EXPECT_EQ(b.RowLen(), 12);
  EXPECT_EQ(b.DrawableStride(), 12);
  ASSERT_NE(b.DrawableBits(), nullptr);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(b.GetScanLine(r), b.DrawableBits() + r * 12);
}

// A 16-bit grey image cannot live in the drawable layout, so it becomes 8-bit grey with a palette
// whose entry i is (i, i, i).
TEST(BitmapDrawable, Gray16BecomesGray8WithRamp) {
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  ASSERT_TRUE(b.Allocate(5, 5, ie16g));
  EXPECT_EQ(b.PixelFormat(), ie8g);
  ASSERT_EQ(b.PaletteLength(), 256);
  EXPECT_EQ(b.GetPalette(0), CreateRGB(0, 0, 0));
  EXPECT_EQ(b.GetPalette(200), CreateRGB(200, 200, 200));

  TIEBitmap m;  // a 16-bit image moved into the drawable keeps its high bytes
  ASSERT_TRUE(m.Allocate(2, 1, ie16g));
  // Little-endian words 0x1234 and 0xABCD; only their high bytes, 0x12 and 0xAB, remain after the
  // move.
  PutRow(m, 0, {0x34, 0x12, 0xCD, 0xAB});
  m.SetLocation(ieTBitmap);
  EXPECT_EQ(m.PixelFormat(), ie8g);
  EXPECT_EQ(RowBytes(m, 0, 2), (Bytes{0x12, 0xAB}));
}

// These formats are refused in the drawable layout with an EIEException whose text is compared
// exactly, so changing a message breaks this; note the ie48RGB message reads ieRGB48.
TEST(BitmapDrawable, RefusedFormatsRaiseTheirMessages) {
  const struct {
    TIEPixelFormat f;
    const char* msg;
  } table[] = {
      {ie32f, "ie32f pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
      {ieCMYK, "ieCMYK pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
      {ie48RGB, "ieRGB48 pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
      {ieCIELab,
       "ieCIELab pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
  };
  for (const auto& t : table) {
    TIEBitmap b;
    b.SetLocation(ieTBitmap);
    try {
      b.Allocate(2, 2, t.f);
      // Reached only when Allocate returns instead of throwing.
      ADD_FAILURE() << "Allocate accepted " << int(t.f);
    } catch (const EIEException& e) {
      EXPECT_STREQ(e.what(), t.msg);
    }
    // The same bitmap is reused after the exception to check SetPixelFormat and Assign refuse the
    // format too and leave ie24RGB in place.
    ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
    EXPECT_THROW(b.SetPixelFormat(t.f), EIEException);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    TIEBitmap src;
    ASSERT_TRUE(src.Allocate(2, 2, t.f));
    EXPECT_THROW(b.Assign(src), EIEException);
  }
}

// ------------------------------------------------------------- conversions

struct ConvCase {
  const char* name;
  TIEPixelFormat from;
  int32_t width;
  Bytes src;
  TIEPixelFormat to;
  Bytes expected;
  // A black and white range of 0 and 0 means no range is given.
  double black = 0, white = 0;
};

// Cases are named by their name field, so each must be a unique identifier.
std::string ConvName(const ::testing::TestParamInfo<ConvCase>& i) { return i.param.name; }

// Stores each 16-bit value low byte first.
Bytes Words(std::initializer_list<uint16_t> w) {
  Bytes b;
  for (uint16_t v : w) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

// Copies the floats' raw bytes in host order.
Bytes Floats(std::initializer_list<float> f) {
  Bytes b(f.size() * 4);
  std::memcpy(b.data(), f.begin(), b.size());
  return b;
}

class Conversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, RowRule) {
  SettingsGuard g;
  // Turns the CMYK profile off so CMYK conversions give the plain byte results in the table.
  g.s.UseCMYKProfile = false;
  const ConvCase& c = GetParam();
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(c.width, 2, c.from));
  // Palette entry i gets red i, green 255 - i and blue i / 2; index 2 thus reads back as bytes 1,
  // 253, 2 in blue, green, red order.
  for (int i = 0; i < b.PaletteLength(); ++i) b.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
  PutRow(b, 0, c.src);
  // Both rows carry the same source so the second row's conversion is checked as well.
  PutRow(b, 1, c.src);
  b.SetBlackValue(c.black);
  b.SetWhiteValue(c.white);
  b.SetPixelFormat(c.to);
  ASSERT_EQ(b.PixelFormat(), c.to);
  EXPECT_EQ(b.Width(), c.width);
  EXPECT_EQ(RowBytes(b, 0, c.expected.size()), c.expected);
  EXPECT_EQ(RowBytes(b, 1, c.expected.size()), c.expected);
  // A range is used once, then forgotten.
  EXPECT_EQ(b.BlackValue(), 0);
  EXPECT_EQ(b.WhiteValue(), 0);
}

// 48-bit pixels are stored red, green, blue while 24-bit ones are blue, green, red: words 0x1234,
// 0xABCD, 0x00FF become 0x00, 0xAB, 0x12. CMYK bytes count down the ink, so 255 in every byte is
// white and a black byte of 0 is black. Pure red, green and blue give greys 53, 181 and 20, and
// palette entry 0, which is pure green, gives 181.
const ConvCase kConversions[] = {
    {"G1To8g", ie1g, 10, {0xA0, 0x40}, ie8g, {255, 0, 255, 0, 0, 0, 0, 0, 0, 255}},
    {"G1To16g", ie1g, 2, {0x80}, ie16g, Words({65535, 0})},
    {"G1To24", ie1g, 2, {0x40}, ie24RGB, {0, 0, 0, 255, 255, 255}},
    {"G1To8p", ie1g, 3, {0xA0}, ie8p, {1, 0, 1}},
    {"P8To24", ie8p, 2, {2, 0}, ie24RGB, {1, 253, 2, 0, 255, 0}},
    {"G8To24", ie8g, 3, {0, 77, 255}, ie24RGB, {0, 0, 0, 77, 77, 77, 255, 255, 255}},
    {"G8To24Range", ie8g, 5, {10, 50, 100, 150, 200}, ie24RGB,
     {0, 0, 0, 0, 0, 0, 127, 127, 127, 255, 255, 255, 255, 255, 255}, 50, 150},
    {"G16To8g", ie16g, 2, Words({0x1234, 0xFF00}), ie8g, {0x12, 0xFF}},
    {"G16To8p", ie16g, 1, Words({0xAB12}), ie8p, {0xAB}},
    {"G16To24", ie16g, 1, Words({0x8001}), ie24RGB, {0x80, 0x80, 0x80}},
    {"G16To24Range", ie16g, 3, Words({2000, 500, 4000}), ie24RGB, {127, 127, 127, 0, 0, 0, 255, 255, 255}, 1000,
     3000},
    {"F32To24", ie32f, 4, Floats({0.5f, 1.0f, 2.0f, -1.0f}), ie24RGB, {127, 127, 127, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
    {"RGB24To8g", ie24RGB, 3, {0, 0, 255, 0, 255, 0, 255, 0, 0}, ie8g, {53, 181, 20}},
    {"RGB48To24", ie48RGB, 1, Words({0x1234, 0xABCD, 0x00FF}), ie24RGB, {0x00, 0xAB, 0x12}},
    {"RGB48To16g", ie48RGB, 2, Words({65535, 65535, 65535, 1000, 0, 0}), ie16g, Words({65535, 212})},
    {"RGB48To8g", ie48RGB, 2, Words({0xFF00, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF}), ie8g, {53, 255}},
    {"RGBA32To24", ie32RGB, 2, {1, 2, 3, 4, 5, 6, 7, 8}, ie24RGB, {1, 2, 3, 5, 6, 7}},
    {"CMYKTo24NoInkAndFullInk", ieCMYK, 3, {255, 255, 255, 255, 0, 0, 0, 255, 128, 255, 255, 255}, ie24RGB,
     {255, 255, 255, 0, 0, 0, 255, 255, 128}},
    {"CMYKTo24BlackInk", ieCMYK, 1, {255, 255, 255, 0}, ie24RGB, {0, 0, 0}},
    {"LabTo24WhiteBlack", ieCIELab, 2, {255, 0, 0, 0, 0, 0}, ie24RGB, {255, 255, 255, 0, 0, 0}},
    {"RGB24To1gThreshold", ie24RGB, 4, {255, 255, 255, 0, 0, 0, 128, 128, 128, 127, 127, 127}, ie1g, {0x80 | 0x20}},
    {"CMYKTo8gThrough24", ieCMYK, 1, {255, 255, 255, 255}, ie8g, {255}},
    {"RGBA32To8gThrough24", ie32RGB, 1, {0, 0, 255, 9}, ie8g, {53}},
    {"G8To16g", ie8g, 1, {0x12}, ie16g, Words({0x1212})},
    {"RGB24To48", ie24RGB, 1, {1, 2, 3}, ie48RGB, Words({3 * 257, 2 * 257, 1 * 257})},
    {"RGB24ToCMYK", ie24RGB, 2, {0, 0, 0, 255, 255, 255}, ieCMYK, {255, 255, 255, 0, 255, 255, 255, 255}},
    {"RGB24To32RGB", ie24RGB, 1, {1, 2, 3}, ie32RGB, {1, 2, 3, 255}},
    {"P8To8gThrough24", ie8p, 1, {0}, ie8g, {181}},
};

// With a range, values are stretched between black and white and clamped: 100 in 50..150 gives 50
// x 255 / 100 = 127.5, stored 127. Floats map 0..1 to 0..255 with clamping, and to one bit a grey
// of 128 sets the bit while 127 clears it.
INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(kConversions), ConvName);

// One-bit images get a black and white palette, 16-bit grey a grey ramp, and 24-bit colour a
// palette built from its colours where equal colours share one index.
TEST(BitmapConversion, PalettesOfIndexedTargets) {
  TIEBitmap bits;
  ASSERT_TRUE(bits.Allocate(3, 1, ie1g));
  bits.SetPixelFormat(ie8p);
  EXPECT_EQ(bits.GetPalette(0), CreateRGB(0, 0, 0));
  EXPECT_EQ(bits.GetPalette(1), CreateRGB(255, 255, 255));

  TIEBitmap grey;
  ASSERT_TRUE(grey.Allocate(1, 1, ie16g));
  grey.SetPixelFormat(ie8p);
  EXPECT_EQ(grey.GetPalette(171), CreateRGB(171, 171, 171));

  TIEBitmap rgb;
  ASSERT_TRUE(rgb.Allocate(3, 1, ie24RGB));
  PutRow(rgb, 0, {10, 20, 30, 40, 50, 60, 10, 20, 30});
  rgb.SetPixelFormat(ie8p);
  const uint8_t* idx = rgb.GetScanLine(0);
  EXPECT_EQ(idx[0], idx[2]);
  EXPECT_NE(idx[0], idx[1]);
  EXPECT_EQ(rgb.GetPalette(idx[0]), (TRGB{10, 20, 30}));
  EXPECT_EQ(rgb.GetPalette(idx[1]), (TRGB{40, 50, 60}));
}

// L 53.2 is stored as about 53.2 x 255 / 100 = 136, and a and b as signed bytes; the round trip
// must land within 1 of each.
TEST(BitmapConversion, LabPrimaryComesBackInBlueGreenRedOrder) {
  // sRGB red is about L 53.2, a 80.1, b 67.2.
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, ieCIELab));
  PutRow(b, 0, {136, 80, 67});
  b.SetPixelFormat(ie24RGB);
  const uint8_t* p = b.GetScanLine(0);
  EXPECT_LE(p[0], 3);  // blue
  EXPECT_LE(p[1], 3);  // green
  EXPECT_GE(p[2], 252);  // red
  b.SetPixelFormat(ieCIELab);
  p = b.GetScanLine(0);
  EXPECT_NEAR(p[0], 136, 1);
  // a and b are read back as signed bytes.
  EXPECT_NEAR(int8_t(p[1]), 80, 1);
  EXPECT_NEAR(int8_t(p[2]), 67, 1);
}

// On an 8 x 8 block the ordered dither sets no bits for 0, all 64 for 255, and exactly half for
// 128.
TEST(BitmapConversion, OrderedDitherKeepsSolidsAndHalvesMidGrey) {
  const struct {
    uint8_t grey;
    int setBits;
  } table[] = {{0, 0}, {255, 64}, {128, 32}};
  for (const auto& t : table) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(8, 8, ie8g));
    b.Fill(t.grey);
    b.SetDefaultDitherMethod(ieOrdered);
    b.SetPixelFormat(ie1g);
    int set = 0;
    // Eight one-bit pixels fit the first byte of each row, so counting its set bits counts the
    // row.
    for (int r = 0; r < 8; ++r) set += __builtin_popcount(b.GetScanLine(r)[0]);
    EXPECT_EQ(set, t.setBits) << int(t.grey);
  }
}

// Changing the pixel format leaves the alpha channel and its values in place.
TEST(BitmapConversion, ConversionKeepsTheAlphaChannel) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
  b.AlphaChannel()->GetScanLine(0)[1] = 7;
  b.SetPixelFormat(ie8g);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->GetScanLine(0)[1], 7);
}

struct CheckCase {
  TIEPixelFormat current;
  TIEPixelFormatSet allowed;
  bool autoConvert;
  bool result;
  TIEPixelFormat after;
};

// An empty set or a set holding the current format returns true without change; otherwise the
// result is false, and with autoConvert the format still changes to the one each row lists, for
// example ie24RGB with ie8g and ie16g allowed becomes ie16g.
TEST(BitmapCheckFormat, PreferenceTable) {
  const CheckCase table[] = {
      {ie24RGB, {}, true, true, ie24RGB},
      {ie24RGB, {ie8g, ie24RGB}, true, true, ie24RGB},
      {ie24RGB, {ie8g, ie16g}, false, false, ie24RGB},
      {ie24RGB, {ie8g, ie16g}, true, false, ie16g},
      {ie1g, {ie24RGB, ie16g}, true, false, ie16g},
      {ie48RGB, {ie32RGB, ie16g}, true, false, ie16g},
      {ieCMYK, {ie8g, ie48RGB}, true, false, ie48RGB},
      {ie8p, {ie8g}, true, false, ie8g},            // not in the row: highest allowed
      {ie8g, {ie1g, ie32RGB}, true, false, ie32RGB},
  };
  for (const CheckCase& c : table) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 2, c.current));
    EXPECT_EQ(b.CheckFormat(c.allowed, c.autoConvert), c.result) << int(c.current);
    EXPECT_EQ(b.PixelFormat(), c.after) << int(c.current);
  }
}

// ------------------------------------------------------------ alpha channel

TEST(BitmapAlpha, CreatedOpaqueOnFirstRead) {
  // The alpha channel appears on the first AlphaChannel call as an opaque ie8g bitmap of the same
  // size, marked as alpha and full, with no alpha of its own; later calls return the same pointer.
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));
  EXPECT_FALSE(b.HasAlphaChannel());
  TIEBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(a->PixelFormat(), ie8g);
  EXPECT_EQ(a->Width(), 10);
  EXPECT_EQ(a->Height(), 10);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_TRUE(a->Full());
  for (int r = 0; r < 10; ++r) EXPECT_EQ(RowBytes(*a, r, 10), Bytes(10, 255));
  EXPECT_EQ(a->AlphaChannel(), nullptr);
  EXPECT_EQ(b.AlphaChannel(), a);
}

// Worked row: 200 x 128 x 1024 = 26,214,400, shifted right by 18 gives 100. For 0 over 255 the
// product is negative and the shift rounds down to -128, so 255 - 128 = 127; full alpha over black
// gives 254, not 255.
TEST(BitmapAlpha, MergeBlendsWithShiftedIntegerFormula) {
  struct Px {
    uint8_t value, alpha, background, expected;
  };
  // background + ((value - background) * alpha * 1024) >> 18, shift rounding down
  const Px table[] = {{200, 128, 0, 100}, {0, 128, 255, 127}, {255, 255, 0, 254}, {90, 0, 33, 33}};
  const int n = int(std::size(table));
  for (int i = 0; i < n; ++i) {
    TIEBitmap one;
    ASSERT_TRUE(one.Allocate(1, 1, ie24RGB));
    std::memset(one.GetScanLine(0), table[i].value, 3);
    one.AlphaChannel()->GetScanLine(0)[0] = table[i].alpha;
    const uint8_t bg = table[i].background;
    one.RemoveAlphaChannel(true, CreateRGB(bg, bg, bg));
    EXPECT_EQ(RowBytes(one, 0, 3), Bytes(3, table[i].expected)) << i;
  }
}

// Without merging the alpha is simply dropped; a fully transparent pixel keeps its colour bytes.
TEST(BitmapAlpha, RemoveWithoutMergeKeepsPixels) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, ie24RGB));
  PutRow(b, 0, {9, 8, 7});
  b.AlphaChannel()->GetScanLine(0)[0] = 0;
  b.RemoveAlphaChannel(false, CreateRGB(255, 255, 255));
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(RowBytes(b, 0, 3), (Bytes{9, 8, 7}));
}

// --------------------------------------------------------- Fill and SyncFull

TEST(BitmapFill, ValuePerFormat) {
  const struct {
    TIEPixelFormat f;
    double v;
    Bytes first;
  } table[] = {
      {ie8g, 77.9, {77}},
      {ie1g, 1, {0xFF}},
      {ie1g, 0, {0x00}},
      {ie16g, 1000, Words({1000, 1000})},
      {ie32f, 0.25, Floats({0.25f})},
      {ie24RGB, 200, {200, 200, 200}},
  };
  for (const auto& t : table) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 2, t.f));
    b.Fill(t.v);
    EXPECT_EQ(RowBytes(b, 1, t.first.size()), t.first) << int(t.f);
  }
}

// SyncFull recounts from the pixels: full only while every byte is 255, so one 254 clears it.
TEST(BitmapFill, SyncFullLooksAtEveryPixelByte) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, ie8g));
  b.Fill(255);
  b.SyncFull();
  EXPECT_TRUE(b.Full());
  b.GetScanLine(1)[2] = 254;
  b.SyncFull();
  EXPECT_FALSE(b.Full());
}

// ------------------------------------------------------------------ Assign

TEST(BitmapAssign, CopiesEverythingFromAFileBitmap) {
  SettingsGuard g;
  TempFolder tmp(g);
  TIEBitmap src;
  src.SetMinFileSize(0);
  ASSERT_TRUE(src.Allocate(3, 3, ie8p));
  ASSERT_EQ(src.Location(), ieFile);
  for (int r = 0; r < 3; ++r) PutRow(src, r, {uint8_t(r), 5, 6});
  src.SetPalette(5, CreateRGB(1, 2, 3));
  src.AlphaChannel()->Fill(9);
  src.SetDefaultDitherMethod(ieOrdered);
  src.SetBlackValue(3);
  src.SetWhiteValue(30);

  TIEBitmap dst;
  dst.SetLocation(ieMemory);
  ASSERT_TRUE(dst.Allocate(1, 1, ie24RGB));
  dst.Assign(src);
  EXPECT_EQ(dst.Location(), ieMemory);
  EXPECT_EQ(dst.PixelFormat(), ie8p);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(RowBytes(dst, r, 3), (Bytes{uint8_t(r), 5, 6}));
  EXPECT_EQ(dst.GetPalette(5), CreateRGB(1, 2, 3));
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_EQ(RowBytes(*dst.AlphaChannel(), 2, 3), Bytes(3, 9));
  EXPECT_EQ(dst.DefaultDitherMethod(), ieOrdered);
  EXPECT_EQ(dst.BlackValue(), 3);
  EXPECT_EQ(dst.WhiteValue(), 30);

  TIEBitmap plain;
  ASSERT_TRUE(plain.Allocate(1, 1, ie8g));
  // Assigning a bitmap without alpha removes the destination's alpha channel.
  dst.Assign(plain);
  EXPECT_FALSE(dst.HasAlphaChannel());
  // Assigning a bitmap to itself leaves its format as it is.
  dst.Assign(dst);
  EXPECT_EQ(dst.PixelFormat(), ie8g);
}

// ------------------------------------------------------------------ resize

TEST(BitmapResize, KeepsTheTopLeftAndResizesAlpha) {
  // Resizing keeps the top-left pixels, clears Full, and resizes the alpha channel to match,
  // opaque where checked.
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  for (int r = 0; r < 3; ++r) PutRow(b, r, {uint8_t(r * 10), uint8_t(r * 10 + 1), uint8_t(r * 10 + 2)});
  b.AlphaChannel();
  b.SetFull(true);
  b.SetWidth(2);
  b.SetHeight(5);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_FALSE(b.Full());
  for (int r = 0; r < 3; ++r) EXPECT_EQ(RowBytes(b, r, 2), (Bytes{uint8_t(r * 10), uint8_t(r * 10 + 1)}));
  EXPECT_EQ(b.AlphaChannel()->Width(), 2);
  EXPECT_EQ(b.AlphaChannel()->Height(), 5);
  EXPECT_EQ(RowBytes(*b.AlphaChannel(), 2, 2), Bytes(2, 255));
}

// Before a format is set, SetWidth only stores the number; once width, height and format are all
// known, pixels exist: 7 x 24 bits is 168, padded to 192 bits, 24 bytes.
TEST(BitmapResize, WithoutPixelsOnlyStoresTheSize) {
  TIEBitmap b;
  b.SetWidth(7);
  EXPECT_EQ(b.Width(), 7);
  EXPECT_TRUE(b.IsEmpty());
  b.SetPixelFormat(ie24RGB);
  b.SetHeight(2);  // format and width known: now there are pixels
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.RowLen(), 24);
  EXPECT_NE(b.GetScanLine(1), nullptr);
}

// Changing the alignment repacks existing rows, from 12 bytes to 9 here; values 0 and 12 leave the
// alignment at 8.
TEST(BitmapResize, BitAlignmentMovesMemoryRows) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, ie24RGB));
  PutRow(b, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  PutRow(b, 1, {9, 8, 7, 6, 5, 4, 3, 2, 1});
  b.SetBitAlignment(8);
  EXPECT_EQ(b.BitAlignment(), 8);
  EXPECT_EQ(b.RowLen(), 9);
  EXPECT_EQ(RowBytes(b, 0, 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(RowBytes(b, 1, 9), (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  b.SetBitAlignment(0);  // no meaning: ignored
  b.SetBitAlignment(12);
  EXPECT_EQ(b.BitAlignment(), 8);
}

// ---------------------------------------------------------------- CopyRectTo

struct RectCase {
  const char* name;
  int32_t sx, sy, dx, dy, w, h;
  // the region that must arrive: destination corner, source corner, size
  int32_t ex, ey, esx, esy, ew, eh;
};

// The expected region follows the clip: a destination at -1, -2 skips one column and two rows of
// the source and leaves a 3 x 2 copy, and a 10 x 10 copy from 2, 2 is cut to the 2 x 2 left in the
// source.
TEST(BitmapCopyRect, ClippingRules) {
  const RectCase table[] = {
      {"whole", 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, 4, 4},
      {"negative destination shifts the source", 0, 0, -1, -2, 4, 4, 0, 0, 1, 2, 3, 2},
      {"negative source counts as zero", -3, -1, 1, 1, 2, 2, 1, 1, 0, 0, 2, 2},
      {"cut to both bitmaps", 2, 2, 1, 1, 10, 10, 1, 1, 2, 2, 2, 2},
      {"source outside", 5, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0},
      {"destination outside", 0, 0, 0, 4, 2, 2, 0, 0, 0, 0, 0, 0},
  };
  for (const RectCase& c : table) {
    TIEBitmap src, dst;
    ASSERT_TRUE(src.Allocate(4, 4, ie8g));
    ASSERT_TRUE(dst.Allocate(4, 4, ie8g));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) src.GetScanLine(y)[x] = uint8_t(y * 16 + x);
    dst.Fill(0xEE);
    src.CopyRectTo(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool in = x >= c.ex && x < c.ex + c.ew && y >= c.ey && y < c.ey + c.eh;
        // Inside the region the value is the source pixel at the same offset from its corner;
        // elsewhere the 0xEE fill must remain.
        const uint8_t want = in ? uint8_t((y - c.ey + c.esy) * 16 + (x - c.ex + c.esx)) : 0xEE;
        EXPECT_EQ(dst.GetScanLine(y)[x], want) << c.name << " at " << x << "," << y;
      }
  }
}

// One-bit copies work at any bit offset: 0xB4 from pixel 2 is 1,1,0,1,0, placed at pixels 7 to 11,
// giving 0x01 then 1010 above the untouched 1111, 0xAF.
TEST(BitmapCopyRect, BitsCopyAtAnyOffsetAndWidenToRGB) {
  TIEBitmap src, dst, rgb;
  ASSERT_TRUE(src.Allocate(16, 1, ie1g));
  ASSERT_TRUE(dst.Allocate(16, 1, ie1g));
  ASSERT_TRUE(rgb.Allocate(4, 1, ie24RGB));
  PutRow(src, 0, {0xB4, 0x00});  // 1011 0100
  PutRow(dst, 0, {0x00, 0xFF});
  src.CopyRectTo(dst, 2, 0, 7, 0, 5, 1);  // bits 1,1,0,1,0 to pixels 7..11
  EXPECT_EQ(RowBytes(dst, 0, 2), (Bytes{0x01, 0xAF}));
  rgb.Fill(7);
  src.CopyRectTo(rgb, 0, 0, 1, 0, 3, 1);  // bits 1,0,1
  // Copying one-bit into 24-bit turns 1 into 255, 255, 255 and 0 into black; pixel 0 keeps its
  // fill of 7.
  EXPECT_EQ(RowBytes(rgb, 0, 12), (Bytes{7, 7, 7, 255, 255, 255, 0, 0, 0, 255, 255, 255}));

  TIEBitmap grey;  // any other pair copies nothing
  ASSERT_TRUE(grey.Allocate(4, 1, ie8g));
  grey.Fill(1);
  // A grey source into 24-bit copies nothing, so the fill value stays.
  grey.CopyRectTo(rgb, 0, 0, 0, 0, 4, 1);
  EXPECT_EQ(rgb.GetScanLine(0)[0], 7);
}

TEST(BitmapCopyRect, OverlappingCopyWithinOneBitmap) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(2, 4, ie8g));
  for (int y = 0; y < 4; ++y) PutRow(b, y, {uint8_t(y), uint8_t(y)});
  // Rows move down one within the same bitmap and each ends up holding the row that was above it,
  // as if read before any write.
  b.CopyRectTo(b, 0, 0, 0, 1, 2, 3);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(b.GetScanLine(y)[0], y == 0 ? 0 : y - 1) << y;
}

// ------------------------------------------------------------ from a mask

TEST(BitmapFromMask, DepthDecidesTheFormat) {
  // A one-bit mask becomes an ie1g bitmap with the same bits, an 8-bit mask becomes ie8g, and Full
  // follows the mask's own state.
  TIEMask m1;
  m1.AllocateBits(9, 2, 1);
  m1.SetPixel(0, 0, 1);
  m1.SetPixel(8, 1, 1);
  TIEBitmap b;
  b.CopyFromTIEMask(&m1);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_EQ(RowBytes(b, 0, 2), (Bytes{0x80, 0x00}));
  EXPECT_EQ(RowBytes(b, 1, 2), (Bytes{0x00, 0x80}));

  TIEMask m8;
  m8.AllocateBits(3, 1, 8);
  m8.Fill(255);
  m8.SetPixel(1, 0, 40);
  b.CopyFromTIEMask(&m8);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(RowBytes(b, 0, 3), (Bytes{255, 40, 255}));
  EXPECT_FALSE(b.Full());
  m8.SetPixel(1, 0, 255);
  m8.SyncFull();
  b.CopyFromTIEMask(&m8);
  EXPECT_TRUE(b.Full());

  b.Fill(3);
  // With no mask the bitmap keeps its 3 x 1 size and every byte becomes 255.
  b.CopyFromTIEMask(nullptr);
  EXPECT_EQ(RowBytes(b, 0, 3), Bytes(3, 255));
}

// AutoCalcBWValues takes the smallest and largest sample, across all channels for colour; with no
// pixels the starting values 255 and -255 remain.
TEST(BitmapBWValues, RangeOfSamples) {
  TIEBitmap g8;
  ASSERT_TRUE(g8.Allocate(3, 1, ie8g));
  PutRow(g8, 0, {40, 7, 90});
  g8.AutoCalcBWValues();
  EXPECT_EQ(g8.BlackValue(), 7);
  EXPECT_EQ(g8.WhiteValue(), 90);

  TIEBitmap rgb;
  ASSERT_TRUE(rgb.Allocate(1, 1, ie24RGB));
  PutRow(rgb, 0, {5, 200, 60});
  rgb.AutoCalcBWValues();
  EXPECT_EQ(rgb.BlackValue(), 5);
  EXPECT_EQ(rgb.WhiteValue(), 200);

  TIEBitmap g16;
  ASSERT_TRUE(g16.Allocate(2, 1, ie16g));
  PutRow(g16, 0, Words({300, 60000}));
  g16.AutoCalcBWValues();
  EXPECT_EQ(g16.BlackValue(), 300);
  EXPECT_EQ(g16.WhiteValue(), 60000);

  TIEBitmap f;
  ASSERT_TRUE(f.Allocate(2, 1, ie32f));
  PutRow(f, 0, Floats({-0.5f, 1.5f}));
  f.AutoCalcBWValues();
  EXPECT_EQ(f.BlackValue(), -0.5);
  EXPECT_EQ(f.WhiteValue(), 1.5);

  TIEBitmap none;  // no samples: the starting values remain
  none.SetPixelFormat(ie8g);
  none.AutoCalcBWValues();
  EXPECT_EQ(none.BlackValue(), 255);
  EXPECT_EQ(none.WhiteValue(), -255);
}

// Indexes outside 0 to 255 are ignored when setting and read as black; CopyPaletteTo carries the
// whole palette across.
TEST(BitmapPalette, OutOfRangeIndexIgnored) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, ie8p));
  EXPECT_EQ(b.PaletteUsed(), 256);
  b.SetPalette(255, CreateRGB(1, 2, 3));
  b.SetPalette(256, CreateRGB(9, 9, 9));
  b.SetPalette(-1, CreateRGB(9, 9, 9));
  EXPECT_EQ(b.GetPalette(255), CreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPalette(256), CreateRGB(0, 0, 0));
  TIEBitmap other;
  ASSERT_TRUE(other.Allocate(1, 1, ie8p));
  b.CopyPaletteTo(other);
  EXPECT_EQ(other.GetPalette(255), CreateRGB(1, 2, 3));
}

// -------------------------------------------------------------------- mask

TEST(Mask, RowsBottomUpAndRowLength) {
  // Mask rows run bottom-up: row 0 is the last of three 8-byte rows. Both 33 one-bit pixels and 5
  // eight-bit pixels round up to 8-byte rows.
  TIEMask m;
  m.AllocateBits(33, 3, 1);
  EXPECT_EQ(m.Rowlen(), 8);
  EXPECT_EQ(m.GetScanLine(0), m.Bits() + 2 * 8);
  EXPECT_EQ(m.GetScanLine(3), nullptr);
  m.AllocateBits(5, 2, 8);
  EXPECT_EQ(m.Rowlen(), 8);
  EXPECT_EQ(m.GetScanLine(1), m.Bits());
  EXPECT_EQ(m.Bits()[0], 0);  // zero-filled
}

// An empty mask reports X1 as the largest 32-bit value; only non-zero pixels inside the mask grow
// the bounding box, and 8-bit masks keep the value written.
TEST(Mask, PixelsAndBoundingBox) {
  for (int32_t bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(10, 10, bpp);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.X1(), 2147483647);
    m.SetPixel(3, 7, 200);
    m.SetPixel(6, 2, 1);
    m.SetPixel(9, 9, 0);    // transparent: box unchanged
    m.SetPixel(10, 0, 255);  // outside: ignored
    m.SetPixel(-1, 0, 255);
    EXPECT_FALSE(m.IsEmpty());
    EXPECT_EQ(m.X1(), 3);
    EXPECT_EQ(m.Y1(), 2);
    EXPECT_EQ(m.X2(), 6);
    EXPECT_EQ(m.Y2(), 7);
    EXPECT_NE(m.GetPixel(3, 7), 0);
    EXPECT_EQ(m.GetPixel(4, 7), 0);
    EXPECT_EQ(m.GetPixel(10, 10), 0);
    if (bpp == 8) {
      EXPECT_EQ(m.GetPixel(3, 7), 200);
    }

    // Assign copies the pixels and the bounding box.
    TIEMask copy;
    copy.Assign(m);
    EXPECT_EQ(copy.GetPixel(6, 2), m.GetPixel(6, 2));
    EXPECT_EQ(copy.X2(), 6);

    // Empty clears every pixel; FreeBits drops the size and row length to zero.
    m.Empty();
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetPixel(3, 7), 0);
    m.FreeBits();
    EXPECT_EQ(m.Width(), 0);
    EXPECT_EQ(m.Rowlen(), 0);
  }
}

// Full tracks opacity: writing a transparent pixel clears it at once, but writing 255 back only
// counts after SyncFull. Fill sets it from the fill value, and Empty clears it.
TEST(Mask, FullFollowsTransparency) {
  for (int32_t bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(11, 2, bpp);
    m.Fill(255);
    EXPECT_TRUE(m.Full()) << bpp;
    m.SetPixel(4, 1, 0);  // one transparent pixel
    EXPECT_FALSE(m.Full()) << bpp;
    m.SetPixel(4, 1, 255);
    m.SyncFull();
    EXPECT_TRUE(m.Full()) << bpp;
    m.Fill(0);
    EXPECT_FALSE(m.Full()) << bpp;
    m.SyncFull();
    EXPECT_FALSE(m.Full()) << bpp;
    m.Fill(255);
    m.Empty();
    EXPECT_FALSE(m.Full()) << bpp;
  }
}

}  // namespace
