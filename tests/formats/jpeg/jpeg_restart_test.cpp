// A datastream restarted at the bit where an MCU row begins decodes, below
// its made-up first row, exactly the rows the whole datastream decodes there:
// at every MCU row of every sampling layout, at qualities whose DC steps are
// fine and coarse, with Huffman tables fitted to the data (which code only
// the DC categories and AC symbols the data used, sometimes not even a zero
// difference), and on the corpus's photographs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iestreams.h"
#include "formats/jpeg/jpegfixtures.h"
#include "jpeg/jpegrestart.h"
#include "jpeg/jpegsrc.h"
#include "testutil.h"

namespace {

using namespace jpegfixtures;

struct TRows {
  int32_t width = 0, height = 0, warnings = 0;
  size_t rowBytes = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* Row(int32_t y) const { return pixels.data() + size_t(y) * rowBytes; }
};

// A decompression of Data, started (tables and MCU layout known).
struct TStarted {
  explicit TStarted(const Bytes& Data) : stream(Data.data(), Data.size()), ctx(&aborting) {
    ctx.AttachStream(stream);
    ctx.ReadHeader(true);
    ctx.StartDecompress();
  }
  bool aborting = false;
  TIEMemoryViewStream stream;
  TIEJpegContext ctx;
};

TRows DecodeAll(const Bytes& data) {
  TStarted started(data);
  TIEJpegContext& ctx = started.ctx;
  jpeg_decompress_struct& info = ctx.Info();
  TRows r;
  r.width = int32_t(info.output_width);
  r.height = int32_t(info.output_height);
  r.rowBytes = size_t(info.output_width) * size_t(info.output_components);
  r.pixels.resize(r.rowBytes * size_t(r.height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = r.pixels.data() + size_t(info.output_scanline) * r.rowBytes;
    if (ctx.ReadScanlines(&row, 1) != 1) break;
  }
  ctx.FinishDecompress();
  r.warnings = ctx.WarningCount();
  return r;
}

int Detail(int x, int y, int c) { return (x * (3 + c) + y * (5 - c) + ((x * y) >> 5) + (x ^ y) % 29) & 0xFF; }

// Restarts Jpeg at every MCU row below the first and compares the rows
// decoded below the made-up row with the whole decode's; answers how many
// restarts were made (each refusal is a failure when MustMake).
int CompareEveryRow(const Bytes& jpeg, const std::string& name, bool MustMake) {
  const TRows whole = DecodeAll(jpeg);
  if (whole.warnings != 0) return 0;
  TStarted started(jpeg);
  const jpeg_decompress_struct& info = started.ctx.Info();
  const int32_t mcuRows = int32_t(info.MCU_rows_in_scan), mcuHeight = info.max_v_samp_factor * DCTSIZE;
  int made = 0;
  for (int32_t r = 1; r < mcuRows; ++r) {
    const std::string what = name + ", MCU row " + std::to_string(r);
    TJpegRestart restart;
    const bool ok = JpegRestartAtBit(jpeg.data(), jpeg.size(), info, r, restart);
    if (MustMake) {
      EXPECT_TRUE(ok) << what;
    }
    if (!ok) continue;
    ++made;
    EXPECT_EQ(restart.LeadRows, 1) << what;
    Bytes joined = restart.Head;
    joined.insert(joined.end(), jpeg.begin() + long(restart.Rest), jpeg.end());
    const TRows part = DecodeAll(joined);
    EXPECT_EQ(part.warnings, 0) << what;
    EXPECT_EQ(part.width, whole.width) << what;
    EXPECT_EQ(part.height, mcuHeight + whole.height - r * mcuHeight) << what;
    if (part.width != whole.width || part.height != mcuHeight + whole.height - r * mcuHeight) break;
    // The first real row's chroma neighbour above is the made-up row's.
    for (int32_t y = mcuHeight + 1; y < part.height; ++y) {
      const int32_t at = y - mcuHeight + r * mcuHeight;
      if (std::memcmp(part.Row(y), whole.Row(at), whole.rowBytes) != 0) {
        ADD_FAILURE() << what << ": row " << at << " differs";
        break;
      }
    }
  }
  return made;
}

TEST(JpegRestart, EveryMcuRowDecodesAsTheWholeDoes) {
  struct Case {
    const char* name;
    int width, height, hSamp, vSamp;
    J_COLOR_SPACE input;
    int quality;
    bool optimize;
  };
  const Case cases[] = {
      {"4:2:0 q90", 203, 141, 2, 2, JCS_RGB, 90, false},
      {"4:2:0 q100", 160, 96, 2, 2, JCS_RGB, 100, false},
      {"4:2:0 q20", 160, 96, 2, 2, JCS_RGB, 20, false},
      {"4:2:2 q75", 97, 77, 2, 1, JCS_RGB, 75, false},
      {"4:4:4 q95", 88, 70, 1, 1, JCS_RGB, 95, false},
      {"grey q90", 130, 90, 1, 1, JCS_GRAYSCALE, 90, false},
      {"4:2:0 fitted tables", 203, 141, 2, 2, JCS_RGB, 90, true},
      {"grey fitted tables", 130, 90, 1, 1, JCS_GRAYSCALE, 80, true},
  };
  for (const Case& c : cases) {
    EncodeOptions o = Sized(c.width, c.height);
    o.hSamp = c.hSamp;
    o.vSamp = c.vSamp;
    o.input = c.input;
    o.quality = c.quality;
    o.optimize = c.optimize;
    o.pixel = Detail;
    EXPECT_GT(CompareEveryRow(EncodeJPEG(o), c.name, true), 0) << c.name;
  }
}

// The photographs of the corpus (real cameras' tables, fitted ones among
// them), sequential and without restart markers, at every MCU row.
TEST(JpegRestart, CorpusPhotographsAtEveryMcuRow) {
  int files = 0;
  for (const char* dir : {"jpeg", "gps"}) {
    const std::string path = testutil::CorpusDir() + "/" + dir;
    for (const std::string& name : testutil::CorpusFiles(dir, {".jpg", ".jpeg", ".JPG"})) {
      const Bytes jpeg = testutil::ReadFileBytes(path + "/" + name);
      if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) continue;
      {
        TStarted started(jpeg);
        const jpeg_decompress_struct& info = started.ctx.Info();
        if (info.progressive_mode || info.arith_code || info.restart_interval || info.MCU_rows_in_scan < 2) continue;
      }
      files += CompareEveryRow(jpeg, std::string(dir) + "/" + name, true) > 0;
    }
  }
  EXPECT_GE(files, 10);
}

// Refused, not wrong: a restart needs the rows above to read cleanly and no
// restart markers in the data.
TEST(JpegRestart, RefusedWhereTheRowsAboveDoNotReadCleanly) {
  EncodeOptions o = Sized(160, 96);
  o.pixel = Detail;
  const Bytes jpeg = EncodeJPEG(o);
  size_t heightField = 0, scanData = 0;
  ASSERT_TRUE(JpegHeaderSpan(jpeg.data(), jpeg.size(), heightField, scanData));
  auto restartOf = [](const Bytes& data, int32_t row) {
    TStarted started(data);
    TJpegRestart restart;
    return JpegRestartAtBit(data.data(), data.size(), started.ctx.Info(), row, restart);
  };
  EXPECT_TRUE(restartOf(jpeg, 3));
  EXPECT_FALSE(restartOf(jpeg, 0)) << "the first row needs no restart";
  EXPECT_FALSE(restartOf(jpeg, 6)) << "past the last MCU row";
  // The scan cut short above the row: the codes run out.
  Bytes cut(jpeg.begin(), jpeg.begin() + long(scanData + 40));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  EXPECT_FALSE(restartOf(cut, 5));
  // With restart markers the data cannot be read as one bit stream.
  o.restartRows = 1;
  EXPECT_FALSE(restartOf(EncodeJPEG(o), 3));
}

}  // namespace
