/*
 * Builds a lossless JPEG datastream in memory for tests. Encode writes the start marker, a frame
 * header, one canonical Huffman table built from kLengths, an optional restart interval, then
 * either one scan or one scan per component, and finally the end marker. Each sample's difference
 * from its prediction is coded through BitWriter as a category code followed by that many extra
 * bits. Restart markers break the bit stream every restartInterval MCUs. Predict supplies the
 * seven predictors, while the first row and column of each interval use the fixed neighbour or
 * initial value instead.
 */
#pragma once
// A small lossless JPEG encoder (process 14) for test fixtures: one Huffman
// table whose codes run from 2 to 15 bits (so decoders meet both short and
// long codes), any of the seven predictors, a point transform, restart
// intervals, interleaved or one scan per component.
#include <cstdint>
#include <vector>

namespace ljpegtest {

struct Options {
  int width = 0, height = 0, components = 1, precision = 8;
  int predictor = 1;
  int pointTransform = 0;
  int restartInterval = 0;  // in MCUs; 0: none
  bool scanPerComponent = false;
};

// Code lengths of the categories 0 to 16 (a valid prefix code).
constexpr int kLengths[17] = {2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Packs bits, most significant first, into the caller's vector. acc and count hold the bits of the
// byte in progress, at most 7 between calls.
class BitWriter {
public:
  explicit BitWriter(std::vector<uint8_t>& Out) : out(Out) {}
  // Writes the low n bits of bits, highest first: Put(5, 4) writes 0101.
  void Put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = acc << 1 | ((bits >> i) & 1);
      if (++count == 8) Byte();
    }
  }
  // Pads the last partial byte with 1 bits. With count 0 it writes nothing.
  void Flush() {
    while (count != 0) Put(1, 1);
  }

private:
  void Byte() {
    out.push_back(uint8_t(acc));
    // A 0xFF byte is followed by a 0 so that a decoder cannot take it for the start of a marker.
    if (uint8_t(acc) == 0xFF) out.push_back(0);
    acc = 0;
    count = 0;
  }
  std::vector<uint8_t>& out;
  uint32_t acc = 0;
  int count = 0;
};

// ra is the left neighbour, rb the one above and rc the upper left. Any p outside 1 to 6 falls
// into the average (ra + rb) >> 1.
inline int32_t Predict(int p, int32_t ra, int32_t rb, int32_t rc) {
  switch (p) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    default: return (ra + rb) >> 1;
  }
}

// Samples: height rows of width pixels of `components` interleaved samples,
// each below 2^precision; the low pointTransform bits are dropped.
inline std::vector<uint8_t> Encode(const Options& o, const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  auto seg = [&](uint8_t marker, const std::vector<uint8_t>& body) {
    out.push_back(0xFF);
    out.push_back(marker);
    const size_t n = body.size() + 2;
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), body.begin(), body.end());
  };
  // Frame header: precision, height and width as big-endian pairs, and the component count. Then
  // each component gets id c + 1, sampling 0x11 (1 x 1) and table 0.
  std::vector<uint8_t> sof = {uint8_t(o.precision), uint8_t(o.height >> 8), uint8_t(o.height),
                              uint8_t(o.width >> 8), uint8_t(o.width), uint8_t(o.components)};
  for (int c = 0; c < o.components; ++c) {
    sof.push_back(uint8_t(c + 1));
    sof.push_back(0x11);
    sof.push_back(0);
  }
  seg(0xC3, sof);
  // canonical codes of the lengths above
  std::vector<uint8_t> dht = {0x00};
  // dht starts with table class and id 0, which the scan's 0x00 selectors refer to. counts[i] then
  // holds how many codes have length i + 1.
  uint8_t counts[16] = {};
  for (int len : kLengths) ++counts[len - 1];
  dht.insert(dht.end(), counts, counts + 16);
  uint32_t codes[17] = {};
  {
    uint32_t code = 0;
    // Canonical assignment: codes of one length count up, and the shift makes room for the next
    // length. Category 0 gets 00, categories 1 to 3 get 010, 011 and 100, and category 4 gets
    // 1010.
    for (int len = 1; len <= 16; ++len) {
      for (int s = 0; s < 17; ++s)
        if (kLengths[s] == len) {
          dht.push_back(uint8_t(s));
          codes[s] = code++;
        }
      code <<= 1;
    }
  }
  seg(0xC4, dht);
  // The interval goes out as two big-endian bytes, and only when restarts are on.
  if (o.restartInterval) seg(0xDD, {uint8_t(o.restartInterval >> 8), uint8_t(o.restartInterval)});

  const int w = o.width, h = o.height, nc = o.components, pt = o.pointTransform;
  // at returns the sample already shifted by the point transform, so predictions and differences
  // work on the reduced values.
  auto at = [&](int x, int y, int c) -> int32_t { return samples[(size_t(y) * w + x) * nc + c] >> pt; };
  // The first sample of each interval predicts 2^(precision - pt - 1): at 8 bits with pt 0 that is
  // 128.
  const int32_t initial = 1 << (o.precision - pt - 1);
  const int scans = o.scanPerComponent ? nc : 1;
  for (int scan = 0; scan < scans; ++scan) {
    // With one scan per component, scan k codes only component k. Otherwise a single scan
    // interleaves all nc components in each MCU.
    const int first = o.scanPerComponent ? scan : 0, ns = o.scanPerComponent ? 1 : nc;
    std::vector<uint8_t> sos = {uint8_t(ns)};
    for (int k = 0; k < ns; ++k) {
      sos.push_back(uint8_t(first + k + 1));
      sos.push_back(0x00);
    }
    // The predictor takes the start-of-selection byte, end of selection is 0, and the point
    // transform sits in the low nibble of the last byte.
    sos.push_back(uint8_t(o.predictor));
    sos.push_back(0);
    sos.push_back(uint8_t(pt));
    seg(0xDA, sos);
    BitWriter bw(out);
    long mcu = 0;
    int restarts = 0;
    bool firstLine = true;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        bool startInterval = mcu == 0;
        // MCUs are counted across rows, so an interval can end inside a row. The bits are flushed
        // to a byte boundary before the marker, and the marker number cycles through 0 to 7.
        if (o.restartInterval && mcu > 0 && mcu % o.restartInterval == 0) {
          bw.Flush();
          out.push_back(0xFF);
          out.push_back(uint8_t(0xD0 + (restarts++ & 7)));
          startInterval = true;
          // After a restart, the rest of that row predicts from the left, like the first row of
          // the image. firstLine is cleared at the end of each row.
          firstLine = true;
        }
        for (int k = 0; k < ns; ++k) {
          const int c = first + k;
          int32_t px;
          if (startInterval) px = initial;
          else if (firstLine) px = at(x - 1, y, c);
          else if (x == 0) px = at(x, y - 1, c);
          else px = Predict(o.predictor, at(x - 1, y, c), at(x, y - 1, c), at(x - 1, y - 1, c));
          // Differences are taken modulo 2^16 and read as signed: a sample of 0 with prediction
          // 40000 gives 25536.
          int32_t d = (at(x, y, c) - px) & 0xFFFF;
          if (d >= 32768) d -= 65536;
          int s = 0;
          // -32768 gets category 16 and no extra bits. Every other category is the bit count of
          // the magnitude, so both 5 and -5 give 3.
          if (d == -32768) s = 16;
          else
            for (int32_t a = d < 0 ? -d : d; a; a >>= 1) ++s;
          bw.Put(codes[s], kLengths[s]);
          // Negative differences are written as d + 2^s - 1: -5 in category 3 becomes 2, bits 010.
          if (s > 0 && s < 16) bw.Put(uint32_t(d >= 0 ? d : d + (1 << s) - 1), s);
        }
        ++mcu;
      }
      firstLine = false;
    }
    // Each scan ends on a byte boundary, so the next marker starts on a whole byte.
    bw.Flush();
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace ljpegtest
