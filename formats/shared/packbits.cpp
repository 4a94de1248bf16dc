#include "shared/packbits.h"

#include <algorithm>
#include <cstring>

namespace {

// Short literals and runs (PackBits is mostly made of them) are written as
// one 16-byte store that keeps the destination's bytes past the run: cheaper
// than a library call, and exact, so that a row the data does not fill keeps
// its previous tail.
constexpr uint8_t kHeadMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
// Stores the first n (<= 16) bytes of s0:s1 (memory order) at o; o has 16 bytes.
inline void Store16Head(uint8_t* o, uint64_t s0, uint64_t s1, size_t n) {
  uint64_t d0, d1, m0, m1;
  std::memcpy(&d0, o, 8);
  std::memcpy(&d1, o + 8, 8);
  std::memcpy(&m0, kHeadMask + 16 - n, 8);
  std::memcpy(&m1, kHeadMask + 24 - n, 8);
  d0 = (s0 & m0) | (d0 & ~m0);
  d1 = (s1 & m1) | (d1 & ~m1);
  std::memcpy(o, &d0, 8);
  std::memcpy(o + 8, &d1, 8);
}

}  // namespace

TIEPackBitsResult IEUnpackBits(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  const uint8_t* p = In;
  const uint8_t* const end = In + InSize;
  uint8_t* o = Out;
  size_t room = OutSize;
  while (room && p < end) {
    const int n = int8_t(*p++);
    if (n >= 0) {
      const size_t count = size_t(n) + 1;
      const size_t avail = size_t(end - p);
      if (count > avail) {  // the input ends inside the literal run
        const size_t put = std::min(avail, room);
        std::memcpy(o, p, put);
        o += put;
        p = end;
        break;
      }
      const size_t put = std::min(count, room);
      if (put <= 16 && room >= 16 && avail >= 16) {
        uint64_t s0, s1;
        std::memcpy(&s0, p, 8);
        std::memcpy(&s1, p + 8, 8);
        Store16Head(o, s0, s1, put);
      } else {
        std::memcpy(o, p, put);
      }
      p += count;
      o += put;
      room -= put;
    } else if (n != -128) {
      if (p == end) break;
      const size_t put = std::min(size_t(1 - n), room);
      if (put <= 16 && room >= 16) {
        const uint64_t v = 0x0101010101010101ull * *p;
        Store16Head(o, v, v, put);
      } else {
        std::memset(o, *p, put);
      }
      ++p;
      o += put;
      room -= put;
    }
  }
  return {size_t(p - In), size_t(o - Out)};
}
