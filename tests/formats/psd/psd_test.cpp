// The Photoshop reader on documents written here: every colour mode and
// depth it decodes, raw and PackBits channels, the image resources, layer
// records with masks and undecoded channels, the pipeline's use of a single
// layer's transparency, and refused, forged and cut documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "formats.h"
#include "ieicc.h"
#include "ieiptc.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "imageio.h"
#include "psd/psdreader.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ fixtures

void Put16(Bytes& b, uint32_t v) {
  // Writes the low 16 bits of v high byte first. Put32 builds on it, so every integer these
  // fixtures write is big-endian.
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// PackBits: runs of three or more, literals between them.
Bytes PackBits(const uint8_t* p, size_t n) {
  Bytes out;
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
    // A run is capped at 128 bytes. Its header, 257 - run, is run - 1 negated as a signed byte: a
    // run of 5 gives 252, which is -4.
    if (run >= 3) {
      out.push_back(uint8_t(257 - run));
      out.push_back(p[i]);
      i += run;
      continue;
    }
    size_t lit = 0;
    // A literal grows until it reaches 128 bytes or until three equal bytes begin, which the next
    // pass codes as a run. Its header is length - 1, so six bytes give 5. Since a run shorter than
    // three fell through, each literal holds at least one byte.
    while (i + lit < n && lit < 128 && !(i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]))
      ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), p + i, p + i + lit);
    i += lit;
  }
  return out;
}

// One plane of rows as stored: the table of row sizes (RLE) and the rows.
struct Coded {
  // For a raw plane, table stays empty and rows is the plane itself.
  Bytes table, rows;
};
// With RLE, each slice of rowBytes is packed separately and its packed size recorded as a 16-bit
// entry; a short last slice takes whatever is left.
Coded CodePlane(const Bytes& plane, size_t rowBytes, bool rle) {
  Coded c;
  if (!rle) {
    c.rows = plane;
    return c;
  }
  for (size_t at = 0; at < plane.size(); at += rowBytes) {
    const Bytes row = PackBits(plane.data() + at, std::min(rowBytes, plane.size() - at));
    Put16(c.table, uint32_t(row.size()));
    Append(c.rows, row);
  }
  return c;
}

struct Channel {
  int16_t id = 0;
  Bytes stored;  // compression word and data, as written
};

// A layer channel of decoded rows.
Channel LayerChannel(int16_t id, const Bytes& plane, size_t rowBytes, bool rle) {
  // A layer channel carries its own compression word (1 for PackBits, 0 for raw) ahead of its
  // table and rows. The merged image instead has one word for all its planes.
  Channel c;
  c.id = id;
  Put16(c.stored, rle ? 1 : 0);
  const Coded coded = CodePlane(plane, rowBytes, rle);
  Append(c.stored, coded.table);
  Append(c.stored, coded.rows);
  return c;
}

// Bounds are stored as top, left, bottom, right. Width is right - left and height is bottom - top,
// so a layer at the origin sets bottom and right to its size.
struct Layer {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<Channel> channels;
  uint8_t opacity = 255, clipping = 0, flags = 0;
  std::string name = "Layer";
  Bytes mask;  // the layer mask data block
  Bytes additional;
};

struct Resource {
  uint16_t id;
  std::string name;
  Bytes data;
};

// The defaults describe a 5 x 3, 8-bit, three-channel document in colour mode 3 with PackBits
// merged data. layerCountSign multiplies the stored layer count.
struct Psd {
  uint16_t version = 1, channels = 3, depth = 8, mode = 3;
  uint32_t width = 5, height = 3;
  Bytes colorModeData;
  std::vector<Resource> resources;
  std::vector<Layer> layers;
  int16_t layerCountSign = 1;
  bool rle = true;
  std::vector<Bytes> planes;  // the merged image, one decoded plane per channel
  uint16_t compression() const { return rle ? 1 : 0; }
  // Bytes in one row of one plane: depth 1 and width 10 gives 2, and depth 16 and width 3 gives 6.
  size_t rowBytes() const { return (size_t(width) * depth + 7) / 8; }
};

// Writes the sections in file order: the 26-byte header, colour mode data, image resources, the
// layer and mask section, then the merged image. Each section after the header starts with a
// 32-bit length, and the tests' fixed offsets such as 26 + 4 + 4 + 4 count on that layout.
Bytes Encode(const Psd& p) {
  Bytes f = {'8', 'B', 'P', 'S'};
  Put16(f, p.version);
  // Six reserved zero bytes; with the fields that follow they make the 26-byte header.
  f.insert(f.end(), 6, 0);
  Put16(f, p.channels);
  // Height is stored before width.
  Put32(f, p.height);
  Put32(f, p.width);
  Put16(f, p.depth);
  Put16(f, p.mode);
  Put32(f, uint32_t(p.colorModeData.size()));
  Append(f, p.colorModeData);

  Bytes res;
  for (const Resource& r : p.resources) {
    res.insert(res.end(), {'8', 'B', 'I', 'M'});
    Put16(res, r.id);
    // The name is stored as a length byte and its characters, padded so the whole has even length.
    // An empty name becomes two zero bytes, and "abc" takes four with no pad.
    res.push_back(uint8_t(r.name.size()));
    res.insert(res.end(), r.name.begin(), r.name.end());
    if (r.name.size() % 2 == 0) res.push_back(0);
    Put32(res, uint32_t(r.data.size()));
    Append(res, r.data);
    // The data is padded to an even size, but the size field written above keeps the unpadded
    // count.
    if (r.data.size() % 2) res.push_back(0);
  }
  Put32(f, uint32_t(res.size()));
  Append(f, res);

  Bytes section;
  if (!p.layers.empty()) {
    Bytes info;
    // The count is a signed 16-bit value, so a layerCountSign of -1 stores it as negative.
    Put16(info, uint16_t(int16_t(p.layers.size()) * p.layerCountSign));
    Bytes data;
    for (const Layer& l : p.layers) {
      Put32(info, uint32_t(l.top));
      Put32(info, uint32_t(l.left));
      Put32(info, uint32_t(l.bottom));
      Put32(info, uint32_t(l.right));
      Put16(info, uint16_t(l.channels.size()));
      // Each record holds only the id and stored length of each channel. The channel bytes
      // themselves are gathered in data and follow all the records, in record order.
      for (const Channel& c : l.channels) {
        Put16(info, uint16_t(c.id));
        Put32(info, uint32_t(c.stored.size()));
        Append(data, c.stored);
      }
      // The blend mode signature and key, then opacity, clipping, flags and a filler byte.
      info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'});
      info.insert(info.end(), {l.opacity, l.clipping, l.flags, 0});
      // One 32-bit length covers everything after the fixed fields: the mask block, an empty
      // blending-range block, the name and the additional blocks.
      Bytes extra;
      Put32(extra, uint32_t(l.mask.size()));
      Append(extra, l.mask);
      Put32(extra, 0);  // blending ranges
      // The length byte and name are padded to a multiple of four: "Sky" fills exactly 4 bytes,
      // "Layer" takes 8, and an empty name 4.
      Bytes name = {uint8_t(l.name.size())};
      name.insert(name.end(), l.name.begin(), l.name.end());
      while (name.size() % 4) name.push_back(0);
      Append(extra, name);
      Append(extra, l.additional);
      Put32(info, uint32_t(extra.size()));
      Append(info, extra);
    }
    Append(info, data);
    // The layer info is padded to an even length, and the length written next includes the pad.
    if (info.size() % 2) info.push_back(0);
    Put32(section, uint32_t(info.size()));
    Append(section, info);
    Put32(section, 0);  // global layer mask info
  }
  Put32(f, uint32_t(section.size()));
  Append(f, section);

  // One compression word serves all merged planes. All planes' row tables come first, then all
  // rows, planes in order.
  Put16(f, p.compression());
  Bytes table, rows;
  for (const Bytes& plane : p.planes) {
    const Coded c = CodePlane(plane, p.rowBytes(), p.rle);
    Append(table, c.table);
    Append(rows, c.rows);
  }
  Append(f, table);
  Append(f, rows);
  return f;
}

// A plane of Count samples of Bytes bytes each (big-endian), from a seed;
// repeated values make runs.
Bytes Plane(size_t count, int bytes, uint32_t seed) {
  // The generator is not stepped at each fourth sample, so samples 2 and 3 of each group of four
  // are equal. Each byte is taken from v shifted right by 3 more bits: with two bytes, the high
  // byte is bits 11 to 18 and the low byte bits 3 to 10.
  Bytes b;
  uint32_t v = seed;
  for (size_t i = 0; i < count; ++i) {
    if (i % 4 != 3) v = v * 1103515245u + 12345u;
    for (int k = 0; k < bytes; ++k) b.push_back(uint8_t(v >> (8 * (bytes - 1 - k) + 3)));
  }
  return b;
}

// Two 16.16 fixed-point densities, each followed by two 16-bit words set to 1, making 16 bytes;
// 72u << 16 stands for 72.
Resource Resolution(uint32_t x16, uint32_t y16) {
  Bytes d;
  Put32(d, x16);
  Put16(d, 1);
  Put16(d, 1);
  Put32(d, y16);
  Put16(d, 1);
  Put16(d, 1);
  return {1005, "", d};
}

// Everything one read leaves behind: the aborting flag and error the progress record points at,
// the parameters, the merged bitmap and any layers.
struct Result {
  bool aborting = false;
  TIEReadError error;
  TIOParamsVals params;
  TIEBitmap bitmap;
  TIELayerList layers;
};

// The reader straight on the bytes.
void Read(const Bytes& f, Result& r, bool native = true, bool loadLayers = false, bool withLayers = false) {
  TMemoryStream s(f);
  TProgressRec rec;
  rec.Aborting = &r.aborting;
  rec.Error = &r.error;
  // native sets IsNativePixelFormat, and the layer list goes to the reader only when withLayers is
  // set; loadLayers is passed through as its own flag.
  r.params.IsNativePixelFormat = native;
  ReadStreamPSD(s, &r.bitmap, r.params, withLayers ? &r.layers : nullptr, loadLayers, rec);
}

// Three 8-bit planes of w * h samples, from seeds 7, 8 and 9, on the default RGB mode.
Psd Rgb8(uint32_t w = 5, uint32_t h = 3) {
  Psd p;
  p.width = w;
  p.height = h;
  for (uint32_t c = 0; c < 3; ++c) p.planes.push_back(Plane(size_t(w) * h, 1, 7 + c));
  return p;
}

// ------------------------------------------------------------ merged image

struct ModeCase {
  // One mode case: alphaChannel names the stored channel whose high bytes must appear as alpha.
  const char* name;
  uint16_t mode, depth, channels;
  TIEPixelFormat format;
  int sampleBytes;   // bytes per stored sample
  int alphaChannel;  // the stored channel that becomes alpha, -1 none
};

// What pixel (x, y) of the decoded bitmap must hold, from the stored planes.
Bytes Expected(const ModeCase& c, const Psd& p, int32_t x, int32_t y) {
  // i is the pixel's position in a plane, with a 16-bit sample's high byte at i * 2 and low byte
  // next to it. The decoded forms put the low byte first and RGB in blue, green, red order, take
  // only high bytes for 16-bit CMYK and Lab, and shift Lab a and b down by 128, so a stored 200
  // reads 72.
  const size_t i = size_t(y) * p.width + size_t(x);
  auto sample = [&](int ch) { return p.planes[size_t(ch)][i * size_t(c.sampleBytes)]; };  // high byte
  auto low = [&](int ch) { return p.planes[size_t(ch)][i * size_t(c.sampleBytes) + 1]; };
  switch (c.format) {
    case ie8g:
    case ie8p: return {sample(0)};
    case ie16g: return {low(0), sample(0)};
    case ie24RGB: return {sample(2), sample(1), sample(0)};
    case ie48RGB: return {low(0), sample(0), low(1), sample(1), low(2), sample(2)};
    case ieCMYK: return {sample(0), sample(1), sample(2), sample(3)};
    case ieCIELab: return {sample(0), uint8_t(sample(1) - 128), uint8_t(sample(2) - 128)};
    default: return {};
  }
}

TEST(PSDReader, EveryModeAndDepthDecodesIntoItsPixelFormat) {
  // Channels beyond the colour channels supply the alpha where alphaChannel names one: grey with
  // two channels takes channel 1, RGB with five takes channel 3, CMYK with five takes channel 4.
  const ModeCase cases[] = {
      {"grey 8", 1, 8, 1, ie8g, 1, -1},         {"grey 8 with alpha", 1, 8, 2, ie8g, 1, 1},
      {"duotone 8", 8, 8, 1, ie8g, 1, -1},      {"multichannel 8", 7, 8, 3, ie8g, 1, 1},
      {"grey 16", 1, 16, 2, ie16g, 2, 1},       {"indexed", 2, 8, 1, ie8p, 1, -1},
      {"RGB 8", 3, 8, 3, ie24RGB, 1, -1},       {"RGB 8 with alpha", 3, 8, 5, ie24RGB, 1, 3},
      {"RGB 16", 3, 16, 4, ie48RGB, 2, 3},      {"CMYK 8", 4, 8, 5, ieCMYK, 1, 4},
      {"CMYK 16", 4, 16, 4, ieCMYK, 2, -1},     {"Lab 8", 9, 8, 3, ieCIELab, 1, -1},
      {"Lab 16 with alpha", 9, 16, 4, ieCIELab, 2, 3},
  };
  for (const ModeCase& c : cases)
    for (bool rle : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (rle ? " PackBits" : " raw"));
      Psd p;
      p.mode = c.mode;
      p.depth = c.depth;
      p.channels = c.channels;
      p.width = 7;
      p.height = 4;
      p.rle = rle;
      // 28 samples fill the 7 x 4 canvas, and each channel gets its own seed: 3, 14, 25 and so on.
      for (uint32_t ch = 0; ch < c.channels; ++ch) p.planes.push_back(Plane(28, c.sampleBytes, 3 + ch * 11));
      // An indexed document gets a 768-byte table, with byte k equal to k * 7 modulo 256. Entry 1
      // is then bytes 1, 257 and 513, which the palette checks below expect as red, green and
      // blue.
      if (c.mode == 2) {
        for (int k = 0; k < 768; ++k) p.colorModeData.push_back(uint8_t(k * 7));
      }
      Result r;
      Read(Encode(p), r);
      ASSERT_FALSE(r.aborting) << r.error.Message;
      ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
      ASSERT_EQ(r.bitmap.Width(), 7);
      ASSERT_EQ(r.bitmap.Height(), 4);
      // Bytes per decoded pixel, used to cut each pixel out of its scanline.
      const size_t pixel = size_t(IEBitsPerPixel(c.format) / 8);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 7; ++x) {
          const Bytes want = Expected(c, p, x, y);
          ASSERT_EQ(Bytes(r.bitmap.GetScanLine(y) + size_t(x) * pixel, r.bitmap.GetScanLine(y) + size_t(x + 1) * pixel),
                    want)
              << x << "," << y;
        }
      EXPECT_EQ(r.bitmap.HasAlphaChannel(), c.alphaChannel >= 0);
      if (c.alphaChannel >= 0) {
        // Spot-checks pixel (3, 2): its high byte in the alpha plane sits at (2 * 7 + 3) *
        // sampleBytes.
        EXPECT_EQ(r.bitmap.AlphaChannel()->GetScanLine(2)[3],
                  p.planes[size_t(c.alphaChannel)][(2 * 7 + 3) * size_t(c.sampleBytes)]);
      }
      if (c.mode == 2) {
        EXPECT_EQ(r.bitmap.GetPalette(1).r, 7);
        EXPECT_EQ(r.bitmap.GetPalette(1).g, uint8_t((256 + 1) * 7));
        EXPECT_EQ(r.bitmap.GetPalette(1).b, uint8_t((512 + 1) * 7));
      }
      EXPECT_EQ(r.params.BitsPerSample(), c.depth);
      EXPECT_EQ(r.params.SamplesPerPixel(), c.channels);
    }
}

TEST(PSDReader, BitmapModeRowsAreInvertedAndCoverEveryPixel) {
  // Ten pixels: two bytes a row, the second one's low six bits padding.
  Psd p;
  p.mode = 0;
  p.depth = 1;
  p.channels = 1;
  p.width = 10;
  p.height = 2;
  // Row 0 is F0 40 and row 1 is 0F 80. Inverted they read 0F BF and F0 7F, and masking the second
  // byte with C0 keeps the two real pixels, 80 and 40.
  p.planes = {{0xF0, 0x40, 0x0F, 0x80}};
  for (bool rle : {false, true}) {
    p.rle = rle;
    Result r;
    Read(Encode(p), r, /*native*/ false);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    ASSERT_EQ(r.bitmap.PixelFormat(), ie1g);
    EXPECT_EQ(r.bitmap.GetScanLine(0)[0], 0x0F);
    EXPECT_EQ(r.bitmap.GetScanLine(0)[1] & 0xC0, 0x80);
    EXPECT_EQ(r.bitmap.GetScanLine(1)[0], 0xF0);
    EXPECT_EQ(r.bitmap.GetScanLine(1)[1] & 0xC0, 0x40);
  }
}

TEST(PSDReader, WithoutNativeFormatsEveryImageButOneBitBecomes24BitRGB) {
  Psd p;
  p.depth = 16;
  p.width = 3;
  p.height = 2;
  // Three 16-bit planes of six samples for a 3 x 2 image.
  for (uint32_t c = 0; c < 3; ++c) p.planes.push_back(Plane(6, 2, 5 + c));
  const Bytes f = Encode(p);
  Result native, plain;
  Read(f, native, true);
  Read(f, plain, false);
  ASSERT_FALSE(plain.aborting) << plain.error.Message;
  EXPECT_EQ(native.bitmap.PixelFormat(), ie48RGB);
  ASSERT_EQ(plain.bitmap.PixelFormat(), ie24RGB);
  // The high bytes, in blue-green-red order.
  const uint8_t* px = plain.bitmap.GetScanLine(1) + 2 * 3;
  // Pixel (2, 1) is sample 5, whose high byte is at 5 * 2 = 10 in each plane.
  const size_t i = (1 * 3 + 2) * 2;
  EXPECT_EQ(px[0], p.planes[2][i]);
  EXPECT_EQ(px[1], p.planes[1][i]);
  EXPECT_EQ(px[2], p.planes[0][i]);

  Psd grey = p;
  grey.mode = 1;
  grey.depth = 8;
  grey.channels = 1;
  grey.planes = {Plane(6, 1, 9)};
  Result g;
  Read(Encode(grey), g, false);
  ASSERT_EQ(g.bitmap.PixelFormat(), ie24RGB);
  // Pixel (1, 0)'s middle byte must equal grey sample 1.
  EXPECT_EQ(g.bitmap.GetScanLine(0)[1 * 3 + 1], grey.planes[0][1]);
}

TEST(PSDReader, AnIndexedImageIsTransparentExactlyOnItsTransparentIndex) {
  Psd p;
  p.mode = 2;
  p.channels = 1;
  p.width = 6;
  p.height = 2;
  // Index 5 appears five times, at both ends of the rows among them; the other indices, 0 and 255
  // included, must stay opaque.
  p.planes = {{5, 4, 5, 6, 0, 255, 1, 5, 5, 2, 3, 5}};
  for (int k = 0; k < 768; ++k) p.colorModeData.push_back(uint8_t(k));
  // The transparent index as a big-endian 16-bit value: 0 5 means index 5.
  p.resources.push_back({1047, "", {0, 5}});
  Result r;
  Read(Encode(p), r);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  ASSERT_TRUE(r.bitmap.HasAlphaChannel());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(r.bitmap.AlphaChannel()->GetScanLine(y)[x], p.planes[0][size_t(y * 6 + x)] == 5 ? 0 : 255);

  // Without a colour table the indices show as grey levels.
  p.colorModeData.clear();
  Result grey;
  Read(Encode(p), grey);
  // With no colour table, entry k is grey k, so entry 200 has red and blue 200.
  EXPECT_EQ(grey.bitmap.GetPalette(200).r, 200);
  EXPECT_EQ(grey.bitmap.GetPalette(200).b, 200);
}

// ------------------------------------------------------------ resources

TEST(PSDReader, ResolutionAndTheResourcesAroundIt) {
  struct Case {
    const char* name;
    std::vector<Resource> resources;
    int dpiX, dpiY;
  };
  // DefaultDPIX is set to 150, yet the expected fallback is 96, so that setting must not feed
  // these values. 0x8000 is the half in 16.16, dropped to give 300. The odd data and the
  // even-length name each add a pad byte that the reader must skip. A 15-byte resolution is one
  // short of the 16 written by Resolution.
  const Case cases[] = {
      {"no resolution resource", {}, 96, 96},
      {"72 dpi", {Resolution(72u << 16, 72u << 16)}, 72, 72},
      {"300.5 dpi cut to 300", {Resolution((300u << 16) | 0x8000, 150u << 16)}, 300, 150},
      {"after a named resource of odd size", {{1000, "abc", {1, 2, 3}}, Resolution(200u << 16, 200u << 16)}, 200, 200},
      {"after a name of even length", {{1000, "ab", {9}}, Resolution(250u << 16, 250u << 16)}, 250, 250},
      {"a resolution of 15 bytes is skipped", {{1005, "", Bytes(15, 0x7F)}}, 96, 96},
  };
  IEGlobalSettings().DefaultDPIX = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Psd p = Rgb8();
    p.resources = c.resources;
    Result r;
    Read(Encode(p), r);
    ASSERT_FALSE(r.aborting) << r.error.Message;
    EXPECT_EQ(r.params.DpiX(), c.dpiX);
    EXPECT_EQ(r.params.DpiY(), c.dpiY);
  }
  // Leaves the shared global at 300 for the tests that follow.
  IEGlobalSettings().DefaultDPIX = 300;
}

TEST(PSDReader, IPTCXMPAndTheProfileComeFromTheirResources) {
  Psd p = Rgb8();
  // One IPTC record: marker 0x1C, record 2, dataset 0x78, a 16-bit length of 5, then the text.
  const Bytes iptc = {0x1C, 0x02, 0x78, 0x00, 0x05, 'H', 'e', 'l', 'l', 'o'};
  const std::string xmp = "<x:xmpmeta/>";
  p.resources = {{1028, "", iptc}, {1060, "", Bytes(xmp.begin(), xmp.end())}, {1039, "", {1, 2, 3, 4}}};
  Result r;
  Read(Encode(p), r);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  ASSERT_EQ(r.params.IPTC_Info().Count(), 1);
  EXPECT_EQ(r.params.IPTC_Info().StringItem(0), "Hello");
  EXPECT_EQ(r.params.XMP_Info(), xmp);
  ASSERT_NE(r.params.InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(r.params.InputICCProfileIfAny()->Raw(), (Bytes{1, 2, 3, 4}));
}

TEST(PSDReader, AResourceBlockRunningPastItsSectionEndsTheResourcesOnly) {
  Psd p = Rgb8();
  p.resources = {Resolution(120u << 16, 120u << 16), {1060, "", {'x', 'y'}}};
  Bytes f = Encode(p);
  // The XMP block's size (the last resource, at the section's end) grows
  // past the section: it is not read, and the image still is.
  const size_t resEnd = 26 + 4 + 4 + (12 + 16) + (12 + 2);
  // The last block's size field ends 2 data bytes before resEnd. Its first byte becomes 0x10, so
  // the size reads 0x10000002.
  const size_t sizeField = resEnd - 2 - 4;
  f[sizeField] = 0x10;
  Result r;
  Read(f, r);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  EXPECT_EQ(r.params.DpiX(), 120);
  EXPECT_EQ(r.params.XMP_Info(), "");
  EXPECT_EQ(r.bitmap.Width(), 5);
}

TEST(PSDReader, WithColourManagementTheDocumentsProfileConvertsTheImage) {
  TIEICC srgb;
  ASSERT_TRUE(srgb.Assign_sRGBProfile());
  Psd p = Rgb8(6, 2);
  p.resources = {{1039, "", srgb.Raw()}};
  // EnableCMS is global, so it is switched off right after the read to keep it from leaking into
  // other tests.
  IEGlobalSettings().EnableCMS = true;
  Result r;
  Read(Encode(p), r, /*native*/ false);
  IEGlobalSettings().EnableCMS = false;
  ASSERT_FALSE(r.aborting) << r.error.Message;
  // Scanline byte k of a pixel is compared with plane 2 - k, since output is blue, green, red; row
  // 1 starts at sample 6.
  ASSERT_EQ(r.bitmap.PixelFormat(), ie24RGB);
  ASSERT_NE(r.params.InputICCProfileIfAny(), nullptr);
  EXPECT_TRUE(r.params.InputICCProfileIfAny()->Applied());
  // sRGB to sRGB: the colours stay within rounding.
  for (int32_t x = 0; x < 6; ++x)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(r.bitmap.GetScanLine(1)[x * 3 + k], p.planes[size_t(2 - k)][size_t(6 + x)], 2) << x << "," << k;
}

// The corpus document carries a JPEG thumbnail resource (and EXIF data).
TEST(PSDReader, TheThumbnailResourceFillsTheEXIFBitmapAndReplacesTheImageWhenAskedFor) {
  // The corpus document's thumbnail is 128 pixels wide, like the image, so the two are compared
  // row by row.
  const Bytes f = testutil::ReadFileBytes(testutil::CorpusDir() + "/psd/hopper.psd");
  Result image;
  Read(f, image, false);
  ASSERT_FALSE(image.aborting) << image.error.Message;
  EXPECT_EQ(image.bitmap.Width(), 128);
  ASSERT_NE(image.params.EXIF_Bitmap(), nullptr);
  const int32_t tw = image.params.EXIF_Bitmap()->Width();
  EXPECT_EQ(tw, 128);
  EXPECT_TRUE(image.params.EXIF_HasEXIFData()) << "the EXIF resource is read";

  Result thumb;
  thumb.params.SetGetThumbnail(true);
  Read(f, thumb, false);
  ASSERT_FALSE(thumb.aborting) << thumb.error.Message;
  // The thumbnail is a JPEG copy of the image: close, not equal.
  ASSERT_EQ(thumb.bitmap.Width(), tw);
  ASSERT_EQ(thumb.bitmap.PixelFormat(), ie24RGB);
  // Counts the rows that differ anywhere in their 128 * 3 bytes.
  int differing = 0;
  for (int32_t y = 0; y < 128; ++y)
    differing += std::memcmp(thumb.bitmap.GetScanLine(y), image.bitmap.GetScanLine(y), 128 * 3) != 0;
  EXPECT_GT(differing, 0) << "the bitmap holds the thumbnail, not the merged image";
}

// ------------------------------------------------------------ layers

Bytes MaskBlock(int32_t top, int32_t left, int32_t bottom, int32_t right, size_t length) {
  // The rectangle, default colour and flags take 18 bytes, and the rest up to length is filled
  // with 0x5A. The tests use 20 and 36.
  Bytes m;
  Put32(m, uint32_t(top));
  Put32(m, uint32_t(left));
  Put32(m, uint32_t(bottom));
  Put32(m, uint32_t(right));
  m.push_back(255);  // default colour
  m.push_back(0);    // flags
  m.resize(length, 0x5A);
  return m;
}

TEST(PSDReader, LayerRecordsMasksAndUndecodedChannels) {
  Psd p = Rgb8(8, 6);
  Layer a;
  a.top = 1;
  a.left = 2;
  a.bottom = 4;
  a.right = 7;  // 5 x 3
  a.opacity = 128;
  a.clipping = 1;
  // With flags 2 the layer must read as not visible.
  a.flags = 2;
  a.name = "Sky";
  a.mask = MaskBlock(0, 1, 2, 5, 36);  // the long form: a real user mask follows
  const Bytes red = Plane(15, 1, 21), green = Plane(15, 1, 22), blue = Plane(15, 1, 23), alpha = Plane(15, 1, 24);
  Channel odd;  // a channel the RGB mode does not use, then one of compression 3
  odd.id = -3;
  odd.stored = {0, 0, 1, 2, 3, 4, 5};
  Channel zip;
  zip.id = 0;
  // Compression word 3 with three bytes. Red is expected from the later channel 0, so this one
  // must not overwrite it.
  zip.stored = {0, 3, 9, 9, 9};
  // The channels are out of order: each must land by its id, with -1 as alpha and 0, 1, 2 as red,
  // green, blue. Id -2 is the 4 x 2 user mask matching the mask rectangle 0, 1, 2, 5.
  a.channels = {odd, LayerChannel(-1, alpha, 5, true), LayerChannel(1, green, 5, false), zip,
                LayerChannel(0, red, 5, true), LayerChannel(2, blue, 5, true),
                LayerChannel(-2, Plane(8, 1, 25), 4, false)};
  Layer empty;  // no pixels: removed, with its mask layer
  empty.top = 5;
  // Bottom above top gives a negative height, so the layer has no pixels.
  empty.bottom = 2;
  empty.mask = MaskBlock(0, 0, 1, 1, 20);
  empty.channels = {LayerChannel(-2, {7}, 1, false)};
  Layer b;
  b.bottom = 6;
  b.right = 8;
  b.name = "";
  b.additional = {'8', 'B', 'I', 'M', 'l', 'u', 'n', 'i', 0, 0, 0, 4, 0, 0, 0, 0};
  b.channels = {LayerChannel(0, Plane(48, 1, 31), 8, false)};
  p.layers = {a, empty, b};

  Result r;
  Read(Encode(p), r, /*native*/ true, /*loadLayers*/ true, /*withLayers*/ true);
  ASSERT_FALSE(r.aborting) << r.error.Message;
  EXPECT_TRUE(r.bitmap.IsEmpty()) << "the layers were asked for, not the merged image";
  // Three entries: Sky, the mask layer built from its -2 channel, and b. The empty layer and its
  // mask are gone.
  ASSERT_EQ(r.layers.size(), 3u);
  const TIELayer& la = *r.layers[0];
  EXPECT_EQ(la.PosX, 2);
  EXPECT_EQ(la.PosY, 1);
  EXPECT_DOUBLE_EQ(la.Opacity, 128 / 255.0);
  EXPECT_EQ(la.Name, "Sky");
  EXPECT_FALSE(la.Visible);
  EXPECT_FALSE(la.Cropped);
  EXPECT_FALSE(la.IsMask);
  ASSERT_EQ(la.Bitmap.Width(), 5);
  ASSERT_EQ(la.Bitmap.Height(), 3);
  ASSERT_EQ(la.Bitmap.PixelFormat(), ie24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const size_t i = size_t(y * 5 + x);
      const uint8_t* px = const_cast<TIEBitmap&>(la.Bitmap).GetScanLine(y) + x * 3;
      ASSERT_EQ(px[2], red[i]) << x << "," << y;
      ASSERT_EQ(px[1], green[i]);
      ASSERT_EQ(px[0], blue[i]);
      ASSERT_EQ(const_cast<TIEBitmap&>(la.Bitmap).AlphaChannel()->GetScanLine(y)[x], alpha[i]);
    }
  const TIELayer& mask = *r.layers[1];
  EXPECT_TRUE(mask.IsMask);
  EXPECT_FALSE(mask.Visible);
  EXPECT_EQ(mask.PosX, 1);
  EXPECT_EQ(mask.PosY, 0);
  EXPECT_EQ(mask.Bitmap.Width(), 4);
  EXPECT_EQ(mask.Bitmap.Height(), 2);
  EXPECT_EQ(mask.Bitmap.PixelFormat(), ie8g);
  const TIELayer& lb = *r.layers[2];
  EXPECT_TRUE(lb.Visible);
  // b spans the full 8 x 6 canvas and must come back with Cropped set.
  EXPECT_TRUE(lb.Cropped);
  EXPECT_EQ(lb.Bitmap.Width(), 8);
  EXPECT_EQ(lb.Name, "");
}

TEST(PSDReader, LayersAreReadOnlyWhenAskedForOrWhenThereIsOne) {
  Psd p = Rgb8(4, 4);
  Layer l;
  l.bottom = 4;
  l.right = 4;
  l.channels = {LayerChannel(0, Plane(16, 1, 1), 4, true)};
  // Two identical full-canvas layers with loadLayers off: no layers may come back.
  p.layers = {l, l};
  Result two;
  Read(Encode(p), two, true, false, true);
  ASSERT_FALSE(two.aborting) << two.error.Message;
  EXPECT_TRUE(two.layers.empty());
  EXPECT_EQ(two.bitmap.Width(), 4);

  p.layers = {l};
  Result one;
  Read(Encode(p), one, true, false, true);
  ASSERT_FALSE(one.aborting) << one.error.Message;
  EXPECT_EQ(one.layers.size(), 1u);
  EXPECT_EQ(one.bitmap.Width(), 4) << "a single layer does not replace the merged image";
}

// ------------------------------------------------------------ pipeline

TEST(PSDPipeline, ASinglePartialLayerGivesTheMergedImageItsTransparency) {
  Psd p = Rgb8(6, 5);
  Layer l;
  l.top = 1;
  l.left = 2;
  l.bottom = 3;
  l.right = 8;  // reaches past the canvas on the right
  const Bytes alpha = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // A 6 x 2 alpha-only layer at (2, 1). Only x 2 to 5 lie on the 6-wide canvas, so row y keeps
  // alpha[(y - 1) * 6 .. + 3] and the rest of the canvas is 0.
  l.channels = {LayerChannel(-1, alpha, 6, true)};
  p.layers = {l};
  TImageIO io;
  TMemoryStream s(Encode(p));
  ASSERT_TRUE(io.LoadFromStream(s)) << io.LastError().Message;
  EXPECT_EQ(io.Params().FileType(), ftPSD);
  TIEBitmap& bmp = *io.IEBitmap();
  ASSERT_TRUE(bmp.HasAlphaChannel());
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const bool inside = y >= 1 && y < 3 && x >= 2;
      EXPECT_EQ(bmp.AlphaChannel()->GetScanLine(y)[x], inside ? alpha[size_t((y - 1) * 6 + x - 2)] : 0)
          << x << "," << y;
    }

  // An opaque layer over part of the canvas: opaque there, clear elsewhere.
  l.channels = {LayerChannel(0, Plane(3, 1, 3), 3, true)};
  // A 3 x 1 colour-only layer at (2, 1): alpha 255 on it and 0 elsewhere.
  l.right = 5;
  l.bottom = 2;
  p.layers = {l};
  TMemoryStream s2(Encode(p));
  ASSERT_TRUE(io.LoadFromStream(s2)) << io.LastError().Message;
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_EQ(bmp.AlphaChannel()->GetScanLine(1)[2], 255);
  EXPECT_EQ(bmp.AlphaChannel()->GetScanLine(1)[5], 0);
  EXPECT_EQ(bmp.AlphaChannel()->GetScanLine(0)[2], 0);
}

TEST(PSDPipeline, TwoLayersLeaveTheMergedImageOpaqueAndLayersAreNeverAskedFor) {
  Psd p = Rgb8(4, 4);
  Layer l;
  l.bottom = 2;
  l.right = 2;
  // Two layers, each holding only a zero alpha channel; the merged image must still come back
  // without alpha.
  l.channels = {LayerChannel(-1, Bytes(4, 0), 2, false)};
  p.layers = {l, l};
  for (bool loadLayers : {false, true}) {
    TImageIO io;
    io.Params().SetPSD_LoadLayers(loadLayers);
    TMemoryStream s(Encode(p));
    ASSERT_TRUE(io.LoadFromStream(s)) << io.LastError().Message;
    EXPECT_EQ(io.IEBitmap()->Width(), 4);
    EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());
  }
}

TEST(PSDPipeline, ParametersOnlyReadsTheHeaderAndResourcesButNoPixels) {
  Psd p = Rgb8(9, 7);
  // A fourth plane makes four channels. Only the parameters are expected, and the bitmap stays
  // empty.
  p.depth = 8;
  p.channels = 4;
  p.planes.push_back(Plane(63, 1, 99));
  p.resources = {Resolution(180u << 16, 180u << 16)};
  TImageIO io;
  TMemoryStream s(Encode(p));
  io.ParamsFromStreamFormat(s, ftPSD);
  EXPECT_EQ(io.Params().FileType(), ftPSD);
  EXPECT_EQ(io.Params().Width(), 9);
  EXPECT_EQ(io.Params().Height(), 7);
  EXPECT_EQ(io.Params().SamplesPerPixel(), 4);
  EXPECT_EQ(io.Params().DpiX(), 180);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
}

// ------------------------------------------------------------ bad input

TEST(PSDReader, RefusesWhatItCannotReadWithAReason) {
  struct Case {
    const char* name;
    Psd psd;
    TIEReadErrorKind kind;
    const char* message;
  };
  // Each case starts from the default RGB document and applies one change.
  auto with = [](auto change) {
    Psd p = Rgb8();
    change(p);
    return p;
  };
  // The depth 0 and mode 10 cases check only the "PSD: " prefix. 30000 x 30000 with no planes
  // declares far more data than the file holds.
  const Case cases[] = {
      {"version 2", with([](Psd& p) { p.version = 2; }), iereUnsupported, "PSD: version 2 documents"},
      {"25 channels", with([](Psd& p) { p.channels = 25; }), iereInvalid, "PSD: 25 channels"},
      {"56 channels", with([](Psd& p) { p.channels = 56; }), iereInvalid, "PSD: 56 channels"},
      {"depth 0", with([](Psd& p) { p.depth = 0, p.planes.clear(); }), iereInvalid, "PSD: "},
      {"mode 10", with([](Psd& p) { p.mode = 10; }), iereInvalid, "PSD: "},
      {"4-bit RGB", with([](Psd& p) { p.depth = 4; }), iereUnsupported, "PSD: 4-bit samples in colour mode 3"},
      {"16-bit indexed", with([](Psd& p) { p.mode = 2, p.depth = 16; }), iereUnsupported, "PSD: 16-bit samples"},
      {"no pixels", with([](Psd& p) { p.width = 0, p.planes.clear(); }), iereInvalid, "PSD: the image has no pixels"},
      {"30000 x 30000 from a few bytes", with([](Psd& p) { p.width = p.height = 30000, p.planes.clear(); }), iereInvalid,
       "more than the file's data can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    Read(Encode(c.psd), r);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, c.kind) << r.error.Message;
    EXPECT_NE(r.error.Message.find(c.message), std::string::npos) << r.error.Message;
  }
  TMemoryStream v2(Encode(with([](Psd& p) { p.version = 2; })));
  // Detection must refuse a version 2 header as well.
  EXPECT_FALSE(DetectPSD(v2));

  // Compression 2 (ZIP) of the merged image.
  Bytes zip = Encode(Rgb8());
  // The header and three empty 4-byte section lengths reach the 2-byte compression word at 38; + 1
  // is its low byte.
  zip[26 + 4 + 4 + 4 + 1] = 2;  // after the three empty sections
  Result r;
  Read(zip, r);
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.error.Message, "PSD: compression 2 of the merged image is not supported");
}

TEST(PSDReader, ForgedLayerSectionsFailOrLoadWithoutReadingOutsideTheData) {
  Psd base = Rgb8(4, 4);
  Layer l;
  l.bottom = 4;
  l.right = 4;
  l.channels = {LayerChannel(0, Plane(16, 1, 1), 4, true)};
  base.layers = {l};
  const Bytes good = Encode(base);
  // The header, the colour mode and resource lengths, the layer and mask section length and the
  // layer info length: the 16-bit layer count starts at 42.
  const size_t layerCount = 26 + 4 + 4 + 4 + 4;  // after the section and layer info lengths

  {  // 32767 layers declared in a small file
    Bytes f = good;
    // 0x7FFF, the largest positive signed 16-bit count: 32767.
    f[layerCount] = 0x7F;
    f[layerCount + 1] = 0xFF;
    Result r;
    Read(f, r, true, true, true);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, iereInvalid);
    EXPECT_NE(r.error.Message.find("of 32767 runs past the layer section"), std::string::npos) << r.error.Message;
    EXPECT_TRUE(r.layers.empty());
  }
  {  // a negative rectangle: the layer has no pixels and goes
    Psd p = base;
    p.layers[0].top = 4;
    p.layers[0].bottom = -4;
    Result r;
    Read(Encode(p), r, true, true, true);
    EXPECT_FALSE(r.aborting) << r.error.Message;
    EXPECT_TRUE(r.layers.empty());
    EXPECT_EQ(r.bitmap.Width(), 4) << "no layer left: the merged image is read";
  }
  {  // a layer far larger than its data could describe
    Psd p = base;
    // A width of four billion pixels against a few bytes of channel data.
    p.layers[0].left = -2000000000;
    p.layers[0].right = 2000000000;
    Result r;
    Read(Encode(p), r, true, true, true);
    EXPECT_TRUE(r.aborting);
    EXPECT_NE(r.error.Message.find("more than the file's data can hold"), std::string::npos) << r.error.Message;
  }
  {  // PackBits row counts that run past the channel's data, and rows that
     // decode to more than a row holds
    Psd p = base;
    Channel& c = p.layers[0].channels[0];
    // Compression 1, then a table whose first row size is 0xFFFF. The test asks only that the
    // layer still loads, whatever its pixels hold.
    c.stored = {0, 1, 0xFF, 0xFF, 0, 9, 0, 2, 0, 2, 0xF0, 0x11, 0x05, 1, 2, 3, 4, 5, 6, 0x00};
    Result r;
    Read(Encode(p), r, true, true, true);
    EXPECT_FALSE(r.aborting) << r.error.Message;
    ASSERT_EQ(r.layers.size(), 1u);
  }
  {  // the merged image's row counts run past the file
    Bytes g = Encode(Rgb8(4, 4));
    // The header, three empty sections and the compression word reach the first row-size entry at
    // 40. Its high byte 0x7F makes that row far longer than the file.
    const size_t tableAt = 26 + 4 + 4 + 4 + 2;
    g[tableAt] = 0x7F;
    Result r;
    Read(g, r);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.error.Kind, iereTruncated);
  }
}

TEST(PSDReader, EveryCutOfADocumentFailsCleanly) {
  Psd p = Rgb8(6, 4);
  p.channels = 4;
  p.planes.push_back(Plane(24, 1, 77));
  p.resources = {{1000, "abc", {1, 2, 3}}, Resolution(72u << 16, 72u << 16)};
  Layer l;
  l.top = 1;
  l.bottom = 3;
  l.right = 6;
  l.mask = MaskBlock(0, 0, 2, 2, 20);
  l.channels = {LayerChannel(-1, Plane(12, 1, 5), 6, true), LayerChannel(0, Plane(12, 1, 6), 6, false),
                LayerChannel(-2, Plane(4, 1, 7), 2, true)};
  p.layers = {l};
  const Bytes f = Encode(p);
  Result whole;
  Read(f, whole, true, true, true);
  ASSERT_FALSE(whole.aborting) << whole.error.Message;
  // Every prefix shorter than the whole file must abort, read with and without a layer list.
  testutil::ForEachPrefix(f, [&](const Bytes& prefix) {
    if (prefix.size() == f.size()) return;
    SCOPED_TRACE(prefix.size());
    for (bool layers : {false, true}) {
      Result r;
      Read(prefix, r, true, false, layers);
      EXPECT_TRUE(r.aborting);
      // rfind from position 0 tests only whether the message begins with "PSD: ".
      EXPECT_NE(r.error.Message.rfind("PSD: ", 0), std::string::npos) << r.error.Message;
    }
  });
}

}  // namespace
