// The PCX and DCX readers on files written here: every decoded layout, raw
// and run-length coded (with runs that cross scan lines and planes), the
// 256-colour table, the record's fields, refused headers, damaged data and
// the DCX page table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "pcx/pcxreader.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ fixtures

// A PCX image as its decoded scan lines: Height rows of Planes scan lines
// of BytesPerLine bytes each.
struct Pcx {
  uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
  int32_t width = 13, height = 7;
  uint16_t bytesPerLine = 14;
  uint16_t dpiX = 150, dpiY = 75;
  std::array<uint8_t, 48> header{};  // 16 colours, red, green, blue
  std::array<uint8_t, 768> table{};  // 256 colours, red, green, blue
  bool withTable = true;
  // Runs may run on across scan lines and planes (only within a scan line
  // otherwise).
  bool runsCrossLines = true;
  Bytes scan;

  Pcx() {
    for (int i = 0; i < 48; ++i) header[size_t(i)] = uint8_t(i * 5 + 7);
    for (int i = 0; i < 768; ++i) table[size_t(i)] = uint8_t(255 - i % 251);
  }
  size_t lineBytes() const { return size_t(bytesPerLine) * planes; }
  // Content with runs long and short, values above 0xC0 (which must be
  // coded as runs) and a run across every line end.
  void fill(uint32_t seed) {
    scan.resize(lineBytes() * size_t(height));
    for (size_t i = 0; i < scan.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const size_t block = i / 5;
      scan[i] = (block % 3 == 0) ? uint8_t(block * 37) : uint8_t(seed >> 24);
    }
  }
};

void PutRun(Bytes& out, uint8_t value, size_t count) {
  while (count > 0) {
    const size_t n = std::min<size_t>(count, 63);
    if (n == 1 && value < 0xC0) {
      out.push_back(value);
    } else {
      out.push_back(uint8_t(0xC0 | n));
      out.push_back(value);
    }
    count -= n;
  }
}

Bytes RunLength(const Bytes& data, size_t segment) {
  Bytes out;
  for (size_t start = 0; start < data.size(); start += segment) {
    const size_t end = std::min(data.size(), start + segment);
    for (size_t i = start; i < end;) {
      size_t j = i + 1;
      while (j < end && data[j] == data[i]) ++j;
      PutRun(out, data[i], j - i);
      i = j;
    }
  }
  return out;
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

Bytes Encode(const Pcx& p) {
  Bytes f(128, 0);
  f[0] = 0x0A;
  f[1] = p.version;
  f[2] = p.encoding;
  f[3] = p.bits;
  Put16(f, 4, 3);  // a window that does not start at 0
  Put16(f, 6, 9);
  Put16(f, 8, uint16_t(3 + p.width - 1));
  Put16(f, 10, uint16_t(9 + p.height - 1));
  Put16(f, 12, p.dpiX);
  Put16(f, 14, p.dpiY);
  std::memcpy(&f[16], p.header.data(), 48);
  f[65] = p.planes;
  Put16(f, 66, p.bytesPerLine);
  const Bytes body = p.encoding == 1 ? RunLength(p.scan, p.runsCrossLines ? p.scan.size() : p.bytesPerLine) : p.scan;
  f.insert(f.end(), body.begin(), body.end());
  if (p.withTable) {
    f.push_back(0x0C);
    f.insert(f.end(), p.table.begin(), p.table.end());
  }
  return f;
}

struct Result {
  bool aborting = false;
  TIEReadError error;
};

Result Read(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params, bool preview = false) {
  Result r;
  TProgressRec rec;
  rec.Aborting = &r.aborting;
  rec.Error = &r.error;
  TIEMemoryViewStream s(file.data(), file.size());
  ReadStreamPCX(s, &bmp, params, int64_t(file.size()), rec, preview);
  return r;
}

// ------------------------------------------------------------ expectations

TRGB HeaderColour(const Pcx& p, int i) {
  return TRGB{p.header[size_t(i) * 3 + 2], p.header[size_t(i) * 3 + 1], p.header[size_t(i) * 3]};
}

// What the pixel (x, y) shows, from the PCX rules.
TRGB Expected(const Pcx& p, int32_t x, int32_t y) {
  const uint8_t* line = p.scan.data() + size_t(y) * p.lineBytes();
  const size_t bpl = p.bytesPerLine;
  auto bit = [&](int plane) { return (line[size_t(plane) * bpl + size_t(x / 8)] >> (7 - x % 8)) & 1; };
  if (p.planes == 1 && p.bits == 8) {
    const uint8_t i = line[x];
    return TRGB{p.table[i * 3u + 2], p.table[i * 3u + 1], p.table[i * 3u]};
  }
  if (p.planes == 1 && p.bits == 4) return HeaderColour(p, (line[x / 2] >> (x % 2 ? 0 : 4)) & 15);
  if (p.planes == 1 && p.bits == 2) return HeaderColour(p, (line[x / 4] >> (6 - 2 * (x % 4))) & 3);
  if (p.bits == 8) return TRGB{line[2 * bpl + size_t(x)], line[bpl + size_t(x)], line[x]};
  int index = 0;
  for (int k = 0; k < p.planes; ++k) index |= bit(k) << k;
  return HeaderColour(p, index);
}

void ExpectPixels(const Pcx& p, TIEBitmap& bmp) {
  ASSERT_EQ(bmp.Width(), p.width);
  ASSERT_EQ(bmp.Height(), p.height);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t* row = bmp.GetScanLine(y);
      if (bmp.PixelFormat() == ie1g) {
        const int want = (p.scan[size_t(y) * p.bytesPerLine + size_t(x / 8)] >> (7 - x % 8)) & 1;
        ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, want) << "pixel (" << x << ", " << y << ")";
        continue;
      }
      const TRGB e = Expected(p, x, y);
      const uint8_t* px = row + x * 3;
      ASSERT_TRUE(px[0] == e.b && px[1] == e.g && px[2] == e.r)
          << "pixel (" << x << ", " << y << "): got " << int(px[0]) << "," << int(px[1]) << "," << int(px[2])
          << " expected " << int(e.b) << "," << int(e.g) << "," << int(e.r);
    }
}

// ------------------------------------------------------------ layouts

struct LayoutCase {
  const char* name;
  uint8_t bits, planes;
  uint16_t bytesPerLine;  // for a width of 13
  TIEPixelFormat format;
  int bitsPerSample, samplesPerPixel, colorMapCount;
};

const LayoutCase kLayouts[] = {
    {"1 bit", 1, 1, 2, ie1g, 1, 1, 2},
    {"2 bits", 2, 1, 4, ie24RGB, 2, 1, 4},
    {"4 bits", 4, 1, 8, ie24RGB, 4, 1, 16},
    {"8 bits", 8, 1, 14, ie24RGB, 8, 1, 256},
    {"3 planes of 8 bits", 8, 3, 14, ie24RGB, 8, 3, 0},
    {"2 planes of 1 bit", 1, 2, 2, ie24RGB, 2, 1, 4},
    {"3 planes of 1 bit", 1, 3, 2, ie24RGB, 3, 1, 8},
    {"4 planes of 1 bit", 1, 4, 2, ie24RGB, 4, 1, 16},
};

TEST(PCXReader, EveryLayoutDecodesRawAndRunLengthCoded) {
  for (const LayoutCase& c : kLayouts) {
    for (int coding = 0; coding < 3; ++coding) {
      SCOPED_TRACE(std::string(c.name) + (coding == 0 ? " raw" : coding == 1 ? " runs per line" : " runs across"));
      Pcx p;
      p.bits = c.bits;
      p.planes = c.planes;
      p.bytesPerLine = c.bytesPerLine;
      p.encoding = coding == 0 ? 0 : 1;
      p.runsCrossLines = coding == 2;
      p.fill(uint32_t(c.bits * 10 + c.planes));
      TIEBitmap bmp;
      TIOParamsVals params;
      const Result r = Read(Encode(p), bmp, params);
      ASSERT_FALSE(r.aborting) << r.error.Message;
      ASSERT_EQ(bmp.PixelFormat(), c.format);
      ExpectPixels(p, bmp);
      EXPECT_EQ(params.BitsPerSample(), c.bitsPerSample);
      EXPECT_EQ(params.SamplesPerPixel(), c.samplesPerPixel);
      EXPECT_EQ(params.ColorMapCount(), c.colorMapCount);
      EXPECT_EQ(params.Width(), 13);
      EXPECT_EQ(params.OriginalHeight(), 7);
      EXPECT_EQ(params.ImageCount(), 1);
      EXPECT_EQ(params.PCX_Compression(), coding == 0 ? ioPCX_UNCOMPRESSED : ioPCX_RLE);
    }
  }
}

TEST(PCXReader, FourPlanesOfEightBitsCarryAlpha) {
  Pcx p;
  p.planes = 4;
  p.fill(99);
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(Encode(p), bmp, params);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  ExpectPixels(p, bmp);
  ASSERT_TRUE(bmp.HasAlphaChannel());
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x)
      ASSERT_EQ(bmp.AlphaChannel()->GetScanLine(y)[x], p.scan[size_t(y) * p.lineBytes() + 3 * 14 + size_t(x)]);
}

// A run that begins in the red plane and ends in the green one, and one that
// runs from the last plane of a row into the next row.
TEST(PCXReader, RunsCarryOverIntoTheNextPlaneAndRow) {
  Pcx p;
  p.planes = 3;
  p.width = 4;
  p.height = 2;
  p.bytesPerLine = 4;
  p.scan = {1, 2, 9, 9, /**/ 9, 9, 3, 4, /**/ 5, 6, 7, 8, /**/ 8, 8, 8, 8, /**/ 10, 11, 12, 13, /**/ 14, 15, 16, 17};
  Bytes f = Encode(p);
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(f, bmp, params).aborting);
  ExpectPixels(p, bmp);
  // The coded data hold exactly one run across each boundary.
  const Bytes body(f.begin() + 128, f.end() - 769);
  EXPECT_EQ(body, (Bytes{1, 2, 0xC4, 9, 3, 4, 5, 6, 7, 0xC5, 8, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(PCXReader, TheColourTableIsTheLast768BytesOfTheBlock) {
  Pcx p;
  p.fill(5);
  Bytes f = Encode(p);
  // Bytes after the table shift it: the table is taken from the end all the same.
  Bytes shifted = f;
  shifted.insert(shifted.end(), {0xAA, 0xBB, 0xCC});
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(shifted, bmp, params).aborting);
  const uint8_t* t = shifted.data() + shifted.size() - 768;
  EXPECT_EQ(params.ColorMap()[255].r, 0xAA);
  EXPECT_EQ(params.ColorMap()[0].r, t[0]);
  EXPECT_EQ(params.ColorMap()[0].b, t[2]);

  // A block too short for a table besides the header: grey levels.
  Pcx tiny;
  tiny.width = 4;
  tiny.height = 2;
  tiny.bytesPerLine = 4;
  tiny.withTable = false;
  tiny.encoding = 0;
  tiny.scan = {0, 1, 0x80, 0xFF, 7, 7, 7, 7};
  ASSERT_FALSE(Read(Encode(tiny), bmp, params).aborting);
  EXPECT_EQ(params.ColorMapCount(), 256);
  EXPECT_EQ(bmp.GetScanLine(0)[2 * 3 + 1], 0x80);
  EXPECT_EQ(bmp.GetScanLine(0)[3 * 3 + 2], 0xFF);
}

TEST(PCXReader, ResolutionVersionAndThePreviewRead) {
  Pcx p;
  p.version = 3;
  p.fill(1);
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(Encode(p), bmp, params, /*preview*/ true).aborting);
  EXPECT_TRUE(bmp.IsEmpty());
  EXPECT_EQ(params.DpiX(), 150);
  EXPECT_EQ(params.DpiY(), 75);
  EXPECT_EQ(params.PCX_Version(), 3);
  EXPECT_EQ(params.Width(), 13);
  EXPECT_EQ(params.ColorMapCount(), 256);

  // One resolution missing: both are the defaults.
  p.dpiX = 0;
  p.dpiY = 300;
  ASSERT_FALSE(Read(Encode(p), bmp, params, true).aborting);
  EXPECT_EQ(params.DpiX(), IEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(params.DpiY(), IEGlobalSettings().DefaultDPIY);
}

TEST(PCXReader, RefusesWhatItCannotReadWithAReason) {
  struct Case {
    const char* name;
    void (*change)(Bytes&);
    TIEReadErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"manufacturer", [](Bytes& f) { f[0] = 0x0B; }, iereInvalid, "PCX: the first byte is not 0x0A"},
      {"9 bits", [](Bytes& f) { f[3] = 9; }, iereInvalid, "PCX: 9 bits per pixel in a plane (at most 8)"},
      {"encoding 2", [](Bytes& f) { f[2] = 2; }, iereInvalid, "PCX: unknown encoding 2"},
      {"empty window", [](Bytes& f) { Put16(f, 8, 2); }, iereInvalid, "PCX: the image window is empty"},
      {"2 planes of 8 bits", [](Bytes& f) { f[65] = 2; }, iereUnsupported,
       "PCX: 2 planes of 8 bits per pixel are not supported"},
      {"short scan lines", [](Bytes& f) { Put16(f, 66, 12); }, iereInvalid,
       "PCX: scan lines of 12 bytes cannot hold 13 pixels"},
      {"forged size", [](Bytes& f) { Put16(f, 8, 60000), Put16(f, 10, 60000), Put16(f, 66, 60000); }, iereInvalid,
       "PCX: an image of 59998 x 59992 pixels is more than"},
      {"header cut", [](Bytes& f) { f.resize(100); }, iereTruncated, "PCX: the file ends inside the 128-byte header"},
  };
  Pcx p;
  p.fill(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = Encode(p);
    c.change(f);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(f, bmp, params);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, c.kind);
    EXPECT_EQ(r.error.Message.rfind(c.message, 0), 0u) << r.error.Message;
    EXPECT_TRUE(bmp.IsEmpty());
  }
}

// Every prefix of a file ends cleanly; a cut inside the image keeps the rows
// that were whole and leaves the others black, not whatever memory held.
TEST(PCXReader, ACutFileKeepsItsWholeRowsAndBlanksTheRest) {
  Pcx p;
  p.planes = 3;
  p.withTable = false;
  p.fill(11);
  for (uint8_t& b : p.scan) b |= 1;  // no black pixel
  const Bytes f = Encode(p);
  testutil::ForEachPrefix(f, [&](const Bytes& prefix) {
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(prefix, bmp, params);
    if (!r.aborting) {
      // Only the padding of the last scan line may be missing.
      EXPECT_GE(prefix.size() + 2, f.size());
      ExpectPixels(p, bmp);
      return;
    }
    if (bmp.IsEmpty()) return;
    EXPECT_EQ(r.error.Kind, iereTruncated);
    auto rowIs = [&](int32_t y, bool black) {
      const uint8_t* row = bmp.GetScanLine(y);
      for (int32_t x = 0; x < p.width * 3; ++x)
        if ((row[x] == 0) != black) return false;
      return true;
    };
    int32_t y = 0;
    while (y < p.height && rowIs(y, false)) ++y;
    for (++y; y < p.height; ++y) ASSERT_TRUE(rowIs(y, true)) << "row " << y << " of a cut at " << prefix.size();
  });
}

// An 8-bit image whose data run out: the table is part of the block and is
// decoded as pixels first; after it the rest of the row is black, not the
// colour of index 0.
TEST(PCXReader, EightBitDataThatRunOutLeaveBlackPixels) {
  Pcx p;
  p.encoding = 0;
  p.width = p.bytesPerLine = 40;
  p.height = 30;
  p.fill(6);
  p.scan.resize(100);
  p.table[0] = p.table[1] = p.table[2] = 77;
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(Encode(p), bmp, params);
  ASSERT_TRUE(r.aborting);
  EXPECT_EQ(r.error.Kind, iereTruncated);
  const size_t coded = 100 + 769;  // the data, then the marker and table as pixels
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint8_t* px = bmp.GetScanLine(y) + x * 3;
      const bool decoded = size_t(y) * 40 + size_t(x) < coded;
      ASSERT_EQ(px[0] == 0 && px[1] == 0 && px[2] == 0, !decoded) << x << "," << y;
    }
}

// ------------------------------------------------------------ DCX

// A DCX container of the pages, with a table of Entries offsets (the page
// offsets, repeated to fill it) and a terminating 0 unless it is full.
Bytes Container(const std::vector<Bytes>& pages, size_t entries = 0) {
  if (entries == 0) entries = pages.size();
  const size_t table = 4 + 4 * entries + (entries < 1024 ? 4 : 0);
  Bytes f(table, 0);
  Put16(f, 0, 0x68B1);
  Put16(f, 2, 0x3ADE);
  std::vector<uint32_t> offsets;
  for (const Bytes& page : pages) {
    offsets.push_back(uint32_t(f.size()));
    f.insert(f.end(), page.begin(), page.end());
  }
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t o = offsets[i % offsets.size()];
    Put16(f, 4 + 4 * i, uint16_t(o));
    Put16(f, 6 + 4 * i, uint16_t(o >> 16));
  }
  return f;
}

Result ReadDCX(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params) {
  Result r;
  TProgressRec rec;
  rec.Aborting = &r.aborting;
  rec.Error = &r.error;
  TIEMemoryViewStream s(file.data(), file.size());
  ReadStreamDCX(s, &bmp, params, rec, false);
  return r;
}

TEST(DCXReader, SelectsTheClampedPageAndCountsThePages) {
  std::vector<Pcx> pcx(3);
  std::vector<Bytes> pages;
  for (int i = 0; i < 3; ++i) {
    pcx[size_t(i)].width = 5 + i;
    pcx[size_t(i)].fill(uint32_t(i));
    pages.push_back(Encode(pcx[size_t(i)]));
  }
  const Bytes f = Container(pages);
  for (const auto& [asked, loaded] : {std::pair{0, 0}, {1, 1}, {2, 2}, {5, 2}, {-4, 0}}) {
    SCOPED_TRACE(asked);
    TIEBitmap bmp;
    TIOParamsVals params;
    params.SetDCX_ImageIndex(asked);
    const Result r = ReadDCX(f, bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_EQ(params.ImageCount(), 3);
    EXPECT_EQ(params.DCX_ImageIndex(), loaded);
    EXPECT_EQ(params.ImageIndex(), loaded);
    // Each page's table is the last 768 bytes before the next page.
    ExpectPixels(pcx[size_t(loaded)], bmp);
  }
}

TEST(DCXReader, AFullTableWithoutItsEndIsReadWhole) {
  Pcx p;
  p.fill(8);
  const Bytes f = Container({Encode(p)}, 1024);
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetDCX_ImageIndex(1023);
  const Result r = ReadDCX(f, bmp, params);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  EXPECT_EQ(params.ImageCount(), 1024);
  EXPECT_EQ(params.DCX_ImageIndex(), 1023);
  ExpectPixels(p, bmp);
}

TEST(DCXReader, RefusesBrokenTables) {
  Pcx p;
  p.fill(2);
  const Bytes good = Container({Encode(p)});
  struct Case {
    const char* name;
    Bytes file;
    TIEReadErrorKind kind;
  };
  Bytes outside = good;
  Put16(outside, 4, uint16_t(good.size()));
  Bytes empty = good;
  Put16(empty, 4, 0);
  Bytes atTable = good;  // a page that starts at the table itself
  Put16(atTable, 4, 4);
  Bytes magic = good;
  magic[0] ^= 1;
  const Case cases[] = {{"page outside the file", outside, iereInvalid},
                        {"empty table", empty, iereInvalid},
                        {"page at the table", atTable, iereInvalid},
                        {"no magic number", magic, iereInvalid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = ReadDCX(c.file, bmp, params);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, c.kind);
    EXPECT_FALSE(r.error.Message.empty());
  }
}

// ------------------------------------------------------------ pipeline

TEST(PCXPipeline, StreamHeadersGiveTheByteBudget) {
  Pcx p;
  p.fill(4);
  const Bytes image = Encode(p);
  // "PCX2" with the image's size, then bytes that belong to the next item:
  // the table is found at the end of the budget, and the stream is left there.
  Bytes s = {'P', 'C', 'X', '2', 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(s, 8, uint16_t(image.size()));
  Put16(s, 10, uint16_t(image.size() >> 16));
  s.insert(s.end(), image.begin(), image.end());
  s.insert(s.end(), 100, 0x55);
  TImageIO io;
  io.SetStreamHeaders(true);
  TMemoryStream stream(s);
  ASSERT_TRUE(io.LoadFromStreamPCX(stream)) << io.LastError().Message;
  EXPECT_EQ(stream.Position(), int64_t(12 + image.size()));
  EXPECT_EQ(io.Params().FileType(), ftPCX);
  ExpectPixels(p, *io.IEBitmap());

  TMemoryStream detected(s);
  ASSERT_TRUE(io.LoadFromStream(detected));
  EXPECT_EQ(io.Params().FileType(), ftPCX);
}

TEST(PCXPipeline, DCXByContentAndItsParameters) {
  Pcx a, b;
  a.fill(1);
  b.width = 20;
  b.bytesPerLine = 20;
  b.fill(2);
  TImageIO io;
  io.Params().SetImageIndex(1);
  TMemoryStream stream(Container({Encode(a), Encode(b)}));
  ASSERT_TRUE(io.LoadFromStream(stream)) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftDCX);
  EXPECT_EQ(io.IEBitmap()->Width(), 20);

  stream.SetPosition(0);
  io.ParamsFromStream(stream);
  EXPECT_EQ(io.Params().FileType(), ftDCX);
  EXPECT_EQ(io.Params().ImageCount(), 2);
  EXPECT_EQ(io.Params().Width(), 20);
}

}  // namespace
