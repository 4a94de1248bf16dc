/*
 * Decodes CCITT fax rows, coded one-dimensionally or two-dimensionally, into 1-bit rows where a
 * set bit is white. The code tables list every run-length word. TFaxTables, built once on first
 * use, turns them into a two-level lookup by leading bits and a table of two-dimensional mode
 * codes. Each call reads the block through a TFaxReader in either fill order; PeekWord matches run
 * words, and Decode1D or Decode2D paint runs into the row. Callers pass the returned bit position
 * into the next call and, for 2-D rows, a reference row that Decode2D overwrites with the row just
 * decoded.
 */
#include "tiff/ccitt.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "tiff/tiffbitrev.h"

// ------------------------------------------------------------------ code tables
namespace {

// A code word written as its bits, most significant first.
constexpr TFaxCode C(const char* bits, int32_t run) {
  uint8_t len = 0;
  uint32_t code = 0;
  // Each '1' shifts in a one bit, so C("0111", 2) gives Len 4, Code 7 and Run 2.
  for (; bits[len]; ++len) code = (code << 1) | uint32_t(bits[len] == '1');
  return TFaxCode{len, code, run};
}

// The special entries 104-127, common to both colours.
#define FAX_SPECIAL_CODES                                                                                         \
  C("000000000001", -3), C("000000001", -1), C("0000000001", -1), C("00000000001", -1),                         \
      C("0000000000001", -3), C("00000000000001", -3), C("000000000000001", -3), C("0000000000000001", -3),     \
      C("00000000000000001", -3), C("000000000000000001", -3), C("0000000000000000001", -3),                    \
      C("00000000000000000001", -3), C("000000000000000000001", -3), C("0000000000000000000001", -3),           \
      C("00000000000000000000001", -3), C("000000000000000000000001", -3),                                      \
      C("0000000000000000000000001", -3), C("00000000000000000000000001", -3),                                  \
      C("000000000000000000000000001", -3), C("0000000000000000000000000001", -3),                              \
      C("00000000000000000000000000001", -3), C("000000000000000000000000000001", -3),                          \
      C("0000000000000000000000000000001", -3), C("00000000000000000000000000000001", -3)

// Extended make-up codes 1792-2560 (entries 91-103), common to both colours.
#define FAX_EXTENDED_MAKEUP_CODES                                                                                 \
  C("00000001000", 1792), C("00000001100", 1856), C("00000001101", 1920), C("000000010010", 1984),              \
      C("000000010011", 2048), C("000000010100", 2112), C("000000010101", 2176), C("000000010110", 2240),       \
      C("000000010111", 2304), C("000000011100", 2368), C("000000011101", 2432), C("000000011110", 2496),       \
      C("000000011111", 2560)

}  // namespace

// Entries 0-63 end a run, and entries from 64 on are make-up or special words; the decoders tell
// these apart by the index alone. Negative runs mark words that are not runs: Decode1D ends a row
// at -3 and ignores -1.
const TFaxCode FaxWhiteCodes[kFaxCodeCount] = {
    // terminating codes, runs 0-63
    C("00110101", 0), C("000111", 1), C("0111", 2), C("1000", 3), C("1011", 4), C("1100", 5), C("1110", 6),
    C("1111", 7), C("10011", 8), C("10100", 9), C("00111", 10), C("01000", 11), C("001000", 12),
    C("000011", 13), C("110100", 14), C("110101", 15), C("101010", 16), C("101011", 17), C("0100111", 18),
    C("0001100", 19), C("0001000", 20), C("0010111", 21), C("0000011", 22), C("0000100", 23),
    C("0101000", 24), C("0101011", 25), C("0010011", 26), C("0100100", 27), C("0011000", 28),
    C("00000010", 29), C("00000011", 30), C("00011010", 31), C("00011011", 32), C("00010010", 33),
    C("00010011", 34), C("00010100", 35), C("00010101", 36), C("00010110", 37), C("00010111", 38),
    C("00101000", 39), C("00101001", 40), C("00101010", 41), C("00101011", 42), C("00101100", 43),
    C("00101101", 44), C("00000100", 45), C("00000101", 46), C("00001010", 47), C("00001011", 48),
    C("01010010", 49), C("01010011", 50), C("01010100", 51), C("01010101", 52), C("00100100", 53),
    C("00100101", 54), C("01011000", 55), C("01011001", 56), C("01011010", 57), C("01011011", 58),
    C("01001010", 59), C("01001011", 60), C("00110010", 61), C("00110011", 62), C("00110100", 63),
    // make-up codes, runs 64-1728
    C("11011", 64), C("10010", 128), C("010111", 192), C("0110111", 256), C("00110110", 320),
    C("00110111", 384), C("01100100", 448), C("01100101", 512), C("01101000", 576), C("01100111", 640),
    C("011001100", 704), C("011001101", 768), C("011010010", 832), C("011010011", 896),
    C("011010100", 960), C("011010101", 1024), C("011010110", 1088), C("011010111", 1152),
    C("011011000", 1216), C("011011001", 1280), C("011011010", 1344), C("011011011", 1408),
    C("010011000", 1472), C("010011001", 1536), C("010011010", 1600), C("011000", 1664),
    C("010011011", 1728),
    FAX_EXTENDED_MAKEUP_CODES,
    FAX_SPECIAL_CODES};

// Same layout as the white table, so an index means the same kind of word for both colours.
const TFaxCode FaxBlackCodes[kFaxCodeCount] = {
    // terminating codes, runs 0-63
    C("0000110111", 0), C("010", 1), C("11", 2), C("10", 3), C("011", 4), C("0011", 5), C("0010", 6),
    C("00011", 7), C("000101", 8), C("000100", 9), C("0000100", 10), C("0000101", 11), C("0000111", 12),
    C("00000100", 13), C("00000111", 14), C("000011000", 15), C("0000010111", 16), C("0000011000", 17),
    C("0000001000", 18), C("00001100111", 19), C("00001101000", 20), C("00001101100", 21),
    C("00000110111", 22), C("00000101000", 23), C("00000010111", 24), C("00000011000", 25),
    C("000011001010", 26), C("000011001011", 27), C("000011001100", 28), C("000011001101", 29),
    C("000001101000", 30), C("000001101001", 31), C("000001101010", 32), C("000001101011", 33),
    C("000011010010", 34), C("000011010011", 35), C("000011010100", 36), C("000011010101", 37),
    C("000011010110", 38), C("000011010111", 39), C("000001101100", 40), C("000001101101", 41),
    C("000011011010", 42), C("000011011011", 43), C("000001010100", 44), C("000001010101", 45),
    C("000001010110", 46), C("000001010111", 47), C("000001100100", 48), C("000001100101", 49),
    C("000001010010", 50), C("000001010011", 51), C("000000100100", 52), C("000000110111", 53),
    C("000000111000", 54), C("000000100111", 55), C("000000101000", 56), C("000001011000", 57),
    C("000001011001", 58), C("000000101011", 59), C("000000101100", 60), C("000001011010", 61),
    C("000001100110", 62), C("000001100111", 63),
    // make-up codes, runs 64-1728
    C("0000001111", 64), C("000011001000", 128), C("000011001001", 192), C("000001011011", 256),
    C("000000110011", 320), C("000000110100", 384), C("000000110101", 448), C("0000001101100", 512),
    C("0000001101101", 576), C("0000001001010", 640), C("0000001001011", 704), C("0000001001100", 768),
    C("0000001001101", 832), C("0000001110010", 896), C("0000001110011", 960), C("0000001110100", 1024),
    C("0000001110101", 1088), C("0000001110110", 1152), C("0000001110111", 1216),
    C("0000001010010", 1280), C("0000001010011", 1344), C("0000001010100", 1408),
    C("0000001010101", 1472), C("0000001011010", 1536), C("0000001011011", 1600),
    C("0000001100100", 1664), C("0000001100101", 1728),
    FAX_EXTENDED_MAKEUP_CODES,
    FAX_SPECIAL_CODES};

#undef FAX_SPECIAL_CODES
#undef FAX_EXTENDED_MAKEUP_CODES

namespace {

// Two-dimensional mode codes, tried in this order; the first match wins.
enum : uint8_t {
  // Values 3 to 9 are the vertical modes in order, so the mode minus kMV0 is the offset of a1 from
  // b1: kMVL3 gives -3 and kMVR3 gives +3.
  kMZeros = 0, kMPass = 1, kMHoriz = 2, kMVL3 = 3, kMV0 = 6, kMVR3 = 9, kMExt1 = 10, kMExt2 = 11, kMEOL = 12,
  kMNone = 13  // no match: handled as the twelve zeros, without the EOL extension
};
// The array index equals the mode value, and Run is unused.
constexpr TFaxCode kModeCodes[13] = {
    C("000000000000", 0), C("0001", 0),    C("001", 0),        C("0000010", 0),      C("000010", 0),
    C("010", 0),          C("1", 0),       C("011", 0),        C("000011", 0),       C("0000011", 0),
    C("0000001111", 0),   C("000000001111", 0), C("000000000001", 0)};

// ------------------------------------------------------------- lookup tables
// Run-length words are looked up by their first 9 bits; words of 10 to 13
// bits go through a second table of the next 4 bits. Only the EOLs padded with
// more zeros are longer, and those are matched one by one.
constexpr int kL1Bits = 9;
constexpr int kL2Bits = 4;
// At most this many second-level tables per colour. A word that would need one more is skipped by
// the constructor.
constexpr int kMaxSub = 64;
constexpr uint8_t kLenSub = 0;     // Run holds the number of the second-level table
constexpr uint8_t kLenLong = 255;  // longer than 13 bits, or no word

// One slot of a lookup table: the word's run, its length (or kLenSub or kLenLong), and its index
// in the code table.
struct TFaxLook {
  int16_t Run;
  uint8_t Len;
  uint8_t Idx;
};

// L1 is indexed by colour and the next 9 bits, and L2 by sub-table number × 16 plus the 4 bits
// after those. Mode maps the next 12 bits to a mode, and ModeLen gives the bits that mode
// consumes.
struct TFaxTables {
  TFaxLook L1[2][1 << kL1Bits];
  TFaxLook L2[2][kMaxSub << kL2Bits];
  uint8_t Mode[1 << 12];
  uint8_t ModeLen[14];

  TFaxTables() {
    for (int c = 0; c < 2; ++c) {
      const TFaxCode* codes = c ? FaxBlackCodes : FaxWhiteCodes;
      std::fill(std::begin(L1[c]), std::end(L1[c]), TFaxLook{0, kLenLong, 0});
      std::fill(std::begin(L2[c]), std::end(L2[c]), TFaxLook{0, kLenLong, 0});
      int subs = 0;
      for (int i = 0; i < kFaxCodeCount; ++i) {
        const TFaxCode& e = codes[i];
        TFaxLook leaf{int16_t(e.Run), e.Len, uint8_t(i)};
        if (e.Len <= kL1Bits) {
          // A word of up to 9 bits fills every slot whose leading bits equal it; white "0111" (run
          // 2) fills slots 224 to 255.
          uint32_t first = e.Code << (kL1Bits - e.Len);
          for (uint32_t k = 0; k < (1u << (kL1Bits - e.Len)); ++k) L1[c][first + k] = leaf;
        } else if (e.Len <= kL1Bits + kL2Bits) {
          // The L1 slot of the word's first 9 bits becomes a sub-table head on first use. For
          // example, make-up 1792, "00000001000", heads at slot 2, and with remaining bits 00 it
          // fills the first 4 slots of its sub-table.
          TFaxLook& head = L1[c][e.Code >> (e.Len - kL1Bits)];
          if (head.Len == kLenLong && subs < kMaxSub) head = TFaxLook{int16_t(subs++), kLenSub, 0};
          if (head.Len != kLenSub) continue;  // a clash in the table: caught by the tests
          uint32_t rest = e.Code & ((1u << (e.Len - kL1Bits)) - 1);
          uint32_t first = (uint32_t(head.Run) << kL2Bits) + (rest << (kL1Bits + kL2Bits - e.Len));
          for (uint32_t k = 0; k < (1u << (kL1Bits + kL2Bits - e.Len)); ++k) L2[c][first + k] = leaf;
        }
      }
    }
    // For each 12-bit value, the first mode code in table order that is a prefix of it. Values
    // matching none keep kMNone.
    for (uint32_t v = 0; v < (1u << 12); ++v) {
      Mode[v] = kMNone;
      for (int m = 0; m < 13; ++m) {
        if ((v >> (12 - kModeCodes[m].Len)) == kModeCodes[m].Code) {
          Mode[v] = uint8_t(m);
          break;
        }
      }
    }
    for (int m = 0; m < 13; ++m) ModeLen[m] = kModeCodes[m].Len;
    // kMNone consumes 12 bits, the same as kMZeros.
    ModeLen[kMNone] = 12;
  }
};

// Built on the first call; a function-local static is constructed only once, even across threads.
const TFaxTables& Tables() {
  static const TFaxTables t;
  return t;
}

// ----------------------------------------------------------------- bit reader
// Reads the block from a bit position, 64 bits at a time where the block has
// them; bytes past the block read as zeros and are never touched.
template <bool Reversed>
struct TFaxReader {
  const uint8_t* In;
  int64_t Size;
  int64_t TotalBits;
  // Acc holds the next bits left-aligned, and Avail counts the valid bits from the top.
  uint64_t Acc = 0;
  int32_t Avail = 0;
  // NextByte is the first byte not yet loaded into Acc.
  int64_t NextByte = 0;

  TFaxReader(const uint8_t* in, int64_t size) : In(in), Size(size < 0 ? 0 : size), TotalBits(Size * 8) {}

  // Starts from an empty accumulator at the byte holding bitPos and then drops the bits before it.
  // Positions are clamped to the block.
  void Seek(int64_t bitPos) {
    bitPos = std::clamp<int64_t>(bitPos, 0, TotalBits);
    NextByte = bitPos >> 3;
    Acc = 0;
    Avail = 0;
    Refill();
    Skip(int32_t(bitPos & 7));
  }
  // Bits loaded minus bits still unread; NextByte 7 with Avail 40 gives bit 16.
  int64_t Pos() const { return NextByte * 8 - Avail; }
  bool AtEnd() const { return Pos() >= TotalBits; }

  void Refill() {
    // Loads 8 bytes but counts only the whole bytes that fit below the Avail valid bits. With
    // Avail 10, 6 bytes are counted and Avail becomes 58, that is, Avail | 56. The extra loaded
    // bits are the stream's own next bits, so ORing them in again later at the same places changes
    // nothing.
    if (NextByte + 8 <= Size) {
      Acc |= IELoad64BE<Reversed>(In + NextByte) >> Avail;
      NextByte += (63 - Avail) >> 3;
      Avail |= 56;
      return;
    }
    // Near the end of the block, loads one byte at a time, bit-reversed for fill order 2 and zero
    // past the end, until at least 57 bits are valid.
    while (Avail <= 56) {
      uint8_t b = NextByte < Size ? In[NextByte] : 0;
      if constexpr (Reversed) b = IEBitReverseTable[b];
      Acc |= uint64_t(b) << (56 - Avail);
      Avail += 8;
      ++NextByte;
    }
  }
  // Returns the top 32 bits, refilling first when fewer are valid; bits past the block read as
  // zeros.
  uint32_t Peek32() {
    if (Avail < 32) Refill();
    return uint32_t(Acc >> 32);
  }
  void Skip(int32_t n) {  // n <= 32
    if (Avail < n) Refill();
    Acc <<= n;
    Avail -= n;
  }
};

// A matched word: its run (negative for non-run words), its length in bits and its code table
// index.
struct TWord {
  int32_t Run;
  int32_t Len;
  int32_t Idx;
};

// Matches one run-length word of the colour (0 white, 1 black) at the reader's
// position without consuming it. Past the end of the block the word is an EOL
// (entry 127). False when no word starts here within 32 bits.
template <bool Reversed>
inline bool PeekWord(const TFaxTables& T, int colour, TFaxReader<Reversed>& r, TWord& out) {
  if (r.AtEnd()) {
    out = TWord{-3, 32, kFaxCodeCount - 1};
    return true;
  }
  uint32_t w = r.Peek32();
  TFaxLook e = T.L1[colour][w >> (32 - kL1Bits)];
  // A kLenSub slot sends the next 4 bits to its sub-table.
  if (e.Len == kLenSub) e = T.L2[colour][(e.Run << kL2Bits) + ((w >> (32 - kL1Bits - kL2Bits)) & 15)];
  if (e.Len != kLenLong) {
    out = TWord{e.Run, e.Len, e.Idx};
    return true;
  }
  // Words longer than 13 bits are never in the tables, so each is compared here with the leading
  // Len bits.
  const TFaxCode* codes = colour ? FaxBlackCodes : FaxWhiteCodes;
  for (int i = 0; i < kFaxCodeCount; ++i) {
    const TFaxCode& c = codes[i];
    if (c.Len > kL1Bits + kL2Bits && (w >> (32 - c.Len)) == c.Code) {
      out = TWord{c.Run, c.Len, i};
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------------ painting
inline void PaintWhite(uint8_t* row, int32_t width) { std::memset(row, 0xFF, (size_t(width) + 7) / 8); }

// Clears the bits [from, to) of the row, clipped to [0, width).
inline void PaintBlack(uint8_t* row, int64_t from, int64_t to, int32_t width) {
  if (from < 0) from = 0;
  if (to > width) to = width;
  if (from >= to) return;
  // For example, from 3 to 13 spans bytes 0 and 1: fm 0x1F clears bits 3-7 of byte 0, lm 0xF8
  // clears bits 8-12 of byte 1, and any bytes between are zeroed whole.
  size_t fb = size_t(from >> 3), lb = size_t((to - 1) >> 3);
  uint8_t fm = uint8_t(0xFF >> (from & 7));
  uint8_t lm = uint8_t(0xFF << (7 - ((to - 1) & 7)));
  if (fb == lb) {
    row[fb] &= uint8_t(~(fm & lm));
  } else {
    row[fb] &= uint8_t(~fm);
    if (lb > fb + 1) std::memset(row + fb + 1, 0, lb - fb - 1);
    row[lb] &= uint8_t(~lm);
  }
}

// ------------------------------------------------------------ 1-D decoding
template <bool Reversed>
void Decode1D(const TFaxTables& T, uint8_t* row, TFaxReader<Reversed>& r, int32_t width) {
  PaintWhite(row, width);
  int colour = 0;
  int64_t a = 0;
  bool makeup = false;
  int64_t s = r.Pos();  // where the row's first word starts
  // After width is reached, the loop continues while a make-up word is pending, so the terminating
  // word that closes the run is also consumed.
  while (a < width || makeup) {
    TWord w;
    // An unmatched bit is skipped, and s moves with it, so an EOL right after such bits still
    // counts as one before the row.
    if (!PeekWord(T, colour, r, w)) {
      r.Skip(1);
      ++s;
      continue;
    }
    // An EOL at the row's start is consumed and passed over. Inside the row it paints the rest
    // black if the current run is black, then ends the row.
    if (w.Run == -3) {
      if (r.Pos() == s) {  // an EOL before the row
        r.Skip(w.Len);
        continue;
      }
      if (colour) PaintBlack(row, a, width, width);
      r.Skip(w.Len);
      break;
    }
    r.Skip(w.Len);
    // Other negative words are consumed and ignored.
    if (w.Run < 0) continue;
    if (colour) PaintBlack(row, a, a + w.Run, width);
    a += w.Run;
    // Make-up words add to the run without switching colour; black 64 followed by black 5 gives
    // one black run of 69.
    makeup = w.Idx >= 64;
    if (!makeup) colour ^= 1;
  }
}

// ------------------------------------------------------------ 2-D decoding
// Positions where the reference row changes colour (starting from white),
// followed by sentinels at the width.
void ReferenceChanges(const uint8_t* ref, int32_t width, std::vector<int32_t>& ch) {
  // Room for a change at every pixel plus the sentinels.
  ch.resize(size_t(width) + 8);
  size_t n = 0;
  const size_t nbytes = (size_t(width) + 7) / 8;
  uint64_t prevBlack = 0;
  for (size_t i = 0; i < nbytes; i += 8) {
    uint64_t v;
    if (i + 8 <= nbytes) {
      v = IELoad64BE<false>(ref + i);
    } else {
      // A short last chunk is padded with white, so the padding adds no change inside the width.
      uint8_t tmp[8];
      std::memset(tmp, 0xFF, 8);
      std::memcpy(tmp, ref + i, nbytes - i);
      v = IELoad64BE<false>(tmp);
    }
    uint64_t black = ~v;
    // Sets a bit wherever a pixel differs from its left neighbour. The pixel before 0 counts as
    // white, and prevBlack carries the last pixel across chunks. For example, width 8 with pixels
    // 3 and 4 black gives changes 3 and 5.
    uint64_t diff = black ^ ((black >> 1) | (prevBlack << 63));
    prevBlack = black & 1;
    const int64_t base = int64_t(i) * 8;
    while (diff) {
      int p = std::countl_zero(diff);
      int64_t pos = base + p;
      if (pos >= width) break;
      ch[n++] = int32_t(pos);
      diff ^= (uint64_t(1) << 63) >> p;
    }
  }
  // Four copies of width stop findB's scan and cover its parity step and b2 read, which reach at
  // most two slots past the last change.
  for (int k = 0; k < 4; ++k) ch[n + k] = width;
}

// Run of one colour in horizontal mode: make-up words add up until a
// terminating word. Negative when an EOL or a word without meaning comes first.
template <bool Reversed>
inline int64_t DecodeRun(const TFaxTables& T, int colour, TFaxReader<Reversed>& r) {
  // Unmatched bits are skipped one at a time. Any negative word abandons the run and is returned
  // as it is.
  int64_t sum = 0;
  for (;;) {
    TWord w;
    if (!PeekWord(T, colour, r, w)) {
      r.Skip(1);
      continue;
    }
    r.Skip(w.Len);
    if (w.Run < 0) return w.Run;
    sum += w.Run;
    // A terminating word (index below 64) ends the run; white 1792 followed by white 23 sums to
    // 1815.
    if (w.Idx < 64) return sum;
  }
}

template <bool Reversed>
int64_t Decode2D(uint8_t* row, const uint8_t* in, int64_t inSize, bool eolTag, int64_t bitPos, uint8_t* ref,
                 int32_t width) {
  const TFaxTables& T = Tables();
  TFaxReader<Reversed> r(in, inSize);
  r.Seek(bitPos);
  PaintWhite(row, width);
  // Reused per thread so that rows do not allocate a new change list.
  thread_local std::vector<int32_t> changes;
  ReferenceChanges(ref, width, changes);
  const int32_t* ch = changes.data();

  // a0 starts at -1, before the first pixel, so a change at pixel 0 still counts as after a0;
  // painting clips it to 0.
  int64_t a0 = -1;
  int colour = 0;
  bool first = true;
  size_t ptr = 0;
  // b1: the first change of the reference row after a0 to the opposite
  // colour; b2: the change after it.
  auto findB = [&](int64_t& b1, int64_t& b2) {
    while (ptr > 0 && ch[ptr - 1] > a0) --ptr;
    while (ch[ptr] <= a0) ++ptr;
    // Even slots are changes to black and odd slots changes back to white, because the reference
    // starts white. Stepping to the matching parity finds the first change to the colour opposite
    // the current one; for changes 3 and 5 with white a0 -1, b1 is 3 and b2 is 5.
    if ((ptr & 1) != size_t(colour)) ++ptr;
    b1 = ch[ptr];
    b2 = ch[ptr + 1];
  };

  // Each pass reads one mode word and moves a0. The row ends when a0 reaches width or the block
  // runs out.
  while (a0 < width && !r.AtEnd()) {
    const int64_t start = r.Pos();
    const uint32_t w = r.Peek32();
    uint8_t m = T.Mode[w >> 20];
    if (m == kMZeros && eolTag) {
      // Fill zeros before an EOL: consume through the first one bit.
      for (;;) {
        if (r.AtEnd()) break;
        uint32_t z = r.Peek32();
        // Whole 32-bit windows of zeros are skipped at once.
        if (z == 0) {
          r.Skip(32);
          continue;
        }
        r.Skip(std::countl_zero(z) + 1);
        break;
      }
      m = kMEOL;
    } else {
      // kMZeros without EOL tagging and kMNone take 12 bits and then do nothing.
      r.Skip(T.ModeLen[m]);
    }
    // Only an EOL that is the row's first word carries the bit that chooses the row's coding.
    const bool wasFirst = first;
    first = false;

    switch (m) {
      case kMPass: {
        int64_t b1, b2;
        findB(b1, b2);
        // Pass mode moves a0 to b2 without a colour change, painting the stretch when the current
        // colour is black.
        if (colour) PaintBlack(row, a0, b2, width);
        a0 = b2;
        break;
      }
      case kMHoriz: {
        // Horizontal mode: a run in the current colour, then one in the other. If either word is
        // negative, nothing is painted, a0 stays, and decoding continues after the words read.
        int64_t run1 = DecodeRun(T, colour, r);
        if (run1 < 0) break;
        int64_t run2 = DecodeRun(T, colour ^ 1, r);
        if (run2 < 0) break;
        int64_t a = std::max<int64_t>(a0, 0);
        // Runs are clamped to the pixels left, so a run of 3000 in a 1728-wide row stops at the
        // edge.
        run1 = std::clamp<int64_t>(run1, 0, width - a);
        if (colour) PaintBlack(row, a, a + run1, width);
        a += run1;
        run2 = std::clamp<int64_t>(run2, 0, width - a);
        if (!colour) PaintBlack(row, a, a + run2, width);
        // The colour is unchanged, because the two runs bring it back.
        a0 = a + run2;
        break;
      }
      case kMExt1:
      case kMExt2: {
        // Uncompressed mode: the first one bit within the next 11 bits says
        // what comes.
        int64_t a = std::max<int64_t>(a0, 0);
        // Each word is read by the position p of its first one bit. A p of 1-5 gives p-1 white
        // pixels and one black one, and 6 gives five white. A p of 7-11 ends the mode after p-7
        // white pixels, with the next bit setting the colour: 1 for white, 0 for black.
        while (a < width && !r.AtEnd()) {
          uint32_t z = r.Peek32();
          // Eleven zeros end the mode without being consumed.
          if ((z >> 21) == 0) break;
          int p = std::countl_zero(z) + 1;
          r.Skip(p);
          if (p <= 5) {
            a += p - 1;
            PaintBlack(row, a, a + 1, width);
            a += 1;
          } else if (p == 6) {
            a += 5;
          } else {
            a += p - 7;
            colour = (r.Peek32() >> 31) ? 0 : 1;
            r.Skip(1);
            break;
          }
        }
        a0 = a;
        break;
      }
      case kMEOL: {
        // The bit after a leading EOL chooses the coding: 1 decodes the row one-dimensionally
        // right here, and 0 decodes it two-dimensionally from the following bits.
        if (wasFirst) {
          const bool oneD = (r.Peek32() >> 31) != 0;
          r.Skip(1);
          if (oneD) {
            Decode1D(T, row, r, width);
            a0 = width;  // the row is complete
          }
          break;
        }
        // An EOL inside the row ends it and begins the next one.
        if (colour) PaintBlack(row, a0, width, width);
        // Rewinding to the EOL makes it the first word of the next call, where its tag bit is
        // read.
        r.Seek(start);
        a0 = width;
        break;
      }
      case kMZeros:
      case kMNone:
        break;
      default: {  // vertical modes
        int64_t b1, b2;
        findB(b1, b2);
        // For example, kMVL3 with b1 at 10 puts a1 at 7.
        const int64_t a1 = b1 + (int(m) - kMV0);
        if (colour) PaintBlack(row, a0, a1, width);
        a0 = a1;
        colour ^= 1;
        break;
      }
    }
  }
  // The decoded row becomes the reference for the next call.
  std::memcpy(ref, row, (size_t(width) + 7) / 8);
  return std::min(r.Pos(), r.TotalBits);
}

}  // namespace

// ------------------------------------------------------------------- entries
void BuildFaxCodeTrees() { (void)Tables(); }
void FreeFaxCodeTrees() {}

int64_t DecodeFaxRow1D(uint8_t* Row, const uint8_t* In, int64_t InSize, int32_t FillOrder, int64_t BitPos,
                       int32_t Width) {
  // A zero or negative width consumes nothing.
  if (Width <= 0) return BitPos;
  const TFaxTables& T = Tables();
  // Fill order 2 reads every byte with its bit order reversed; any other value reads bytes as they
  // are.
  if (FillOrder == 2) {
    TFaxReader<true> r(In, InSize);
    r.Seek(BitPos);
    Decode1D(T, Row, r, Width);
    return std::min(r.Pos(), r.TotalBits);
  }
  TFaxReader<false> r(In, InSize);
  r.Seek(BitPos);
  Decode1D(T, Row, r, Width);
  return std::min(r.Pos(), r.TotalBits);
}

int64_t DecodeFaxRowMH(uint8_t* Row, const uint8_t* In, int64_t InSize, int32_t FillOrder, int32_t Width) {
  // Each row is its own block starting at bit 0. The answer is the whole bytes used, rounded up
  // and capped at InSize, so a row ending at bit 83 answers 11.
  int64_t bits = DecodeFaxRow1D(Row, In, InSize, FillOrder, 0, Width);
  return std::min<int64_t>((bits + 7) / 8, std::max<int64_t>(InSize, 0));
}

int64_t DecodeFaxRow2D(uint8_t* Row, const uint8_t* In, int64_t InSize, bool EOLTag, int32_t FillOrder,
                       int64_t BitPos, uint8_t* RefRow, int32_t Width) {
  // Returns the bit where the next row starts; RefRow now holds this row.
  if (Width <= 0) return BitPos;
  if (FillOrder == 2) return Decode2D<true>(Row, In, InSize, EOLTag, BitPos, RefRow, Width);
  return Decode2D<false>(Row, In, InSize, EOLTag, BitPos, RefRow, Width);
}
