#include "jpeg/jpegrestart.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr int kBlockCoefficients = 64;
// Codes (with their value bits) up to this long are read with one lookup.
constexpr int kLookupBits = 11;
constexpr uint32_t kLookupSize = 1u << kLookupBits;
// DC predictors outside this range come only from damaged data (the largest
// real difference is 2^11 per block, and a decoder refuses sums that leave
// an int); such data is left to the decoder.
constexpr int64_t kPredictorLimit = int64_t(1) << 30;

size_t BigEndian16(const uint8_t* p) { return size_t(p[0]) << 8 | p[1]; }

// ------------------------------------------------------------ bit reading

// Entropy-coded bits, most significant first, with the 0xFF 0x00 stuffing
// taken out. A marker (or the end) stops the supply: Overrun() then tells
// that a read went past the last real bit.
class TBitReader {
public:
  TBitReader(const uint8_t* At, const uint8_t* End) : fAt(At), fEnd(End) {}

  // At least 32 bits in the buffer unless the data stopped.
  void Refill() {
    if (fCount > 32) return;
    // Whole bytes from an 8-byte word without 0xFF in it.
    if (fEnd - fAt >= 8) {
      uint64_t w;
      std::memcpy(&w, fAt, 8);
      if (!HasFF(w)) {
        w = __builtin_bswap64(w);
        const int take = (64 - fCount) >> 3;
        fBits |= (w >> fCount) & (~uint64_t(0) << (64 - fCount - 8 * take));
        fAt += take;
        fCount += 8 * take;
        return;
      }
    }
    while (fCount <= 56 && !fStopped) {
      if (fAt >= fEnd || (fAt[0] == 0xFF && (fAt + 1 >= fEnd || fAt[1] != 0x00))) {
        fStopped = true;
        break;
      }
      fBits |= uint64_t(fAt[0]) << (56 - fCount);
      fAt += fAt[0] == 0xFF ? 2 : 1;
      fCount += 8;
    }
  }
  uint32_t Peek(int n) const { return uint32_t(fBits >> (64 - n)); }
  // Past the data's end the stream reads as zeros, as a decoder pads it;
  // reading there is flagged.
  void Drop(int n) {
    if (n > fCount) {
      fOverrun = true;
      n = fCount;
    }
    fBits <<= n;
    fCount -= n;
  }
  uint32_t Take(int n) {
    if (n == 0) return 0;
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  bool Overrun() const { return fOverrun; }

  // The raw position of the byte holding the next unread bit, and how many
  // of its bits were read. Only valid while nothing was overrun.
  void Position(const uint8_t* Start, size_t& Byte, int& BitsRead) const {
    // The buffer holds whole bytes; walk back over the unread ones (and the
    // stuffing zeros after any 0xFF among them).
    const int unread = (fCount + 7) / 8;
    const uint8_t* p = fAt;
    for (int i = 0; i < unread; ++i) {
      --p;
      if (*p == 0x00 && p > Start && p[-1] == 0xFF) --p;
    }
    Byte = size_t(p - Start);
    BitsRead = (8 - fCount % 8) % 8;
  }

private:
  static bool HasFF(uint64_t w) {
    const uint64_t x = ~w;  // an 0xFF byte becomes a zero byte
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  }

  const uint8_t* fAt;
  const uint8_t* fEnd;
  uint64_t fBits = 0;
  int fCount = 0;
  bool fStopped = false;
  bool fOverrun = false;
};

// ------------------------------------------------------------ Huffman tables

// One table as the data codes it: codes by length (canonical assignment),
// a lookup on the next kLookupBits bits, and the lengths beyond it.
class THuffman {
public:
  // False for a table a decoder would refuse (more codes than lengths
  // allow, an over-long DC category).
  bool Build(const JHUFF_TBL& T, bool IsDC) {
    fCodeOf.fill(0);
    fLengthOf.fill(0);
    fLookup.fill(0);
    int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
      fMinCode[len] = code;
      fFirst[len] = k;
      for (int i = 0; i < T.bits[len]; ++i, ++k, ++code) {
        if (k >= 256) return false;
        const uint8_t sym = T.huffval[k];
        if (IsDC && sym > 15) return false;
        fSymbols[size_t(k)] = sym;
        // A symbol coded twice: the first code stands (as a decoder's
        // table from the lengths would have it).
        if (!fLengthOf[sym]) {
          fLengthOf[sym] = uint8_t(len);
          fCodeOf[sym] = uint16_t(code);
        }
      }
      if (code > (1 << len)) return false;
      fMaxCode[len] = T.bits[len] ? code - 1 : -1;
      code <<= 1;
    }
    // The lookup: for a code of len bits followed by its value bits when
    // both fit, the whole step; else the code alone.
    for (int len = 1; len <= kLookupBits; ++len) {
      for (int i = 0; i < T.bits[len]; ++i) {
        const int idx = fFirst[len] + i;
        const uint32_t c = uint32_t(fMinCode[len] + i);
        const uint8_t sym = fSymbols[size_t(idx)];
        if (fCodeOf[sym] != c || fLengthOf[sym] != len) continue;  // a second code for a symbol
        const uint32_t from = c << (kLookupBits - len), count = 1u << (kLookupBits - len);
        for (uint32_t e = 0; e < count; ++e) fLookup[from + e] = Entry(len, sym);
      }
    }
    return true;
  }

  // The next symbol; -1 for bits that are no code of the table.
  int Decode(TBitReader& B, int& Length) const {
    const uint32_t e = fLookup[B.Peek(kLookupBits)];
    if (e) {
      Length = int(e >> 8 & 0x1F);
      return int(e & 0xFF);
    }
    const uint32_t bits16 = B.Peek(16);
    for (int len = kLookupBits + 1; len <= 16; ++len) {
      const int32_t c = int32_t(bits16 >> (16 - len));
      if (fMaxCode[len] >= 0 && c <= fMaxCode[len] && c >= fMinCode[len]) {
        Length = len;
        return fSymbols[size_t(fFirst[len] + c - fMinCode[len])];
      }
    }
    return -1;
  }

  // For AC tables: the pair lookup (see Pair). A step is one code with its
  // value bits (bits consumed in bits 8-12, coefficients advanced in bits
  // 0-7, bit 13 set) where both fit in the lookup's bits.
  void BuildSteps() {
    std::array<uint32_t, kLookupSize> step{};
    for (uint32_t i = 0; i < kLookupSize; ++i) {
      const uint32_t e = fLookup[i];
      step[i] = e;
      if (!e) continue;
      const int len = int(e >> 8 & 0x1F), sym = int(e & 0xFF);
      const int run = sym >> 4, size = sym & 15;
      int advance;
      if (size == 0) {
        advance = run == 15 ? 16 : kBlockCoefficients;  // a run of sixteen zeros, or the end of the block
      } else {
        if (len + size > kLookupBits) continue;  // the value bits do not fit: code only
        advance = run + 1;
      }
      step[i] = kWholeStep | uint32_t(len + size) << 8 | uint32_t(advance);
    }
    // Two whole steps in one lookup where both fit in kPairBits bits; the
    // decoding chain is one lookup after another, so halving the lookups
    // is what makes passing over the codes fast.
    for (uint32_t i = 0; i < kPairSize; ++i) {
      const uint32_t first = step[i >> (kPairBits - kLookupBits)];
      fPair[i] = 0;
      if (!(first & kWholeStep)) continue;
      const uint32_t len1 = first >> 8 & 0x1F, adv1 = first & 0xFF;
      uint32_t e = kFirstWhole | len1 << 24 | adv1 << 16 | len1 << 8 | adv1;
      if (adv1 < uint32_t(kBlockCoefficients) && len1 < kPairBits) {
        // The bits after the first step, padded with zeros: the second step
        // counts only if it needs no more bits than are really there.
        const uint32_t rest = (i << len1) & (kPairSize - 1);
        const uint32_t second = step[rest >> (kPairBits - kLookupBits)];
        const uint32_t len2 = second >> 8 & 0x1F;
        if ((second & kWholeStep) && len1 + len2 <= kPairBits)
          e = kFirstWhole | len1 << 24 | adv1 << 16 | (len1 + len2) << 8 | (adv1 + (second & 0xFF));
      }
      fPair[i] = e;
    }
  }
  // Entries: bit 31 set when at least the first step is whole; bits 24-28
  // and 16-23 its bits and advance; bits 8-13 and 0-7 the bits and advance
  // of both steps (of the first alone when the second is not whole).
  uint32_t Pair(uint32_t Bits12) const { return fPair[Bits12]; }
  static constexpr int kPairBits = 12;
  static constexpr uint32_t kPairSize = 1u << kPairBits;
  static constexpr uint32_t kFirstWhole = 1u << 31;

  bool Has(int Symbol) const { return fLengthOf[size_t(Symbol)] != 0; }
  int LengthOf(int Symbol) const { return fLengthOf[size_t(Symbol)]; }
  uint32_t CodeOf(int Symbol) const { return fCodeOf[size_t(Symbol)]; }

  static constexpr uint32_t kWholeStep = 1u << 13;

private:
  static uint32_t Entry(int Length, int Symbol) { return uint32_t(Length) << 8 | uint32_t(Symbol); }

  std::array<uint8_t, 256> fSymbols{};
  std::array<int32_t, 17> fMinCode{}, fMaxCode{}, fFirst{};
  std::array<uint16_t, 256> fCodeOf{};
  std::array<uint8_t, 256> fLengthOf{};
  std::array<uint32_t, kLookupSize> fLookup{};
  std::array<uint32_t, kPairSize> fPair{};
};

int32_t Extend(uint32_t Bits, int Size) {
  return Size == 0 ? 0 : (Bits < (1u << (Size - 1)) ? int32_t(Bits) - int32_t((1u << Size) - 1) : int32_t(Bits));
}

int Category(int32_t V) {
  uint32_t m = uint32_t(V < 0 ? -V : V);
  int c = 0;
  while (m) {
    ++c;
    m >>= 1;
  }
  return c;
}

// ------------------------------------------------------------ the scan's layout

struct TScanLayout {
  int Components = 0;                         // in the scan
  int Blocks = 0;                             // per MCU
  std::array<int, D_MAX_BLOCKS_IN_MCU> Of{};  // scan component of each block of an MCU
  std::array<const THuffman*, D_MAX_BLOCKS_IN_MCU> Dc{}, Ac{};
  uint32_t McusPerRow = 0, McuRows = 0;
  int32_t McuHeight = 0;  // image rows per MCU row
  std::array<THuffman, NUM_HUFF_TBLS> DcTables, AcTables;
};

bool Layout(const jpeg_decompress_struct& Info, TScanLayout& L) {
  if (Info.progressive_mode || Info.arith_code || Info.comps_in_scan < 1 || Info.comps_in_scan > MAX_COMPS_IN_SCAN ||
      Info.blocks_in_MCU < 1 || Info.blocks_in_MCU > D_MAX_BLOCKS_IN_MCU)
    return false;
  // One-component scans have MCUs of one block; their MCU rows are iMCU rows
  // only without vertical subsampling elsewhere.
  if (Info.comps_in_scan == 1 && (Info.max_v_samp_factor != 1 || Info.max_h_samp_factor != 1)) return false;
  L.Components = Info.comps_in_scan;
  L.Blocks = Info.blocks_in_MCU;
  L.McusPerRow = Info.MCUs_per_row;
  L.McuRows = Info.MCU_rows_in_scan;
  L.McuHeight = Info.max_v_samp_factor * DCTSIZE;
  std::array<bool, NUM_HUFF_TBLS> dcBuilt{}, acBuilt{};
  for (int b = 0; b < L.Blocks; ++b) {
    const int ci = Info.MCU_membership[b];
    if (ci < 0 || ci >= L.Components) return false;
    const jpeg_component_info* comp = Info.cur_comp_info[ci];
    if (!comp) return false;
    const int dc = comp->dc_tbl_no, ac = comp->ac_tbl_no;
    if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS || !Info.dc_huff_tbl_ptrs[dc] ||
        !Info.ac_huff_tbl_ptrs[ac])
      return false;
    if (!dcBuilt[size_t(dc)] && !L.DcTables[size_t(dc)].Build(*Info.dc_huff_tbl_ptrs[dc], true)) return false;
    if (!acBuilt[size_t(ac)]) {
      if (!L.AcTables[size_t(ac)].Build(*Info.ac_huff_tbl_ptrs[ac], false)) return false;
      L.AcTables[size_t(ac)].BuildSteps();
    }
    dcBuilt[size_t(dc)] = acBuilt[size_t(ac)] = true;
    L.Of[size_t(b)] = ci;
    L.Dc[size_t(b)] = &L.DcTables[size_t(dc)];
    L.Ac[size_t(b)] = &L.AcTables[size_t(ac)];
  }
  return L.McusPerRow > 0 && L.McuRows > 0;
}

// Reads the Huffman codes of Rows MCU rows; the predictors come out as a
// decoder would hold them. False on bits that are no code, on reading past
// the data, or on predictors only damage makes.
bool PassOver(TBitReader& B, const TScanLayout& L, uint32_t Rows, std::array<int64_t, MAX_COMPS_IN_SCAN>& Pred) {
  for (uint64_t mcu = 0, n = uint64_t(Rows) * L.McusPerRow; mcu < n; ++mcu) {
    for (int b = 0; b < L.Blocks; ++b) {
      B.Refill();
      int len = 0;
      const int size = L.Dc[size_t(b)]->Decode(B, len);
      if (size < 0) return false;
      B.Drop(len);
      if (size) {
        B.Refill();
        int64_t& p = Pred[size_t(L.Of[size_t(b)])];
        p += Extend(B.Take(size), size);
        if (p > kPredictorLimit || p < -kPredictorLimit) return false;
      }
      const THuffman& ac = *L.Ac[size_t(b)];
      for (int k = 1; k < kBlockCoefficients;) {
        B.Refill();
        const uint32_t e = ac.Pair(B.Peek(THuffman::kPairBits));
        if (e & THuffman::kFirstWhole) {
          // The second step belongs to this block only if the first leaves
          // it unfinished.
          if (k + int(e >> 16 & 0xFF) < kBlockCoefficients) {
            B.Drop(int(e >> 8 & 0x3F));
            k += int(e & 0xFF);
          } else {
            B.Drop(int(e >> 24 & 0x1F));
            k += int(e >> 16 & 0xFF);
          }
          continue;
        }
        const int sym = ac.Decode(B, len);
        if (sym < 0) return false;
        B.Drop(len);
        const int run = sym >> 4, size2 = sym & 15;
        if (size2 == 0) {
          if (run != 15) break;
          k += 16;
        } else {
          B.Refill();
          B.Drop(size2);
          k += run + 1;
        }
      }
    }
    if (B.Overrun()) return false;
  }
  return !B.Overrun();
}

// ------------------------------------------------------------ the made-up row

class TBitWriter {
public:
  void Put(uint32_t Bits, int Count) {
    for (int i = Count - 1; i >= 0; --i) {
      fByte = uint8_t(fByte << 1 | (Bits >> i & 1));
      if (++fFill == 8) Flush();
    }
  }
  // The bits of the unfinished byte (fewer than 8), high-aligned.
  int Pending() const { return fFill; }
  uint8_t PendingBits() const { return uint8_t(fByte << (8 - fFill)); }
  std::vector<uint8_t>& Out() { return fOut; }
  void PutByte(uint8_t V) {
    fOut.push_back(V);
    if (V == 0xFF) fOut.push_back(0x00);
  }

private:
  void Flush() {
    PutByte(fByte);
    fByte = 0;
    fFill = 0;
  }
  std::vector<uint8_t> fOut;
  uint8_t fByte = 0;
  int fFill = 0;
};

// DC differences for Count blocks of one component, from 0 to Target, each
// of a category the table codes (tables fitted to an image's data code only
// the categories it used); false when the table cannot.
bool PlanDifferences(const THuffman& Dc, int64_t Target, uint64_t Count, std::vector<int32_t>& Out) {
  Out.assign(size_t(Count), 0);
  auto coded = [&](int64_t v) { return v >= -32767 && v <= 32767 && Dc.Has(Category(int32_t(v))); };
  int64_t left = Target;
  int searches = 0;  // a few at most: a table no pair fits must not cost a search per block
  for (uint64_t i = 0; left != 0; ++i) {
    if (i >= Count) return false;
    if (coded(left)) {
      Out[size_t(i)] = int32_t(left);
      left = 0;
      break;
    }
    const int64_t mag = left < 0 ? -left : left;
    // The largest coded category below the one needed makes progress ...
    int c = std::min(Category(int32_t(std::min<int64_t>(mag, 32767))), 15);
    while (c > 0 && !Dc.Has(c)) --c;
    int64_t step = c > 0 ? std::min<int64_t>(mag, (int64_t(1) << c) - 1) * (left < 0 ? -1 : 1) : 0;
    // ... but near the end two coded differences may be needed to land.
    if (mag < 4096 && searches++ < 4) {
      for (int64_t x = 1; x < 4096; ++x) {
        if (coded(x) && coded(left - x)) {
          step = x;
          break;
        }
        if (coded(-x) && coded(left + x)) {
          step = -x;
          break;
        }
      }
    }
    if (step == 0) return false;
    Out[size_t(i)] = int32_t(step);
    left -= step;
  }
  if (Dc.Has(0)) return true;
  // A table without the zero difference: every block needs another. The
  // smallest coded difference v goes into the zeros as +v, -v pairs; an odd
  // one out takes v from a planned difference that can give it.
  int c = 1;
  while (c <= 15 && !Dc.Has(c)) ++c;
  if (c > 15) return false;
  const int32_t v = int32_t(1) << (c - 1);
  std::vector<size_t> zeros;
  for (size_t i = 0; i < Out.size(); ++i)
    if (Out[i] == 0) zeros.push_back(i);
  if (zeros.size() % 2) {
    const size_t z = zeros.back();
    zeros.pop_back();
    bool given = false;
    for (int32_t& d : Out)
      if (d != 0 && coded(int64_t(d) - v)) {
        d -= v;
        Out[z] = v;
        given = true;
        break;
      }
    if (!given) return false;
  }
  for (size_t i = 0; i < zeros.size(); i += 2) {
    Out[zeros[i]] = v;
    Out[zeros[i + 1]] = -v;
  }
  return true;
}

// AC coefficients (run 0, size s) added to one block so that the made-up
// row's length in bits becomes Residue modulo 8: their sizes, or false.
bool PlanPadding(const THuffman& Ac, int Residue, std::vector<int>& Sizes) {
  Sizes.clear();
  if (Residue == 0) return true;
  // Fewest coefficients reaching each residue (breadth first over sums).
  std::array<int, 8> from{}, with{};
  std::array<bool, 8> seen{};
  seen[0] = true;
  std::vector<int> frontier{0};
  for (int depth = 0; depth < 62 && !seen[size_t(Residue)]; ++depth) {
    std::vector<int> next;
    for (int r : frontier)
      for (int s = 1; s <= 10; ++s) {
        if (!Ac.Has(s)) continue;
        const int to = (r + Ac.LengthOf(s) + s) % 8;
        if (seen[size_t(to)]) continue;
        seen[size_t(to)] = true;
        from[size_t(to)] = r;
        with[size_t(to)] = s;
        next.push_back(to);
      }
    if (next.empty()) break;
    frontier.swap(next);
  }
  if (!seen[size_t(Residue)]) return false;
  for (int r = Residue; r != 0; r = from[size_t(r)]) Sizes.push_back(with[size_t(r)]);
  return Sizes.size() <= 62;
}

}  // namespace

bool JpegHeaderSpan(const uint8_t* Data, size_t n, size_t& HeightField, size_t& ScanData) {
  HeightField = ScanData = 0;
  if (n < 4 || Data[0] != 0xFF || Data[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= n && !ScanData) {
    if (Data[at] != 0xFF) return false;
    const uint8_t marker = Data[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    const size_t length = BigEndian16(Data + at + 2);
    if (length < 2 || at + 2 + length > n) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8) return false;  // too short for a frame header's fields
      HeightField = at + 5;
    }
    if (marker == 0xDA) ScanData = at + 2 + length;
    at += 2 + length;
  }
  return HeightField && ScanData;
}

bool JpegRestartAtBit(const uint8_t* Data, size_t Size, const jpeg_decompress_struct& Info, int32_t McuRow,
                      TJpegRestart& Out) {
  if (Info.restart_interval != 0 || McuRow < 1) return false;
  size_t heightField = 0, scanData = 0;
  if (!JpegHeaderSpan(Data, Size, heightField, scanData)) return false;
  auto layout = std::make_unique<TScanLayout>();
  TScanLayout& L = *layout;
  if (!Layout(Info, L) || uint32_t(McuRow) >= L.McuRows) return false;

  // Where MCU row McuRow begins.
  TBitReader reader(Data + scanData, Data + Size);
  std::array<int64_t, MAX_COMPS_IN_SCAN> pred{};
  if (!PassOver(reader, L, uint32_t(McuRow), pred)) return false;
  size_t byte = 0;
  int bitsRead = 0;
  reader.Position(Data + scanData, byte, bitsRead);
  byte += scanData;
  if (byte >= Size) return false;

  // The made-up row: each component's first blocks carry the differences
  // that bring its predictor to the value where the real row begins, the
  // others a zero difference; every block ends at once, except the first,
  // which carries padding coefficients so that the row ends in the same bit
  // of a byte as the rows it stands for did.
  std::array<std::vector<int32_t>, MAX_COMPS_IN_SCAN> plan;
  std::array<uint64_t, MAX_COMPS_IN_SCAN> perRow{};
  for (int b = 0; b < L.Blocks; ++b) perRow[size_t(L.Of[size_t(b)])] += L.McusPerRow;
  for (int ci = 0; ci < L.Components; ++ci) {
    const THuffman* dc = nullptr;
    for (int b = 0; b < L.Blocks && !dc; ++b)
      if (L.Of[size_t(b)] == ci) dc = L.Dc[size_t(b)];
    if (!dc || !PlanDifferences(*dc, pred[size_t(ci)], perRow[size_t(ci)], plan[size_t(ci)])) return false;
  }
  for (int b = 0; b < L.Blocks; ++b)
    if (!L.Ac[size_t(b)]->Has(0x00)) return false;  // no end-of-block code
  // Fn(first block of the row, DC table, AC table, difference) for each
  // block of the made-up row in order.
  auto eachBlock = [&](auto Fn) {
    std::array<size_t, MAX_COMPS_IN_SCAN> next{};
    for (uint32_t m = 0; m < L.McusPerRow; ++m)
      for (int b = 0; b < L.Blocks; ++b) {
        const int ci = L.Of[size_t(b)];
        Fn(m == 0 && b == 0, *L.Dc[size_t(b)], *L.Ac[size_t(b)], plan[size_t(ci)][next[size_t(ci)]++]);
      }
  };
  uint64_t bits = 0;
  eachBlock([&](bool, const THuffman& dc, const THuffman& ac, int32_t d) {
    const int c = Category(d);
    bits += uint64_t(dc.LengthOf(c) + c + ac.LengthOf(0x00));
  });
  std::vector<int> padding;
  if (!PlanPadding(*L.Ac[0], int((uint64_t(bitsRead) + 8 - bits % 8) % 8), padding)) return false;

  // The headers up to the scan's data, the frame height cut to the made-up
  // row and the rows from McuRow down.
  const int64_t rows = int64_t(Info.image_height) - int64_t(McuRow) * L.McuHeight + L.McuHeight;
  if (rows <= L.McuHeight || rows > 0xFFFF) return false;
  TBitWriter w;
  std::vector<uint8_t>& head = w.Out();
  head.reserve(scanData + size_t(bits / 8) + 64);
  head.assign(Data, Data + scanData);
  head[heightField] = uint8_t(rows >> 8);
  head[heightField + 1] = uint8_t(rows);
  eachBlock([&](bool first, const THuffman& dc, const THuffman& ac, int32_t d) {
    const int c = Category(d);
    w.Put(dc.CodeOf(c), dc.LengthOf(c));
    if (c) w.Put(uint32_t(d < 0 ? d + (1 << c) - 1 : d), c);
    if (first)
      for (int s : padding) {
        w.Put(ac.CodeOf(s), ac.LengthOf(s));
        w.Put(1u << (s - 1), s);  // any value of that size
      }
    w.Put(ac.CodeOf(0x00), ac.LengthOf(0x00));
  });
  if (w.Pending() != bitsRead) return false;  // cannot be, by the padding
  // The byte where the real row begins: its first bits are the made-up row's
  // last, its other bits the real row's first.
  size_t rest = byte + 1;
  if (bitsRead > 0) {
    const uint8_t keep = uint8_t(0xFF >> bitsRead);
    w.PutByte(uint8_t((w.PendingBits() & ~keep) | (Data[byte] & keep)));
    if (Data[byte] == 0xFF) ++rest;  // its stuffing zero
  } else {
    rest = byte;
  }
  if (rest > Size) return false;
  Out.Head.swap(head);
  Out.Rest = rest;
  Out.LeadRows = 1;
  return true;
}

bool JpegRestartAtMarker(const uint8_t* Data, size_t n, const jpeg_decompress_struct& Info, int32_t& StartRow,
                         std::vector<uint8_t>& Out) {
  const uint32_t perRow = Info.MCUs_per_row;
  if (Info.restart_interval == 0 || perRow == 0 || Info.restart_interval % perRow != 0) return false;
  // An MCU row must be an iMCU row (a one-component scan of a component
  // sampled twice vertically has two MCU rows per iMCU row).
  if (Info.comps_in_scan == 1 && Info.max_v_samp_factor != 1) return false;
  const int32_t rowsPerInterval = int32_t(Info.restart_interval / perRow);
  // The headers: the frame header's height field and the end of the scan header.
  size_t heightField = 0, scanData = 0;
  if (!JpegHeaderSpan(Data, n, heightField, scanData)) return false;
  // The restart markers, in order: marker k ends interval k.
  std::vector<size_t> markers;
  for (size_t i = scanData; i + 1 < n;) {
    const void* ff = std::memchr(Data + i, 0xFF, n - 1 - i);
    if (!ff) break;
    i = size_t(static_cast<const uint8_t*>(ff) - Data);
    const uint8_t next = Data[i + 1];
    if (next == 0x00 || next == 0xFF) {
      i += next == 0x00 ? 2 : 1;
    } else if (next >= 0xD0 && next <= 0xD7) {
      if (next != 0xD0 + markers.size() % 8) return false;
      markers.push_back(i);
      i += 2;
    } else {
      break;  // the end of the scan
    }
  }
  const int32_t interval = StartRow / rowsPerInterval;  // the marker ending interval - 1 starts the tail
  if (interval < 1 || size_t(interval) > markers.size()) return false;
  StartRow = interval * rowsPerInterval;
  const size_t tail = markers[size_t(interval - 1)] + 2;
  const int64_t rows = int64_t(Info.image_height) - int64_t(StartRow) * Info.max_v_samp_factor * DCTSIZE;
  if (rows <= 0) return false;
  Out.clear();
  Out.reserve(scanData + (n - tail));
  Out.insert(Out.end(), Data, Data + scanData);
  Out[heightField] = uint8_t(rows >> 8);
  Out[heightField + 1] = uint8_t(rows);
  const size_t shift = tail - scanData;
  Out.insert(Out.end(), Data + tail, Data + n);
  for (size_t k = size_t(interval); k < markers.size(); ++k)
    Out[markers[k] - shift + 1] = uint8_t(0xD0 + (k - size_t(interval)) % 8);
  return true;
}
