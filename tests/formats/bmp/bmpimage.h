#pragma once
// Device-independent bitmaps built in the tests: the pieces of a BMP file or
// of an icon image, written little-endian.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testutil {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Append(std::vector<uint8_t>& b, const std::vector<uint8_t>& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// Rows of a picture given top row first, each padded to 4 bytes, in the
// order the file stores them (bottom-up unless TopDown).
inline std::vector<uint8_t> StoredRows(const std::vector<std::vector<uint8_t>>& Rows, bool TopDown = false) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < Rows.size(); ++i) {
    const std::vector<uint8_t>& r = Rows[TopDown ? i : Rows.size() - 1 - i];
    Append(out, r);
    out.resize((out.size() + 3) & ~size_t(3), 0);
  }
  return out;
}

struct TDib {
  int32_t Width = 0, Height = 0;  // Height < 0: top-down
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  uint32_t ColorsUsed = 0;
  int32_t PelsPerMeterX = 0, PelsPerMeterY = 0;
  std::vector<uint32_t> Masks;   // inside a header of 52 bytes or more, else after it
  std::vector<uint8_t> Palette;  // as stored (4 bytes an entry; 3 for the 12-byte header)
  std::vector<uint8_t> Pixels;   // as stored
  uint32_t ImageSize = 0;

  // The information header, masks and colour table, then the pixels.
  std::vector<uint8_t> Body() const {
    std::vector<uint8_t> b;
    if (HeaderSize == 12) {
      Put32(b, 12);
      Put16(b, uint32_t(Width));
      Put16(b, uint32_t(Height));
      Put16(b, 1);
      Put16(b, Bits);
    } else {
      Put32(b, HeaderSize);
      Put32(b, uint32_t(Width));
      Put32(b, uint32_t(Height));
      Put16(b, 1);
      Put16(b, Bits);
      Put32(b, Compression);
      Put32(b, ImageSize);
      Put32(b, uint32_t(PelsPerMeterX));
      Put32(b, uint32_t(PelsPerMeterY));
      Put32(b, ColorsUsed);
      Put32(b, 0);
      const bool inside = HeaderSize >= 52;
      if (inside)
        for (uint32_t m : Masks) Put32(b, m);
      b.resize(HeaderSize, 0);
      if (!inside)
        for (uint32_t m : Masks) Put32(b, m);
    }
    Append(b, Palette);
    Append(b, Pixels);
    return b;
  }

  // A whole file: the 14-byte file header in front.
  std::vector<uint8_t> File() const {
    const std::vector<uint8_t> body = Body();
    std::vector<uint8_t> f = {'B', 'M'};
    Put32(f, uint32_t(14 + body.size()));
    Put32(f, 0);
    Put32(f, uint32_t(14 + body.size() - Pixels.size()));
    Append(f, body);
    return f;
  }
};

// A palette of 4-byte entries (blue, green, red, 0) from red, green, blue triples.
inline std::vector<uint8_t> Palette4(std::initializer_list<std::initializer_list<uint8_t>> RGB) {
  std::vector<uint8_t> p;
  for (auto c : RGB) {
    auto it = c.begin();
    const uint8_t r = it[0], g = it[1], b = it[2];
    p.insert(p.end(), {b, g, r, 0});
  }
  return p;
}

}  // namespace testutil
