#pragma once
// Builds small TIFF structures in memory, in either byte order, for tests of
// the directory reader and of the readers built on it. Values longer than 4
// bytes are appended to the data as their entry is made, so build entries
// first and then the directory that holds them.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

class TiffBuilder {
public:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::array<uint8_t, 4> field;  // stored bytes: the value, or an offset
  };

  // Prefix bytes of filler come before the header: the structure then starts
  // at that stream position (the StreamBase of its directories).
  explicit TiffBuilder(bool intel, size_t prefix = 0) : fIntel(intel), fBase(prefix) {
    fBytes.assign(prefix, 0xEE);
    Raw16(intel ? 0x4949 : 0x4D4D);
    Raw16(42);
    Raw32(0);
  }

  bool Intel() const { return fIntel; }
  size_t Base() const { return fBase; }
  const std::vector<uint8_t>& Bytes() const { return fBytes; }
  // Current end, relative to the header.
  uint32_t Here() const { return uint32_t(fBytes.size() - fBase); }

  void SetFirstIFD(uint32_t offset) { Put32(4, offset); }

  // Values written in the structure's byte order.
  void Put16(uint32_t rel, uint16_t v) { Store(fBase + rel, v, 2); }
  void Put32(uint32_t rel, uint32_t v) { Store(fBase + rel, v, 4); }
  void Raw16(uint16_t v) { Append(v, 2); }
  void Raw32(uint32_t v) { Append(v, 4); }
  uint32_t AddData(const std::vector<uint8_t>& data) {
    uint32_t at = Here();
    fBytes.insert(fBytes.end(), data.begin(), data.end());
    return at;
  }

  // An entry with the given stored bytes: inline when they fit, else appended.
  Entry Values(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& stored) {
    Entry e{tag, type, count, {0, 0, 0, 0}};
    if (stored.size() <= 4) {
      for (size_t i = 0; i < stored.size(); ++i) e.field[i] = stored[i];
    } else {
      e.field = Encode32(AddData(stored));
    }
    return e;
  }
  Entry Shorts(uint16_t tag, std::initializer_list<uint16_t> v, uint16_t type = 3) {
    std::vector<uint8_t> s;
    for (uint16_t x : v) Push(s, x, 2);
    return Values(tag, type, uint32_t(v.size()), s);
  }
  Entry Longs(uint16_t tag, std::initializer_list<uint32_t> v, uint16_t type = 4) {
    std::vector<uint8_t> s;
    for (uint32_t x : v) Push(s, x, 4);
    return Values(tag, type, uint32_t(v.size()), s);
  }
  Entry Rationals(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> v, uint16_t type = 5) {
    std::vector<uint8_t> s;
    for (auto [n, d] : v) {
      Push(s, n, 4);
      Push(s, d, 4);
    }
    return Values(tag, type, uint32_t(v.size()), s);
  }
  // Text bytes as given (include the terminating zero yourself).
  Entry Text(uint16_t tag, const std::string& text, uint16_t type = 2) {
    return Values(tag, type, uint32_t(text.size()), std::vector<uint8_t>(text.begin(), text.end()));
  }
  // An entry with any count and offset, for forged directories.
  Entry Forged(uint16_t tag, uint16_t type, uint32_t count, uint32_t dataPos) const {
    return Entry{tag, type, count, Encode32(dataPos)};
  }

  // Appends a directory; returns its offset.
  uint32_t AddIFD(const std::vector<Entry>& entries, uint32_t next = 0) {
    uint32_t at = Here();
    Raw16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
      Raw16(e.tag);
      Raw16(e.type);
      Raw32(e.count);
      fBytes.insert(fBytes.end(), e.field.begin(), e.field.end());
    }
    Raw32(next);
    return at;
  }
  // Points the link of the directory at `ifd` to `next`.
  void SetNext(uint32_t ifd, uint32_t next) {
    size_t p = fBase + ifd;
    uint32_t n = fIntel ? fBytes[p] | (fBytes[p + 1] << 8) : (fBytes[p] << 8) | fBytes[p + 1];
    Put32(ifd + 2 + 12 * n, next);
  }
  void Truncate(size_t size) { fBytes.resize(size); }

private:
  std::array<uint8_t, 4> Encode32(uint32_t v) const {
    std::vector<uint8_t> s;
    Push(s, v, 4);
    return {s[0], s[1], s[2], s[3]};
  }
  void Push(std::vector<uint8_t>& out, uint32_t v, int width) const {
    for (int i = 0; i < width; ++i) {
      int shift = fIntel ? 8 * i : 8 * (width - 1 - i);
      out.push_back(uint8_t(v >> shift));
    }
  }
  void Append(uint32_t v, int width) { Push(fBytes, v, width); }
  void Store(size_t at, uint32_t v, int width) {
    std::vector<uint8_t> s;
    Push(s, v, width);
    for (int i = 0; i < width; ++i) fBytes[at + size_t(i)] = s[size_t(i)];
  }

  bool fIntel;
  size_t fBase;
  std::vector<uint8_t> fBytes;
};

}  // namespace testutil
