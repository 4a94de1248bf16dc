// The HEIF reader: what the record says of each kind of file (HEVC, AV1,
// alpha, 10 bits, rotation, collections), the metadata of a photograph
// against the JPEG it was made from, parameters without decoding, and
// truncated or forged files (boxes beyond the end, reference loops, huge
// grids). Pixels against heif-convert are the conformance test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iedetect.h"
#include "formats.h"
#include "heif/heifreader.h"
#include "ieicc.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "formats/streamread.h"
#include "testutil.h"
#include "toolmade.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const std::string& name) { return testutil::SourceFile("tests/formats/heif/fixtures/" + name); }

struct Loaded {
  bool ok = false;
  TIEReadError error;
};

Loaded LoadBytes(TImageIO& io, const Bytes& file, bool paramsOnly = false) {
  TIEMemoryViewStream s(file.data(), file.size());
  Loaded r;
  if (paramsOnly) {
    io.ParamsFromStream(s);
    r.ok = !io.Aborting();
  } else {
    r.ok = io.LoadFromStream(s);
  }
  r.error = io.LastError();
  return r;
}

// ------------------------------------------------------------ forged files

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void PutType(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
Bytes Box(const char* type, const Bytes& payload, uint32_t declared = 0) {
  Bytes b;
  Put32(b, declared ? declared : uint32_t(payload.size() + 8));
  PutType(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes FullBox(const char* type, uint8_t version, const Bytes& payload) {
  Bytes p{version, 0, 0, 0};
  p.insert(p.end(), payload.begin(), payload.end());
  return Box(type, p);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct Item {
  uint16_t id;
  const char* type;
  Bytes data;
  uint32_t width, height;
};
struct Ref {
  uint16_t from;
  std::vector<uint16_t> to;
};

// The grid descriptor: rows and columns of tiles, the output size.
Bytes Grid(uint8_t rows, uint8_t cols, uint32_t w, uint32_t h) {
  const bool wide = w > 0xFFFF || h > 0xFFFF;
  Bytes b{0, uint8_t(wide ? 1 : 0), uint8_t(rows - 1), uint8_t(cols - 1)};
  if (wide) {
    Put32(b, w);
    Put32(b, h);
  } else {
    Put16(b, w);
    Put16(b, h);
  }
  return b;
}

// A HEIF file of these items, their references and one ispe each; item data
// in the mdat box behind the meta box.
Bytes MakeHEIF(const std::vector<Item>& items, const std::vector<Ref>& refs, uint16_t primary = 1) {
  const Bytes ftyp = Box("ftyp", Cat({{'h', 'e', 'i', 'c', 0, 0, 0, 0}, {'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}}));
  auto meta = [&](uint32_t dataStart) {
    Bytes hdlr{0, 0, 0, 0, 'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes pitm;
    Put16(pitm, primary);
    Bytes iinf;
    Put16(iinf, uint32_t(items.size()));
    for (const Item& it : items) {
      Bytes infe;
      Put16(infe, it.id);
      Put16(infe, 0);
      PutType(infe, it.type);
      infe.push_back(0);
      iinf = Cat({iinf, FullBox("infe", 2, infe)});
    }
    Bytes iref;
    for (const Ref& r : refs) {
      Bytes e;
      Put16(e, r.from);
      Put16(e, uint32_t(r.to.size()));
      for (uint16_t t : r.to) Put16(e, t);
      iref = Cat({iref, Box("dimg", e)});
    }
    // Each item's ispe, then one decoder configuration shared by the coded
    // items (version 1, 4-byte lengths, no parameter sets).
    Bytes ipco, ipma;
    const size_t hvcC = items.size() + 1;
    Put32(ipma, uint32_t(items.size()));
    for (size_t k = 0; k < items.size(); ++k) {
      Bytes ispe;
      Put32(ispe, items[k].width);
      Put32(ispe, items[k].height);
      ipco = Cat({ipco, FullBox("ispe", 0, ispe)});
      const bool coded = std::string(items[k].type) == "hvc1";
      Put16(ipma, items[k].id);
      ipma.push_back(coded ? 2 : 1);
      ipma.push_back(uint8_t(0x80 | (k + 1)));
      if (coded) ipma.push_back(uint8_t(0x80 | hvcC));
    }
    Bytes config(23, 0);
    config[0] = 1;
    config[21] = 0x03;
    ipco = Cat({ipco, Box("hvcC", config)});
    Bytes iloc{0x44, 0x00};
    Put16(iloc, uint32_t(items.size()));
    uint32_t at = dataStart;
    for (const Item& it : items) {
      Put16(iloc, it.id);
      Put16(iloc, 0);
      Put16(iloc, 1);
      Put32(iloc, at);
      Put32(iloc, uint32_t(it.data.size()));
      at += uint32_t(it.data.size());
    }
    Bytes children = Cat({FullBox("hdlr", 0, hdlr), FullBox("pitm", 0, pitm), FullBox("iinf", 0, iinf)});
    if (!refs.empty()) children = Cat({children, FullBox("iref", 0, iref)});
    children = Cat({children, Box("iprp", Cat({Box("ipco", ipco), FullBox("ipma", 0, ipma)})),
                    FullBox("iloc", 0, iloc)});
    return FullBox("meta", 0, children);
  };
  const size_t metaSize = meta(0).size();
  Bytes mdat;
  for (const Item& it : items) mdat.insert(mdat.end(), it.data.begin(), it.data.end());
  return Cat({ftyp, meta(uint32_t(ftyp.size() + metaSize + 8)), Box("mdat", mdat)});
}

// ------------------------------------------------------------ the tests

// What the record says of each kind of file, the same with and without
// decoding, and the format the content names.
TEST(HEIFRead, EachKindOfFileFillsTheRecordAlikeWithAndWithoutDecoding) {
  IERegisterDefaultFormats();
  struct Case {
    const char* file;
    int32_t format;
    int32_t width, height, samples, bits, count;
  };
  const Case cases[] = {
      {"rot.heic", ftHEIF, 64, 48, 3, 8, 1},        // EXIF Orientation 6 without irot: as stored
      {"rot90.heic", ftHEIF, 48, 64, 3, 8, 1},      // the container turns it
      {"mirror.heic", ftHEIF, 64, 48, 3, 8, 1},
      {"alpha.heic", ftHEIF, 64, 48, 4, 10, 1},     // from a 16-bit PNG: 10 bits
      {"deep10.heic", ftHEIF, 64, 48, 3, 10, 1},
      {"collection.heic", ftHEIF, 64, 48, 3, 8, 2},
      {"small.avif", ftAVIF, 64, 48, 3, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes file = testutil::ReadFileBytes(Fixture(c.file));
    TIEMemoryViewStream s(file.data(), file.size());
    EXPECT_EQ(DetectStreamFormat(s), c.format);
    for (const bool paramsOnly : {true, false}) {
      TImageIO io;
      const Loaded r = LoadBytes(io, file, paramsOnly);
      ASSERT_TRUE(r.ok) << r.error.Message;
      const TIOParamsVals& p = io.Params();
      EXPECT_EQ(p.FileType(), c.format);
      EXPECT_EQ(p.Width(), c.width);
      EXPECT_EQ(p.Height(), c.height);
      EXPECT_EQ(p.SamplesPerPixel(), c.samples);
      EXPECT_EQ(p.BitsPerSample(), c.bits);
      EXPECT_EQ(p.ImageCount(), c.count);
      if (paramsOnly) continue;
      EXPECT_EQ(io.IEBitmap()->Width(), c.width);
      EXPECT_EQ(io.IEBitmap()->Height(), c.height);
      EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
      EXPECT_EQ(io.IEBitmap()->HasAlphaChannel(), c.samples == 4);
    }
  }
}

// The EXIF Orientation of a HEIF file describes what the container's own
// rotation already did: it is kept in the record and never applied again.
TEST(HEIFRead, ExifOrientationIsKeptButNotApplied) {
  IERegisterDefaultFormats();
  TImageIO io;
  io.Params().SetEnableAdjustOrientation(true);
  ASSERT_TRUE(io.LoadFromFile(Fixture("rot.heic")));
  EXPECT_EQ(io.Params().EXIF_Orientation(), 6);
  EXPECT_EQ(io.IEBitmap()->Width(), 64);
  // The white block stays in the top-left corner where it was drawn.
  const uint8_t* top = io.IEBitmap()->GetScanLine(0);
  EXPECT_GT(top[0] + top[1] + top[2], 3 * 200);
}

// A photograph with a GPS position made HEIC by heif-enc from a corpus JPEG:
// the position, the thumbnail and the XMP packet are the JPEG's, with and
// without decoding.
TEST(HEIFRead, PhotographCarriesTheJpegsPositionThumbnailAndXmp) {
  IERegisterDefaultFormats();
  const std::string jpeg = testutil::CorpusDir() + "/gps/DSCN0010.jpg";
  const std::string heic = testutil::ToolMade("DSCN0010.heic", {"heif-enc", "-q", "30", jpeg, "-o", "{}"});
  ASSERT_FALSE(heic.empty()) << "heif-enc (libheif-examples) could not make the photograph";
  TImageIO fromJpeg;
  ASSERT_TRUE(fromJpeg.LoadFromFile(jpeg));
  const TIOParamsVals& want = fromJpeg.Params();
  ASSERT_GT(want.EXIF_GPSLatitudeDegrees(), 0);
  for (const bool paramsOnly : {false, true}) {
    SCOPED_TRACE(paramsOnly ? "parameters only" : "full load");
    TImageIO io;
    if (paramsOnly) {
      io.ParamsFromFile(heic);
      ASSERT_FALSE(io.Aborting()) << io.LastError().Message;
    } else {
      ASSERT_TRUE(io.LoadFromFile(heic)) << io.LastError().Message;
      EXPECT_EQ(io.IEBitmap()->Width(), 640);
    }
    const TIOParamsVals& p = io.Params();
    EXPECT_EQ(p.FileType(), ftHEIF);
    EXPECT_TRUE(p.EXIF_HasEXIFData());
    EXPECT_EQ(p.EXIF_GPSLatitudeRef(), want.EXIF_GPSLatitudeRef());
    EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), want.EXIF_GPSLatitudeDegrees());
    EXPECT_EQ(p.EXIF_GPSLatitudeMinutes(), want.EXIF_GPSLatitudeMinutes());
    EXPECT_EQ(p.EXIF_GPSLatitudeSeconds(), want.EXIF_GPSLatitudeSeconds());
    EXPECT_EQ(p.EXIF_GPSLongitudeRef(), want.EXIF_GPSLongitudeRef());
    EXPECT_EQ(p.EXIF_GPSLongitudeDegrees(), want.EXIF_GPSLongitudeDegrees());
    EXPECT_EQ(p.EXIF_GPSLongitudeMinutes(), want.EXIF_GPSLongitudeMinutes());
    EXPECT_EQ(p.EXIF_GPSLongitudeSeconds(), want.EXIF_GPSLongitudeSeconds());
    EXPECT_EQ(p.EXIF_GPSAltitude(), want.EXIF_GPSAltitude());
    EXPECT_EQ(p.EXIF_GPSAltitudeRef(), want.EXIF_GPSAltitudeRef());
    EXPECT_EQ(p.EXIF_Make(), want.EXIF_Make());
    EXPECT_EQ(p.XMP_Info(), want.XMP_Info());
    EXPECT_FALSE(p.XMP_Info().empty());
    TIEBitmap* thumb = p.EXIF_Bitmap();
    ASSERT_NE(thumb, nullptr);
    ASSERT_NE(want.EXIF_Bitmap(), nullptr);
    EXPECT_FALSE(thumb->IsEmpty());
    EXPECT_EQ(thumb->Width(), want.EXIF_Bitmap()->Width());
    EXPECT_EQ(thumb->Height(), want.EXIF_Bitmap()->Height());
  }
}

// The ICC profile travels from the JPEG into the HEIF file and the record.
TEST(HEIFRead, IccProfileReachesTheRecord) {
  IERegisterDefaultFormats();
  const std::string jpeg = testutil::CorpusDir() + "/gps/gen_gps_south_west.jpg";
  const std::string heic = testutil::ToolMade("south_west.heic", {"heif-enc", "-q", "40", jpeg, "-o", "{}"});
  ASSERT_FALSE(heic.empty());
  TImageIO want, io;
  ASSERT_TRUE(want.LoadFromFile(jpeg));
  ASSERT_TRUE(io.LoadFromFile(heic)) << io.LastError().Message;
  ASSERT_NE(io.Params().InputICCProfileIfAny(), nullptr);
  ASSERT_NE(want.Params().InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(io.Params().InputICCProfileIfAny()->Raw(), want.Params().InputICCProfileIfAny()->Raw());
  EXPECT_TRUE(io.Params().InputICCProfileIfAny()->IsValid());
  EXPECT_EQ(io.Params().EXIF_GPSLatitudeRef(), "S");
}

// 10-bit samples come to 8 bits, or stay 16-bit with IsNativePixelFormat.
TEST(HEIFRead, DeepSamplesTo8BitsOrNative16) {
  IERegisterDefaultFormats();
  TImageIO eight, native;
  native.Params().IsNativePixelFormat = true;
  ASSERT_TRUE(eight.LoadFromFile(Fixture("deep10.heic")));
  ASSERT_TRUE(native.LoadFromFile(Fixture("deep10.heic")));
  ASSERT_EQ(eight.IEBitmap()->PixelFormat(), ie24RGB);
  ASSERT_EQ(native.IEBitmap()->PixelFormat(), ie48RGB);
  int worst = 0;
  for (int32_t y = 0; y < 48; y += 7)
    for (int32_t x = 0; x < 64; x += 5) {
      const uint8_t* e = eight.IEBitmap()->GetScanLine(y) + x * 3;  // blue, green, red
      const auto* n = reinterpret_cast<const uint16_t*>(native.IEBitmap()->GetScanLine(y)) + x * 3;  // red, green, blue
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(e[2 - c]) - int(n[c] >> 8)));
    }
  EXPECT_LE(worst, 1);
}

// A collection: the primary image first, the others by ImageIndex; an index
// beyond them fails with the count.
TEST(HEIFRead, CollectionImagesByIndex) {
  IERegisterDefaultFormats();
  TImageIO io;
  io.Params().SetImageIndex(1);
  ASSERT_TRUE(io.LoadFromFile(Fixture("collection.heic"))) << io.LastError().Message;
  EXPECT_EQ(io.IEBitmap()->Width(), 48);
  EXPECT_EQ(io.IEBitmap()->Height(), 32);
  const uint8_t* px = io.IEBitmap()->GetScanLine(10) + 10 * 3;
  EXPECT_LT(px[2], 40);   // red
  EXPECT_GT(px[1], 100);  // green
  io.Params().SetImageIndex(2);
  EXPECT_FALSE(io.LoadFromFile(Fixture("collection.heic")));
  EXPECT_NE(io.LastError().Message.find("holds 2"), std::string::npos) << io.LastError().Message;
}

// Parameters only never decode: a file whose coded data is destroyed still
// gives its size and metadata, while the full load fails with a reason.
TEST(HEIFRead, ParametersOnlyNeverDecode) {
  IERegisterDefaultFormats();
  Bytes file = testutil::ReadFileBytes(Fixture("rot.heic"));
  const auto mdat = std::search(file.begin(), file.end(), std::begin("mdat"), std::end("mdat") - 1);
  ASSERT_NE(mdat, file.end());
  std::fill(mdat + 4, file.end(), uint8_t(0x5A));
  TImageIO io;
  const Loaded params = LoadBytes(io, file, true);
  EXPECT_TRUE(params.ok) << params.error.Message;
  EXPECT_EQ(io.Params().Width(), 64);
  const Loaded full = LoadBytes(io, file);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error.Message.rfind("HEIF: ", 0), 0u) << full.error.Message;
}

// Every prefix of a file fails with a reason, and none reads past its buffer.
TEST(HEIFRead, EveryTruncationFailsWithAReason) {
  const Bytes file = testutil::ReadFileBytes(Fixture("alpha.heic"));
  testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
    TIEBitmap bitmap;
    TIOParamsVals params;
    const testutil::StreamReadResult r = testutil::ReadBytesWith(ReadHEIFStream, prefix, bitmap, params, false);
    if (prefix.size() == file.size()) {
      EXPECT_FALSE(r.aborting) << r.error.Message;
      return;
    }
    ASSERT_TRUE(r.aborting) << prefix.size();
    EXPECT_TRUE(r.error.Failed()) << prefix.size();
    EXPECT_EQ(r.error.Message.rfind("HEIF: ", 0), 0u) << r.error.Message;
  });
}

// Forged structures fail quickly with a reason, before anything of their
// declared size is allocated.
TEST(HEIFRead, ForgedStructuresAreRefusedWithAReason) {
  const Bytes tile(40, 0x11);
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;  // part of the message; nullptr: any
  };
  Bytes beyond = MakeHEIF({{1, "hvc1", tile, 64, 64}}, {});
  beyond[24 + 3] = 0xF0;  // the meta box claims more bytes than the file holds
  const Case cases[] = {
      {"a box larger than the file", beyond, nullptr},
      {"a grid that is its own tile", MakeHEIF({{1, "grid", Grid(1, 1, 64, 64), 64, 64}}, {{1, {1}}}), "lead back"},
      {"two grids referencing each other",
       MakeHEIF({{1, "grid", Grid(1, 1, 64, 64), 64, 64}, {2, "grid", Grid(1, 1, 64, 64), 64, 64}}, {{1, {2}}, {2, {1}}}),
       "lead back"},
      {"a 65535 x 65535 grid",
       MakeHEIF({{1, "grid", Grid(1, 1, 65535, 65535), 65535, 65535}, {2, "hvc1", tile, 65535, 65535}}, {{1, {2}}}),
       nullptr},
      {"a grid whose ispe says 64 x 64 and whose descriptor asks for 30000 x 30000",
       MakeHEIF({{1, "grid", Grid(1, 1, 30000, 30000), 64, 64}, {2, "hvc1", tile, 64, 64}}, {{1, {2}}}), "bytes can hold"},
      // libheif's side limit, set from the file's size, stops this one first.
      {"a 30000 x 30000 grid of a few bytes",
       MakeHEIF({{1, "grid", Grid(1, 1, 30000, 30000), 30000, 30000}, {2, "hvc1", tile, 30000, 30000}}, {{1, {2}}}),
       "exceeds the maximum image size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bitmap;
    TIOParamsVals params;
    const testutil::StreamReadResult r = testutil::ReadBytesWith(ReadHEIFStream, c.file, bitmap, params, false);
    EXPECT_TRUE(r.aborting);
    EXPECT_TRUE(r.error.Failed());
    EXPECT_EQ(r.error.Message.rfind("HEIF: ", 0), 0u) << r.error.Message;
    if (c.reason) {
      EXPECT_NE(r.error.Message.find(c.reason), std::string::npos) << r.error.Message;
    }
    EXPECT_TRUE(bitmap.IsEmpty() || bitmap.Width() <= 64);
  }
}

// The file type box names the kind: the major brand when it names a codec,
// else the compatible brands; other ISO files are neither.
TEST(HEIFDetect, BrandsNameTheKind) {
  IERegisterDefaultFormats();
  struct Case {
    const char* major;
    std::vector<const char*> compatible;
    int32_t format;
  };
  const Case cases[] = {
      {"heic", {"mif1", "heic"}, ftHEIF}, {"heix", {"mif1"}, ftHEIF},          {"mif1", {"heic"}, ftHEIF},
      {"msf1", {"hevc"}, ftHEIF},         {"mif1", {"mif1", "miaf"}, ftHEIF},  {"avif", {"mif1", "miaf"}, ftAVIF},
      {"mif1", {"avif"}, ftAVIF},         {"avis", {"msf1"}, ftAVIF},          {"mif1", {"avif", "heic"}, ftHEIF},
      {"isom", {"mp41", "avc1"}, ftUnknown}, {"qt  ", {}, ftUnknown},
  };
  for (const Case& c : cases) {
    Bytes payload;
    PutType(payload, c.major);
    Put32(payload, 0);
    for (const char* b : c.compatible) PutType(payload, b);
    const Bytes file = Cat({Box("ftyp", payload), Box("free", Bytes(16, 0))});
    TIEMemoryViewStream s(file.data(), file.size());
    EXPECT_EQ(DetectStreamFormat(s), c.format) << c.major;
  }
}

}  // namespace
