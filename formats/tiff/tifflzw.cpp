#include "tiff/tifflzw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tiff/tiffbitrev.h"

namespace {

constexpr int32_t kClear = 256;
constexpr int32_t kEOI = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kMaxCodes = 4096;
// Room past the fill point: the longest string a 4096-entry table can hold,
// plus the 8-byte over-copy of CopyString.
constexpr size_t kSlack = kMaxCodes + 16;

// Every string of the table is a stretch of the decoded output: an entry is
// the previous code's string followed by the first byte of the next one, and
// those two were written one after the other. So an entry is kept as an
// offset and a length into the output buffer, and emitting it is a copy.
// The output of one table generation (clear code to clear code) therefore
// stays in the buffer; it is compacted at each clear code. Its size is bounded
// by what one generation can produce (about 3,840 strings of at most 3,840 bytes).
struct TLZWState {
  uint32_t Off[kMaxCodes];
  uint32_t Len[kMaxCodes];
  int32_t Next = kFirstFree;
  int32_t Width = 9;
  bool HavePrev = false;
  uint32_t PrevOff = 0, PrevLen = 0;
  bool Error = false;

  // Bit reader: Avail valid bits at the top of Acc; NextByte the next byte
  // of the block to load.
  uint64_t Acc = 0;
  int32_t Avail = 0;
  int64_t NextByte = 0;

  uint8_t* Buf = nullptr;
  size_t Cap = 0;
  size_t Fill = 0;      // decoded bytes in Buf
  size_t RowStart = 0;  // first byte not yet answered

  ~TLZWState() { std::free(Buf); }

  bool Reserve(size_t need) {
    if (need <= Cap) return true;
    size_t n = std::max(need, Cap + Cap / 2);
    auto* p = static_cast<uint8_t*>(std::realloc(Buf, n));
    if (!p) return false;
    // The over-copy may read bytes that were never written: keep them defined.
    std::memset(p + Cap, 0, n - Cap);
    Buf = p;
    Cap = n;
    return true;
  }

  void ResetTable() {
    Next = kFirstFree;
    Width = 9;
    HavePrev = false;
    // Nothing before the unanswered bytes is referenced any more.
    if (RowStart) {
      std::memmove(Buf, Buf + RowStart, Fill - RowStart);
      Fill -= RowStart;
      RowStart = 0;
    }
  }

  // Adds the previous string plus one byte; false when the table is full.
  bool AddEntry() {
    if (Next >= kMaxCodes) return false;
    Off[Next] = PrevOff;
    Len[Next] = PrevLen + 1;
    ++Next;
    if (Next + 1 == (1 << Width) && Width < 12) ++Width;
    return true;
  }
};

// Copies n bytes forward from src to dst, where dst - src >= n, in 8-byte
// steps that may touch up to 7 bytes past both ends (inside the slack).
inline void CopyString(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n > 64) {
    std::memcpy(dst, src, n);
    return;
  }
  int32_t left = int32_t(n);
  do {
    uint64_t t;
    std::memcpy(&t, src, 8);
    std::memcpy(dst, &t, 8);
    src += 8;
    dst += 8;
    left -= 8;
  } while (left > 0);
}

template <bool Reversed>
inline void Refill(TLZWState& s, const uint8_t* in, int64_t len) {
  if (s.NextByte + 8 <= len) {
    // Bits of a partial byte are loaded again next time at the same place;
    // OR-ing identical bits is harmless.
    s.Acc |= IELoad64BE<Reversed>(in + s.NextByte) >> s.Avail;
    s.NextByte += (63 - s.Avail) >> 3;
    s.Avail |= 56;
    return;
  }
  while (s.Avail <= 56 && s.NextByte < len) {
    uint8_t b = in[s.NextByte++];
    if constexpr (Reversed) b = IEBitReverseTable[b];
    s.Acc |= uint64_t(b) << (56 - s.Avail);
    s.Avail += 8;
  }
}

template <bool Reversed>
inline bool GetCode(TLZWState& s, const uint8_t* in, int64_t len, int32_t& code) {
  if (s.Avail < s.Width) {
    Refill<Reversed>(s, in, len);
    if (s.Avail < s.Width) return false;  // the block ends inside this code
  }
  code = int32_t(s.Acc >> (64 - s.Width));
  s.Acc <<= s.Width;
  s.Avail -= s.Width;
  return true;
}

// Decodes until the unanswered part holds LineSize bytes or the codes stop.
// False on corrupt codes.
template <bool Reversed>
bool Fill(TLZWState& s, const uint8_t* in, int64_t len, size_t lineSize) {
  uint8_t* const buf = s.Buf;
  size_t fill = s.Fill;
  size_t target = s.RowStart + lineSize;
  bool ok = true;
  int32_t code;
  while (fill < target) {
    if (!GetCode<Reversed>(s, in, len, code)) break;
    if (code == kClear || !s.HavePrev) {
      if (code == kClear) {
        s.Fill = fill;
        s.ResetTable();
        fill = s.Fill;
        target = s.RowStart + lineSize;
        do {
          if (!GetCode<Reversed>(s, in, len, code)) goto done;
        } while (code == kClear);
      }
      if (code == kEOI) break;
      // The first code of a generation has no previous string: a literal,
      // and nothing is added.
      if (code >= s.Next) {
        ok = false;
        break;
      }
      buf[fill] = uint8_t(code);
      s.PrevOff = uint32_t(fill);
      s.PrevLen = 1;
      s.HavePrev = true;
      ++fill;
      continue;
    }
    if (code == kEOI) break;
    uint32_t off, n;
    if (code < 256) {
      buf[fill] = uint8_t(code);
      off = uint32_t(fill);
      n = 1;
    } else if (code < s.Next) {
      n = s.Len[code];
      off = uint32_t(fill);
      CopyString(buf + fill, buf + s.Off[code], n);
    } else if (code == s.Next) {
      // The code being defined: the previous string plus its own first byte.
      n = s.PrevLen + 1;
      off = uint32_t(fill);
      CopyString(buf + fill, buf + s.PrevOff, s.PrevLen);
      buf[fill + s.PrevLen] = buf[s.PrevOff];
    } else {
      break;  // beyond the table: the row stops here
    }
    if (!s.AddEntry()) {
      ok = false;
      break;
    }
    fill += n;
    s.PrevOff = off;
    s.PrevLen = n;
  }
done:
  s.Fill = fill;
  return ok;
}

}  // namespace

uint8_t* TIFFLZWDecompress(const uint8_t* CompBuf, int64_t CompLen, int32_t LineSize, void*& Id,
                           int32_t FillOrder) {
  auto* s = static_cast<TLZWState*>(Id);
  if (!CompBuf) {
    delete s;
    Id = nullptr;
    return nullptr;
  }
  if (!s) {
    s = new (std::nothrow) TLZWState;
    if (!s) return nullptr;
    Id = s;
  }
  if (s->Error || LineSize < 0 || CompLen < 0) return nullptr;

  if (!s->Reserve(s->Fill + size_t(LineSize) + kSlack)) {
    s->Error = true;
    return nullptr;
  }
  const size_t lineSize = size_t(LineSize);
  bool ok = FillOrder == 2 ? Fill<true>(*s, CompBuf, CompLen, lineSize) : Fill<false>(*s, CompBuf, CompLen, lineSize);
  if (!ok) {
    s->Error = true;
    return nullptr;
  }
  // A clear code may have moved the unanswered bytes to the front.
  const size_t target = s->RowStart + lineSize;
  if (s->Fill < target) std::memset(s->Buf + s->Fill, 0, target - s->Fill);
  uint8_t* row = s->Buf + s->RowStart;
  s->RowStart = std::min(target, s->Fill);
  return row;
}
