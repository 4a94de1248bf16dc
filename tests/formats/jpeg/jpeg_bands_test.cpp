// Large JPEGs are decoded in two bands on two threads: the picture, the
// warnings and the outcome are the one-thread decode's, byte for byte, on
// generated files of every layout and on every file of the corpus (run
// through the split path with the size threshold lowered); a cancel during a
// split decode leaves no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iethreads.h"
#include "imageio.h"
#include "formats/jpeg/jpegfixtures.h"
#include "testutil.h"

namespace {

using namespace jpegfixtures;

struct TDecoded {
  bool ok = false;
  std::string reason;
  int32_t width = 0, height = 0, warnings = 0;
  std::vector<uint8_t> pixels;
};

// Restores the process-wide thread settings however a test ends.
struct TThreadSettings {
  ~TThreadSettings() {
    IESetDecodeThreads(0);
    IESetSplitMinPixels(0);
  }
};

TDecoded DecodeStream(TStream& stream, int32_t threads, TIOJPEGScale scale = ioJPEG_FULLSIZE,
                      const TIEProgressEvent& progress = nullptr) {
  IESetDecodeThreads(threads);
  TImageIO io;
  io.Params().SetJPEG_Scale(scale);
  io.OnProgress = progress;
  TDecoded d;
  d.ok = io.LoadFromStreamJpeg(stream);
  d.reason = io.LastError().Message;
  TIEBitmap& b = *io.IEBitmap();
  d.width = b.Width();
  d.height = b.Height();
  d.warnings = io.Params().JPEG_WarningTot();
  // The pixels' bytes of each row, not the padding after them.
  const size_t used = (size_t(b.Width()) * size_t(IEBitsPerPixel(b.PixelFormat())) + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    d.pixels.insert(d.pixels.end(), row, row + used);
  }
  return d;
}

TDecoded Decode(const Bytes& jpeg, int32_t threads, TIOJPEGScale scale = ioJPEG_FULLSIZE,
                const TIEProgressEvent& progress = nullptr) {
  TMemoryStream stream(jpeg);
  return DecodeStream(stream, threads, scale, progress);
}

void ExpectSame(const TDecoded& one, const TDecoded& two, const std::string& what) {
  EXPECT_EQ(one.ok, two.ok) << what;
  EXPECT_EQ(one.reason, two.reason) << what;
  EXPECT_EQ(one.warnings, two.warnings) << what;
  EXPECT_EQ(one.width, two.width) << what;
  EXPECT_EQ(one.height, two.height) << what;
  ASSERT_EQ(one.pixels.size(), two.pixels.size()) << what;
  if (one.pixels != two.pixels) {
    size_t i = 0;
    while (one.pixels[i] == two.pixels[i]) ++i;
    const size_t rowBytes = one.height ? one.pixels.size() / size_t(one.height) : 1;
    ADD_FAILURE() << what << ": first difference in row " << i / rowBytes << " of " << one.height;
  }
}

int ThreadsOfThisProcess() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A photograph-like picture: smooth gradients with detail, so every band
// boundary falls among different pixels.
int PhotoPixel(int x, int y, int c) { return (x * (3 + c) + y * (5 - c) + ((x * y) >> 7) + (x ^ y) % 23) & 0xFF; }

TEST(JpegBands, GeneratedLayoutsDecodeAsOneThreadDoes) {
  TThreadSettings restore;
  struct Case {
    const char* name;
    int width, height, hSamp, vSamp, restartRows;
    J_COLOR_SPACE input, stored;
    TIOJPEGScale scale;
  };
  const Case cases[] = {
      {"4000x3000 4:2:0", 4000, 3000, 2, 2, 0, JCS_RGB, JCS_UNKNOWN, ioJPEG_FULLSIZE},
      {"4000x3000 4:2:0 restart every MCU row", 4000, 3000, 2, 2, 1, JCS_RGB, JCS_UNKNOWN, ioJPEG_FULLSIZE},
      {"4001x2999 4:2:2 restart every 7 rows", 4001, 2999, 2, 1, 7, JCS_RGB, JCS_UNKNOWN, ioJPEG_FULLSIZE},
      {"2500x1700 4:4:4", 2500, 1700, 1, 1, 0, JCS_RGB, JCS_UNKNOWN, ioJPEG_FULLSIZE},
      {"2500x1700 grey", 2500, 1700, 1, 1, 0, JCS_GRAYSCALE, JCS_UNKNOWN, ioJPEG_FULLSIZE},
      {"2400x1800 RGB-coded", 2400, 1800, 1, 1, 0, JCS_RGB, JCS_RGB, ioJPEG_FULLSIZE},
      {"5000x3600 4:2:0 at 1/2", 5000, 3600, 2, 2, 0, JCS_RGB, JCS_UNKNOWN, ioJPEG_HALF},
      // Split by its coded size: 625 x 450 out, all of it entropy decoded.
      {"5000x3600 4:2:0 at 1/8", 5000, 3600, 2, 2, 0, JCS_RGB, JCS_UNKNOWN, ioJPEG_EIGHTH},
  };
  for (const Case& c : cases) {
    EncodeOptions o = Sized(c.width, c.height);
    o.hSamp = c.hSamp;
    o.vSamp = c.vSamp;
    o.restartRows = c.restartRows;
    o.input = c.input;
    o.stored = c.stored;
    o.pixel = PhotoPixel;
    const Bytes jpeg = EncodeJPEG(o);
    const TDecoded one = Decode(jpeg, 1, c.scale);
    const int64_t before = IESplitDecodes();
    const TDecoded two = Decode(jpeg, 2, c.scale);
    EXPECT_EQ(IESplitDecodes(), before + 1) << c.name << ": not decoded in two bands";
    ASSERT_TRUE(one.ok) << c.name << ": " << one.reason;
    ExpectSame(one, two, c.name);
  }
}

// Every JPEG of the corpus, damaged ones included, through the split path.
TEST(JpegBands, CorpusFilesDecodeAsOneThreadDoes) {
  TThreadSettings restore;
  IESetSplitMinPixels(1);
  int compared = 0, split = 0;
  for (const char* dir : {"jpeg", "gps", "broken", "exif"}) {
    const std::string path = testutil::CorpusDir() + "/" + dir;
    const std::vector<std::string> names = testutil::CorpusFiles(dir, {".jpg", ".jpeg", ".JPG"});
    for (const std::string& n : names) {
      const Bytes jpeg = testutil::ReadFileBytes(path + "/" + n);
      const TDecoded one = Decode(jpeg, 1);
      const int64_t before = IESplitDecodes();
      const TDecoded two = Decode(jpeg, 2);
      split += IESplitDecodes() > before;
      ExpectSame(one, two, std::string(dir) + "/" + n);
      ++compared;
    }
  }
  EXPECT_GE(compared, 20);
  EXPECT_GE(split, 15) << "of " << compared;
}

// The data is read into memory once for both decoders, from wherever the
// JPEG starts in the stream and whatever the main decoder had already read of
// it: behind other bytes, in a file and in memory.
TEST(JpegBands, JpegBehindOtherBytesInAFileAndInMemory) {
  TThreadSettings restore;
  EncodeOptions o = Sized(3000, 2000);
  o.pixel = PhotoPixel;
  const Bytes jpeg = EncodeJPEG(o);
  const TDecoded one = Decode(jpeg, 1);
  ASSERT_TRUE(one.ok) << one.reason;
  for (const size_t lead : {size_t(37), size_t(70000)}) {
    Bytes framed(lead, 0xA5);
    framed.insert(framed.end(), jpeg.begin(), jpeg.end());
    const std::string dir = testutil::MakeTempDir(), path = dir + "/framed.bin";
    TFileStream(path, TFileStream::fmCreate).WriteBuffer(framed.data(), int64_t(framed.size()));
    TFileStream file(path);
    std::filesystem::remove_all(dir);  // the open file stays readable
    TMemoryStream memory(framed);
    for (TStream* stream : {static_cast<TStream*>(&file), static_cast<TStream*>(&memory)}) {
      const std::string what = (stream == &file ? "file, " : "memory, ") + std::to_string(lead) + " bytes before";
      stream->SetPosition(int64_t(lead));
      const int64_t before = IESplitDecodes();
      ExpectSame(one, DecodeStream(*stream, 2), what);
      EXPECT_EQ(IESplitDecodes(), before + 1) << what;
    }
  }
}

// Progress goes up to 100 in whole percents on the caller's thread; a
// cancel half-way fails the load as cancelled, and no thread outlives it.
TEST(JpegBands, ProgressAndCancel) {
  TThreadSettings restore;
  EncodeOptions o = Sized(3000, 2000);
  o.pixel = PhotoPixel;
  const Bytes jpeg = EncodeJPEG(o);
  std::vector<int32_t> seen;
  const std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;
  const TDecoded whole = Decode(jpeg, 2, ioJPEG_FULLSIZE, [&](TImageIO*, int32_t per) {
    seen.push_back(per);
    otherThread |= std::this_thread::get_id() != caller;
  });
  ASSERT_TRUE(whole.ok) << whole.reason;
  EXPECT_FALSE(otherThread);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Each percent once from the reader; the load itself ends with its own 100.
  if (seen.size() >= 2 && seen[seen.size() - 2] == 100) seen.pop_back();
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "each percent once";

  const int threadsBefore = ThreadsOfThisProcess();
  for (const int32_t at : {5, 30, 59, 61, 90}) {
    const TDecoded cancelled = Decode(jpeg, 2, ioJPEG_FULLSIZE, [at](TImageIO* io, int32_t per) {
      if (per >= at) io->SetAborting(true);
    });
    EXPECT_FALSE(cancelled.ok) << at;
    EXPECT_EQ(cancelled.reason, "the load was cancelled") << at;
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "a thread outlived the cancelled load at " << at;
  }
}

}  // namespace
