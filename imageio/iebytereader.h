#pragma once
// A reader over a bounded span of bytes. Every access is checked against the
// span: the throwing forms raise EIEReadError on an overrun, the Try forms
// return false. Sub() gives a child reader that cannot leave its parent's range,
// for directories, chunks and resource blocks inside a larger block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ieexceptions.h"

class TIEByteReader {
public:
  TIEByteReader() = default;
  TIEByteReader(const uint8_t* Data, size_t Size, bool BigEndian = false)
      : fData(Data), fSize(Size), fBigEndian(BigEndian) {}
  explicit TIEByteReader(const std::vector<uint8_t>& v, bool BigEndian = false)
      : fData(v.data()), fSize(v.size()), fBigEndian(BigEndian) {}

  size_t Size() const { return fSize; }
  size_t Pos() const { return fPos; }
  size_t Remaining() const { return fSize - fPos; }
  bool AtEnd() const { return fPos >= fSize; }
  const uint8_t* Data() const { return fData; }
  bool BigEndian() const { return fBigEndian; }
  void SetBigEndian(bool b) { fBigEndian = b; }

  bool Has(size_t n) const { return n <= fSize - fPos; }
  bool HasAt(size_t offset, size_t n) const { return offset <= fSize && n <= fSize - offset; }

  void Seek(size_t offset) {
    if (offset > fSize) Fail();
    fPos = offset;
  }
  bool TrySeek(size_t offset) {
    if (offset > fSize) return false;
    fPos = offset;
    return true;
  }
  void Skip(size_t n) {
    if (!Has(n)) Fail();
    fPos += n;
  }

  uint8_t U8() { Need(1); return fData[fPos++]; }
  uint16_t U16() { Need(2); uint16_t v = Load16(fData + fPos, fBigEndian); fPos += 2; return v; }
  uint32_t U32() { Need(4); uint32_t v = Load32(fData + fPos, fBigEndian); fPos += 4; return v; }
  uint16_t U16LE() { Need(2); uint16_t v = Load16(fData + fPos, false); fPos += 2; return v; }
  uint16_t U16BE() { Need(2); uint16_t v = Load16(fData + fPos, true); fPos += 2; return v; }
  uint32_t U32LE() { Need(4); uint32_t v = Load32(fData + fPos, false); fPos += 4; return v; }
  uint32_t U32BE() { Need(4); uint32_t v = Load32(fData + fPos, true); fPos += 4; return v; }
  int16_t I16() { return int16_t(U16()); }
  int32_t I32() { return int32_t(U32()); }

  bool TryU8(uint8_t& v) { if (!Has(1)) return false; v = fData[fPos++]; return true; }
  bool TryU16(uint16_t& v) { if (!Has(2)) return false; v = Load16(fData + fPos, fBigEndian); fPos += 2; return true; }
  bool TryU32(uint32_t& v) { if (!Has(4)) return false; v = Load32(fData + fPos, fBigEndian); fPos += 4; return true; }

  // Random access without moving the position.
  uint8_t U8At(size_t off) const { NeedAt(off, 1); return fData[off]; }
  uint16_t U16At(size_t off) const { NeedAt(off, 2); return Load16(fData + off, fBigEndian); }
  uint32_t U32At(size_t off) const { NeedAt(off, 4); return Load32(fData + off, fBigEndian); }

  void Bytes(void* dst, size_t n) {
    Need(n);
    if (n) std::memcpy(dst, fData + fPos, n);
    fPos += n;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    Need(n);
    std::vector<uint8_t> v(fData + fPos, fData + fPos + n);
    fPos += n;
    return v;
  }
  std::string String(size_t n) {
    Need(n);
    std::string s(reinterpret_cast<const char*>(fData + fPos), n);
    fPos += n;
    return s;
  }
  // Pointer to the next n bytes, after checking they exist.
  const uint8_t* Take(size_t n) {
    Need(n);
    const uint8_t* p = fData + fPos;
    fPos += n;
    return p;
  }

  // A child reader over [offset, offset+length) of this one, with the same byte order.
  TIEByteReader Sub(size_t offset, size_t length) const {
    NeedAt(offset, length);
    return TIEByteReader(fData + offset, length, fBigEndian);
  }
  bool TrySub(size_t offset, size_t length, TIEByteReader& out) const {
    if (!HasAt(offset, length)) return false;
    out = TIEByteReader(fData + offset, length, fBigEndian);
    return true;
  }

  static uint16_t Load16(const uint8_t* p, bool be) {
    return be ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
  }
  static uint32_t Load32(const uint8_t* p, bool be) {
    return be ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
              : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }

private:
  void Need(size_t n) const { if (!Has(n)) Fail(); }
  void NeedAt(size_t off, size_t n) const { if (!HasAt(off, n)) Fail(); }
  [[noreturn]] static void Fail() { throw EIEReadError("read past the end of the data"); }

  const uint8_t* fData = nullptr;
  size_t fSize = 0;
  size_t fPos = 0;
  bool fBigEndian = false;
};

// Checked reads of little/big-endian values straight from a stream.
class TStream;
bool IEReadU8(TStream& s, uint8_t& v);
bool IEReadU16(TStream& s, uint16_t& v, bool BigEndian);
bool IEReadU32(TStream& s, uint32_t& v, bool BigEndian);
