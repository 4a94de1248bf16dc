// The JPEG reader: the libjpeg boundary, the marker scans and the reader
// itself, on JPEGs encoded here with libjpeg's compressor (markers spliced in
// where a case needs them) and on the shared corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include "iebitmap.h"
#include "iecolorconv.h"
#include "iedetect.h"
#include "formats.h"
#include "ieexceptions.h"
#include "ieicc.h"
#include "iemarkers.h"
#include "ieorientation.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "jpeg/jpegreader.h"
#include "formats/jpeg/jpegfixtures.h"
#include "jpeg/jpegsrc.h"
#include "testutil.h"

namespace {

using namespace jpegfixtures;

// ---------------------------------------------------- start of the JPEG data

struct StartCase {
  const char* name;
  size_t junk;
  bool search;
  int64_t expected;
};

class FindStart : public testing::TestWithParam<StartCase> {};

TEST_P(FindStart, AnswersThePositionAndRestoresTheStream) {
  const StartCase& c = GetParam();
  Bytes data(c.junk, 'J');
  Bytes jpeg = EncodeJPEG({});
  data.insert(data.end(), jpeg.begin(), jpeg.end());
  // The stream starts 5 bytes in, so positions are absolute, not relative.
  Bytes prefixed = Concat({Bytes(5, 0), data});
  TMemoryStream s(prefixed);
  s.SetPosition(5);
  EXPECT_EQ(FindJPEGStart(s, c.search), c.expected);
  EXPECT_EQ(s.Position(), 5);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, FindStart,
                         testing::Values(StartCase{"at_start", 0, true, 5}, StartCase{"after_1", 1, true, 6},
                                         StartCase{"after_149", 149, true, 154},
                                         StartCase{"after_150", 150, true, -1},
                                         StartCase{"here", 0, false, 0}, StartCase{"not_here", 1, false, -1}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FindStartEdges, ShortStreamsAndIncompleteSignatures) {
  const std::vector<std::pair<Bytes, int64_t>> cases = {
      {{}, -1},
      {{0xFF, 0xD8}, -1},
      {{0xFF, 0xD8, 0xFE}, -1},
      {{0x00, 0xFF, 0xD8, 0xFF}, 1},
      {{0xFF, 0xFF, 0xD8, 0xFF}, 1},
  };
  for (const auto& [bytes, expected] : cases) {
    TMemoryStream s(bytes);
    EXPECT_EQ(FindJPEGStart(s, true), expected) << bytes.size();
  }
}

// -------------------------------------------------------------- ICC chunks

TEST(ICCCollector, JoinsChunksInSequenceOrderAndStopsAtTheCount) {
  const Bytes a(100, 'a'), b(50, 'b'), c(7, 'c');
  Bytes jpeg = EncodeJPEG({});
  // Stored 2, 1, 3, then a fourth chunk claiming slot 1 again: scanning must
  // have stopped after the third chunk of three.
  jpeg = AfterSOI(jpeg, Concat({Segment(0xE2, ICCChunk(2, 3, b)), Segment(0xE2, ICCChunk(1, 3, a)),
                                Segment(0xE2, ICCChunk(3, 3, c)), Segment(0xE2, ICCChunk(1, 3, Bytes(9, 'x')))}));
  TMemoryStream s(jpeg);
  EXPECT_EQ(CollectJPEGICCProfile(s), Concat({a, b, c}));
  EXPECT_EQ(s.Position(), 0);
}

TEST(ICCCollector, IgnoresWhatIsNoUsableChunk) {
  const Bytes a(20, 'a');
  struct Case {
    const char* name;
    Bytes segments;
    Bytes expected;
  } cases[] = {
      {"other APP2", Segment(0xE2, Text("FPXR", true)), {}},
      {"signature without NUL", Segment(0xE2, Concat({Text("ICC_PROFILEX"), Bytes{1, 1}, a})), {}},
      // Too short for the chunk header: must not read the sequence bytes beyond it.
      {"truncated header", Segment(0xE2, Text("ICC_PROFILE", true)), {}},
      {"sequence 0", Segment(0xE2, ICCChunk(0, 1, a)), {}},
      {"repeated sequence", Concat({Segment(0xE2, ICCChunk(1, 3, a)), Segment(0xE2, ICCChunk(1, 3, Bytes(4, 'z')))}),
       Bytes(4, 'z')},
      {"empty data", Segment(0xE2, ICCChunk(1, 1, {})), {}},
      {"gap", Concat({Segment(0xE2, ICCChunk(3, 3, a)), Segment(0xE2, ICCChunk(1, 3, Bytes(2, 'q')))}),
       Concat({Bytes(2, 'q'), a})},
  };
  for (const Case& c : cases) {
    TMemoryStream s(AfterSOI(EncodeJPEG({}), c.segments));
    EXPECT_EQ(CollectJPEGICCProfile(s), c.expected) << c.name;
  }
}

TEST(ICCCollector, StopsAtTheFrameHeader) {
  Bytes jpeg = EncodeJPEG({});
  const long sof = FindMarker(jpeg, 0xC0);
  ASSERT_GT(sof, 0);
  // A chunk behind SOF0 is not part of the header area any more.
  const long afterSof = sof + 2 + (jpeg[size_t(sof) + 2] << 8 | jpeg[size_t(sof) + 3]);
  Bytes late(jpeg.begin(), jpeg.begin() + afterSof);
  late = Concat({late, Segment(0xE2, ICCChunk(1, 1, Bytes(10, 'a'))), Bytes(jpeg.begin() + afterSof, jpeg.end())});
  TMemoryStream s(late);
  EXPECT_TRUE(CollectJPEGICCProfile(s).empty());
}

TEST(ICCCollector, ChunksLargerThanTheScanBufferJoinWhole) {
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  const Bytes first(big.begin(), big.begin() + 60000 / 4), second(big.begin() + 60000 / 4, big.end());
  Bytes jpeg = AfterSOI(EncodeJPEG({}), Concat({Segment(0xE2, ICCChunk(1, 2, first)),
                                                 Segment(0xE2, ICCChunk(2, 2, second))}));
  TMemoryStream s(jpeg);
  EXPECT_EQ(CollectJPEGICCProfile(s), big);
}

// --------------------------------------------------------------- measuring

TEST(Measure, CountsUpToAndIncludingTheEndOfImage) {
  const Bytes jpeg = EncodeJPEG(Sized(40, 24));
  struct Case {
    const char* name;
    Bytes data;
    int64_t start;
    int64_t expected;
  } cases[] = {
      {"plain", jpeg, 0, int64_t(jpeg.size())},
      {"trailing bytes", Concat({jpeg, Bytes(300, 0xAA)}), 0, int64_t(jpeg.size())},
      {"at an offset", Concat({Bytes(9, 1), jpeg, Bytes{0xFF, 0xD9}}), 9, int64_t(jpeg.size())},
      {"no end marker", Bytes(jpeg.begin(), jpeg.end() - 2), 0, int64_t(jpeg.size() - 2)},
      // A segment whose length runs past the end stops at the end.
      {"segment past the end", Concat({Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xE1, 0xFF, 0xFF}, Bytes(10, 0)}), 0, 16},
      // Lengths 0 and 1 must not move the scan backwards (no endless loop).
      {"length 0", Concat({Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00}, Bytes{0xFF, 0xD9}}), 0, 8},
      {"length 1", Concat({Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01}, Bytes{0xFF, 0xD9}}), 0, 8},
      // The length field of a segment may hold FF D9 without ending anything.
      {"EOI inside a segment", Concat({Bytes{0xFF, 0xD8}, Segment(0xFE, Bytes{0xFF, 0xD9, 0, 0}), Bytes{0xFF, 0xD9}}),
       0, 12},
      {"empty", {}, 0, 0},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.data);
    s.SetPosition(c.start);
    EXPECT_EQ(MeasureJPEGStream(s), c.expected) << c.name;
    EXPECT_EQ(s.Position(), c.start) << c.name;
  }
}

// ----------------------------------------------------------- libjpeg boundary

TEST(JpegContext, LibraryErrorsBecomeExceptionsAndSetTheAbortFlag) {
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  } cases[] = {
      // The library's message text with its parameters not filled in.
      {"empty stream", {}, "Not a JPEG file: starts with 0x%02x 0x%02x"},
      {"not JPEG", Text("GIF89a..."), "Not a JPEG file: starts with 0x%02x 0x%02x"},
      {"markers only", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, "JPEG datastream contains no image"},
  };
  for (const Case& c : cases) {
    bool aborting = false;
    TMemoryStream s(c.data);
    TIEJpegContext ctx(&aborting);
    ctx.AttachStream(s);
    try {
      ctx.ReadHeader(true);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EIEJpegException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_TRUE(aborting) << c.name;
  }
}

TEST(JpegContext, EmptyStreamSetsTheAbortFlagEvenWithoutErrorPointer) {
  bool aborting = false;
  TMemoryStream s;
  TIEJpegContext ctx(&aborting);
  ctx.SetAbortPointer(nullptr);  // only the source manager may set it now
  ctx.AttachStream(s);
  EXPECT_THROW(ctx.ReadHeader(true), EIEJpegException);
  EXPECT_TRUE(aborting);
}

TEST(JpegContext, MessageTextOutsideTheTableIsCorrupted) {
  jpeg_error_mgr err{};
  jpeg_std_error(&err);
  EXPECT_STREQ(IEJpegMessageText(err, -1), "Corrupted");
  EXPECT_STREQ(IEJpegMessageText(err, err.last_jpeg_message + 1), "Corrupted");
  EXPECT_STREQ(IEJpegMessageText(err, 67), "Application transferred too few scanlines");
}

TEST(JpegContext, TruncatedScanCountsWarningsAndDeliversEveryRow) {
  Bytes jpeg = EncodeJPEG(Sized(64, 64));
  jpeg.resize(jpeg.size() * 2 / 3);
  bool aborting = false;
  TMemoryStream s(jpeg);
  TIEJpegContext ctx(&aborting);
  ctx.AttachStream(s);
  EXPECT_EQ(ctx.ReadHeader(true), JPEG_HEADER_OK);
  ctx.StartDecompress();
  std::vector<JSAMPLE> row(64 * 3);
  JSAMPROW rp = row.data();
  JDIMENSION rows = 0;
  while (ctx.Info().output_scanline < ctx.Info().output_height) rows += ctx.ReadScanlines(&rp, 1);
  ctx.FinishDecompress();
  EXPECT_EQ(rows, 64u);
  EXPECT_GT(ctx.WarningCount(), 0);
  EXPECT_FALSE(aborting);
}

TEST(JpegContext, TooFewScanlinesPassesOnlyWithoutAbortPointer) {
  const Bytes jpeg = EncodeJPEG(Sized(16, 64));
  for (bool withPointer : {true, false}) {
    bool aborting = false;
    TMemoryStream s(jpeg);
    TIEJpegContext ctx(&aborting);
    ctx.AttachStream(s);
    ctx.ReadHeader(true);
    ctx.StartDecompress();
    std::vector<JSAMPLE> row(16 * 3);
    JSAMPROW rp = row.data();
    ctx.ReadScanlines(&rp, 1);
    if (!withPointer) ctx.SetAbortPointer(nullptr);
    EXPECT_NO_THROW(ctx.FinishDecompress());
    EXPECT_EQ(aborting, withPointer);
  }
}

// ================================================================== reader

// The metadata readers every read of these tests uses: the library's own,
// unless a test puts stand-ins here.
TIEJPEGMetadataReaders gTestReaders;

// Restores the settings a test changes.
class SettingsGuard {
public:
  SettingsGuard() : fSaved(Snapshot()) {}
  ~SettingsGuard() {
    TIEGlobalSettings& s = IEGlobalSettings();
    s.EnableCMS = fSaved.EnableCMS;
    s.UseCMYKProfile = fSaved.UseCMYKProfile;
    s.EXIFInteroperabilityIndexUsage = fSaved.Usage;
    s.ConvertColorFunction = fSaved.Convert;
    gTestReaders = fSaved.Readers;
    IEICCProfileAccess() = fSaved.Access;
  }

private:
  struct Saved {
    bool EnableCMS, UseCMYKProfile;
    TIEInteroperabilityIndexUsage Usage;
    TIEConvertColorFunction Convert;
    TIEJPEGMetadataReaders Readers;
    TIEICCProfileAccess Access;
  };
  static Saved Snapshot() {
    TIEGlobalSettings& s = IEGlobalSettings();
    return {s.EnableCMS, s.UseCMYKProfile, s.EXIFInteroperabilityIndexUsage, s.ConvertColorFunction,
            gTestReaders, IEICCProfileAccess()};
  }
  Saved fSaved;
};

// A stand-in for the EXIF block reader: any APP1 payload starting "Exif\0" is
// taken as EXIF and fills the fields below. It lets the reader's own rules be
// tested apart from the EXIF reader.
struct FakeEXIF {
  double xres = 72, yres = 72;
  int32_t unit = 2;
  int32_t orientation = 1;
  std::string interopIndex;
  int thumbWidth = 0, thumbHeight = 0;  // 0: no thumbnail
  int calls = 0;
};
FakeEXIF gFakeEXIF;

bool FakeReadEXIF(const uint8_t* Data, int64_t Length, TIOParamsVals& Params) {
  ++gFakeEXIF.calls;
  if (Length < 6 || std::memcmp(Data, "Exif\0", 5) != 0) return false;
  Params.fEXIF_XResolution = gFakeEXIF.xres;
  Params.fEXIF_YResolution = gFakeEXIF.yres;
  Params.fEXIF_ResolutionUnit = gFakeEXIF.unit;
  // Like the EXIF reader, through the setters that move the resolution too.
  Params.SetEXIF_XResolution(gFakeEXIF.xres);
  Params.SetEXIF_YResolution(gFakeEXIF.yres);
  Params.SetEXIF_Orientation(gFakeEXIF.orientation);
  Params.fEXIF_InteropIndex = gFakeEXIF.interopIndex;
  if (gFakeEXIF.thumbWidth > 0) {
    if (!Params.fEXIF_Bitmap) Params.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
    Params.fEXIF_Bitmap->Allocate(gFakeEXIF.thumbWidth, gFakeEXIF.thumbHeight, ie24RGB);
    Params.fEXIF_Bitmap->Fill(77);
  }
  return true;
}

class FakeEXIFScope {
public:
  explicit FakeEXIFScope(const FakeEXIF& f) {
    gFakeEXIF = f;
    gTestReaders.ReadEXIF = FakeReadEXIF;
  }

private:
  SettingsGuard fGuard;
};

const Marker kExifMarker{JPEG_APP0 + 1, Concat({Text("Exif", true), Bytes{0}, Text("II*")})};


struct ReadResult {
  int32_t rows = 0;
  bool aborting = false;
};

ReadResult Read(TStream& s, TIEBitmap& bmp, TIOParamsVals& params, const TIEJPEGReadOptions& a = {},
                TProgressRec* progress = nullptr) {
  ReadResult r;
  TProgressRec own;
  TProgressRec& p = progress ? *progress : own;
  p.Aborting = &r.aborting;
  TIEJPEGReadOptions o = a;
  o.Metadata = gTestReaders;
  r.rows = ReadJPEG(s, &bmp, params, p, o);
  return r;
}

ReadResult Read(const Bytes& jpeg, TIEBitmap& bmp, TIOParamsVals& params, const TIEJPEGReadOptions& a = {}) {
  TMemoryStream s(jpeg);
  return Read(s, bmp, params, a);
}

// Pixel (x, y) of an ie24RGB bitmap as r, g, b.
std::array<int, 3> RGBAt(const TIEBitmap& b, int x, int y) {
  const uint8_t* p = b.GetScanLine(y) + x * 3;
  return {p[2], p[1], p[0]};
}

bool Near(std::array<int, 3> a, std::array<int, 3> b, int tol) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tol) return false;
  return true;
}

// -------------------------------------------------------- start and failure

TEST(ReadJPEG, JunkBeforeTheStartMarker) {
  const Bytes jpeg = EncodeJPEG(Sized(24, 16));
  for (auto [junk, aborts] : {std::pair{0, false}, {149, false}, {150, true}}) {
    TIOParamsVals params;
    params.SetWidth(-5);  // a failed search must leave the record alone
    TIEBitmap bmp;
    ReadResult r = Read(Concat({Bytes(size_t(junk), 'J'), jpeg}), bmp, params);
    EXPECT_EQ(r.aborting, aborts) << junk;
    EXPECT_EQ(r.rows, aborts ? 0 : 16) << junk;
    EXPECT_EQ(params.Width(), aborts ? -5 : 24) << junk;
  }
}

TEST(ReadJPEG, BadInputIsRefusedOrLoadedWithWarnings) {
  const Bytes good = EncodeJPEG(Sized(48, 40));
  Bytes twelveBit = good;
  const long sof = FindMarker(twelveBit, 0xC0);
  twelveBit[size_t(sof) + 4] = 12;  // sample precision
  struct Case {
    const char* name;
    Bytes data;
    bool aborts;
    bool warns;
  } cases[] = {
      {"two bytes", Bytes{0xFF, 0xD8}, true, false},
      {"empty", {}, true, false},
      {"start marker only", Bytes{0xFF, 0xD8, 0xFF}, true, false},
      {"markers only", Concat({Bytes{0xFF, 0xD8}, Segment(0xFE, Text("hello")), Bytes{0xFF, 0xD9}}), true, false},
      {"start, then garbage", Concat({Bytes{0xFF, 0xD8, 0xFF}, Bytes(500, 0x5A)}), true, false},
      // The library's 8-bit build refuses other precisions cleanly.
      {"12-bit data", twelveBit, true, false},
      // An inserted end-of-image marker lets the library fill the missing
      // rows: the image loads in full and only the warnings tell.
      {"truncated in the scan", Bytes(good.begin(), good.begin() + long(good.size()) * 2 / 3), false, true},
      // Missing only the end marker: the inserted one completes the data.
      {"no end marker", Bytes(good.begin(), good.end() - 2), false, false},
  };
  for (const Case& c : cases) {
    TIOParamsVals params;
    TIEBitmap bmp;
    ReadResult r = Read(c.data, bmp, params);
    EXPECT_EQ(r.aborting, c.aborts) << c.name;
    EXPECT_EQ(params.JPEG_WarningTot() > 0, c.warns) << c.name;
    if (!c.aborts) {
      EXPECT_EQ(r.rows, 40) << c.name;
      EXPECT_EQ(bmp.Height(), 40) << c.name;
      EXPECT_EQ(params.JPEG_WarningCode() != 0, c.warns) << c.name;
    }
  }
}

TEST(ReadJPEG, TruncatedProgressiveLoadsInFull) {
  EncodeOptions o = Sized(64, 48);
  o.progressive = true;
  Bytes jpeg = EncodeJPEG(o);
  jpeg.resize(jpeg.size() / 2);
  TIOParamsVals params;
  TIEBitmap bmp;
  ReadResult r = Read(jpeg, bmp, params);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.rows, 48);
  EXPECT_TRUE(params.JPEG_Progressive());
  EXPECT_GT(params.JPEG_WarningTot(), 0);
}

TEST(ReadJPEG, WarningsOfAnEarlierReadAreCleared) {
  const Bytes good = EncodeJPEG(Sized(32, 32));
  TIOParamsVals params;
  TIEBitmap bmp;
  Read(Bytes(good.begin(), good.end() - 40), bmp, params);
  ASSERT_GT(params.JPEG_WarningTot(), 0);
  ReadResult r = Read(good, bmp, params);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(params.JPEG_WarningTot(), 0);
  EXPECT_EQ(params.JPEG_WarningCode(), 0);
}

// libjpeg-turbo decodes arithmetic-coded data (its build includes the decoder).
TEST(ReadJPEG, ArithmeticCodingDecodes) {
  EncodeOptions o = Sized(40, 24);
  o.arithmetic = true;
  const Bytes jpeg = EncodeJPEG(o);
  ASSERT_GE(FindMarker(jpeg, 0xC9), 0);
  TIOParamsVals params;
  TIEBitmap bmp;
  ReadResult r = Read(jpeg, bmp, params);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.rows, 24);
}

TEST(ReadJPEG, WithoutAnAbortFlagErrorsStillEndTheReadCleanly) {
  TIOParamsVals params;
  TIEBitmap bmp;
  TMemoryStream s(Concat({Bytes{0xFF, 0xD8, 0xFF}, Bytes(100, 0x11)}));
  TProgressRec p;  // Aborting stays nullptr
  EXPECT_EQ(ReadStreamJPEG(s, nullptr, &bmp, params, p, false, false, true, false, true, true, -1, false), 0);
}

// Two components: no bitmap layout shows them, so the read is refused
// instead of reporting an image whose pixels were never written.
TEST(ReadJPEG, UnknownColourSpaceIsRefused) {
  EncodeOptions o = Sized(16, 16);
  o.input = JCS_UNKNOWN;
  o.components = 2;
  o.hSamp = o.vSamp = 1;
  for (bool native : {false, true}) {
    TIOParamsVals params;
    TIEBitmap bmp;
    TIEJPEGReadOptions a;
    a.NativePixelFormat = native;
    ReadResult r = Read(EncodeJPEG(o), bmp, params, a);
    EXPECT_TRUE(r.aborting) << native;
    EXPECT_EQ(r.rows, 0) << native;
  }
}

// ------------------------------------------------------------- resolution

TEST(ReadJPEG, ResolutionFromTheJFIFHeader) {
  struct Case {
    const char* name;
    bool jfif;
    int unit, x, y;
    int dpiX, dpiY;
  } cases[] = {
      {"dots per inch", true, 1, 300, 300, 300, 300},
      {"dots per cm", true, 2, 118, 118, 299, 299},  // Trunc(299.72)
      {"aspect only", true, 0, 2, 3, 2, 3},
      {"no JFIF", false, 0, 0, 0, 1, 1},
      {"unknown unit keeps the old values", true, 7, 50, 50, -4, -9},
  };
  for (const Case& c : cases) {
    EncodeOptions o = Sized(8, 8);
    o.jfif = c.jfif;
    o.densityUnit = c.unit;
    o.xDensity = c.x;
    o.yDensity = c.y;
    TIOParamsVals params;
    params.fDpiX = -4;
    params.fDpiY = -9;
    TIEBitmap bmp;
    ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting) << c.name;
    EXPECT_EQ(params.DpiX(), c.dpiX) << c.name;
    EXPECT_EQ(params.DpiY(), c.dpiY) << c.name;
  }
}

TEST(ReadJPEG, ResolutionFromEXIFOnlyWithoutJFIFDensity) {
  struct Case {
    const char* name;
    int jfifUnit, jfifX, jfifY;
    double exifX, exifY;
    int exifUnit;
    int dpiX, dpiY;
  } cases[] = {
      {"JFIF 1:1, EXIF per inch", 0, 1, 1, 72, 72, 2, 72, 72},
      {"JFIF 1:1, EXIF per cm", 0, 1, 1, 28.35, 28.35, 3, 72, 72},  // Trunc(72.009)
      {"JFIF 96 dpi wins over EXIF", 1, 96, 96, 300, 300, 2, 96, 96},
      {"JFIF 2:1 aspect wins", 0, 2, 1, 300, 300, 2, 2, 1},
      // A rational far beyond int32 must not overflow the conversion.
      {"huge EXIF value", 0, 1, 1, 4294967295.0, 1e300, 3, 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    FakeEXIF f;
    f.xres = c.exifX;
    f.yres = c.exifY;
    f.unit = c.exifUnit;
    FakeEXIFScope scope(f);
    EncodeOptions o = Sized(8, 8);
    o.densityUnit = c.jfifUnit;
    o.xDensity = c.jfifX;
    o.yDensity = c.jfifY;
    o.markers = {kExifMarker};
    TIOParamsVals params;
    TIEBitmap bmp;
    ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting) << c.name;
    EXPECT_EQ(params.DpiX(), c.dpiX) << c.name;
    EXPECT_EQ(params.DpiY(), c.dpiY) << c.name;
    EXPECT_EQ(params.EXIF_XResolution(), c.exifX) << c.name;
  }
}

TEST(ReadJPEG, EXIFIsReadOnlyWhenMetaTagsAreAsked) {
  FakeEXIFScope scope(FakeEXIF{});
  EncodeOptions o = Sized(8, 8);
  o.markers = {{JPEG_APP0 + 1, Text("NotExif")}, kExifMarker, kExifMarker};
  for (bool meta : {false, true}) {
    gFakeEXIF.calls = 0;
    TIOParamsVals params;
    TIEBitmap bmp;
    TIEJPEGReadOptions a;
    a.ReadMetaTags = meta;
    ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params, a).aborting);
    // The first payload is refused, the second accepted, the third never asked.
    EXPECT_EQ(gFakeEXIF.calls, meta ? 2 : 0);
  }
}

// --------------------------------------------------------------- markers

TEST(ReadJPEG, MarkerListKeepsAllButTheFirstAPP0) {
  EncodeOptions o = Sized(8, 8);
  // The largest payload a marker can hold, in a pattern that shows a byte
  // lost or doubled where it crosses the end of the source buffer.
  Bytes largest(65533);
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = uint8_t(i * 7 + i / 251);
  o.markers = {{JPEG_APP0, Text("JFXX", true)},
               {JPEG_COM, Text("a comment")},
               {JPEG_APP0 + 15, Bytes(70000 / 2, 0x42)},
               {JPEG_APP0 + 1, {}},
               {JPEG_APP0 + 2, largest}};
  TIOParamsVals params;
  params.JPEG_MarkerList().AddMarker(0xE5, "old", 3);
  TIEBitmap bmp;
  ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting);
  const TIEMarkerList& list = params.JPEG_MarkerList();
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.MarkerType(0), JPEG_APP0);
  EXPECT_EQ(list.MarkerBytes(0), Text("JFXX", true));
  EXPECT_EQ(list.MarkerType(1), JPEG_COM);
  EXPECT_EQ(list.MarkerBytes(1), Text("a comment"));
  EXPECT_EQ(list.MarkerType(2), JPEG_APP0 + 15);
  EXPECT_EQ(list.MarkerLength(2), 35000u);
  EXPECT_EQ(list.MarkerType(3), JPEG_APP0 + 1);
  EXPECT_EQ(list.MarkerLength(3), 0u);
  EXPECT_EQ(list.MarkerType(4), JPEG_APP0 + 2);
  EXPECT_TRUE(list.MarkerBytes(4) == largest);
}

// Length words that cover no payload, and segments cut by the end of the
// data (where the source repeats an end-of-image marker): the reads end,
// nothing is read outside the input, and only real payloads are kept.
TEST(ReadJPEG, BogusLengthsAndSegmentsCutByTheEnd) {
  const Bytes jpeg = EncodeJPEG(Sized(8, 8));
  const Bytes soi{0xFF, 0xD8};
  struct Case {
    const char* name;
    Bytes data;
    bool aborts;
    int markers;  // list entries after a read that did not abort
  } cases[] = {
      {"length word 0", AfterSOI(jpeg, {0xFF, 0xE1, 0x00, 0x00}), false, 0},
      {"length word 1", AfterSOI(jpeg, {0xFF, 0xE1, 0x00, 0x01}), false, 0},
      {"length word 2", AfterSOI(jpeg, {0xFF, 0xE1, 0x00, 0x02}), false, 1},
      {"comment length word 0", AfterSOI(jpeg, {0xFF, 0xFE, 0x00, 0x00}), false, 0},
      {"length word cut", Concat({soi, Bytes{0xFF, 0xE1, 0x10}}), true, 0},
      {"payload cut", Concat({soi, Bytes{0xFF, 0xE1, 0xFF, 0xFF}, Text("Exif")}), true, 0},
      {"skipped segment longer than the data", Concat({soi, Bytes{0xFF, 0xDC, 0xFF, 0xFF, 0x00}}), true, 0},
  };
  for (const Case& c : cases) {
    TIOParamsVals params;
    TIEBitmap bmp;
    const ReadResult r = Read(c.data, bmp, params);
    EXPECT_EQ(r.aborting, c.aborts) << c.name;
    if (c.aborts) continue;
    EXPECT_EQ(r.rows, 8) << c.name;
    EXPECT_EQ(params.JPEG_MarkerList().Count(), c.markers) << c.name;
  }
}

TEST(ReadJPEG, FirstAPP0IsDroppedEvenWithoutJFIF) {
  EncodeOptions o = Sized(8, 8);
  o.jfif = false;
  o.markers = {{JPEG_APP0, Text("first")}, {JPEG_APP0, Text("second")}};
  TIOParamsVals params;
  TIEBitmap bmp;
  ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting);
  ASSERT_EQ(params.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(params.JPEG_MarkerList().MarkerBytes(0), Text("second"));
}

TEST(ReadJPEG, XMPPacketFromAPP1) {
  const Bytes ns = Text("http://ns.adobe.com/xap/1.0/", true);
  const Bytes packet = Text("<x:xmpmeta>...</x:xmpmeta>");
  struct Case {
    const char* name;
    std::vector<Marker> markers;
    std::string expected;
  } cases[] = {
      {"packet", {{JPEG_APP0 + 1, Concat({ns, packet})}}, "<x:xmpmeta>...</x:xmpmeta>"},
      {"first of two", {{JPEG_APP0 + 1, Concat({ns, Text("one")})}, {JPEG_APP0 + 1, Concat({ns, Text("two")})}},
       "one"},
      // 24 bytes are compared: the extended-XMP namespace matches as well.
      {"compared prefix", {{JPEG_APP0 + 1, Concat({Text("http://ns.adobe.com/xap/1.0/se/", true), Text("x")})}}, "x"},
      {"shorter than 30 bytes", {{JPEG_APP0 + 1, Concat({ns})}}, ""},
      // No NUL anywhere: nothing to take, and nothing read past the payload.
      {"no NUL", {{JPEG_APP0 + 1, Concat({Text("http://ns.adobe.com/xap/1.0/"), Text("abcdefgh")})}}, ""},
      {"other APP1", {{JPEG_APP0 + 1, Concat({Text("http://example.com/xap/1.0/", true), packet})}}, ""},
  };
  for (const Case& c : cases) {
    EncodeOptions o = Sized(8, 8);
    o.markers = c.markers;
    TIOParamsVals params;
    params.SetXMP_Info("");
    TIEBitmap bmp;
    ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting) << c.name;
    EXPECT_EQ(params.XMP_Info(), c.expected) << c.name;
  }
}

int gIPTCCalls = 0;
bool FakeLoadIPTC(TIEIPTCInfoList& List, const uint8_t* Buffer, int64_t Length) {
  ++gIPTCCalls;
  if (Length < 2 || Buffer[0] != 'Y') return false;
  List.AddBufferItem(2, 5, Buffer + 1, size_t(Length - 1));
  return true;
}

TEST(ReadJPEG, IPTCFromTheFirstAcceptedAPP13) {
  SettingsGuard guard;
  gTestReaders.LoadIPTC = FakeLoadIPTC;
  EncodeOptions o = Sized(8, 8);
  o.markers = {{JPEG_APP0 + 13, Text("No")}, {JPEG_APP0 + 13, Text("Yes")}, {JPEG_APP0 + 13, Text("Yet")}};
  gIPTCCalls = 0;
  TIOParamsVals params;
  TIEBitmap bmp;
  ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting);
  EXPECT_EQ(gIPTCCalls, 2);
  ASSERT_EQ(params.IPTC_Info().Count(), 1);
  EXPECT_EQ(params.IPTC_Info().StringItem(0), "es");
}

// -------------------------------------------------------------- ICC profile

TEST(ReadJPEG, ICCProfileFromChunksStoredOutOfOrder) {
  const Bytes a(300, 'a'), b(200, 'b'), c(100, 'c');
  EncodeOptions o = Sized(8, 8);
  o.markers = {{JPEG_APP0 + 2, ICCChunk(2, 3, b)}, {JPEG_APP0 + 2, ICCChunk(1, 3, a)},
               {JPEG_APP0 + 2, ICCChunk(3, 3, c)}};
  const Bytes jpeg = EncodeJPEG(o);
  for (bool load : {true, false}) {
    TIOParamsVals params;
    TIEBitmap bmp;
    TIEJPEGReadOptions args;
    args.LoadICCProfile = load;
    ASSERT_FALSE(Read(jpeg, bmp, params, args).aborting);
    TIEICC* icc = params.InputICCProfileIfAny();
    if (load) {
      ASSERT_NE(icc, nullptr);
      EXPECT_EQ(icc->Raw(), Concat({a, b, c}));
    } else {
      EXPECT_EQ(icc, nullptr);
    }
    // The chunks stay in the marker list: no colour management ran.
    EXPECT_EQ(params.JPEG_MarkerList().Count(), 3);
  }
}

Bytes SRGBProfileBytes() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

TEST(ReadJPEG, AppliedProfileIsDiscardedAfterColourManagement) {
  SettingsGuard guard;
  IEGlobalSettings().EnableCMS = true;
  // The converter reaches the record's profiles through these; start-up
  // installs them once the record's module is wired in.
  TIEICCProfileAccess& access = IEICCProfileAccess();
  if (!access.InputICCProfile) {
    access.InputICCProfile = [](TIOParamsVals& p) { return p.InputICCProfileIfAny(); };
    access.DefaultICCProfile = [](TIOParamsVals& p) { return p.DefaultICCProfileIfAny(); };
    access.OutputICCProfile = [](TIOParamsVals& p) { return p.OutputICCProfile(); };
  }
  EncodeOptions o = Sized(16, 8);
  o.markers = {{JPEG_APP0 + 2, ICCChunk(1, 1, SRGBProfileBytes())}, {JPEG_COM, Text("kept")}};
  const Bytes jpeg = EncodeJPEG(o);
  for (bool discard : {true, false}) {
    TIOParamsVals params;
    TIEBitmap bmp;
    TIEJPEGReadOptions a;
    a.DiscardAppliedProfile = discard;
    ASSERT_FALSE(Read(jpeg, bmp, params, a).aborting) << discard;
    TIEICC* icc = params.InputICCProfileIfAny();
    ASSERT_NE(icc, nullptr);
    ASSERT_TRUE(icc->IsValid());
    EXPECT_EQ(icc->IsTransforming(), !discard);
    EXPECT_EQ(params.JPEG_MarkerList().IndexOf(JPEG_APP0 + 2) >= 0, !discard);
    EXPECT_GE(params.JPEG_MarkerList().IndexOf(JPEG_COM), 0);
    // sRGB to sRGB: the pixels are those of a plain load.
    TIOParamsVals plainParams;
    TIEBitmap plain;
    IEGlobalSettings().EnableCMS = false;
    Read(jpeg, plain, plainParams);
    IEGlobalSettings().EnableCMS = true;
    EXPECT_TRUE(Near(RGBAt(bmp, 5, 5), RGBAt(plain, 5, 5), 2));
  }
}

TEST(ReadJPEG, InteroperabilityIndexR03DeclaresAdobeRGB) {
  struct Case {
    const char* index;
    TIEInteroperabilityIndexUsage usage;
    bool profile;
  } cases[] = {{"R03", ieiiApplyAndReset, true}, {"R03", ieiiApplyOnly, true}, {"R03", ieiiNone, false},
               {"R98", ieiiApplyAndReset, false}};
  for (const Case& c : cases) {
    FakeEXIF f;
    f.interopIndex = c.index;
    FakeEXIFScope scope(f);
    IEGlobalSettings().EXIFInteroperabilityIndexUsage = c.usage;
    EncodeOptions o = Sized(8, 8);
    o.markers = {kExifMarker};
    TIOParamsVals params;
    TIEBitmap bmp;
    ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting);
    TIEICC* icc = params.InputICCProfileIfAny();
    EXPECT_EQ(icc != nullptr, c.profile) << c.index << int(c.usage);
    if (icc) {
      EXPECT_FALSE(icc->IsEmpty());
    }
  }
}

// ------------------------------------------------------- colour layouts

int FlatRGB(int, int, int c) { return c == 0 ? 200 : c == 1 ? 60 : 30; }
int FlatGrey(int, int, int) { return 140; }
int FlatCMYK(int, int, int c) { return c == 0 ? 200 : c == 1 ? 100 : c == 2 ? 50 : 250; }

struct LayoutCase {
  const char* name;
  J_COLOR_SPACE input, stored;
  int (*pixel)(int, int, int);
  bool native, drawable, invert, raw;
  TIEPixelFormat format;
  TIOJPEGColorspace colorSpace;
  int samples;
  std::vector<int> firstPixel;  // bytes of pixel (0, 0) as stored in the bitmap
};

class ColourLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ColourLayout, PixelFormatAndBytes) {
  const LayoutCase& c = GetParam();
  SettingsGuard guard;
  IEGlobalSettings().UseCMYKProfile = false;  // the plain formula, for exact expectations
  EncodeOptions o = Sized(24, 16);
  o.input = c.input;
  o.stored = c.stored;
  o.pixel = c.pixel;
  o.quality = 100;
  o.hSamp = o.vSamp = 1;
  TIOParamsVals params;
  TIEBitmap bmp;
  if (c.drawable) bmp.SetLocation(ieTBitmap);
  TIEJPEGReadOptions a;
  a.NativePixelFormat = c.native;
  a.InvertCMYK = c.invert;
  a.RawYCbCr = c.raw;
  ReadResult r = Read(EncodeJPEG(o), bmp, params, a);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.rows, 16);
  EXPECT_EQ(bmp.PixelFormat(), c.format);
  EXPECT_EQ(params.JPEG_ColorSpace(), c.colorSpace);
  EXPECT_EQ(params.SamplesPerPixel(), c.samples);
  EXPECT_EQ(params.BitsPerSample(), 8);
  for (int y : {0, 15}) {
    const uint8_t* row = bmp.GetScanLine(y);
    for (size_t i = 0; i < c.firstPixel.size(); ++i)
      EXPECT_NEAR(row[i], c.firstPixel[i], 2) << "row " << y << " byte " << i;
  }
}

// Expected bytes: ie24RGB is b, g, r; the CMYK rule is v * k / 255 on the
// stored bytes (200, 100, 50, 250) -> r 196, g 98, b 49; complemented first
// (55, 155, 205, 5) -> r 1, g 3, b 4. Y, Cb, Cr of (200, 60, 30) are 98, 89, 200.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, ColourLayout,
    testing::Values(
        LayoutCase{"ycbcr", JCS_RGB, JCS_UNKNOWN, FlatRGB, false, false, false, false, ie24RGB, ioJPEG_YCbCr, 3,
                   {30, 60, 200}},
        LayoutCase{"rgb_coded", JCS_RGB, JCS_RGB, FlatRGB, false, false, false, false, ie24RGB, ioJPEG_RGB, 3,
                   {30, 60, 200}},
        LayoutCase{"grey_to_rgb", JCS_GRAYSCALE, JCS_UNKNOWN, FlatGrey, false, false, false, false, ie24RGB,
                   ioJPEG_GRAYLEV, 1, {140, 140, 140}},
        LayoutCase{"grey_native", JCS_GRAYSCALE, JCS_UNKNOWN, FlatGrey, true, false, false, false, ie8g,
                   ioJPEG_GRAYLEV, 1, {140, 140}},
        LayoutCase{"grey_native_drawable", JCS_GRAYSCALE, JCS_UNKNOWN, FlatGrey, true, true, false, false, ie8g,
                   ioJPEG_GRAYLEV, 1, {140}},
        LayoutCase{"cmyk_to_rgb", JCS_CMYK, JCS_UNKNOWN, FlatCMYK, false, false, false, false, ie24RGB, ioJPEG_CMYK,
                   4, {49, 98, 196}},
        LayoutCase{"cmyk_inverted", JCS_CMYK, JCS_UNKNOWN, FlatCMYK, false, false, true, false, ie24RGB,
                   ioJPEG_CMYK, 4, {4, 3, 1}},
        LayoutCase{"cmyk_native", JCS_CMYK, JCS_UNKNOWN, FlatCMYK, true, false, false, false, ieCMYK, ioJPEG_CMYK,
                   4, {200, 100, 50, 250}},
        // A view's bitmap cannot hold CMYK: converted even when native is asked.
        LayoutCase{"cmyk_native_drawable", JCS_CMYK, JCS_UNKNOWN, FlatCMYK, true, true, false, false, ie24RGB,
                   ioJPEG_CMYK, 4, {49, 98, 196}},
        LayoutCase{"ycck_native", JCS_CMYK, JCS_YCCK, FlatCMYK, true, false, false, false, ieCMYK, ioJPEG_YCbCrK,
                   4, {200, 100, 50, 250}},
        LayoutCase{"ycck_to_rgb", JCS_CMYK, JCS_YCCK, FlatCMYK, false, false, false, false, ie24RGB,
                   ioJPEG_YCbCrK, 4, {49, 98, 196}},
        LayoutCase{"raw_ycbcr", JCS_RGB, JCS_UNKNOWN, FlatRGB, false, false, false, true, ie24RGB, ioJPEG_YCbCr, 3,
                   {98, 89, 200}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ReadJPEG, RawYCbCrOfRGBCodedDataIsRefusedByTheLibrary) {
  EncodeOptions o = Sized(8, 8);
  o.stored = JCS_RGB;
  TIOParamsVals params;
  TIEBitmap bmp;
  TIEJPEGReadOptions a;
  a.RawYCbCr = true;
  EXPECT_TRUE(Read(EncodeJPEG(o), bmp, params, a).aborting);
}

TEST(ReadJPEG, DCTMethodsAllDecode) {
  const Bytes jpeg = EncodeJPEG(Sized(32, 32));
  TIOParamsVals ref;
  TIEBitmap refBmp;
  Read(jpeg, refBmp, ref);
  for (TIOJPEGDctMethod m : {ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT}) {
    TIOParamsVals params;
    params.SetJPEG_DCTMethod(m);
    TIEBitmap bmp;
    ASSERT_FALSE(Read(jpeg, bmp, params).aborting);
    EXPECT_TRUE(Near(RGBAt(bmp, 9, 9), RGBAt(refBmp, 9, 9), 4)) << int(m);
  }
}

// ------------------------------------------------------------------ scale

const Bytes& LargeJPEG() {
  // 4000 x 3000, cheap to make: flat blocks compress to almost nothing.
  static const Bytes jpeg = [] {
    EncodeOptions o = Sized(4000, 3000);
    o.quality = 30;
    o.pixel = [](int x, int y, int c) { return ((x / 500 + y / 500) * 40 + c * 20) & 0xFF; };
    return EncodeJPEG(o);
  }();
  return jpeg;
}

struct ScaleCase {
  const char* name;
  TIOJPEGScale scale;
  int askW, askH;
  int used;
  bool decode;  // decode for real (else parameters only)
};

class Scale : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scale, DecodesAtTheDivisorChosen) {
  const ScaleCase& c = GetParam();
  TIOParamsVals params;
  params.SetJPEG_Scale(c.scale);
  params.SetWidth(c.askW);
  params.SetHeight(c.askH);
  TIEBitmap bmp;
  TIEJPEGReadOptions a;
  a.Preview = !c.decode;
  ReadResult r = Read(LargeJPEG(), bmp, params, a);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(params.JPEG_Scale_Used(), c.used);
  EXPECT_EQ(params.OriginalWidth(), 4000);
  EXPECT_EQ(params.OriginalHeight(), 3000);
  if (c.decode) {
    EXPECT_EQ(params.Width(), 4000 / c.used);
    EXPECT_EQ(params.Height(), 3000 / c.used);
    EXPECT_EQ(bmp.Width(), 4000 / c.used);
    EXPECT_EQ(bmp.Height(), 3000 / c.used);
    EXPECT_EQ(r.rows, 3000 / c.used);
  } else {
    EXPECT_EQ(params.Width(), 4000);
    EXPECT_EQ(params.Height(), 3000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, Scale,
    testing::Values(ScaleCase{"auto_400x300", ioJPEG_AUTOCALC, 400, 300, 8, true},
                    ScaleCase{"auto_600x300", ioJPEG_AUTOCALC, 600, 300, 4, true},
                    ScaleCase{"auto_500x375", ioJPEG_AUTOCALC, 500, 375, 8, false},
                    ScaleCase{"auto_2000x1501", ioJPEG_AUTOCALC, 2000, 1501, 1, false},
                    ScaleCase{"auto_full", ioJPEG_AUTOCALC, 4000, 3000, 1, false},
                    ScaleCase{"auto_width_0", ioJPEG_AUTOCALC, 0, 300, 1, false},
                    ScaleCase{"auto_negative", ioJPEG_AUTOCALC, 400, -1, 1, false},
                    ScaleCase{"half", ioJPEG_HALF, 0, 0, 2, true},
                    ScaleCase{"quarter", ioJPEG_QUARTER, 0, 0, 4, false},
                    ScaleCase{"eighth", ioJPEG_EIGHTH, 0, 0, 8, true},
                    ScaleCase{"fullsize", ioJPEG_FULLSIZE, 10, 10, 1, false},
                    ScaleCase{"out_of_range", TIOJPEGScale(9), 10, 10, 1, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ReadJPEG, PreviewFillsParametersOnly) {
  EncodeOptions o = Sized(40, 30);
  o.progressive = true;
  TIOParamsVals params;
  params.SetJPEG_Scale(ioJPEG_QUARTER);
  TIEBitmap bmp;
  bmp.Allocate(3, 2, ie8g);
  TIEJPEGReadOptions a;
  a.Preview = true;
  ReadResult r = Read(EncodeJPEG(o), bmp, params, a);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.rows, 0);
  EXPECT_EQ(params.Width(), 40);
  EXPECT_EQ(params.Height(), 30);
  EXPECT_EQ(params.JPEG_Scale_Used(), 4);
  EXPECT_TRUE(params.JPEG_Progressive());
  EXPECT_EQ(params.JPEG_ColorSpace(), ioJPEG_YCbCr);
  EXPECT_EQ(bmp.Width(), 3);  // the bitmap is not touched
  EXPECT_EQ(bmp.PixelFormat(), ie8g);
}

// -------------------------------------------------------- rows and progress

TEST(ReadJPEG, MaxRowsStoresThatManyRows) {
  const Bytes jpeg = EncodeJPEG(Sized(30, 100));
  TIOParamsVals fullParams;
  TIEBitmap full;
  Read(jpeg, full, fullParams);
  for (bool inFile : {false, true}) {
    TIOParamsVals params;
    TIEBitmap bmp;
    if (inFile) bmp.SetMinFileSize(0);  // rows live in a temporary file
    TIEJPEGReadOptions a;
    a.MaxRows = 16;
    ReadResult r = Read(jpeg, bmp, params, a);
    EXPECT_FALSE(r.aborting) << inFile;
    EXPECT_EQ(r.rows, 16) << inFile;
    EXPECT_EQ(inFile, !bmp.TempFileName().empty());
    for (int y = 0; y < 16; ++y)
      EXPECT_EQ(std::memcmp(bmp.GetScanLine(y), full.GetScanLine(y), 90), 0) << y << (inFile ? " file" : "");
  }
}

TEST(ReadJPEG, MoreRowsAskedThanTheImageHasAborts) {
  TIOParamsVals params;
  TIEBitmap bmp;
  TIEJPEGReadOptions a;
  a.MaxRows = 17;
  ReadResult r = Read(EncodeJPEG(Sized(8, 16)), bmp, params, a);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.rows, 16);
}

TEST(ReadJPEG, TemporaryFileBitmapMatchesMemory) {
  const Bytes jpeg = EncodeJPEG(Sized(50, 37));
  TIOParamsVals p1, p2;
  TIEBitmap mem, file;
  file.SetMinFileSize(0);
  ASSERT_FALSE(Read(jpeg, mem, p1).aborting);
  ASSERT_FALSE(Read(jpeg, file, p2).aborting);
  ASSERT_FALSE(file.TempFileName().empty());
  for (int y = 0; y < 37; ++y) EXPECT_EQ(std::memcmp(file.GetScanLine(y), mem.GetScanLine(y), 150), 0) << y;
}

TEST(ReadJPEG, ProgressReportsEachWholePercentOnce) {
  TIOParamsVals params;
  TIEBitmap bmp;
  std::vector<int32_t> seen;
  TProgressRec p;
  p.fOnProgress = [&](TImageIO*, int32_t per) { seen.push_back(per); };
  TMemoryStream s(EncodeJPEG(Sized(8, 300)));
  ReadResult r = Read(s, bmp, params, {}, &p);
  ASSERT_FALSE(r.aborting);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_EQ(p.val, 300);
}

TEST(ReadJPEG, CancelFromTheProgressHandlerKeepsTheRowsSoFar) {
  const Bytes jpeg = EncodeJPEG(Sized(16, 100));
  TIOParamsVals params;
  TIEBitmap bmp;
  TProgressRec p;
  bool* flag = nullptr;
  p.fOnProgress = [&](TImageIO*, int32_t per) {
    if (per >= 40) *flag = true;
  };
  ReadResult r;
  p.Aborting = &r.aborting;
  flag = &r.aborting;
  TMemoryStream s(jpeg);
  r.rows = ReadStreamJPEG(s, nullptr, &bmp, params, p, false, false, true, false, true, true, -1, false);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.rows, 40);
  EXPECT_EQ(bmp.Height(), 100);
}

TEST(ReadJPEG, AnErrorInTheProgressHandlerEndsTheRead) {
  TIOParamsVals params;
  TIEBitmap bmp;
  TProgressRec p;
  p.fOnProgress = [](TImageIO*, int32_t per) {
    if (per > 10) throw std::runtime_error("stop");
  };
  TMemoryStream s(EncodeJPEG(Sized(8, 64)));
  ReadResult r = Read(s, bmp, params, {}, &p);
  EXPECT_TRUE(r.aborting);
  EXPECT_LT(r.rows, 64);
}

// ----------------------------------------------------------- tables stream

// An abbreviated pair as JPEG-compressed TIFF stores it: a tables-only
// datastream and an image datastream without tables.
std::pair<Bytes, Bytes> EncodeAbbreviated(int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  jpeg_write_tables(&c);
  Bytes tables(buf, buf + size);
  free(buf);
  buf = nullptr;
  size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  jpeg_suppress_tables(&c, TRUE);
  c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, FALSE);
  std::vector<JSAMPLE> row(size_t(width) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width * 3; ++x) row[size_t(x)] = JSAMPLE(RampPixel(x / 3, int(c.next_scanline), x % 3));
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  Bytes image(buf, buf + size);
  free(buf);
  jpeg_destroy_compress(&c);
  return {tables, image};
}

TEST(ReadJPEG, TablesStreamIsReadBeforeTheImage) {
  auto [tables, image] = EncodeAbbreviated(24, 16);
  TIOParamsVals params;
  TIEBitmap bmp;
  TMemoryStream ts(tables), s(image);
  TIEJPEGReadOptions a;
  a.TableStream = &ts;
  ReadResult r = Read(s, bmp, params, a);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.rows, 16);
  // Without the tables the image cannot be decoded.
  TMemoryStream s2(image);
  EXPECT_TRUE(Read(s2, bmp, params).aborting);
}

TEST(ReadJPEG, AnErrorInTheTablesStreamReachesTheCaller) {
  auto [tables, image] = EncodeAbbreviated(8, 8);
  for (const Bytes& bad : {Bytes{}, Text("not tables at all")}) {
    TIOParamsVals params;
    TIEBitmap bmp;
    TMemoryStream ts(bad), s(image);
    bool aborting = false;
    TProgressRec p;
    p.Aborting = &aborting;
    EXPECT_THROW(ReadStreamJPEG(s, &ts, &bmp, params, p, false, false, false, true, false, true, -1, false),
                 EIEJpegException);
    EXPECT_TRUE(aborting);
  }
}

TEST(ReadJPEG, TablesStreamIsIgnoredForPreviewAndWhenItIsTheStream) {
  const Bytes jpeg = EncodeJPEG(Sized(8, 8));
  TIOParamsVals params;
  TIEBitmap bmp;
  TMemoryStream broken(Text("junk")), s(jpeg);
  TIEJPEGReadOptions a;
  a.TableStream = &broken;
  a.Preview = true;
  EXPECT_FALSE(Read(s, bmp, params, a).aborting);
  TMemoryStream same(jpeg);
  a.TableStream = &same;
  a.Preview = false;
  EXPECT_FALSE(Read(same, bmp, params, a).aborting);
}

// ------------------------------------------------------------- orientation

TEST(Orientation, EachValueMovesTheCornersAsDescribed) {
  // 3 x 2 grey image, pixel values 1..6 row by row:
  //   1 2 3
  //   4 5 6
  struct Case {
    int orientation;
    int width, height;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
      {0, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    for (TIEPixelFormat f : {ie8g, ie24RGB, ieCMYK}) {
      const int bpp = f == ie8g ? 1 : f == ie24RGB ? 3 : 4;
      TIEBitmap b;
      // The CMYK case lives in a temporary file, so does its turned copy.
      if (f == ieCMYK) b.SetMinFileSize(0);
      b.Allocate(3, 2, f);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
          for (int k = 0; k < bpp; ++k) b.GetScanLine(y)[x * bpp + k] = uint8_t(y * 3 + x + 1 + 10 * k);
      IEApplyOrientation(b, c.orientation);
      ASSERT_EQ(b.Width(), c.width) << c.orientation;
      ASSERT_EQ(b.Height(), c.height) << c.orientation;
      EXPECT_EQ(b.PixelFormat(), f);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          for (int k = 0; k < bpp; ++k)
            EXPECT_EQ(b.GetScanLine(y)[x * bpp + k], c.pixels[size_t(y * c.width + x)] + 10 * k)
                << "orientation " << c.orientation << " at " << x << "," << y;
    }
  }
}

TEST(ReadJPEG, Orientation6TurnsTheImageWhenAsked) {
  FakeEXIF f;
  f.orientation = 6;
  FakeEXIFScope scope(f);
  EncodeOptions o = Sized(40, 24);
  o.markers = {kExifMarker};
  // Left half dark, right half light.
  o.pixel = [](int x, int, int) { return x < 20 ? 20 : 230; };
  o.quality = 100;
  const Bytes jpeg = EncodeJPEG(o);
  for (bool adjust : {true, false}) {
    TIOParamsVals params;
    params.SetJPEG_EnableAdjustOrientation(adjust);
    TIEBitmap bmp;
    ASSERT_FALSE(Read(jpeg, bmp, params).aborting);
    if (adjust) {
      EXPECT_EQ(bmp.Width(), 24);
      EXPECT_EQ(bmp.Height(), 40);
      EXPECT_EQ(params.EXIF_Orientation(), 1);
      // Turned clockwise: the left half is now on top.
      EXPECT_LT(RGBAt(bmp, 12, 5)[0], 60);
      EXPECT_GT(RGBAt(bmp, 12, 35)[0], 200);
    } else {
      EXPECT_EQ(bmp.Width(), 40);
      EXPECT_EQ(params.EXIF_Orientation(), 6);
    }
    // The record keeps the decoded size, as the library delivered it.
    EXPECT_EQ(params.Width(), 40);
  }
}

TEST(ReadJPEG, PreviewLeavesBitmapAndOrientationAlone) {
  FakeEXIF f;
  f.orientation = 8;
  FakeEXIFScope scope(f);
  EncodeOptions o = Sized(16, 8);
  o.markers = {kExifMarker};
  TIOParamsVals params;
  params.SetJPEG_EnableAdjustOrientation(true);
  TIEBitmap bmp;
  bmp.Allocate(5, 3, ie24RGB);
  TIEJPEGReadOptions a;
  a.Preview = true;
  ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params, a).aborting);
  EXPECT_EQ(bmp.Width(), 5);
  EXPECT_EQ(params.EXIF_Orientation(), 8);
}

// ------------------------------------------------------ EXIF thumbnail

TEST(ReadJPEG, ExifThumbnailShortcutWithTheReaderStandIn) {
  for (int thumbW : {8, 0}) {
    FakeEXIF f;
    f.thumbWidth = thumbW;
    f.thumbHeight = 6;
    FakeEXIFScope scope(f);
    EncodeOptions o = Sized(40, 30);
    o.markers = {kExifMarker};
    const Bytes jpeg = Concat({EncodeJPEG(o), Text("trailing")});
    TIOParamsVals params;
    params.SetJPEG_GetExifThumbnail(true);
    params.SetWidth(11);
    params.SetHeight(12);
    TIEBitmap bmp;
    ReadResult r = Read(jpeg, bmp, params);
    EXPECT_FALSE(r.aborting);
    EXPECT_TRUE(params.JPEG_GetExifThumbnail());
    if (thumbW) {
      EXPECT_EQ(r.rows, 0);
      EXPECT_EQ(bmp.Width(), 8);
      EXPECT_EQ(bmp.Height(), 6);
      EXPECT_EQ(bmp.GetScanLine(0)[0], 77);
    } else {
      EXPECT_EQ(r.rows, 30);
      EXPECT_EQ(bmp.Width(), 40);
      EXPECT_EQ(params.Width(), 40);
      EXPECT_EQ(params.OriginalWidth(), 40);
    }
  }
}

// Asking for the thumbnail drops the one an earlier read left pending
// without decoding it first.
TEST(ReadJPEG, ExifThumbnailShortcutDropsAnEarlierThumbnailUndecoded) {
  SettingsGuard guard;
  int decodes = 0;
  TIOParamsVals params;
  params.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  params.fEXIF_BitmapPending = [&decodes](TIEBitmap& b) {
    ++decodes;
    b.Allocate(4, 4, ie24RGB);
  };
  params.SetJPEG_GetExifThumbnail(true);
  TIEBitmap bmp;
  ASSERT_FALSE(Read(EncodeJPEG(Sized(10, 6)), bmp, params).aborting);
  EXPECT_EQ(bmp.Width(), 10);
  ASSERT_NE(params.EXIF_Bitmap(), nullptr);
  EXPECT_TRUE(params.EXIF_Bitmap()->IsEmpty());
  EXPECT_EQ(decodes, 0);
}

// ---------------------------------------------------- with the EXIF reader
// These need the real EXIF block reader installed as the APP1 hook.

// A little-endian EXIF payload: IFD0 with resolution and orientation, and
// optionally IFD1 pointing at a JPEG thumbnail.
Bytes ExifPayload(int orientation, const Bytes& thumbnail) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  auto put16 = [](Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](Bytes& b, uint32_t v) { put16(b, v & 0xFFFF); put16(b, v >> 16); };
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // IFD0: 4 entries at 8; rational data after it.
  const uint32_t ifd0Size = 2 + 4 * 12 + 4;
  const uint32_t ratX = 8 + ifd0Size, ratY = ratX + 8;
  const uint32_t ifd1 = thumbnail.empty() ? 0 : ratY + 8;
  const std::vector<Entry> ifd0 = {
      {0x0112, 3, 1, uint32_t(orientation)}, {0x011A, 5, 1, ratX}, {0x011B, 5, 1, ratY}, {0x0128, 3, 1, 2}};
  put16(tiff, uint16_t(ifd0.size()));
  for (const Entry& e : ifd0) {
    put16(tiff, e.tag);
    put16(tiff, e.type);
    put32(tiff, e.count);
    put32(tiff, e.value);
  }
  put32(tiff, ifd1);
  put32(tiff, 72), put32(tiff, 1), put32(tiff, 72), put32(tiff, 1);
  if (!thumbnail.empty()) {
    const uint32_t data = ifd1 + 2 + 3 * 12 + 4;
    const std::vector<Entry> entries = {
        {0x0103, 3, 1, 6}, {0x0201, 4, 1, data}, {0x0202, 4, 1, uint32_t(thumbnail.size())}};
    put16(tiff, uint16_t(entries.size()));
    for (const Entry& e : entries) {
      put16(tiff, e.tag);
      put16(tiff, e.type);
      put32(tiff, e.count);
      put32(tiff, e.value);
    }
    put32(tiff, 0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
  }
  return Concat({Text("Exif", true), Bytes{0}, tiff});
}


TEST(ReadJPEGWithEXIF, ThumbnailShortcut) {
  const Bytes thumb = EncodeJPEG(Sized(16, 12));
  for (bool withThumb : {true, false}) {
    EncodeOptions o = Sized(64, 48);
    o.markers = {{JPEG_APP0 + 1, ExifPayload(1, withThumb ? thumb : Bytes{})}};
    TIOParamsVals params;
    params.SetJPEG_GetExifThumbnail(true);
    TIEBitmap bmp;
    ReadResult r = Read(EncodeJPEG(o), bmp, params);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.rows, withThumb ? 0 : 48);
    EXPECT_EQ(bmp.Width(), withThumb ? 16 : 64);
    EXPECT_EQ(bmp.Height(), withThumb ? 12 : 48);
  }
}

TEST(ReadJPEGWithEXIF, ResolutionAndOrientation) {
  EncodeOptions o = Sized(40, 30);
  o.markers = {{JPEG_APP0 + 1, ExifPayload(6, {})}};
  TIOParamsVals params;
  params.SetJPEG_EnableAdjustOrientation(true);
  TIEBitmap bmp;
  ASSERT_FALSE(Read(EncodeJPEG(o), bmp, params).aborting);
  EXPECT_EQ(params.DpiX(), 72);
  EXPECT_EQ(params.DpiY(), 72);
  EXPECT_EQ(bmp.Width(), 30);
  EXPECT_EQ(bmp.Height(), 40);
  EXPECT_EQ(params.EXIF_Orientation(), 1);
}

// ------------------------------------------------------------------ corpus

struct RGBAImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // RGBA rows, top-down
};

bool ReadPNG(const std::string& path, RGBAImage& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  out.width = int(img.width);
  out.height = int(img.height);
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}

struct CorpusRow {
  std::string file;
  int width, height;
  std::string ref;
  int tolerance;  // -1: no pixel comparison
  std::string expect;
};

std::vector<CorpusRow> JPEGCorpusRows(const std::vector<std::string>& categories) {
  std::vector<CorpusRow> rows;
  const std::string manifest = testutil::CorpusDir() + "/manifest.tsv";
  if (!testutil::FileExists(manifest)) return rows;
  const testutil::TsvTable t = testutil::ReadTsv(manifest);
  const int file = t.Column("file"), category = t.Column("category"), width = t.Column("width"),
            height = t.Column("height"), ref = t.Column("ref"), tol = t.Column("tolerance"), expect = t.Column("expect");
  for (const auto& r : t.rows) {
    const std::string& name = r[size_t(file)];
    if (std::find(categories.begin(), categories.end(), r[size_t(category)]) == categories.end()) continue;
    const std::string ext = name.substr(name.find_last_of('.') + 1);
    if (ext != "jpg" && ext != "jpeg") continue;
    const std::string& t2 = r[size_t(tol)];
    rows.push_back({name, std::atoi(r[size_t(width)].c_str()), std::atoi(r[size_t(height)].c_str()), r[size_t(ref)],
                    t2 == "n/a" ? -1 : std::atoi(t2.c_str()), r[size_t(expect)]});
  }
  return rows;
}

// Files whose result differs from the manifest on purpose, and why. Empty:
// every jpeg and gps file loads as its row expects.
struct Deviation {
  const char* file;
  const char* reason;
};
const std::vector<Deviation> kDeviations = {};

const char* DeviationFor(const std::string& file) {
  for (const Deviation& d : kDeviations)
    if (file == d.file) return d.reason;
  return nullptr;
}

// Loads a corpus file as the file load does: through a buffered stream of
// 65536 bytes counting relative.
int32_t LoadCorpusJPEG(const std::string& file, TIEBitmap& bmp, TIOParamsVals& params, bool& aborting,
                       bool native) {
  TFileStream stream(testutil::CorpusDir() + "/" + file);
  TIEBufferedReadStream buffered(&stream, 65536, true);
  TProgressRec progress;
  progress.Aborting = &aborting;
  return ReadStreamJPEG(buffered, nullptr, &bmp, params, progress, false, false, true, false, true, true, -1,
                        native);
}

class Corpus : public testing::TestWithParam<CorpusRow> {};

TEST_P(Corpus, LoadsLikeTheReference) {
  const CorpusRow& row = GetParam();
  if (const char* why = DeviationFor(row.file)) GTEST_SKIP() << why;
  SettingsGuard guard;
  // The references turn CMYK into RGB by the plain formula, without a profile.
  IEGlobalSettings().UseCMYKProfile = false;

  TIOParamsVals params;
  TIEBitmap bmp;
  bool aborting = false;
  const int32_t rows = LoadCorpusJPEG(row.file, bmp, params, aborting, params.IsNativePixelFormat);
  if (row.expect == "fail") {
    EXPECT_TRUE(aborting);
    return;
  }
  ASSERT_FALSE(aborting);
  EXPECT_EQ(rows, row.height);
  ASSERT_EQ(bmp.Width(), row.width);
  ASSERT_EQ(bmp.Height(), row.height);
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  if (row.tolerance < 0 || row.ref == "-") return;

  RGBAImage ref;
  ASSERT_TRUE(ReadPNG(testutil::CorpusDir() + "/" + row.ref, ref));
  ASSERT_EQ(ref.width, row.width);
  ASSERT_EQ(ref.height, row.height);
  int worst = 0, worstX = 0, worstY = 0;
  for (int y = 0; y < ref.height; ++y) {
    const uint8_t* got = bmp.GetScanLine(y);
    const uint8_t* want = ref.pixels.data() + size_t(y) * size_t(ref.width) * 4;
    for (int x = 0; x < ref.width; ++x)
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int(got[x * 3 + 2 - k]) - int(want[x * 4 + k]));
        if (d > worst) {
          worst = d;
          worstX = x;
          worstY = y;
        }
      }
  }
  EXPECT_LE(worst, row.tolerance) << "at " << worstX << "," << worstY;
}

std::string RowName(const testing::TestParamInfo<CorpusRow>& i) {
  std::string n = i.param.file;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Jpeg, Corpus, testing::ValuesIn(JPEGCorpusRows({"jpeg", "gps"})), RowName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

// Damaged files: refused where the manifest says so, never a crash or hang.
class BrokenCorpus : public testing::TestWithParam<CorpusRow> {};

TEST_P(BrokenCorpus, EndsCleanly) {
  const CorpusRow& row = GetParam();
  TIOParamsVals params;
  TIEBitmap bmp;
  bool aborting = false;
  const int32_t rows = LoadCorpusJPEG(row.file, bmp, params, aborting, false);
  if (row.expect == "fail") {
    EXPECT_TRUE(aborting);
  } else if (!aborting) {
    EXPECT_EQ(rows, bmp.Height());
  }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, BrokenCorpus, testing::ValuesIn(JPEGCorpusRows({"broken"})), RowName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BrokenCorpus);

// Every prefix of a small photograph (an EXIF block with a thumbnail, then
// the image, baseline and progressive) through the whole pipeline, as a
// stream load: each load ends, the bitmap is whole when the load succeeds,
// and a failed load says why.
TEST(ReadJPEGTruncated, EveryPrefixThroughThePipeline) {
  const Bytes thumb = EncodeJPEG(Sized(8, 8));
  for (bool progressive : {false, true}) {
    EncodeOptions o = Sized(40, 24);
    o.progressive = progressive;
    o.markers = {{JPEG_APP0 + 1, ExifPayload(1, thumb)}};
    const Bytes file = EncodeJPEG(o);
    int failed = 0;
    testutil::ForEachPrefix(file, [&](const Bytes& cut) {
      TMemoryStream stream(cut);
      TImageIO io;
      if (io.LoadFromStream(stream)) {
        EXPECT_EQ(io.IEBitmap()->Width(), 40) << cut.size();
        EXPECT_EQ(io.IEBitmap()->Height(), 24) << cut.size();
        return;
      }
      ++failed;
      EXPECT_TRUE(io.Aborting());
      ASSERT_TRUE(io.LastError().Failed()) << cut.size();
      EXPECT_FALSE(io.LastError().Message.empty()) << cut.size();
    });
    EXPECT_GT(failed, 0) << "a prefix without the frame header cannot load";
  }
}

// ------------------------------------------------------------ bounds

// The bytes from the last start-of-scan marker up to the end-of-image one.
Bytes LastScan(const Bytes& f) {
  for (size_t i = f.size() - 2; i-- > 0;)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) return Bytes(f.begin() + ptrdiff_t(i), f.end() - 2);
  return {};
}

// Each scan of a progressive image is decoded over the whole image again:
// a file whose last scan stands hundreds of times ends at the scan limit,
// with a reason, instead of costing hundreds of decodes.
TEST(ReadJPEGBounds, RepeatedScansEndAtTheScanLimit) {
  EncodeOptions o = Sized(64, 64);
  o.progressive = true;
  const Bytes f = EncodeJPEG(o);
  const Bytes scan = LastScan(f);
  ASSERT_FALSE(scan.empty());
  Bytes forged(f.begin(), f.end() - 2);
  for (int i = 0; i < 400; ++i) forged.insert(forged.end(), scan.begin(), scan.end());
  forged.insert(forged.end(), {0xFF, 0xD9});
  TIOParamsVals params;
  TIEBitmap bmp;
  TMemoryStream s(forged);
  TIEReadError error;
  TProgressRec p;
  p.Error = &error;
  EXPECT_TRUE(Read(s, bmp, params, {}, &p).aborting);
  EXPECT_NE(error.Message.find("more than 300 scans"), std::string::npos) << error.Message;
  // The same file with its scans once each is fine.
  TMemoryStream whole(f);
  EXPECT_FALSE(Read(whole, bmp, params).aborting);
}

// Thousands of empty APP1 segments before the frame: the image loads, and
// only a bounded number of them is kept (each was once appended by walking
// the whole list).
TEST(ReadJPEGBounds, ThousandsOfEmptySegmentsAreKeptUpToALimit) {
  const Bytes f = EncodeJPEG(Sized(8, 8));
  // Empty APP1 segments, and APP14 ones, which the library would save itself.
  const Bytes app14 = Concat({Bytes{0xFF, 0xEE, 0x00, 0x0E}, Text("Adobe"), Bytes{0, 100, 0, 0, 0, 0, 1}});
  for (const Bytes& segment : {Bytes{0xFF, 0xE1, 0x00, 0x02}, app14}) {
    Bytes forged(f.begin(), f.begin() + 2);
    for (int i = 0; i < 6000; ++i) forged.insert(forged.end(), segment.begin(), segment.end());
    forged.insert(forged.end(), f.begin() + 2, f.end());
    TIOParamsVals params;
    TIEBitmap bmp;
    ASSERT_FALSE(Read(forged, bmp, params).aborting);
    EXPECT_EQ(bmp.Width(), 8);
    EXPECT_EQ(params.JPEG_MarkerList().Count(), int32_t(TIEJpegLimits::kMaxSavedMarkers));
  }
}

// A baseline frame of 16384 x 16384 whose scan is cut after a few bytes:
// refused before the bitmap is made, in memory and in a temporary file alike
// (a bitmap of 768 MB of nothing, reported as loaded, before).
TEST(ReadJPEGBounds, AHugeFrameWithoutItsDataIsRefusedBeforeAnyBitmap) {
  EncodeOptions o = Sized(64, 64);
  Bytes f = EncodeJPEG(o);
  // The frame header's height and width.
  for (size_t i = 2; i + 9 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC0) {
      f[i + 5] = 0x40, f[i + 6] = 0x00, f[i + 7] = 0x40, f[i + 8] = 0x00;
      break;
    }
  f.resize(f.size() / 2);
  for (bool inFile : {false, true}) {
    TIOParamsVals params;
    TIEBitmap bmp;
    if (inFile) bmp.SetMinFileSize(0);
    TMemoryStream s(f);
    TIEReadError error;
    TProgressRec p;
    p.Error = &error;
    EXPECT_TRUE(Read(s, bmp, params, {}, &p).aborting);
    EXPECT_EQ(error.Kind, iereInvalid) << error.Message;
    EXPECT_NE(error.Message.find("16384 x 16384"), std::string::npos) << error.Message;
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_TRUE(bmp.TempFileName().empty());
  }
}

}  // namespace
