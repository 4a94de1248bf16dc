#pragma once
// Small hand-made files for the detection tests: a byte builder and a writer
// of TIFF-structured files with one directory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace detectfix {

using Bytes = std::vector<uint8_t>;

class Builder {
public:
  Builder& U8(uint8_t v) { fData.push_back(v); return *this; }
  Builder& LE16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  Builder& LE32(uint32_t v) { return LE16(uint16_t(v)).LE16(uint16_t(v >> 16)); }
  Builder& BE16(uint16_t v) { return U8(uint8_t(v >> 8)).U8(uint8_t(v)); }
  Builder& BE32(uint32_t v) { return BE16(uint16_t(v >> 16)).BE16(uint16_t(v)); }
  // The characters of the text, without a terminator (string_view keeps NULs).
  Builder& Text(std::string_view s) {
    fData.insert(fData.end(), s.begin(), s.end());
    return *this;
  }
  Builder& Fill(size_t n, uint8_t v = 0) {
    fData.insert(fData.end(), n, v);
    return *this;
  }
  Builder& Append(const Bytes& b) {
    fData.insert(fData.end(), b.begin(), b.end());
    return *this;
  }
  size_t Size() const { return fData.size(); }
  Bytes Done() const { return fData; }
  operator Bytes() const { return fData; }

private:
  Bytes fData;
};

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };

struct TiffEntry {
  uint16_t Tag;
  uint16_t Type;
  std::vector<uint32_t> Values;  // ASCII: the characters
};

inline TiffEntry Ascii(uint16_t tag, std::string_view s) {
  TiffEntry e{tag, kAscii, {}};
  for (char c : s) e.Values.push_back(uint8_t(c));
  e.Values.push_back(0);
  return e;
}

// A TIFF-structured file: the 8-byte header (with the given version word),
// Padding bytes, one directory, then the values that do not fit their entries.
inline Bytes MakeTiff(bool intel, const std::vector<TiffEntry>& entries, uint16_t version = 42,
                      const Bytes& padding = {}) {
  auto put16 = [&](Bytes& b, uint32_t v) {
    if (intel) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    else { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
  };
  auto put32 = [&](Bytes& b, uint32_t v) {
    if (intel) { put16(b, v & 0xFFFF); put16(b, v >> 16); }
    else { put16(b, v >> 16); put16(b, v & 0xFFFF); }
  };
  auto valueBytes = [&](const TiffEntry& e) {
    Bytes b;
    for (uint32_t v : e.Values) {
      if (e.Type == kShort) put16(b, v);
      else if (e.Type == kLong) put32(b, v);
      else b.push_back(uint8_t(v));
    }
    return b;
  };
  const uint32_t ifd = 8 + uint32_t(padding.size());
  uint32_t extra = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
  Bytes out = {uint8_t(intel ? 'I' : 'M'), uint8_t(intel ? 'I' : 'M')};
  put16(out, version);
  put32(out, ifd);
  out.insert(out.end(), padding.begin(), padding.end());
  Bytes tail;
  put16(out, uint32_t(entries.size()));
  for (const TiffEntry& e : entries) {
    Bytes v = valueBytes(e);
    put16(out, e.Tag);
    put16(out, e.Type);
    put32(out, uint32_t(e.Values.size()));
    if (v.size() <= 4) {
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      put32(out, extra + uint32_t(tail.size()));
      tail.insert(tail.end(), v.begin(), v.end());
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  put32(out, 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A 4 x 4 grey TIFF with its pixels.
inline Bytes PlainTiff(bool intel = true) {
  Bytes b = MakeTiff(intel, {{256, kShort, {4}}, {257, kShort, {4}}, {258, kShort, {8}}, {262, kShort, {1}},
                             {273, kLong, {0}}, {279, kLong, {16}}});
  b.resize(b.size() + 16, 0x80);
  return b;
}

}  // namespace detectfix
