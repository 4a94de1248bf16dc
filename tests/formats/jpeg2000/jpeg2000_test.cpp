// The JPEG 2000 reader: every colour family and precision into its bitmap
// format, subsampled components, the record, the registry path other readers
// take, progress, and damaged or forged code streams. The images are coded
// here, losslessly, with OpenJPEG's own encoder, so every sample is known.
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "jpeg2000/jpeg2000reader.h"
#include "ieparams.h"
#include "iestreams.h"
#include "imageio.h"
#include "formats/streamread.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ the encoder

struct Component {
  uint32_t dx = 1, dy = 1, prec = 8;
  bool sgnd = false;
};
using SampleFn = std::function<int32_t(int c, int32_t x, int32_t y)>;  // x, y on the component's own grid

struct Sink {
  Bytes data;
  size_t pos = 0;
};

OPJ_SIZE_T SinkWrite(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
  std::memcpy(s->data.data() + s->pos, buf, n);
  s->pos += n;
  return n;
}
OPJ_OFF_T SinkSkip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->pos += size_t(n);
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return n;
}
OPJ_BOOL SinkSeek(OPJ_OFF_T n, void* user) {
  static_cast<Sink*>(user)->pos = size_t(n);
  return OPJ_TRUE;
}

Bytes Encode(int32_t w, int32_t h, const std::vector<Component>& comps, const SampleFn& sample, bool jp2,
             OPJ_COLOR_SPACE space, int resolutions = 2) {
  std::vector<opj_image_cmptparm_t> parms(comps.size());
  for (size_t i = 0; i < comps.size(); ++i) {
    opj_image_cmptparm_t& p = parms[i];
    std::memset(&p, 0, sizeof p);
    p.dx = comps[i].dx;
    p.dy = comps[i].dy;
    p.w = (uint32_t(w) + p.dx - 1) / p.dx;
    p.h = (uint32_t(h) + p.dy - 1) / p.dy;
    p.prec = comps[i].prec;
    p.sgnd = comps[i].sgnd;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(parms.size()), parms.data(), space);
  image->x0 = image->y0 = 0;
  image->x1 = uint32_t(w);
  image->y1 = uint32_t(h);
  for (size_t c = 0; c < comps.size(); ++c)
    for (uint32_t y = 0; y < parms[c].h; ++y)
      for (uint32_t x = 0; x < parms[c].w; ++x)
        image->comps[c].data[y * parms[c].w + x] = sample(int(c), int32_t(x), int32_t(y));
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;
  cp.cp_disto_alloc = 1;
  cp.numresolution = resolutions;
  cp.tcp_mct = 0;
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &cp, image);
  Sink sink;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, SinkWrite);
  opj_stream_set_skip_function(stream, SinkSkip);
  opj_stream_set_seek_function(stream, SinkSeek);
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  EXPECT_TRUE(ok);
  return sink.data;
}

// ------------------------------------------------------------ reading

using Result = testutil::StreamReadResult;

Result Read(const Bytes& file, TIEBitmap& bmp, TIOParamsVals& params, bool preview = false) {
  return testutil::ReadBytesWith(ReadJ2000Stream, file, bmp, params, preview);
}

uint8_t Top8(int32_t v, uint32_t prec) { return uint8_t(prec >= 8 ? v >> (prec - 8) : v << (8 - prec)); }

// A sample pattern that uses the whole range of its precision.
int32_t Ramp(int c, int32_t x, int32_t y, uint32_t prec) {
  const int32_t max = (1 << prec) - 1;
  return (x * 37 + y * 101 + c * 59) * 977 % (max + 1);
}

// ------------------------------------------------------------ tests

// Each grey precision lands in its bitmap format: 1, 8 and 16 bits as they
// are, others as 8-bit colour from their top bits.
TEST(J2000Reader, GreyPrecisionsChooseTheirPixelFormat) {
  struct Case {
    uint32_t prec;
    TIEPixelFormat format;
  };
  for (const Case& c : {Case{1, ie1g}, Case{4, ie24RGB}, Case{8, ie8g}, Case{12, ie24RGB}, Case{16, ie16g}}) {
    SCOPED_TRACE("precision " + std::to_string(c.prec));
    const auto sample = [&](int, int32_t x, int32_t y) { return Ramp(0, x, y, c.prec); };
    const Bytes file = Encode(13, 7, {Component{1, 1, c.prec}}, sample, true, OPJ_CLRSPC_GRAY);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(file, bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    EXPECT_EQ(params.BitsPerSample(), int32_t(c.prec));
    EXPECT_EQ(params.SamplesPerPixel(), 1);
    for (int32_t y = 0; y < 7; ++y) {
      const uint8_t* row = bmp.GetScanLine(y);
      for (int32_t x = 0; x < 13; ++x) {
        const int32_t v = Ramp(0, x, y, c.prec);
        switch (c.format) {
          case ie1g:
            ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, v != 0 ? 1 : 0);
            break;
          case ie8g:
            ASSERT_EQ(row[x], v);
            break;
          case ie16g:
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(row)[x], v);
            break;
          default:
            for (int k = 0; k < 3; ++k) ASSERT_EQ(row[x * 3 + k], Top8(v, c.prec)) << x << "," << y;
        }
      }
    }
  }
}

// A view's bitmap cannot hold 16-bit grey: it gets colour from the top byte.
TEST(J2000Reader, DrawableBitmapGetsColourForWideGrey) {
  const auto sample = [](int, int32_t x, int32_t y) { return Ramp(0, x, y, 16); };
  const Bytes file = Encode(9, 5, {Component{1, 1, 16}}, sample, false, OPJ_CLRSPC_UNSPECIFIED);
  TIEBitmap bmp;
  bmp.SetLocation(ieTBitmap);
  TIOParamsVals params;
  ASSERT_FALSE(Read(file, bmp, params).aborting);
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  EXPECT_EQ(bmp.GetScanLine(4)[8 * 3], Ramp(0, 8, 4, 16) >> 8);
}

// Colour: red, green, blue into bytes 2, 1, 0; signed samples are brought to
// the unsigned range; an opacity component is left out.
TEST(J2000Reader, ColourComponentsLandInBlueGreenRed) {
  struct Case {
    const char* name;
    bool sgnd;
    size_t count;
    OPJ_COLOR_SPACE space;
  };
  for (const Case& c : {Case{"rgb", false, 3, OPJ_CLRSPC_SRGB}, Case{"signed", true, 3, OPJ_CLRSPC_UNSPECIFIED},
                        Case{"rgba", false, 4, OPJ_CLRSPC_SRGB}}) {
    SCOPED_TRACE(c.name);
    const auto sample = [&](int k, int32_t x, int32_t y) { return Ramp(k, x, y, 8) - (c.sgnd ? 128 : 0); };
    const Bytes file = Encode(11, 6, std::vector<Component>(c.count, Component{1, 1, 8, c.sgnd}), sample, true, c.space);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(file, bmp, params);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
    EXPECT_EQ(params.SamplesPerPixel(), 3);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(bmp.GetScanLine(y)[x * 3 + 2 - k], Ramp(k, x, y, 8));
  }
}

// 4:2:0 luminance and chroma: the picture has the luminance's size, each
// chroma sample covers 2 x 2 pixels, and the colour follows the YCbCr
// equations with rounded terms.
TEST(J2000Reader, SubsampledChromaIsRepeatedOverTwoByTwo) {
  const int32_t w = 10, h = 7;  // odd height: the last chroma row covers one row
  const auto sample = [](int c, int32_t x, int32_t y) { return c == 0 ? (x * 23 + y * 7) % 256 : (x * 50 + y * 30 + c * 90) % 256; };
  const Bytes file = Encode(w, h, {Component{1, 1}, Component{2, 2}, Component{2, 2}}, sample, false,
                            OPJ_CLRSPC_UNSPECIFIED);
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(file, bmp, params);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  ASSERT_EQ(bmp.Width(), w);
  ASSERT_EQ(bmp.Height(), h);
  const auto clamp = [](long v) { return int(std::min(255L, std::max(0L, v))); };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int l = sample(0, x, y), cb = sample(1, x / 2, y / 2) - 128, cr = sample(2, x / 2, y / 2) - 128;
      const uint8_t* p = bmp.GetScanLine(y) + x * 3;
      ASSERT_EQ(p[2], clamp(l + std::lround(1.402 * cr))) << x << "," << y;
      ASSERT_EQ(p[1], clamp(l + std::lround(-0.34414 * cb) + std::lround(-0.71414 * cr)));
      ASSERT_EQ(p[0], clamp(l + std::lround(1.772 * cb)));
    }
}

// The record alone: the bitmap is left as it was.
TEST(J2000Reader, PreviewFillsTheRecordOnly) {
  const auto sample = [](int k, int32_t x, int32_t y) { return Ramp(k, x, y, 10); };
  const Bytes file = Encode(21, 12, std::vector<Component>(3, Component{1, 1, 10}), sample, true, OPJ_CLRSPC_SRGB);
  TIEBitmap bmp;
  bmp.Allocate(3, 2, ie8g);
  TIOParamsVals params;
  ASSERT_FALSE(Read(file, bmp, params, true).aborting);
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(bmp.PixelFormat(), ie8g);
  EXPECT_EQ(params.Width(), 21);
  EXPECT_EQ(params.Height(), 12);
  EXPECT_EQ(params.OriginalWidth(), 21);
  EXPECT_EQ(params.BitsPerSample(), 10);
  EXPECT_EQ(params.SamplesPerPixel(), 3);
  EXPECT_EQ(params.ImageCount(), 1);
  EXPECT_EQ(params.DpiX(), 300);
}

// Other readers (DICOM) decode a code stream held in memory through the
// registry; native pixel formats keep 16-bit grey.
TEST(J2000Reader, RegistryEntryDecodesACodeStreamInMemory) {
  IERegisterDefaultFormats();
  const auto sample = [](int, int32_t x, int32_t y) { return Ramp(0, x, y, 16); };
  const Bytes file = Encode(16, 16, {Component{1, 1, 16}}, sample, false, OPJ_CLRSPC_UNSPECIFIED);
  for (int32_t id : {ftJ2K, ftJP2}) {
    const TIEFormatDescriptor* format = IEFindFormat(id);
    ASSERT_NE(format, nullptr);
    TMemoryStream stream(file.data(), file.size());
    TIEBitmap bmp;
    TIOParamsVals params;
    params.IsNativePixelFormat = true;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIEReaderCall call{nullptr, stream, &bmp, params, progress, false, false, int64_t(file.size()), nullptr, 0};
    IERunFormatReader(*format, call);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(bmp.PixelFormat(), ie16g);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(bmp.GetScanLine(15))[15], Ramp(0, 15, 15, 16));
  }
}

// Through the pipeline: a JP2 file loads by its extension and its content,
// and a load reports rising progress ending at 100.
TEST(J2000Reader, LoadsThroughThePipeline) {
  IERegisterDefaultFormats();
  const auto sample = [](int k, int32_t x, int32_t y) { return Ramp(k, x, y, 8); };
  const Bytes file = Encode(40, 30, std::vector<Component>(3, Component{}), sample, true, OPJ_CLRSPC_SRGB);
  const std::string dir = testutil::MakeTempDir();
  const std::string path = dir + "/picture.jp2";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  TImageIO io;
  std::vector<int32_t> progress;
  io.OnProgress = [&](TImageIO*, int32_t per) { progress.push_back(per); };
  ASSERT_TRUE(io.LoadFromFile(path));
  EXPECT_EQ(io.Params().FileType(), ftJP2);
  EXPECT_EQ(io.IEBitmap()->Width(), 40);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  TMemoryStream stream(file.data(), file.size());
  ASSERT_TRUE(io.LoadFromStream(stream));
  EXPECT_EQ(io.Params().FileType(), ftJP2);
  std::remove(path.c_str());
  std::remove(dir.c_str());
}

// A caller that stops the read from its progress handler gets black rows
// where the read did not reach.
TEST(J2000Reader, StopsWhenAbortedFromProgress) {
  const auto sample = [](int, int32_t, int32_t) { return 200; };
  const Bytes file = Encode(8, 40, {Component{}}, sample, false, OPJ_CLRSPC_GRAY);
  TIEBitmap bmp;
  TIOParamsVals params;
  params.IsNativePixelFormat = true;
  bool aborting = false;
  TProgressRec rec;
  rec.Aborting = &aborting;
  rec.fOnProgress = [&](TImageIO*, int32_t per) { aborting = per >= 50; };
  TIEMemoryViewStream s(file.data(), file.size());
  ReadJ2000Stream(s, &bmp, params, false, rec);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(bmp.GetScanLine(10)[0], 200);
  EXPECT_EQ(bmp.GetScanLine(39)[0], 0);
}

// Every prefix of a file: a clean failure with a reason or a picture, and the
// library's messages never reach the terminal.
TEST(J2000Reader, EveryPrefixFailsCleanly) {
  const auto sample = [](int k, int32_t x, int32_t y) { return Ramp(k, x, y, 8); };
  for (bool jp2 : {true, false}) {
    const Bytes file = Encode(12, 9, std::vector<Component>(3, Component{}), sample, jp2, OPJ_CLRSPC_SRGB);
    testing::internal::CaptureStderr();
    testutil::ForEachPrefix(file, [&](const Bytes& prefix) {
      TIEBitmap bmp;
      TIOParamsVals params;
      const Result r = Read(prefix, bmp, params);
      if (prefix.size() < file.size()) {
        ASSERT_TRUE(r.aborting) << prefix.size();
        ASSERT_TRUE(r.error.Failed());
        ASSERT_EQ(r.error.Message.rfind("JPEG 2000: ", 0), 0u) << r.error.Message;
      } else {
        ASSERT_FALSE(r.aborting) << r.error.Message;
      }
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// A bare code stream of SOC and a SIZ marker with the given sizes, then a
// little filler: what a forged header can ask for.
Bytes ForgedCodeStream(uint32_t w, uint32_t h, uint32_t tileW, uint32_t tileH, uint16_t comps) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  const auto put16 = [&](uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  };
  const auto put32 = [&](uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  put16(38 + 3u * comps);
  put16(0);
  for (uint32_t v : {w, h, 0u, 0u, tileW, tileH, 0u, 0u}) put32(v);
  put16(comps);
  for (uint16_t i = 0; i < comps; ++i) b.insert(b.end(), {7, 1, 1});
  // COD and QCD for a complete main header, then one tile part.
  b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 0});
  b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});
  b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});
  return b;
}

// Declared sizes the file cannot hold are refused before anything of their
// size is allocated, with a reason.
TEST(J2000Reader, ForgedSizesAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"2^31 tiles of one pixel", ForgedCodeStream(0x80000000u, 0x80000000u, 1, 1, 1)},
      {"16384 components in many tiles", ForgedCodeStream(60000, 60000, 256, 256, 16384)},
      {"tile of 2^31 over a huge image", ForgedCodeStream(0xFFFFFFF0u, 0xFFFFFFF0u, 0x80000000u, 0x80000000u, 3)},
      {"16384 components of a large image", ForgedCodeStream(30000, 30000, 30000, 30000, 16384)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap bmp;
    TIOParamsVals params;
    const Result r = Read(c.file, bmp, params);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Message.rfind("JPEG 2000: ", 0), 0u) << r.error.Message;
    EXPECT_TRUE(bmp.IsEmpty());
  }
  TIEBitmap bmp;
  TIOParamsVals params;
  const Result r = Read(Bytes{'n', 'o', 't', ' ', 'J', 'P', 'E', 'G', ' ', '2', '0', '0', '0'}, bmp, params);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.error.Message, "JPEG 2000: the data is neither a JP2 file nor a code stream");
}

}  // namespace
