#pragma once
// Small writers for hand-built codec fixtures: a most-significant-bit-first
// bit writer, a TIFF LZW encoder, and helpers over rows of bits.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tiffcodec_test {

class BitWriter {
public:
  // Appends `bits` written as a string of '0' and '1' (spaces ignored).
  BitWriter& Bits(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') Bit(c == '1');
    return *this;
  }
  BitWriter& Code(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  BitWriter& Bit(bool b) {
    if (fNBits % 8 == 0) fBytes.push_back(0);
    if (b) fBytes.back() |= uint8_t(0x80 >> (fNBits % 8));
    ++fNBits;
    return *this;
  }
  // Pads with zero bits to a byte boundary.
  BitWriter& Align() {
    while (fNBits % 8) Bit(false);
    return *this;
  }
  size_t BitCount() const { return fNBits; }
  std::vector<uint8_t> Bytes() const { return fBytes; }

private:
  std::vector<uint8_t> fBytes;
  size_t fNBits = 0;
};

inline uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= uint8_t(0x80 >> i);
  return r;
}
inline std::vector<uint8_t> ReverseAll(std::vector<uint8_t> v) {
  for (auto& b : v) b = Reverse(b);
  return v;
}

// TIFF LZW: a clear code first, codes 9 to 12 bits wide (the width grows
// when the next free code reaches 512, 1024, 2048), a clear code when the
// table reaches 4094 entries, and an end-of-information code.
inline std::vector<uint8_t> LZWEncode(const std::vector<uint8_t>& data) {
  BitWriter w;
  std::map<std::pair<int, uint8_t>, int> dict;
  int next = 258, width = 9;
  auto widthFor = [](int n) { return n >= 2048 ? 12 : n >= 1024 ? 11 : n >= 512 ? 10 : 9; };
  w.Code(256, 9);
  int cur = -1;
  for (uint8_t b : data) {
    if (cur < 0) {
      cur = b;
      continue;
    }
    auto it = dict.find({cur, b});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    w.Code(uint32_t(cur), width);
    dict[{cur, b}] = next++;
    width = widthFor(next);
    if (next >= 4094) {
      w.Code(256, width);
      dict.clear();
      next = 258;
      width = 9;
    }
    cur = b;
  }
  if (cur >= 0) {
    w.Code(uint32_t(cur), width);
    ++next;
    width = widthFor(next);
  }
  w.Code(257, width);
  return w.Align().Bytes();
}

// Bit x of a row of bits (most significant first); true is white (1).
inline bool PixelWhite(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// A row as a string: '.' white, '#' black.
inline std::string RowString(const uint8_t* row, int width) {
  std::string s;
  for (int x = 0; x < width; ++x) s += PixelWhite(row, x) ? '.' : '#';
  return s;
}

}  // namespace tiffcodec_test
