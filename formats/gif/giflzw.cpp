// GIF LZW decoding. Every table entry is a string that already stands in the
// output: entry N is the previous code's string followed by the first index
// of the current one, which is exactly where the previous code was written
// and one index further. So the table keeps, per code, where one copy of its
// string starts and how long it is, and a code is decoded by copying its
// whole string forward in blocks of 16 bytes, with no walk along prefix links
// and no per-index test of the output position.
#include "gif/giflzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "iestreams.h"

namespace {

constexpr int32_t kMaxCodeBits = 12;
constexpr uint32_t kTableSize = 1u << kMaxCodeBits;
// Bytes a block copy may write past the end of a string.
constexpr size_t kCopyBlock = 16;
// Zero bytes kept after the data, so that a code is always read with one
// unaligned 8-byte load.
constexpr size_t kReadSlack = 8;

// Least significant bit first, as GIF packs its codes.
class TCodeReader {
public:
  TCodeReader(const uint8_t* Data, size_t Size) : fData(Data), fSize(Size), fTotalBits(uint64_t(Size) * 8) {}
  bool Has(uint32_t Bits) const { return fBitPos + Bits <= fTotalBits; }
  uint32_t Get(uint32_t Bits) {
    uint64_t word;
    std::memcpy(&word, fData + (fBitPos >> 3), 8);
    const uint32_t code = uint32_t(word >> (fBitPos & 7)) & ((1u << Bits) - 1);
    fBitPos += Bits;
    return code;
  }
  // Whether whole bytes are left that no code has touched.
  bool BytesLeft() const { return (fBitPos + 7) / 8 < fSize; }

private:
  const uint8_t* fData;
  size_t fSize;
  uint64_t fTotalBits;
  uint64_t fBitPos = 0;
};

inline void CopyBlocks(uint8_t* Dst, const uint8_t* Src, uint32_t Len) {
  // The source ends at or before Dst: what a block reads past the string is
  // written past it too, where later codes overwrite it.
  for (;;) {
    uint8_t block[kCopyBlock];
    std::memcpy(block, Src, kCopyBlock);
    std::memcpy(Dst, block, kCopyBlock);
    if (Len <= kCopyBlock) return;
    Len -= uint32_t(kCopyBlock);
    Src += kCopyBlock;
    Dst += kCopyBlock;
  }
}

class TLZWDecoder {
public:
  TLZWDecoder(int32_t MinCodeSize, uint8_t* Out, size_t Count)
      : fMin(uint32_t(MinCodeSize)),
        fClear(1u << MinCodeSize),
        fEnd(fClear + 1),
        fOut(Out),
        fCount(Count),
        fFastLimit(Count > kCopyBlock ? Count - kCopyBlock : 0) {
    Reset();
  }

  TGIFLZWResult Run(TCodeReader& Codes) {
    if (!Codes.Has(fBits)) return glzOK;
    uint32_t code = Codes.Get(fBits);
    // Data that do not start with a clear code are read as if they did.
    bool cleared = true;
    for (;;) {
      if (code == fEnd) return glzOK;
      bool full = false;
      if (code == fClear || cleared) {
        if (code == fClear) {
          Reset();
          do {
            if (!Codes.Has(fBits)) return glzOK;
            code = Codes.Get(fBits);
          } while (code == fClear);
          if (code == fEnd) return Codes.BytesLeft() ? glzEndAfterClear : glzOK;
        }
        if (code >= fNext) code = 0;
        const size_t start = fPos;
        PutLiteral(code);
        Remember(start, 1);
        cleared = false;
      } else if (code < fNext) {
        const size_t start = fPos;
        uint32_t len = 1;
        if (code < fClear) {
          PutLiteral(code);
        } else {
          len = fLen[code];
          PutString(fStart[code], len);
        }
        full = AddEntry();
        Remember(start, len);
      } else if (code == fNext) {
        // The string being defined: the previous one and its own first index.
        const size_t start = fPos;
        PutRepeat();
        full = AddEntry();
        Remember(start, fPrevLen + 1);
      } else {
        return glzCodePastTable;
      }
      if (!Codes.Has(fBits)) return glzOK;
      code = Codes.Get(fBits);
      if (full && code != fClear) return Codes.BytesLeft() ? glzNoClearAfterFullTable : glzOK;
    }
  }

  size_t Decoded() const { return std::min(fPos, fCount); }

private:
  void Reset() {
    fBits = fMin + 1;
    fNext = fEnd + 1;
    fLimit = 1u << fBits;
  }

  void Remember(size_t Start, uint32_t Len) {
    fPrevStart = Start;
    fPrevLen = Len;
  }

  void PutLiteral(uint32_t Code) {
    if (fPos < fCount) fOut[fPos] = Code < 256 ? uint8_t(Code) : 0;
    ++fPos;
  }

  void PutString(uint32_t Start, uint32_t Len) {
    if (fPos + Len <= fFastLimit) {
      CopyBlocks(fOut + fPos, fOut + Start, Len);
    } else {
      for (size_t i = 0; i < Len && fPos + i < fCount; ++i) fOut[fPos + i] = fOut[Start + i];
    }
    fPos += Len;
  }

  void PutRepeat() {
    const uint32_t len = fPrevLen + 1;
    if (fPos + len <= fFastLimit) {
      CopyBlocks(fOut + fPos, fOut + fPrevStart, fPrevLen);
      fOut[fPos + fPrevLen] = fOut[fPrevStart];
    } else {
      for (size_t i = 0; i < len && fPos + i < fCount; ++i) fOut[fPos + i] = fOut[fPrevStart + (i < fPrevLen ? i : 0)];
    }
    fPos += len;
  }

  // Defines entry fNext as the previous string plus one index (it starts
  // where the previous string was written) and widens the codes when the
  // entries of this width are used up. True when the table is now full.
  bool AddEntry() {
    if (fNext < kTableSize) {
      // Entries that start beyond the output are never copied from: every
      // later string lands beyond it too.
      fStart[fNext] = fPrevStart < fCount ? uint32_t(fPrevStart) : 0;
      fLen[fNext] = uint16_t(fPrevLen + 1);
      ++fNext;
    }
    if (fNext < fLimit) return false;
    if (fBits == kMaxCodeBits) return true;
    ++fBits;
    fLimit <<= 1;
    return false;
  }

  const uint32_t fMin, fClear, fEnd;
  uint8_t* const fOut;
  const size_t fCount;
  const size_t fFastLimit;  // strings ending here or before take the block copy
  uint32_t fBits = 0, fNext = 0, fLimit = 0;
  size_t fPos = 0;
  size_t fPrevStart = 0;
  uint32_t fPrevLen = 0;
  // Written before they are read: only codes below fNext are looked up.
  uint32_t fStart[kTableSize];
  uint16_t fLen[kTableSize];
};

// The data sub-blocks from the stream's position, joined; the stream stays
// after the terminator, or at its end when there is none.
void ReadSubBlocks(TStream& Stream, std::vector<uint8_t>& Data) {
  Data.clear();
  const int64_t left = Stream.Size() - Stream.Position();
  Data.reserve(size_t(std::clamp<int64_t>(left, 0, int64_t(1) << 16)) + kReadSlack);
  uint8_t n = 0;
  while (Stream.Read(&n, 1) == 1 && n != 0) {
    const size_t old = Data.size();
    Data.resize(old + n);
    const int64_t got = Stream.Read(Data.data() + old, n);
    Data.resize(old + size_t(std::max<int64_t>(got, 0)));
    if (got < n) break;
  }
}

}  // namespace

const char* GIFLZWResultText(TGIFLZWResult Result) {
  switch (Result) {
    case glzOK:
      return "decoded";
    case glzNoData:
      return "the image has no data";
    case glzBadCodeSize:
      return "its minimum code size is outside 2 to 9";
    case glzCodePastTable:
      return "a code lies beyond the string table";
    case glzEndAfterClear:
      return "an end code follows a clear code with data left behind it";
    case glzNoClearAfterFullTable:
      return "the string table is full and no clear code follows";
  }
  return "the data cannot be decoded";
}

TGIFLZWResult GIFLZWDecodeCodes(const uint8_t* Data, size_t Size, int32_t MinCodeSize, uint8_t* Out, size_t Count) {
  if (MinCodeSize < 2 || MinCodeSize > 9) return glzBadCodeSize;
  // The code reader loads 8 bytes at a time: it reads a padded copy.
  std::vector<uint8_t> padded(Size + kReadSlack);
  if (Size) std::memcpy(padded.data(), Data, Size);
  TCodeReader codes(padded.data(), Size);
  auto decoder = std::make_unique<TLZWDecoder>(MinCodeSize, Out, Count);
  const TGIFLZWResult r = decoder->Run(codes);
  const size_t done = decoder->Decoded();
  if (done < Count) std::memset(Out + done, 0, Count - done);
  return r;
}

void GIFInterlacedRowOrder(int32_t Height, int32_t* Order) {
  static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  int32_t i = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t y = kStart[pass]; y < Height; y += kStep[pass]) Order[i++] = y;
}

TGIFLZWResult GIFLZWDecode(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData) {
  const int64_t start = Stream.Position();
  uint8_t minCodeSize = 0;
  if (Stream.Read(&minCodeSize, 1) != 1) {
    Stream.SetPosition(start);
    return glzNoData;
  }
  if (minCodeSize < 2 || minCodeSize > 9) {
    Stream.SetPosition(start);
    return glzBadCodeSize;
  }
  std::vector<uint8_t> data;
  ReadSubBlocks(Stream, data);
  const size_t size = data.size();
  data.resize(size + kReadSlack);

  const size_t width = size_t(std::max(Width, 0)), height = size_t(std::max(Height, 0));
  const size_t count = width * height;
  std::unique_ptr<uint8_t[]> linear;
  uint8_t* out = FData;
  if (Interlaced && height > 1) {
    linear.reset(new uint8_t[count]());
    out = linear.get();
  }
  TCodeReader codes(data.data(), size);
  auto decoder = std::make_unique<TLZWDecoder>(minCodeSize, out, count);
  const TGIFLZWResult r = decoder->Run(codes);
  if (r != glzOK) {
    Stream.SetPosition(start);
    return r;
  }
  const size_t done = decoder->Decoded();
  if (done < count) std::memset(out + done, 0, count - done);
  if (linear) {
    std::vector<int32_t> order(height);
    GIFInterlacedRowOrder(int32_t(height), order.data());
    for (size_t i = 0; i < height; ++i) std::memcpy(FData + size_t(order[i]) * width, out + i * width, width);
  }
  return glzOK;
}

void GIFLZWDecompress(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData) {
  GIFLZWDecode(Stream, Height, Width, Interlaced, FData);
}
