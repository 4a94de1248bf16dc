#pragma once
// GIF fixtures built in the tests: a plain LZW encoder (independent of the
// reader's decoder, written the way an encoder is, with a string table
// looked up by prefix and index) and a writer of the block structure.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gif_test {

using Bytes = std::vector<uint8_t>;

struct RGB {
  uint8_t r, g, b;
};

// Packs codes least significant bit first.
class CodeWriter {
public:
  void Put(uint32_t code, int bits) {
    acc_ |= uint64_t(code) << n_;
    n_ += bits;
    while (n_ >= 8) {
      out_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      n_ -= 8;
    }
  }
  Bytes Finish() {
    if (n_ > 0) out_.push_back(uint8_t(acc_));
    acc_ = 0;
    n_ = 0;
    return out_;
  }

private:
  Bytes out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

struct EncodeOptions {
  bool endCode = true;
  // When the table is full: false clears it; true keeps coding with the full
  // table (a deferred clear).
  bool deferClear = false;
};

// The codes of Indices for minimum code size m, starting with a clear code.
inline Bytes LZWEncode(const Bytes& indices, int m, EncodeOptions o = {}) {
  const uint32_t clear = 1u << m, end = clear + 1;
  CodeWriter w;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  uint32_t next = end + 1;
  int bits = m + 1;
  w.Put(clear, bits);
  if (indices.empty()) {
    if (o.endCode) w.Put(end, bits);
    return w.Finish();
  }
  uint32_t prefix = indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    const uint8_t c = indices[i];
    auto it = table.find({prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    w.Put(prefix, bits);
    if (next < 4096) {
      table[{prefix, c}] = next++;
      if (next > (1u << bits) && bits < 12) ++bits;
    } else if (!o.deferClear) {
      w.Put(clear, bits);
      table.clear();
      next = end + 1;
      bits = m + 1;
    }
    prefix = c;
  }
  w.Put(prefix, bits);
  if (o.endCode) w.Put(end, bits);
  return w.Finish();
}

// Bytes as data sub-blocks of at most Chunk bytes, with the terminator.
inline Bytes SubBlocks(const Bytes& data, size_t chunk = 255, bool terminator = true) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += chunk) {
    const size_t n = std::min(chunk, data.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

// Table size bits n of the packed fields: the table holds 2^(n+1) entries.
inline int TableBits(size_t count) {
  int n = 0;
  while ((size_t(2) << n) < count) ++n;
  return n;
}

struct Control {
  int disposal = 0;
  int delay = 0;
  bool transparent = false;
  uint8_t index = 0;
};

struct Image {
  int left = 0, top = 0, width = 1, height = 1;
  Bytes indices;           // width x height, rows top-down in picture order
  std::vector<RGB> local;  // a local table when not empty
  bool interlaced = false;
  int minCodeSize = 8;
  const Bytes* rawData = nullptr;  // coded data to write instead of encoding indices
  EncodeOptions encode;
};

class Writer {
public:
  Writer& Header(int width, int height, const std::vector<RGB>& global, uint8_t background = 0,
                 const char* version = "GIF89a", uint8_t ratio = 0) {
    b_.insert(b_.end(), version, version + 6);
    Put16(width);
    Put16(height);
    uint8_t flags = 0;
    if (!global.empty()) flags = uint8_t(0x80 | (7 << 4) | TableBits(global.size()));
    b_.push_back(flags);
    b_.push_back(background);
    b_.push_back(ratio);
    Table(global);
    return *this;
  }
  Writer& GraphicControl(const Control& c) {
    b_.insert(b_.end(), {0x21, 0xF9, 4});
    b_.push_back(uint8_t((c.disposal << 2) | (c.transparent ? 1 : 0)));
    Put16(c.delay);
    b_.push_back(c.index);
    b_.push_back(0);
    return *this;
  }
  Writer& Extension(uint8_t label, const std::vector<std::string>& blocks) {
    b_.push_back(0x21);
    b_.push_back(label);
    for (const std::string& s : blocks) {
      b_.push_back(uint8_t(s.size()));
      b_.insert(b_.end(), s.begin(), s.end());
    }
    b_.push_back(0);
    return *this;
  }
  Writer& Comment(const std::vector<std::string>& blocks) { return Extension(0xFE, blocks); }
  Writer& Add(const Image& im) {
    b_.push_back(0x2C);
    Put16(im.left);
    Put16(im.top);
    Put16(im.width);
    Put16(im.height);
    uint8_t flags = im.interlaced ? 0x40 : 0;
    if (!im.local.empty()) flags = uint8_t(flags | 0x80 | TableBits(im.local.size()));
    b_.push_back(flags);
    Table(im.local);
    b_.push_back(uint8_t(im.minCodeSize));
    if (im.rawData) {
      const Bytes blocks = SubBlocks(*im.rawData);
      b_.insert(b_.end(), blocks.begin(), blocks.end());
      return *this;
    }
    Bytes coded = im.indices;
    if (im.interlaced) coded = InterlacedOrder(im.indices, im.width, im.height);
    const Bytes blocks = SubBlocks(LZWEncode(coded, im.minCodeSize, im.encode));
    b_.insert(b_.end(), blocks.begin(), blocks.end());
    return *this;
  }
  Writer& Raw(const Bytes& bytes) {
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Writer& Trailer() {
    b_.push_back(0x3B);
    return *this;
  }
  const Bytes& Data() const { return b_; }

  // Rows in the order interlaced data codes them.
  static Bytes InterlacedOrder(const Bytes& rows, int width, int height) {
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    Bytes out;
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < height; y += kStep[pass])
        out.insert(out.end(), rows.begin() + std::ptrdiff_t(y) * width, rows.begin() + std::ptrdiff_t(y + 1) * width);
    return out;
  }

private:
  void Put16(int v) {
    b_.push_back(uint8_t(v));
    b_.push_back(uint8_t(v >> 8));
  }
  void Table(const std::vector<RGB>& t) {
    if (t.empty()) return;
    const size_t n = size_t(2) << TableBits(t.size());
    for (size_t i = 0; i < n; ++i) {
      const RGB c = i < t.size() ? t[i] : RGB{0, 0, 0};
      b_.insert(b_.end(), {c.r, c.g, c.b});
    }
  }
  Bytes b_;
};

}  // namespace gif_test
