// BigTIFF files: made by libtiff's tiffcp from one classic file (planar LZW
// tiles little-endian, Deflate strips big-endian), they decode to the same
// pixels; a BigTIFF built here checks 8-byte offsets beyond 4 GB, directory
// loops and forged counts; every prefix of a file ends cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iedetect.h"
#include "formats.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDir = std::string(MARVOLIN_SOURCE_DIR) + "/tests/formats/tiff/fixtures/";

struct Loaded {
  bool ok = false;
  std::string reason;
  TImageIO io;
  TIEBitmap& bmp = *io.IEBitmap();
};

void Load(const Bytes& file, Loaded& out) {
  TIEMemoryViewStream s(file.data(), file.size());
  out.ok = out.io.LoadFromStreamFormat(s, ftTIFF);
  out.reason = out.io.LastError().Message;
}

TEST(BigTIFF, DecodesLikeTheClassicFile) {
  Loaded want;
  Load(testutil::ReadFileBytes(kDir + "classic_rgb.tif"), want);
  ASSERT_TRUE(want.ok) << want.reason;
  for (const char* name : {"bigtiff_planar_tiles_lzw.tif", "bigtiff_strips_deflate_MM.tif"}) {
    const Bytes file = testutil::ReadFileBytes(kDir + name);
    TIEMemoryViewStream s(file.data(), file.size());
    EXPECT_EQ(DetectStreamFormat(s), ftTIFF) << name;
    Loaded got;
    Load(file, got);
    ASSERT_TRUE(got.ok) << name << ": " << got.reason;
    ASSERT_EQ(got.bmp.Width(), want.bmp.Width()) << name;
    ASSERT_EQ(got.bmp.Height(), want.bmp.Height()) << name;
    for (int32_t y = 0; y < want.bmp.Height(); ++y)
      ASSERT_EQ(std::memcmp(got.bmp.ScanLine(y), want.bmp.ScanLine(y), size_t(want.bmp.Width()) * 3), 0)
          << name << " row " << y;
  }
}

// A little-endian BigTIFF of one 2 x 1 RGB strip built entry by entry.
struct Big {
  Bytes b;
  void U16(uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void Entry(uint16_t tag, uint16_t type, uint64_t count, uint64_t value) {
    U16(tag);
    U16(type);
    U64(count);
    U64(value);
  }
};

struct BigOptions {
  uint64_t stripOffset = 16;  // where the 6 pixel bytes are
  uint64_t entryCount = 0;    // 0: the real count
  uint64_t next = 0;          // the link to the next directory
  bool subIFDLoop = false;    // a SubIFDs entry pointing at its own directory
};

Bytes MakeBig(const BigOptions& o) {
  Big f;
  f.b = {'I', 'I', 43, 0, 8, 0, 0, 0};
  f.U64(24);                                      // the directory after the pixels
  f.b.insert(f.b.end(), {255, 0, 0, 0, 0, 255});  // red, blue
  f.b.resize(24, 0);
  const uint64_t entries = o.subIFDLoop ? 10 : 9;
  f.U64(o.entryCount ? o.entryCount : entries);
  f.Entry(256, 3, 1, 2);
  f.Entry(257, 3, 1, 1);
  f.Entry(258, 3, 1, 8);  // one value for the three samples
  f.Entry(259, 3, 1, 1);
  f.Entry(262, 3, 1, 2);
  f.Entry(273, 16, 1, o.stripOffset);  // LONG8
  f.Entry(277, 3, 1, 3);
  f.Entry(278, 3, 1, 1);
  f.Entry(279, 16, 1, 6);
  if (o.subIFDLoop) f.Entry(330, 18, 1, 24);  // IFD8 back to this directory
  f.U64(o.next);
  return f.b;
}

TEST(BigTIFF, BuiltFilesAndForgedStructures) {
  struct Case {
    const char* name;
    BigOptions options;
    bool loads;
    const char* reason;  // part of the failure's reason
  } cases[] = {
      {"plain", {}, true, ""},
      {"next directory is itself", {16, 0, 24}, true, ""},
      {"sub-directory loop", {16, 0, 0, true}, true, ""},
      {"strip beyond 4 GB", {uint64_t(1) << 33}, false, "tag 273 holds a value beyond 32 bits"},
      {"2^40 entries", {16, uint64_t(1) << 40}, false, "not plausible"},
  };
  for (const Case& c : cases) {
    Loaded got;
    Load(MakeBig(c.options), got);
    EXPECT_EQ(got.ok, c.loads) << c.name << ": " << got.reason;
    if (c.loads) {
      ASSERT_EQ(got.bmp.Width(), 2) << c.name;
      const uint8_t* p = got.bmp.ScanLine(0);
      EXPECT_EQ(Bytes(p, p + 6), (Bytes{0, 0, 255, 255, 0, 0})) << c.name;
    } else {
      EXPECT_NE(got.reason.find(c.reason), std::string::npos) << c.name << ": " << got.reason;
    }
  }
}

TEST(BigTIFF, EveryPrefixEndsCleanly) {
  const Bytes file = testutil::ReadFileBytes(kDir + "bigtiff_planar_tiles_lzw.tif");
  testutil::ForEachPrefix(file, [](const Bytes& prefix) {
    Loaded got;
    Load(prefix, got);
    if (!got.ok) {
      EXPECT_EQ(got.reason.rfind("TIFF", 0), 0u) << prefix.size() << ": " << got.reason;
    }
  });
}

}  // namespace
