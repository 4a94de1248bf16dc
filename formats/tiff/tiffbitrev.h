#pragma once
// Bit reversal of bytes, for TIFF data stored with FillOrder 2 (the bits of
// each byte least significant first).
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::array<uint8_t, 256> IEBitReverseTable = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = uint8_t(r);
  }
  return t;
}();

// Reverses the bits of each of the eight bytes of v, leaving the bytes in place.
inline constexpr uint64_t IEReverseBitsInBytes(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  return v;
}

// The eight bytes at p as one big-endian value, each byte bit-reversed first
// when Reversed is set.
template <bool Reversed>
inline uint64_t IELoad64BE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  if constexpr (Reversed) v = IEReverseBitsInBytes(v);
  return v;
}

inline void IEReverseBytes(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = IEBitReverseTable[p[i]];
}
