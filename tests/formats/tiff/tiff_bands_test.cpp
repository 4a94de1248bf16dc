// LZW and Deflate TIFF strips and tiles of large images are decoded on two
// threads: the picture, the outcome and its reason are the one-thread read's,
// byte for byte, on generated files (LZW with the predictor, Deflate,
// PackBits, grey and RGB, 8 and 16 bits, strips and padded tiles) and on every
// TIFF of the corpus run through the split path with the threshold lowered;
// a cancel leaves no thread behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iethreads.h"
#include "imageio.h"
#include "testutil.h"
#include "formats/tiff/tiffcodec_testutil.h"
#include "formats/tiff/tiffimage.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::BuildTiff;
using testutil::TiffBuilder;
using testutil::TiffPage;

// Everything one load leaves behind, kept so a one-thread and a two-thread read of the same bytes
// can be compared field by field: whether it succeeded, the error message, the bitmap's size and
// its pixel bytes.
struct TDecoded {
  bool ok = false;
  std::string reason;
  int32_t width = 0, height = 0;
  Bytes pixels;
};

// Its destructor sets the thread count and the split threshold back to 0 when a test ends, even
// when an ASSERT leaves early, so a later test does not inherit a lowered threshold or a fixed
// thread count.
struct TThreadSettings {
  ~TThreadSettings() {
    IESetDecodeThreads(0);
    IESetSplitMinPixels(0);
  }
};

// The thread count is a global setting, so it is set before the load. The bitmap is read after the
// try block on purpose: a failed or raising load still contributes whatever size and rows the
// bitmap holds, and those must match between the two runs as well.
TDecoded Decode(const Bytes& tiff, int32_t threads, const TIEProgressEvent& progress = nullptr) {
  IESetDecodeThreads(threads);
  TImageIO io;
  io.OnProgress = progress;
  TMemoryStream stream(tiff);
  TDecoded d;
  try {
    io.LoadFromStreamTIFF(stream);  // answers the page count
    // Success needs both no recorded error and no abort, so a cancelled load counts as a failure
    // even without a message.
    d.ok = !io.LastError().Failed() && !io.Aborting();
    d.reason = io.LastError().Message;
  } catch (const std::exception& e) {
    d.reason = std::string("raised: ") + e.what();
  }
  TIEBitmap& b = *io.IEBitmap();
  d.width = b.Width();
  d.height = b.Height();
  // The pixels' bytes of each row, not the padding after them.
  const size_t used = (size_t(b.Width()) * size_t(IEBitsPerPixel(b.PixelFormat())) + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    // Rows the bitmap returns null for add nothing, so two runs that both lack a row still compare
    // equal.
    if (row) d.pixels.insert(d.pixels.end(), row, row + used);
  }
  return d;
}

void ExpectSame(const TDecoded& one, const TDecoded& two, const std::string& what) {
  EXPECT_EQ(one.ok, two.ok) << what;
  EXPECT_EQ(one.reason, two.reason) << what;
  EXPECT_EQ(one.width, two.width) << what;
  EXPECT_EQ(one.height, two.height) << what;
  EXPECT_TRUE(one.pixels == two.pixels) << what << ": the pixels differ";
}

// zlib at level 6; the buffer is sized by compressBound so the compressed data fits, then cut to
// the length compress2 reports.
Bytes Deflate(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
  out.resize(n);
  return out;
}

// Each header byte n - 1 (0 to 127) means "copy the next n bytes". For 300 input bytes the runs
// are 128, 128 and 44, with headers 127, 127 and 43.
Bytes PackBits(const Bytes& in) {
  Bytes out;  // literal runs of up to 128 bytes: valid, if not small
  for (size_t i = 0; i < in.size(); i += 128) {
    const size_t n = std::min<size_t>(128, in.size() - i);
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n));
  }
  return out;
}

struct TLayout {
  const char* name;
  int32_t compression;  // 5 LZW (with the predictor), 8 Deflate, 32773 PackBits
  int32_t samples, bits;
  uint32_t width, height, rowsPerStrip;
  // 0 selects strips; the initializers in the tests leave it out for strip layouts.
  uint32_t tile = 0;  // square tiles of this side (edge tiles padded) instead of strips
};

// Blocks are appended in file order, rows of blocks from top to bottom, each row from left to
// right. Strips are clipped at the bottom: height 997 with 7 rows per strip gives 142 full strips
// and a last one of 3 rows. Tiles keep their full size, with zeros past the image's right and
// bottom edges.
Bytes MakeTiff(const TLayout& l) {
  TiffPage page;
  page.width = l.width;
  page.height = l.height;
  page.samples = l.samples;
  page.bits = std::vector<uint16_t>(size_t(l.samples), uint16_t(l.bits));
  page.photometric = l.samples == 3 ? 2 : 1;
  page.compression = l.compression;
  if (l.tile) page.tileWidth = page.tileLength = l.tile;
  else page.rowsPerStrip = l.rowsPerStrip;
  const int bytes = l.bits / 8;
  const uint32_t bw = l.tile ? l.tile : l.width, bh = l.tile ? l.tile : l.rowsPerStrip;
  for (uint32_t y0 = 0; y0 < l.height; y0 += bh)
    for (uint32_t x0 = 0; x0 < l.width; x0 += bw) {
      Bytes block;
      const uint32_t rows = l.tile ? bh : std::min(bh, l.height - y0);
      for (uint32_t y = y0; y < y0 + rows; ++y) {
        std::vector<uint32_t> row;
        for (uint32_t x = x0; x < x0 + bw; ++x)
          for (int32_t c = 0; c < l.samples; ++c)
            row.push_back(x >= l.width || y >= l.height
                              ? 0
                              : (x * (3 + uint32_t(c)) + y * 5 + ((x * y) >> 6) + (x ^ y) % 29) &
                                    (bytes == 2 ? 0xFFFF : 0xFF));
        if (l.compression == 5)
          for (size_t i = row.size(); i-- > size_t(l.samples);) row[i] = (row[i] - row[i - size_t(l.samples)]) & 0xFFFF;
        // Samples are written low byte first.
        for (uint32_t v : row) {
          block.push_back(uint8_t(v));
          if (bytes == 2) block.push_back(uint8_t(v >> 8));
        }
      }
      page.blocks.push_back(l.compression == 5   ? tiffcodec_test::LZWEncode(block)
                            : l.compression == 8 ? Deflate(block)
                                                 : PackBits(block));
    }
  const bool predictor = l.compression == 5;
  // Tag 317 is the TIFF Predictor, and 2 is horizontal differencing. It is added only for LZW, the
  // only compression the rows were differenced for.
  page.extra = [predictor](TiffBuilder& b) {
    std::vector<TiffBuilder::Entry> e;
    if (predictor) e.push_back(b.Shorts(317, {2}));
    return e;
  };
  return BuildTiff(true, {page});
}

TEST(TiffBands, GeneratedLayoutsDecodeAsOneThreadDoes) {
  TThreadSettings restore;
  const TLayout layouts[] = {
      {"RGB LZW, 16-row strips", 5, 3, 8, 1500, 1000, 16},
      {"RGB LZW, odd strip height and width", 5, 3, 8, 1301, 997, 7},
      {"grey Deflate", 8, 1, 8, 1600, 1000, 32},
      {"RGB 16-bit LZW", 5, 3, 16, 1200, 900, 8},
      {"RGB PackBits (memory-bound: one thread)", 32773, 3, 8, 1200, 1000, 500},
      {"RGB LZW tiles of 256, edge tiles padded", 5, 3, 8, 1300, 1000, 0, 256},
      {"grey 16-bit Deflate tiles of 128", 8, 1, 16, 1000, 1000, 0, 128},
  };
  for (const TLayout& l : layouts) {
    const Bytes tiff = MakeTiff(l);
    const TDecoded one = Decode(tiff, 1);
    const int64_t before = IESplitDecodes();
    const TDecoded two = Decode(tiff, 2);
    // Exactly one split decode is expected per two-thread load, and none for PackBits, which stays
    // on one thread.
    EXPECT_EQ(IESplitDecodes(), before + (l.compression == 32773 ? 0 : 1)) << l.name << ": two threads or one";
    ASSERT_TRUE(one.ok) << l.name << ": " << one.reason;
    ExpectSame(one, two, l.name);

    // Damage in the bottom half: the reader decodes from the bad strip on
    // itself and fails the same way; damage in the top half stops the read
    // as one thread stops it.
    for (const double at : {0.3, 0.8}) {
      Bytes bad = tiff;
      // 64 bytes starting at 30% or 80% of the file are overwritten with 0xFF, so each layout is
      // damaged both early and late.
      for (size_t i = size_t(double(bad.size()) * at); i < size_t(double(bad.size()) * at) + 64; ++i) bad[i] = 0xFF;
      ExpectSame(Decode(bad, 1), Decode(bad, 2), std::string(l.name) + " damaged at " + std::to_string(at));
    }
  }
}

TEST(TiffBands, CorpusFilesDecodeAsOneThreadDoes) {
  TThreadSettings restore;
  // A threshold of 1 pixel makes even small corpus images large enough for the split path.
  IESetSplitMinPixels(1);
  int compared = 0, split = 0;
  for (const char* dir : {"tiff", "gps", "broken", "exif"}) {
    const std::string path = testutil::CorpusDir() + "/" + dir;
    const std::vector<std::string> names = testutil::CorpusFiles(dir, {".tif", ".tiff", ".TIF"});
    for (const std::string& n : names) {
      const Bytes tiff = testutil::ReadFileBytes(path + "/" + n);
      const TDecoded one = Decode(tiff, 1);
      const int64_t before = IESplitDecodes();
      const TDecoded two = Decode(tiff, 2);
      // A load counts as split when the global counter moved during the two-thread decode.
      split += IESplitDecodes() > before;
      ExpectSame(one, two, std::string(dir) + "/" + n);
      ++compared;
    }
  }
  // These minimums make the test fail when the corpus is missing or hardly exercises the split
  // path, instead of passing with nothing compared.
  EXPECT_GE(compared, 20);
  EXPECT_GE(split, 5) << "of " << compared;
}

TEST(TiffBands, ProgressAndCancel) {
  TThreadSettings restore;
  const Bytes tiff = MakeTiff({"RGB LZW", 5, 3, 8, 1500, 1000, 8});
  std::vector<int32_t> seen;
  // Progress must be reported, must end at 100 and must never go backwards, even though two
  // threads decode at once.
  const TDecoded whole = Decode(tiff, 2, [&](TImageIO*, int32_t per) { seen.push_back(per); });
  ASSERT_TRUE(whole.ok) << whole.reason;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // Counts the process's live threads as the entries of /proc/self/task, skipping "." and "..".
  // This works only on Linux.
  auto threads = [] {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  };
  const int before = threads();
  // The cancels fall at several points of the decode, and after each one the thread count must be
  // back to what it was before the cancelled loads.
  for (const int32_t at : {5, 40, 60, 95}) {
    const TDecoded cancelled = Decode(tiff, 2, [at](TImageIO* io, int32_t per) {
      if (per >= at) io->SetAborting(true);
    });
    EXPECT_FALSE(cancelled.ok) << at;
    EXPECT_EQ(threads(), before) << "a thread outlived the cancelled load at " << at;
  }
}

}  // namespace
