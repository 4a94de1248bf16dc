// The camera RAW reader: identification and the camera name, the GPS
// position of DNG files (corpus files and a DNG written here), the picture's
// size and formats, the thumbnail shortcut, the output curve, the CIFF
// metadata, and files that are damaged, unknown or too small for their
// declared sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"
#include "raw/rawreader.h"
#include "raw/ciff.h"
#include "iestreams.h"
#include "iestrings.h"
#include "imageio.h"
#include "locationtext.h"
#include "formats/streamread.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------ a DNG written here

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

struct Entry {
  uint16_t Tag, Type;
  uint32_t Count;
  Bytes Data;  // little-endian values
};

void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

Entry Shorts(uint16_t tag, std::vector<uint32_t> v) {
  Entry e{tag, kShort, uint32_t(v.size()), {}};
  for (uint32_t x : v) Put16(e.Data, x);
  return e;
}
Entry Longs(uint16_t tag, std::vector<uint32_t> v) {
  Entry e{tag, kLong, uint32_t(v.size()), {}};
  for (uint32_t x : v) Put32(e.Data, x);
  return e;
}
Entry ByteList(uint16_t tag, Bytes v) { return Entry{tag, kByte, uint32_t(v.size()), v}; }
Entry Text(uint16_t tag, const std::string& s) {
  return Entry{tag, kAscii, uint32_t(s.size() + 1), Bytes(s.c_str(), s.c_str() + s.size() + 1)};
}
Entry Rationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v, bool sgnd = false) {
  Entry e{tag, sgnd ? kSRational : kRational, uint32_t(v.size()), {}};
  for (auto [n, d] : v) {
    Put32(e.Data, uint32_t(n));
    Put32(e.Data, uint32_t(d));
  }
  return e;
}

size_t IfdSize(const std::vector<Entry>& entries) {
  size_t n = 2 + entries.size() * 12 + 4;
  for (const Entry& e : entries) n += e.Data.size() > 4 ? (e.Data.size() + 1) & ~size_t(1) : 0;
  return n;
}

Bytes Ifd(std::vector<Entry> entries, uint32_t at, uint32_t next) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });
  Bytes b, extra;
  Put16(b, uint32_t(entries.size()));
  uint32_t extraAt = at + uint32_t(2 + entries.size() * 12 + 4);
  for (const Entry& e : entries) {
    Put16(b, e.Tag);
    Put16(b, e.Type);
    Put32(b, e.Count);
    if (e.Data.size() <= 4) {
      Bytes v = e.Data;
      v.resize(4, 0);
      b.insert(b.end(), v.begin(), v.end());
    } else {
      Put32(b, extraAt + uint32_t(extra.size()));
      extra.insert(extra.end(), e.Data.begin(), e.Data.end());
      if (extra.size() % 2) extra.push_back(0);
    }
  }
  Put32(b, next);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

struct DngOptions {
  // LibRaw takes no sensor narrower or lower than 22 pixels.
  int32_t Width = 32, Height = 24;
  bool Dng = true;  // false: a plain grey TIFF with the same make
  uint32_t DeclaredWidth = 0, DeclaredHeight = 0;  // the sensor the directory declares (0: the data's)
  bool Gps = false;
  bool Thumbnail = false;  // an 8 x 6 RGB image as the second directory
  std::string Make = "Marvolin";
  std::vector<uint32_t> CfaDims = {2, 2};  // empty: no repeat pattern entry
  Bytes CfaPattern = {0, 1, 1, 2};
};

// An uncompressed 8-bit RGGB DNG of a smooth picture.
Bytes MakeDng(const DngOptions& o) {
  Bytes raw;
  for (int32_t y = 0; y < o.Height; ++y)
    for (int32_t x = 0; x < o.Width; ++x) raw.push_back(uint8_t(40 + (x * 5 + y * 3) % 160));
  Bytes thumb;
  for (int i = 0; i < 8 * 6; ++i) thumb.insert(thumb.end(), {200, 100, 50});

  const uint32_t rawAt = 8, thumbAt = rawAt + uint32_t(raw.size()), ifd0At = thumbAt + uint32_t(thumb.size());
  std::vector<Entry> gps = {ByteList(0, {2, 3, 0, 0}),
                            Text(1, "N"),
                            Rationals(2, {{34, 1}, {3, 1}, {3459, 100}}),
                            Text(3, "W"),
                            Rationals(4, {{84, 1}, {40, 1}, {5421, 100}}),
                            ByteList(5, {0}),
                            Rationals(6, {{2610165, 10000}})};
  std::vector<Entry> ifd1 = {Longs(254, {1}),       Longs(256, {8}),        Longs(257, {6}),
                             Shorts(258, {8, 8, 8}), Shorts(259, {1}),       Shorts(262, {2}),
                             Longs(273, {thumbAt}),  Shorts(277, {3}),       Longs(278, {6}),
                             Longs(279, {uint32_t(thumb.size())})};
  std::vector<Entry> ifd0 = {Longs(254, {0}),
                             Longs(256, {o.DeclaredWidth ? o.DeclaredWidth : uint32_t(o.Width)}),
                             Longs(257, {o.DeclaredHeight ? o.DeclaredHeight : uint32_t(o.Height)}),
                             Shorts(258, {8}),
                             Shorts(259, {1}),
                             Shorts(262, {o.Dng ? 32803u : 1u}),
                             Text(271, o.Make),
                             Text(272, "Test Camera"),
                             Longs(273, {rawAt}),
                             Shorts(277, {1}),
                             Longs(278, {uint32_t(o.Height)}),
                             Longs(279, {uint32_t(raw.size())}),
                             Shorts(284, {1}),
                             Shorts(33421, o.CfaDims),
                             ByteList(33422, o.CfaPattern),
                             ByteList(50706, {1, 4, 0, 0}),
                             Text(50708, o.Make + " Test Camera"),
                             Longs(50717, {255}),
                             Rationals(50721, {{32405, 10000}, {-15371, 10000}, {-4985, 10000}, {-9693, 10000},
                                               {18760, 10000}, {416, 10000}, {556, 10000}, {-2040, 10000},
                                               {10572, 10000}},
                                       true),
                             Rationals(50728, {{1, 1}, {1, 1}, {1, 1}}),
                             Shorts(50778, {21})};
  if (o.CfaDims.empty())
    ifd0.erase(std::remove_if(ifd0.begin(), ifd0.end(), [](const Entry& e) { return e.Tag == 33421; }), ifd0.end());
  if (!o.Dng)
    ifd0.erase(std::remove_if(ifd0.begin(), ifd0.end(), [](const Entry& e) { return e.Tag > 33000; }), ifd0.end());
  const uint32_t gpsAt = ifd0At + uint32_t(IfdSize(ifd0) + (o.Gps ? 12 : 0));
  if (o.Gps) ifd0.push_back(Longs(34853, {gpsAt}));
  const uint32_t ifd1At = gpsAt + (o.Gps ? uint32_t(IfdSize(gps)) : 0);
  Bytes file = {'I', 'I', 42, 0};
  Put32(file, ifd0At);
  file.insert(file.end(), raw.begin(), raw.end());
  file.insert(file.end(), thumb.begin(), thumb.end());
  const Bytes i0 = Ifd(ifd0, ifd0At, o.Thumbnail ? ifd1At : 0);
  file.insert(file.end(), i0.begin(), i0.end());
  if (o.Gps) {
    const Bytes g = Ifd(gps, gpsAt, 0);
    file.insert(file.end(), g.begin(), g.end());
  }
  if (o.Thumbnail) {
    const Bytes i1 = Ifd(ifd1, ifd1At, 0);
    file.insert(file.end(), i1.begin(), i1.end());
  }
  return file;
}

using Result = testutil::StreamReadResult;

Result Read(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params, bool preview = false) {
  return testutil::ReadBytesWith(ReadRAWStream, file, bmp, params, preview);
}

std::string WriteTemp(const std::string& name, const Bytes& data) {
  static const std::string dir = testutil::MakeTempDir();
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return path;
}

// ------------------------------------------------------------ tests

// The corpus' camera files by name: each DNG's camera and GPS position, from
// the parameters-only read and from a full load (which the DNG without its
// sensor data refuses, keeping what its metadata said).
TEST(RawReader, CorpusFilesNameTheirCameraAndPosition) {
  IERegisterDefaultFormats();
  const testutil::TsvTable gps = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  struct Case {
    const char* file;
    const char* camera;
    bool decodes;
  };
  for (const Case& c : {Case{"raw/IMG_1361.dng", "Apple iPhone13,3 back camera", false},
                        Case{"raw/gen_cfa_bggr8_MM.dng", "Corpus Synthetic CFA BGGR", true},
                        Case{"raw/gen_cfa_grbg16_odd.dng", "Corpus Synthetic CFA GRBG", true}}) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string>* expected = nullptr;
    for (const auto& row : gps.rows)
      if (row[size_t(gps.Column("file"))] == c.file) expected = &row;
    ASSERT_NE(expected, nullptr);
    const auto cell = [&](const char* column) { return (*expected)[size_t(gps.Column(column))]; };
    const std::string path = testutil::CorpusDir() + "/" + c.file;
    for (bool full : {false, true}) {
      TImageIO io;
      if (full)
        EXPECT_EQ(io.LoadFromFile(path), c.decodes) << io.LastError().Message;
      else
        io.ParamsFromFile(path);
      const TIOParamsVals& p = io.Params();
      EXPECT_EQ(p.RAW_Camera(), c.camera);
      if (cell("has_gps") != "1") {
        EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "");
        continue;
      }
      EXPECT_EQ(p.EXIF_GPSLatitudeRef(), cell("lat_ref"));
      EXPECT_EQ(p.EXIF_GPSLongitudeRef(), cell("lon_ref"));
      EXPECT_NEAR(p.EXIF_GPSLatitudeDegrees(), std::stod(cell("lat_d")), 1e-9);
      EXPECT_NEAR(p.EXIF_GPSLatitudeMinutes(), std::stod(cell("lat_m")), 1e-9);
      EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds(), std::stod(cell("lat_s")), 1e-9);
      EXPECT_NEAR(p.EXIF_GPSLongitudeSeconds(), std::stod(cell("lon_s")), 1e-9);
      EXPECT_NEAR(p.EXIF_GPSAltitude(), std::stod(cell("alt")), 1e-9);
      EXPECT_NEAR(p.EXIF_GPSLatitude(), std::stod(cell("lat_decimal")), 1e-9);
      EXPECT_NEAR(p.EXIF_GPSLongitude(), std::stod(cell("lon_decimal")), 1e-9);
    }
  }
  // LibRaw 0.20 does not read this camera's CR3 files: the load is refused.
  TImageIO io;
  EXPECT_FALSE(io.LoadFromFile(testutil::CorpusDir() + "/raw/Canon-R6-pruned.CR3"));
  EXPECT_EQ(io.LastError().Message, "camera RAW: the camera is not known");
}

// A DNG with a GPS directory loads with its picture, and the window's labels
// show its position.
TEST(RawReader, DngPositionReachesTheLabels) {
  IERegisterDefaultFormats();
  DngOptions o;
  o.Gps = true;
  const std::string path = WriteTemp("position.dng", MakeDng(o));
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(path)) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftRAW);
  EXPECT_EQ(io.Params().RAW_Camera(), "Marvolin Test Camera");
  EXPECT_EQ(io.IEBitmap()->Width(), 30);
  EXPECT_EQ(io.IEBitmap()->Height(), 22);
  const locator::LocationTexts labels = locator::LabelsFor(io.Params(), ".");
  EXPECT_TRUE(labels.hasPosition);
  EXPECT_EQ(labels.latitude, "Latitude: 34° 3' 34.59\" N");
  EXPECT_EQ(labels.longitude, "Longitude: 84° 40' 54.21\" W");
  EXPECT_NEAR(io.Params().EXIF_GPSLongitude(), -(84 + 40 / 60.0 + 54.21 / 3600), 1e-9);
  // The format's own loads, from the file and from a stream.
  TImageIO other;
  ASSERT_TRUE(other.LoadFromFileRAW(ie::FromUTF8(path)));
  EXPECT_EQ(other.Params().RAW_Camera(), "Marvolin Test Camera");
  const Bytes data = testutil::ReadFileBytes(path);
  TMemoryStream stream(data.data(), data.size());
  ASSERT_TRUE(other.LoadFromStreamRAW(stream));
  EXPECT_EQ(other.Params().FileType(), ftRAW);
  EXPECT_EQ(other.Params().EXIF_GPSLatitudeRef(), "N");
}

// The picture's size and format: one pixel trimmed on every side after
// demosaicing, none at half size; 16-bit samples when native formats are
// asked for; progress at the decoder's stages.
TEST(RawReader, PictureSizesAndFormats) {
  const Bytes file = MakeDng({});
  struct Case {
    bool half, native, drawable;
    int32_t w, h;
    TIEPixelFormat format;
  };
  for (const Case& c : {Case{false, false, false, 30, 22, ie24RGB}, Case{true, false, false, 16, 12, ie24RGB},
                        Case{false, true, false, 30, 22, ie48RGB}, Case{false, true, true, 30, 22, ie24RGB}}) {
    SCOPED_TRACE(std::to_string(c.half) + std::to_string(c.native) + std::to_string(c.drawable));
    TIEBitmap bmp;
    if (c.drawable) bmp.SetLocation(ieTBitmap);
    TIOParamsVals params;
    params.SetRAW_HalfSize(c.half);
    params.IsNativePixelFormat = c.native;
    const Result r = Read(file, bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_EQ(bmp.Width(), c.w);
    EXPECT_EQ(bmp.Height(), c.h);
    EXPECT_EQ(bmp.PixelFormat(), c.format);
    EXPECT_EQ(params.Width(), c.w);
    EXPECT_EQ(params.BitsPerSample(), c.format == ie48RGB ? 16 : 8);
    EXPECT_EQ(params.SamplesPerPixel(), 3);
    EXPECT_EQ(r.progress, (std::vector<int32_t>{70, 85, 90, 100}));
  }
  // The parameters alone: the sensor area less the border, the bitmap untouched.
  TIEBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Read(file, bmp, params, true).aborting);
  EXPECT_TRUE(bmp.IsEmpty());
  EXPECT_EQ(params.Width(), 30);
  EXPECT_EQ(params.Height(), 22);
  EXPECT_EQ(params.RAW_Camera(), "Marvolin Test Camera");
}

// The thumbnail shortcut: the narrower directory picture, in place of the
// developed one.
TEST(RawReader, ThumbnailShortcut) {
  DngOptions o;
  o.Thumbnail = true;
  const Bytes file = MakeDng(o);
  TIEBitmap bmp;
  TIOParamsVals params;
  params.SetRAW_GetExifThumbnail(true);
  const Result r = Read(file, bmp, params);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  ASSERT_EQ(bmp.Width(), 8);
  ASSERT_EQ(bmp.Height(), 6);
  EXPECT_EQ(bmp.GetScanLine(3)[2], 200);  // red
  // Without the option the same file is developed.
  TIOParamsVals developed;
  ASSERT_FALSE(Read(file, bmp, developed).aborting);
  EXPECT_EQ(bmp.Width(), 30);
  ASSERT_NE(developed.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(developed.EXIF_Bitmap()->Width(), 8);
}

// The white level and the curve: all but 1 % of the pixels below the level,
// in steps of 16; a curve that maps half the white level's luminance to the
// middle of the range.
TEST(RawReader, OutputCurve) {
  uint32_t histogram[4096] = {};
  histogram[100] = 990;
  histogram[300] = 10;
  EXPECT_EQ(IERawWhiteLevel(histogram, 1000, 0.01), 1600);
  histogram[300] = 11;
  EXPECT_EQ(IERawWhiteLevel(histogram, 1001, 0.01), 4800);
  uint32_t empty[4096] = {};
  empty[0] = 50;
  EXPECT_EQ(IERawWhiteLevel(empty, 50, 0.01), 1);

  std::vector<float> lut(65536);
  IERawOutputCurve(lut.data(), 1600, 0.6, 1.0, 255);
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_NEAR(lut[800], 442.0 / 1600, 1e-6);
  EXPECT_NEAR(lut[1600], std::pow(2.0, -0.4) * 442 / 1600, 1e-6);
  std::vector<float> wide(65536);
  IERawOutputCurve(wide.data(), 1600, 0.6, 2.0, 65535);
  EXPECT_NEAR(wide[1234], lut[1234] * 2 * 257, 1e-3);
}

// Canon CIFF heaps: the camera and capture time from the heap's records.
TEST(RawReader, CIFFMetadata) {
  Bytes heap;
  const std::string makeModel = std::string("Canon") + '\0' + "Canon EOS D30" + '\0';
  heap.insert(heap.end(), makeModel.begin(), makeModel.end());
  Bytes table;
  Put16(table, 2);
  Put16(table, 0x080A);  // make and model, in the heap
  Put32(table, uint32_t(makeModel.size()));
  Put32(table, 0);
  Put16(table, 0x580E);  // capture time, in the record
  Put32(table, 1000000000);
  Put32(table, 0);
  const uint32_t tableAt = uint32_t(heap.size());
  heap.insert(heap.end(), table.begin(), table.end());
  Put32(heap, tableAt);
  Bytes file = {'I', 'I'};
  Put32(file, 26);
  const std::string sig = "HEAPCCDR";
  file.insert(file.end(), sig.begin(), sig.end());
  file.resize(26, 0);
  file.insert(file.end(), heap.begin(), heap.end());

  TIEMemoryViewStream s(file.data(), file.size());
  TIOParamsVals params;
  ASSERT_TRUE(IEReadCIFFMetadata(s, params, true));
  EXPECT_EQ(params.EXIF_Make(), "Canon");
  EXPECT_EQ(params.EXIF_Model(), "Canon EOS D30");
  EXPECT_EQ(params.EXIF_DateTime(), "2001:09:09 01:46:40");
  EXPECT_TRUE(params.EXIF_HasEXIFData());
  EXPECT_EQ(s.Position(), 0);
  // Every prefix of the heap: no read outside the data, whatever it says.
  testutil::ForEachPrefix(file, [](const Bytes& prefix) {
    TIEMemoryViewStream p(prefix.data(), prefix.size());
    TIOParamsVals q;
    IEReadCIFFMetadata(p, q, true);
  });
}

// Unknown cameras, sensors larger than the file's data and every prefix of a
// file end in a clean failure with a reason.
TEST(RawReader, BadFilesFailWithAReason) {
  TIEBitmap bmp;
  TIOParamsVals params;
  DngOptions plain;
  plain.Dng = false;
  plain.Make = "Nobody";
  Result r = Read(MakeDng(plain), bmp, params);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.error.Message, "camera RAW: the camera is not known");

  DngOptions huge;
  huge.DeclaredWidth = huge.DeclaredHeight = 60000;
  r = Read(MakeDng(huge), bmp, params);
  EXPECT_TRUE(r.aborting);
  EXPECT_NE(r.error.Message.find("is more than the file's"), std::string::npos) << r.error.Message;
  EXPECT_TRUE(bmp.IsEmpty());

  // CFA patterns that do not fit their repeat pattern: LibRaw's identification
  // reads wild memory on them, so neither detection nor the reader hands
  // them over.
  struct Forged {
    std::vector<uint32_t> dims;
    size_t entries;
    bool refused;
  } forged[] = {{{2, 2}, 36, true}, {{}, 36, true}, {{2, 2}, 6, true}, {{0, 4}, 4, true}, {{6, 6}, 36, false}};
  for (const Forged& f : forged) {
    DngOptions o;
    o.CfaDims = f.dims;
    o.CfaPattern.clear();
    for (size_t i = 0; i < f.entries; ++i) o.CfaPattern.push_back(uint8_t(i % 3));
    const Bytes file = MakeDng(o);
    TIEMemoryViewStream s(file.data(), file.size());
    if (f.refused) {
      EXPECT_FALSE(DetectRAW(s)) << f.entries;
    }
    EXPECT_EQ(s.Position(), 0);
    TIEBitmap b;
    TIOParamsVals p;
    r = Read(file, b, p);
    if (f.refused) {
      EXPECT_TRUE(r.aborting);
      EXPECT_NE(r.error.Message.find("CFA"), std::string::npos) << r.error.Message;
    } else {
      EXPECT_EQ(r.error.Message.find("CFA"), std::string::npos) << r.error.Message;
    }
  }

  const Bytes file = MakeDng({});
  testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
    TIEBitmap b;
    TIOParamsVals p;
    const Result pr = Read(prefix, b, p);
    if (pr.aborting) {
      ASSERT_EQ(pr.error.Message.rfind("camera RAW: ", 0), 0u) << prefix.size() << pr.error.Message;
    }
  });
}

}  // namespace
