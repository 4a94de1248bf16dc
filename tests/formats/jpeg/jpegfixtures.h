#pragma once
// JPEG files made in tests with libjpeg's compressor, and the marker
// surgery the JPEG tests do on them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

namespace jpegfixtures {

using Bytes = std::vector<uint8_t>;

struct Marker {
  int code;
  Bytes payload;
};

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
  int components = 0;  // for JCS_UNKNOWN input
  int restartRows = 0;  // a restart marker every this many MCU rows (0: none)
  bool optimize = false;  // Huffman tables fitted to the data (only the symbols it uses)
  std::vector<Marker> markers;  // written right after the JFIF/Adobe header
  // Pixel at (x, y), channel c; default: a smooth colour ramp.
  int (*pixel)(int x, int y, int c) = nullptr;
};

inline EncodeOptions Sized(int width, int height) {
  EncodeOptions o;
  o.width = width;
  o.height = height;
  return o;
}

inline int RampPixel(int x, int y, int c) { return (x * 7 + y * 3 + c * 60) & 0xFF; }

inline Bytes EncodeJPEG(const EncodeOptions& o) {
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
  c.input_components = o.components                                         ? o.components
                       : o.input == JCS_GRAYSCALE                            ? 1
                       : (o.input == JCS_CMYK || o.input == JCS_YCCK) ? 4
                                                                             : 3;
  jpeg_set_defaults(&c);
  if (o.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, o.stored);
  jpeg_set_quality(&c, o.quality, TRUE);
  c.comp_info[0].h_samp_factor = o.hSamp;
  c.comp_info[0].v_samp_factor = o.vSamp;
  if (!o.jfif) c.write_JFIF_header = FALSE;  // RGB, CMYK and YCCK data never get one
  c.density_unit = UINT8(o.densityUnit);
  c.X_density = UINT16(o.xDensity);
  c.Y_density = UINT16(o.yDensity);
  c.arith_code = o.arithmetic ? TRUE : FALSE;
  c.restart_in_rows = o.restartRows;
  c.optimize_coding = o.optimize ? TRUE : FALSE;
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (const Marker& m : o.markers)
    jpeg_write_marker(&c, m.code, m.payload.data(), unsigned(m.payload.size()));
  std::vector<JSAMPLE> row(size_t(o.width) * c.input_components);
  auto pix = o.pixel ? o.pixel : RampPixel;
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < o.width; ++x)
      for (int k = 0; k < c.input_components; ++k)
        row[size_t(x) * c.input_components + k] = JSAMPLE(pix(x, y, k));
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  Bytes result(out, out + outSize);
  jpeg_destroy_compress(&c);
  free(out);
  return result;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const char* s, bool withNul = false) {
  Bytes b(s, s + std::strlen(s));
  if (withNul) b.push_back(0);
  return b;
}

// A raw marker segment: FF code, big-endian length, payload.
inline Bytes Segment(uint8_t code, const Bytes& payload) {
  const size_t len = payload.size() + 2;
  Bytes s{0xFF, code, uint8_t(len >> 8), uint8_t(len & 0xFF)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// Inserts raw bytes right after the SOI marker.
inline Bytes AfterSOI(const Bytes& jpeg, const Bytes& insert) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Offset of the first FF <code> marker, or -1.
inline long FindMarker(const Bytes& jpeg, uint8_t code) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return long(i);
  return -1;
}

// One APP2 ICC chunk payload: signature, sequence number, count, data.
inline Bytes ICCChunk(uint8_t seq, uint8_t count, const Bytes& data) {
  Bytes p = Text("ICC_PROFILE", true);
  p.push_back(seq);
  p.push_back(count);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

}  // namespace jpegfixtures
