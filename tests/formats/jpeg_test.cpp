// The JPEG reader: the libjpeg boundary, the marker scans and the reader
// itself, on JPEGs encoded here with libjpeg's compressor (markers spliced in
// where a case needs them) and on the shared corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "ieexceptions.h"
#include "iestreams.h"
#include "jpegfilt.h"
#include "jpegsrc.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ JPEG fixtures

struct Marker {
  // Marker code and payload for jpeg_write_marker, which adds the marker and length bytes itself.
  int code;
  Bytes payload;
};

// Settings for EncodeJPEG. The defaults give a 16 x 16 RGB ramp, 4:2:0 sampling, sequential
// Huffman coding, a JFIF header and quality 90.
struct EncodeOptions {
  int width = 16, height = 16;
  J_COLOR_SPACE input = JCS_RGB;        // what the pixels below are
  J_COLOR_SPACE stored = JCS_UNKNOWN;   // JPEG colour space (JCS_UNKNOWN: libjpeg's default)
  int hSamp = 2, vSamp = 2;             // luma sampling (4:2:0 by default)
  bool progressive = false;
  bool arithmetic = false;
  bool jfif = true;
  int densityUnit = 0, xDensity = 1, yDensity = 1;
  int quality = 90;
  std::vector<Marker> markers;  // written right after the JFIF/Adobe header
  // Pixel at (x, y), channel c; default: a smooth colour ramp.
  int (*pixel)(int x, int y, int c) = nullptr;
};

// Default options with only the size changed.
EncodeOptions Sized(int width, int height) {
  EncodeOptions o;
  o.width = width;
  o.height = height;
  return o;
}

// Each channel is offset by 60 so the channels differ, and & 0xFF wraps the ramp into a byte.
int RampPixel(int x, int y, int c) { return (x * 7 + y * 3 + c * 60) & 0xFF; }

Bytes EncodeJPEG(const EncodeOptions& o) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = JDIMENSION(o.width);
  c.image_height = JDIMENSION(o.height);
  c.in_color_space = o.input;
  // in_color_space and input_components must be set before jpeg_set_defaults, which reads them.
  // Grey has 1 component, CMYK and YCCK have 4, and anything else has 3.
  c.input_components = o.input == JCS_GRAYSCALE ? 1 : (o.input == JCS_CMYK || o.input == JCS_YCCK) ? 4 : 3;
  jpeg_set_defaults(&c);
  // jpeg_set_colorspace also resets the per-component sampling factors, so the luma factors are
  // set after it.
  if (o.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, o.stored);
  jpeg_set_quality(&c, o.quality, TRUE);
  c.comp_info[0].h_samp_factor = o.hSamp;
  c.comp_info[0].v_samp_factor = o.vSamp;
  c.write_JFIF_header = o.jfif ? TRUE : FALSE;
  c.density_unit = UINT8(o.densityUnit);
  c.X_density = UINT16(o.xDensity);
  c.Y_density = UINT16(o.yDensity);
  c.arith_code = o.arithmetic ? TRUE : FALSE;
  // jpeg_simple_progression builds its scan script from the colour space already chosen, so it has
  // to come after jpeg_set_colorspace.
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts markers only between jpeg_start_compress and the first scanline. That puts
  // them after the JFIF or Adobe header it writes itself.
  for (const Marker& m : o.markers)
    jpeg_write_marker(&c, m.code, m.payload.data(), unsigned(m.payload.size()));
  std::vector<JSAMPLE> row(size_t(o.width) * c.input_components);
  // One row buffer is refilled from the pixel function for each scanline.
  auto pix = o.pixel ? o.pixel : RampPixel;
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < o.width; ++x)
      for (int k = 0; k < c.input_components; ++k)
        row[size_t(x) * c.input_components + k] = JSAMPLE(pix(x, y, k));
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  // jpeg_finish_compress completes out and outSize. The bytes are copied before the buffer is
  // released with free.
  jpeg_finish_compress(&c);
  Bytes result(out, out + outSize);
  jpeg_destroy_compress(&c);
  free(out);
  return result;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const char* s, bool withNul = false) {
  Bytes b(s, s + std::strlen(s));
  if (withNul) b.push_back(0);
  return b;
}

// A raw marker segment: FF code, big-endian length, payload.
Bytes Segment(uint8_t code, const Bytes& payload) {
  // The length counts its own two bytes and the payload, but not the marker: a 4-byte payload
  // gives length 6.
  const size_t len = payload.size() + 2;
  Bytes s{0xFF, code, uint8_t(len >> 8), uint8_t(len & 0xFF)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// Inserts raw bytes right after the SOI marker.
Bytes AfterSOI(const Bytes& jpeg, const Bytes& insert) {
  // Expects jpeg to begin with its two-byte SOI, as EncodeJPEG's output does.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Offset of the first FF <code> marker, or -1.
long FindMarker(const Bytes& jpeg, uint8_t code) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return long(i);
  return -1;
}

// One APP2 ICC chunk payload: signature, sequence number, count, data.
Bytes ICCChunk(uint8_t seq, uint8_t count, const Bytes& data) {
  // The signature carries its terminating NUL, 12 bytes in all, before the sequence number and the
  // chunk count.
  Bytes p = Text("ICC_PROFILE", true);
  p.push_back(seq);
  p.push_back(count);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// ---------------------------------------------------- start of the JPEG data

struct StartCase {
  const char* name;
  size_t junk;
  bool search;
  int64_t expected;
};

// Each case puts c.junk bytes of 'J' before an encoded JPEG and says whether to search for it.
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
  // A search answers the absolute position, 5 plus the junk length, so after_149 expects 154.
  EXPECT_EQ(FindJPEGStreamStart(s, c.search), c.expected);
  EXPECT_EQ(s.Position(), 5);
}

// A JPEG behind 149 junk bytes is still found, one behind 150 is not. Without a search, the answer
// is 0 for data right at the position and -1 otherwise.
INSTANTIATE_TEST_SUITE_P(Jpeg, FindStart,
                         testing::Values(StartCase{"at_start", 0, true, 5}, StartCase{"after_1", 1, true, 6},
                                         StartCase{"after_149", 149, true, 154},
                                         StartCase{"after_150", 150, true, -1},
                                         StartCase{"here", 0, false, 0}, StartCase{"not_here", 1, false, -1}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FindStartEdges, ShortStreamsAndIncompleteSignatures) {
  // The signature needs three bytes, FF D8 FF: two bytes or a different third byte give -1. An FF
  // not followed by D8 is skipped, so FF FF D8 FF gives 1.
  const std::vector<std::pair<Bytes, int64_t>> cases = {
      {{}, -1},
      {{0xFF, 0xD8}, -1},
      {{0xFF, 0xD8, 0xFE}, -1},
      {{0x00, 0xFF, 0xD8, 0xFF}, 1},
      {{0xFF, 0xFF, 0xD8, 0xFF}, 1},
  };
  for (const auto& [bytes, expected] : cases) {
    TMemoryStream s(bytes);
    EXPECT_EQ(FindJPEGStreamStart(s, true), expected) << bytes.size();
  }
}

// -------------------------------------------------------------- ICC chunks

TEST(ICCCollector, JoinsChunksInSequenceOrderAndStopsAtTheCount) {
  // Distinct sizes and fill bytes make a wrong order or a lost chunk show in the joined result.
  const Bytes a(100, 'a'), b(50, 'b'), c(7, 'c');
  Bytes jpeg = EncodeJPEG({});
  // Stored 2, 1, 3, then a fourth chunk claiming slot 1 again: scanning must
  // have stopped after the third chunk of three.
  jpeg = AfterSOI(jpeg, Concat({Segment(0xE2, ICCChunk(2, 3, b)), Segment(0xE2, ICCChunk(1, 3, a)),
                                Segment(0xE2, ICCChunk(3, 3, c)), Segment(0xE2, ICCChunk(1, 3, Bytes(9, 'x')))}));
  TMemoryStream s(jpeg);
  EXPECT_EQ(CollectJPEGICCProfile(s), Concat({a, b, c}));
  // Collecting leaves the stream where it was.
  EXPECT_EQ(s.Position(), 0);
}

// A later chunk with a repeated sequence number replaces the earlier one, and a missing chunk
// leaves a gap rather than voiding the others, as the last two cases show.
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
  // Splits 20000 bytes into chunks of 15000 and 5000. The join must give back all 20000 in order.
  const Bytes first(big.begin(), big.begin() + 60000 / 4), second(big.begin() + 60000 / 4, big.end());
  Bytes jpeg = AfterSOI(EncodeJPEG({}), Concat({Segment(0xE2, ICCChunk(1, 2, first)),
                                                 Segment(0xE2, ICCChunk(2, 2, second))}));
  TMemoryStream s(jpeg);
  EXPECT_EQ(CollectJPEGICCProfile(s), big);
}

// --------------------------------------------------------------- measuring

TEST(Measure, CountsUpToAndIncludingTheEndOfImage) {
  const Bytes jpeg = EncodeJPEG(Sized(40, 24));
  // Each case gives the bytes, the start position, and the expected count from that position
  // through the first end marker. The at-an-offset case appends a second FF D9 that must not be
  // counted.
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
  // Worked sizes: the past-the-end case counts all 2 + 4 + 10 = 16 bytes, the length 0 and 1 cases
  // 6 bytes plus the 2-byte end marker, and the inside-a-segment case 2 + 8 + 2 = 12.
  for (const Case& c : cases) {
    TMemoryStream s(c.data);
    s.SetPosition(c.start);
    EXPECT_EQ(MeasureJPEGStream(s), c.expected) << c.name;
    // Measuring restores the position it started from.
    EXPECT_EQ(s.Position(), c.start) << c.name;
  }
}

// ----------------------------------------------------------- libjpeg boundary

TEST(JpegContext, LibraryErrorsBecomeExceptionsAndSetTheAbortFlag) {
  // Each case pairs an input with the exception text expected from the header read.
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
    // The context gets the flag it must raise when libjpeg reports an error.
    TIEJpegContext ctx(&aborting);
    ctx.AttachStream(s);
    try {
      // ReadHeader(true) must throw for every case; getting past it counts as a failure.
      ctx.ReadHeader(true);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EIEJpegException& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    // The flag is set as well as the exception thrown.
    EXPECT_TRUE(aborting) << c.name;
  }
}

TEST(JpegContext, EmptyStreamSetsTheAbortFlagEvenWithoutErrorPointer) {
  bool aborting = false;
  TMemoryStream s;
  TIEJpegContext ctx(&aborting);
  ctx.SetAbortPointer(nullptr);  // only the source manager may set it now
  ctx.AttachStream(s);
  // The empty stream still fails the header read, and the flag given at construction still ends up
  // true.
  EXPECT_THROW(ctx.ReadHeader(true), EIEJpegException);
  EXPECT_TRUE(aborting);
}

TEST(JpegContext, MessageTextOutsideTheTableIsCorrupted) {
  jpeg_error_mgr err{};
  jpeg_std_error(&err);
  // Indices below 0 and past last_jpeg_message give "Corrupted", while 67 lies inside the table
  // and returns its entry's text.
  EXPECT_STREQ(IEJpegMessageText(err, -1), "Corrupted");
  EXPECT_STREQ(IEJpegMessageText(err, err.last_jpeg_message + 1), "Corrupted");
  EXPECT_STREQ(IEJpegMessageText(err, 67), "Application transferred too few scanlines");
}

TEST(JpegContext, TruncatedScanCountsWarningsAndDeliversEveryRow) {
  Bytes jpeg = EncodeJPEG(Sized(64, 64));
  // Cutting to two thirds removes the tail of the scan data and the end marker.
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
  // The missing data shows up only as warnings, and the flag stays false.
  EXPECT_GT(ctx.WarningCount(), 0);
  EXPECT_FALSE(aborting);
}

TEST(JpegContext, TooFewScanlinesPassesOnlyWithoutAbortPointer) {
  // The image has 64 rows, but only one is read before FinishDecompress.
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
    // The pointer is cleared only after StartDecompress, just before the incomplete finish.
    if (!withPointer) ctx.SetAbortPointer(nullptr);
    EXPECT_NO_THROW(ctx.FinishDecompress());
    // With the pointer, the incomplete read sets the flag without throwing. Without it, the flag
    // stays false.
    EXPECT_EQ(aborting, withPointer);
  }
}

}  // namespace
