// Lossless JPEG decoding. Huffman codes are looked up 9 bits at a time in a
// table (longer codes take the canonical walk); each row is decoded by a
// routine made for its predictor, so no decision is taken per sample but
// the ones the data asks for.
#include "jpeg/ljpeg.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLookBits = 9;

struct THuffTable {
  bool Defined = false;
  // Lookahead: for the next kLookBits bits, code length << 8 | symbol; 0 when
  // the code is longer.
  uint16_t Look[1 << kLookBits] = {};
  int32_t MaxCode[18] = {};  // largest code of each length, -1 when none
  int32_t ValPtr[17] = {};
  int32_t MinCode[17] = {};
  uint8_t Values[256] = {};
};

// Builds a canonical Huffman table from the 16 per-length counts and their symbols; it fails only
// when a length has more codes than its bits allow. Each code of up to kLookBits bits fills every
// Look entry that starts with it: with no 1-bit codes and one 2-bit code, that code is 00, its
// shift is 7, and entries 0 to 127 all hold 2 << 8 | Values[0]. Since each length is at least 1, a
// filled entry is never 0.
bool BuildTable(const uint8_t* Counts, const uint8_t* Values, int32_t NValues, THuffTable& T) {
  T = THuffTable();
  std::memcpy(T.Values, Values, size_t(NValues));
  int32_t code = 0, k = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    T.ValPtr[len] = k;
    T.MinCode[len] = code;
    // A code set that does not fit in len bits is not a prefix code.
    if (code + Counts[len - 1] > (1 << len)) return false;
    for (int32_t i = 0; i < Counts[len - 1]; ++i, ++k, ++code) {
      if (len <= kLookBits) {
        const int32_t shift = kLookBits - len;
        for (int32_t f = 0; f < (1 << shift); ++f)
          T.Look[(code << shift) | f] = uint16_t(len << 8 | Values[k]);
      }
    }
    T.MaxCode[len] = Counts[len - 1] ? code - 1 : -1;
    code <<= 1;
  }
  // MaxCode[len] is -1 for a length with no codes, so no code can match it.
  T.MaxCode[17] = 0x7FFFFFFF;
  T.Defined = true;
  return true;
}

// Bits of the entropy-coded data. Stuffed zero bytes are dropped; at a
// marker the reader stops and gives zero bits (a damaged scan then decodes
// to something, and the caller learns of it from Overrun()).
class TBitReader {
public:
  TBitReader(const uint8_t* Data, size_t Size, size_t Pos) : fData(Data), fSize(Size), fPos(Pos) {}

  // Keeps more than 56 bits in the accumulator, topped up from its high end. A stuffed FF 00 pair
  // gives one FF byte. Any other FF, or the end of the data, gives zero bytes and counts them in
  // fPastEnd. After a marker fPos stays on it, so MarkerPos and Restart find it there.
  inline void Fill() {
    while (fBits <= 56) {
      uint32_t b = 0;
      if (fPos < fSize && !fMarker) {
        b = fData[fPos];
        if (b == 0xFF) {
          // An FF in the last byte is handled as if an end-of-image marker came next.
          const uint32_t next = fPos + 1 < fSize ? fData[fPos + 1] : 0xD9;
          if (next == 0x00) {
            fPos += 2;
          } else {
            fMarker = true;
            b = 0;
            ++fPastEnd;
          }
        } else {
          ++fPos;
        }
      } else {
        ++fPastEnd;
      }
      fAcc |= uint64_t(b) << (56 - fBits);
      fBits += 8;
    }
  }
  inline uint32_t Peek(int n) const { return uint32_t(fAcc >> (64 - n)); }
  inline void Drop(int n) {
    fAcc <<= n;
    fBits -= n;
  }
  inline uint32_t Get(int n) {
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // Whether bits were made up past the data or a marker.
  bool Overrun() const { return fPastEnd * 8 > fBits + 0; }
  // After a restart interval: the next marker must be RSTn; the reader
  // starts afresh after it.
  bool Restart(int Expected) {
    fAcc = 0;
    fBits = 0;
    fPastEnd = 0;
    size_t p = fPos;
    while (p + 1 < fSize && !(fData[p] == 0xFF && fData[p + 1] != 0x00 && fData[p + 1] != 0xFF)) ++p;
    if (p + 1 >= fSize || fData[p + 1] != 0xD0 + Expected) return false;
    fPos = p + 2;
    fMarker = false;
    return true;
  }
  // Where the entropy-coded data ends (the marker that stopped it).
  size_t MarkerPos() const {
    size_t p = fPos;
    while (p + 1 < fSize && !(fData[p] == 0xFF && fData[p + 1] != 0x00 && fData[p + 1] != 0xFF)) ++p;
    while (p + 1 < fSize && fData[p] == 0xFF && fData[p + 1] == 0xFF) ++p;
    return p;
  }

private:
  const uint8_t* fData;
  size_t fSize;
  size_t fPos;
  uint64_t fAcc = 0;
  int fBits = 0;
  int fPastEnd = 0;
  bool fMarker = false;
};

// One difference: the Huffman category, then its extra bits.
inline int32_t DecodeDiff(TBitReader& R, const THuffTable& T) {
  // Looks at kLookBits bits first. A zero entry means a longer code, which is matched by adding
  // one bit at a time until the code is no larger than MaxCode for that length. A code longer than
  // 16 bits drops 16 bits and decodes as 0.
  R.Fill();
  const uint16_t e = T.Look[R.Peek(kLookBits)];
  int32_t s;
  if (e) {
    R.Drop(e >> 8);
    s = e & 0xFF;
  } else {
    int32_t len = kLookBits + 1;
    int32_t code = int32_t(R.Peek(len));
    while (len <= 16 && code > T.MaxCode[len]) code = int32_t(R.Peek(++len));
    if (len > 16) {
      R.Drop(16);
      return 0;
    }
    R.Drop(len);
    s = T.Values[(T.ValPtr[len] + code - T.MinCode[len]) & 0xFF];
  }
  // Category 16 stands for a difference of 32768 and has no extra bits. Any other category s reads
  // s bits, and values whose top bit is clear are negative: with s = 3, bits 010 give 2 + 1 - 8 =
  // -5 and bits 110 give 6.
  if (s == 0) return 0;
  if (s >= 16) return 32768;
  int32_t v = int32_t(R.Get(s));
  if (v < (1 << (s - 1))) v += 1 - (1 << s);
  return v;
}

template <int Pred>
inline int32_t Predict(int32_t Ra, int32_t Rb, int32_t Rc) {
  if constexpr (Pred == 1) return Ra;
  if constexpr (Pred == 2) return Rb;
  if constexpr (Pred == 3) return Rc;
  if constexpr (Pred == 4) return Ra + Rb - Rc;
  if constexpr (Pred == 5) return Ra + ((Rb - Rc) >> 1);
  if constexpr (Pred == 6) return Rb + ((Ra - Rc) >> 1);
  if constexpr (Pred == 7) return (Ra + Rb) >> 1;
  return 0;
}

// Chooses the predictor at run time for the sample-by-sample path; any value outside 1 to 7 falls
// back to Ra.
int32_t PredictBy(int Pred, int32_t Ra, int32_t Rb, int32_t Rc) {
  switch (Pred) {
    case 1: return Predict<1>(Ra, Rb, Rc);
    case 2: return Predict<2>(Ra, Rb, Rc);
    case 3: return Predict<3>(Ra, Rb, Rc);
    case 4: return Predict<4>(Ra, Rb, Rc);
    case 5: return Predict<5>(Ra, Rb, Rc);
    case 6: return Predict<6>(Ra, Rb, Rc);
    case 7: return Predict<7>(Ra, Rb, Rc);
    default: return Ra;
  }
}

struct TScanComponent {
  int32_t Index;  // in the frame
  const THuffTable* Table;
};

// A row that is neither the first of its restart interval nor cut by a
// restart: first column from above, the rest by the predictor.
template <int Pred>
void DecodeRow(TBitReader& R, const TScanComponent* Comps, int32_t Ns, uint16_t* Row, const uint16_t* Above,
               int32_t Width, int32_t Stride) {
  // Samples are interleaved: sample x of component c is at x * Stride + c. Above must be the
  // previous row, so this routine is never used for row 0.
  for (int32_t k = 0; k < Ns; ++k) {
    const int32_t c = Comps[k].Index;
    Row[c] = uint16_t(Above[c] + DecodeDiff(R, *Comps[k].Table));
  }
  if (Ns == 1) {
    const int32_t c = Comps[0].Index;
    const THuffTable& t = *Comps[0].Table;
    int32_t ra = Row[c];
    for (int32_t x = 1; x < Width; ++x) {
      const size_t i = size_t(x) * size_t(Stride) + size_t(c);
      // The running left value is cut to 16 bits, as stored, so sums wrap modulo 65536 in the same
      // way as the sample-by-sample path.
      ra = uint16_t(Predict<Pred>(ra, Above[i], Above[i - size_t(Stride)]) + DecodeDiff(R, t));
      Row[i] = uint16_t(ra);
    }
    return;
  }
  for (int32_t x = 1; x < Width; ++x)
    for (int32_t k = 0; k < Ns; ++k) {
      const size_t i = size_t(x) * size_t(Stride) + size_t(Comps[k].Index);
      Row[i] = uint16_t(Predict<Pred>(Row[i - size_t(Stride)], Above[i], Above[i - size_t(Stride)]) +
                        DecodeDiff(R, *Comps[k].Table));
    }
}

using TRowFn = void (*)(TBitReader&, const TScanComponent*, int32_t, uint16_t*, const uint16_t*, int32_t, int32_t);
// Indexed by the predictor, which the scan header check limits to 1 to 7, so entry 0 is never
// called.
constexpr TRowFn kRowFns[8] = {nullptr,        DecodeRow<1>, DecodeRow<2>, DecodeRow<3>,
                               DecodeRow<4>, DecodeRow<5>, DecodeRow<6>, DecodeRow<7>};

struct TParser {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  std::string& Error;

  bool Fail(const std::string& Why) {
    Error = Why;
    return false;
  }
  // The next marker code (0 at the end of the data), skipping fill bytes.
  int NextMarker() {
    // Passes over data bytes, fill FF bytes and stuffed FF 00 pairs. It returns the code after the
    // first FF whose next byte is neither, and leaves Pos at the segment's length field.
    while (Pos + 1 < Size) {
      if (Data[Pos] != 0xFF) {
        ++Pos;
        continue;
      }
      const uint8_t m = Data[Pos + 1];
      if (m == 0xFF) {
        ++Pos;
        continue;
      }
      Pos += 2;
      if (m != 0x00) return m;
    }
    return 0;
  }
  // The segment after a marker: its bytes without the length field.
  bool Segment(const uint8_t*& Body, size_t& Len) {
    if (Pos + 2 > Size) return Fail("a marker segment is cut short");
    const size_t n = size_t(Data[Pos]) << 8 | Data[Pos + 1];
    // The length counts its own two bytes: a value of 2 gives an empty body, a value below 2 or
    // past the data fails.
    if (n < 2 || n > Size - Pos) return Fail("a marker segment is cut short");
    Body = Data + Pos + 2;
    Len = n - 2;
    Pos += n;
    return true;
  }
};

bool IsFrameMarker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

bool ParseFrame(const uint8_t* b, size_t n, int Marker, TLJPEGFrame& F, int32_t* Ids, std::string& Error) {
  if (n < 6) return (Error = "the frame header is cut short", false);
  F.Precision = b[0];
  F.Height = b[1] << 8 | b[2];
  F.Width = b[3] << 8 | b[4];
  F.Components = b[5];
  // The fields are read before the marker check, so LJPEGDecode can compare them only after this
  // check has passed. Only FFC3, lossless with Huffman coding, is accepted, and the message names
  // the marker in hex.
  if (Marker != 0xC3)
    return (Error = "the frame is not lossless Huffman coding (marker FF" + std::string(1, "0123456789ABCDEF"[Marker >> 4]) +
                    std::string(1, "0123456789ABCDEF"[Marker & 15]) + ")",
            false);
  if (F.Precision < 2 || F.Precision > 16) return (Error = "the sample precision is outside 2 to 16 bits", false);
  if (F.Width == 0 || F.Height == 0) return (Error = "the frame has no size", false);
  if (F.Components < 1 || F.Components > 4) return (Error = "the frame has an unsupported component count", false);
  if (n < 6 + size_t(F.Components) * 3) return (Error = "the frame header is cut short", false);
  for (int32_t i = 0; i < F.Components; ++i) {
    // Component identifiers go into Ids in frame order so that scan headers can be mapped to
    // sample positions.
    Ids[i] = b[6 + 3 * i];
    if (b[7 + 3 * i] != 0x11) return (Error = "components sampled other than 1 x 1 are not decoded", false);
  }
  return true;
}

}  // namespace

bool LJPEGReadHeader(const uint8_t* Data, size_t Size, TLJPEGFrame& Frame, std::string& Error) {
  TParser p{Data, Size, 0, Error};
  if (Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8) return p.Fail("the data does not start with a JPEG SOI marker");
  p.Pos = 2;
  for (;;) {
    const int m = p.NextMarker();
    // Restart markers carry no length and are passed over. A scan or end of image reached before
    // any frame marker means there is no frame.
    if (m == 0 || m == 0xD9 || m == 0xDA) return p.Fail("there is no frame header");
    if (m >= 0xD0 && m <= 0xD7) continue;
    const uint8_t* body;
    size_t len;
    if (!p.Segment(body, len)) return false;
    if (IsFrameMarker(m)) {
      int32_t ids[4];
      return ParseFrame(body, len, m, Frame, ids, Error);
    }
  }
}

bool LJPEGDecode(const uint8_t* Data, size_t Size, const TLJPEGFrame& Frame, std::vector<uint16_t>& Samples,
                 std::string& Error) {
  // Starts after the two SOI bytes. Frame must come from LJPEGReadHeader on the same data, because
  // every frame header found here has to match it.
  TParser p{Data, Size, 2, Error};
  const int32_t w = Frame.Width, h = Frame.Height, nc = Frame.Components;
  Samples.assign(size_t(w) * size_t(h) * size_t(nc), 0);
  THuffTable tables[4];
  int32_t ids[4] = {-1, -1, -1, -1};
  TLJPEGFrame f;
  bool haveFrame = false, scanned = false;
  int32_t restartInterval = 0, pointTransform = 0;
  for (;;) {
    const int m = p.NextMarker();
    if (m == 0 || m == 0xD9) break;
    if (m >= 0xD0 && m <= 0xD7) continue;
    const uint8_t* b;
    size_t n;
    if (!p.Segment(b, n)) return false;
    if (IsFrameMarker(m)) {
      if (!ParseFrame(b, n, m, f, ids, Error)) return false;
      if (f.Width != w || f.Height != h || f.Components != nc || f.Precision != Frame.Precision)
        return p.Fail("the frame header differs from the one read first");
      haveFrame = true;
    } else if (m == 0xC4) {
      size_t i = 0;
      // One DHT segment may hold several tables, each a class-and-id byte, 16 counts and then its
      // symbols. Only class 0 is accepted, and a later table with the same id replaces the earlier
      // one.
      while (i + 17 <= n) {
        const int tc = b[i] >> 4, th = b[i] & 15;
        int32_t total = 0;
        for (int k = 0; k < 16; ++k) total += b[i + 1 + size_t(k)];
        if (tc != 0 || th > 3 || total > 256 || i + 17 + size_t(total) > n)
          return p.Fail("a Huffman table is damaged");
        if (!BuildTable(b + i + 1, b + i + 17, total, tables[th])) return p.Fail("a Huffman table is not a prefix code");
        i += 17 + size_t(total);
      }
    } else if (m == 0xDD) {
      if (n < 2) return p.Fail("the restart interval is cut short");
      restartInterval = b[0] << 8 | b[1];
    } else if (m == 0xDA) {
      if (!haveFrame) return p.Fail("a scan comes before the frame header");
      // Needs the component count, two bytes per component and three more bytes: the predictor, an
      // unused byte and the point transform in the low nibble of the last.
      if (n < 1 || n < size_t(1 + 2 * b[0] + 3)) return p.Fail("the scan header is cut short");
      const int32_t ns = b[0];
      if (ns < 1 || ns > nc) return p.Fail("the scan has a wrong component count");
      TScanComponent comps[4];
      for (int32_t k = 0; k < ns; ++k) {
        const int32_t id = b[1 + 2 * k], td = b[2 + 2 * k] >> 4;
        int32_t idx = -1;
        for (int32_t c = 0; c < nc; ++c)
          if (ids[c] == id) idx = c;
        if (idx < 0) return p.Fail("the scan names a component the frame does not have");
        if (td > 3 || !tables[td].Defined) return p.Fail("the scan uses a Huffman table that is not defined");
        comps[k] = {idx, &tables[td]};
      }
      const int32_t pred = b[1 + 2 * ns];
      pointTransform = b[3 + 2 * ns] & 15;
      if (pred < 1 || pred > 7) return p.Fail("the predictor " + std::to_string(pred) + " is not one of 1 to 7");
      if (pointTransform >= Frame.Precision) return p.Fail("the point transform is not below the precision");
      // The value predicted for the first sample of the scan and of each restart interval:
      // precision 12 with point transform 0 gives 2048.
      const int32_t initial = 1 << (Frame.Precision - pointTransform - 1);

      TBitReader r(Data, Size, p.Pos);
      const int32_t stride = nc;
      const size_t rowLen = size_t(w) * size_t(stride);
      // Counts MCUs, one sample per scan component, so the interval runs across row ends. Without
      // a restart interval it never reaches 0.
      int64_t left = restartInterval ? restartInterval : INT64_MAX;  // MCUs left in the interval
      int restarts = 0;
      bool firstLine = true;
      for (int32_t y = 0; y < h; ++y) {
        uint16_t* row = Samples.data() + size_t(y) * rowLen;
        const uint16_t* above = y > 0 ? row - rowLen : nullptr;
        // The fast routine is used only when the whole row is neither a first line nor split by a
        // restart.
        if (!firstLine && left >= w) {
          kRowFns[pred](r, comps, ns, row, above, w, stride);
          left -= w;
        } else {
          // The first row of the scan or of a restart interval, or a row a
          // restart cuts: sample by sample.
          for (int32_t x = 0; x < w; ++x) {
            // The restart marker numbers cycle through 0 to 7. After a restart the rest of the row
            // is predicted from the left, as a first line.
            if (left == 0) {
              if (!r.Restart(restarts & 7)) return p.Fail("a restart marker is missing");
              ++restarts;
              left = restartInterval;
              firstLine = true;
            }
            const bool first = (y == 0 && x == 0) || (restartInterval && left == restartInterval);
            for (int32_t k = 0; k < ns; ++k) {
              const size_t i = size_t(x) * size_t(stride) + size_t(comps[k].Index);
              int32_t px;
              if (first)
                px = initial;
              else if (firstLine)
                px = row[i - size_t(stride)];
              else if (x == 0)
                px = above[i];
              else
                px = PredictBy(pred, row[i - size_t(stride)], above[i], above[i - size_t(stride)]);
              row[i] = uint16_t(px + DecodeDiff(r, *comps[k].Table));
            }
            --left;
          }
          firstLine = false;
        }
        // Checked once per row, so a scan that runs short fails at the row where it ran out.
        if (r.Overrun()) {
          Error = "the scan's data ends before its last row";
          return false;
        }
      }
      // Moves the parser to the marker that ended the entropy-coded data, so the next search
      // begins there.
      p.Pos = r.MarkerPos();
      scanned = true;
    } else if (m == 0xDC) {
      return p.Fail("a DNL marker (height given after the scan) is not supported");
    }
  }
  if (!scanned) return p.Fail("there is no scan");
  // Only the point transform of the last scan is applied, shifting every sample back up to full
  // precision.
  if (pointTransform > 0)
    for (uint16_t& s : Samples) s = uint16_t(s << pointTransform);
  return true;
}
