#include "tiff/tiffrow.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "tiff/tiffbitrev.h"
#include "tiff/ccitt.h"
#include "shared/packbits.h"
#include "tiff/tiffint.h"

// --------------------------------------------------------------- block state
void TTIFFRowState::BeginBlock(uint8_t* input, int64_t inputSize, uint8_t* rowBuffer, size_t rowBufferSize,
                               int32_t blockRows) {
  EndBlock();
  Input = input;
  InputSize = input ? std::max<int64_t>(inputSize, 0) : 0;
  RowBuffer = rowBuffer;
  RowBufferSize = rowBuffer ? rowBufferSize : 0;
  BlockRows = blockRows;
}

void TTIFFRowState::EndBlock() {
  if (LZWId && LZWFunc) LZWFunc(nullptr, 0, 0, LZWId, 0);
  LZWId = nullptr;
  LZWFunc = nullptr;
  DeflateOutput.reset();
  DeflateSize = 0;
  DeflateDone = false;
  Position = 0;
  Consumed = 0;
  CCITTBitPos = 0;
  CCITTRefRow.clear();
}

size_t TIFFRowBufferSize(const TTIFFVars& Vars, int32_t RowSize, int32_t PixelsPerRow) {
  const size_t rs = size_t(std::max(RowSize, 0));
  const size_t px = size_t(std::max(PixelsPerRow, 0));
  size_t n = std::max(rs, (px + 7) / 8);
  if (Vars.BitsPerSample == 4) n = std::max(n, 2 * rs);
  n = std::max(n, px * size_t(std::max(Vars.SamplesPerPixel, 1)));
  return std::max<size_t>(n, 1);
}

namespace {

// ------------------------------------------------------------------ Deflate
// One decompressor per thread, kept for the thread's life.
libdeflate_decompressor* Decompressor() {
  struct TFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, TFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

bool InflateWhole(TTIFFRowState& st, size_t limit) {
  libdeflate_decompressor* d = Decompressor();
  if (!d) return false;
  std::unique_ptr<uint8_t, TTIFFRowState::TFree> out(static_cast<uint8_t*>(std::malloc(limit)));
  if (!out) throw std::bad_alloc();
  size_t produced = 0;
  if (libdeflate_zlib_decompress(d, st.Input, size_t(st.InputSize), out.get(), limit, &produced) != LIBDEFLATE_SUCCESS)
    return false;
  st.DeflateOutput = std::move(out);
  st.DeflateSize = produced;
  return true;
}

// Inflates the whole block once. The output is bounded by the rows the block
// has (when known) and by what zlib can produce from the input (about 1032
// bytes per input byte). A stream that ends early keeps what it gave.
void InflateBlock(TTIFFRowState& st, int32_t rowSize) {
  st.DeflateDone = true;
  const uint64_t maxOut = uint64_t(st.InputSize) * 1032 + 1024;
  uint64_t limit = maxOut;
  if (st.BlockRows > 0 && rowSize > 0) limit = std::min(limit, uint64_t(st.BlockRows) * uint64_t(rowSize));
  if (limit > uint64_t(std::numeric_limits<size_t>::max() / 2)) limit = std::numeric_limits<size_t>::max() / 2;
  if (limit == 0 || st.InputSize == 0) return;

  // A block whose rows are known inflates in one call into a buffer of their
  // size. Anything unusual (a stream longer than the rows, damaged or cut
  // short) goes through zlib below, which keeps what such a stream gives.
  if (st.BlockRows > 0 && InflateWhole(st, size_t(limit))) return;

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw EIEZLibException("zlib: cannot start decompression");
  struct TEnd {
    z_stream* z;
    ~TEnd() { inflateEnd(z); }
  } end{&zs};

  // With the rows known the whole output is allocated at once (untouched
  // pages cost nothing); otherwise it grows.
  size_t cap = size_t(st.BlockRows > 0 ? limit : std::min<uint64_t>(limit, uint64_t(st.InputSize) * 4 + 65536));
  std::unique_ptr<uint8_t, TTIFFRowState::TFree> out(static_cast<uint8_t*>(std::malloc(cap)));
  if (!out) throw std::bad_alloc();
  size_t produced = 0;
  int64_t inLeft = st.InputSize;
  zs.next_in = st.Input;
  for (;;) {
    if (zs.avail_in == 0 && inLeft > 0) {
      zs.avail_in = uInt(std::min<int64_t>(inLeft, UINT_MAX));
      inLeft -= zs.avail_in;
    }
    zs.next_out = out.get() + produced;
    zs.avail_out = uInt(std::min<size_t>(cap - produced, UINT_MAX));
    const uInt before = zs.avail_out;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
      throw EIEZLibException(std::string("zlib: ") + (zs.msg ? zs.msg : "corrupt data"));
    if (produced == cap) {
      if (cap >= limit) break;  // every row the block has is there
      size_t n = size_t(std::min<uint64_t>(limit, uint64_t(cap) * 2));
      auto* p = static_cast<uint8_t*>(std::realloc(out.get(), n));
      if (!p) throw std::bad_alloc();
      out.release();
      out.reset(p);
      cap = n;
    } else if ((zs.avail_in == 0 && inLeft == 0) || ret == Z_BUF_ERROR) {
      break;  // the block ends before the stream does
    }
  }
  st.DeflateOutput = std::move(out);
  st.DeflateSize = produced;
}

// ----------------------------------------------------------------- PackBits
// The usual case: bits in natural order and a buffer that holds the row.
void DecodePackBitsFast(TTIFFRowState& st, uint8_t* buf, size_t rowSize) {
  const TIEPackBitsResult r =
      IEUnpackBits(st.Input + st.Position, size_t(st.InputSize - st.Position), buf, rowSize);
  st.Position += int64_t(r.Consumed);
  st.Consumed += int64_t(r.Consumed);
}

void DecodePackBits(TTIFFRowState& st, uint8_t* buf, size_t lim, size_t rowSize, bool rev) {
  if (!rev && lim == rowSize) {
    DecodePackBitsFast(st, buf, rowSize);
    return;
  }
  const uint8_t* in = st.Input;
  const int64_t size = st.InputSize;
  size_t out = 0;
  while (out < rowSize && st.Position < size) {
    uint8_t c = in[st.Position++];
    ++st.Consumed;
    const int n = int8_t(rev ? IEBitReverseTable[c] : c);
    if (n >= 0) {
      const size_t count = size_t(n) + 1;
      const size_t avail = size_t(std::min<int64_t>(int64_t(count), size - st.Position));
      const size_t put = out < lim ? std::min(avail, lim - out) : 0;
      if (put) {
        std::memcpy(buf + out, in + st.Position, put);
        if (rev) IEReverseBytes(buf + out, put);
      }
      st.Position += int64_t(avail);
      st.Consumed += int64_t(avail);
      if (avail < count) break;  // the block ends inside the literal run
      out += count;
    } else if (n != -128) {
      if (st.Position >= size) break;
      uint8_t b = in[st.Position++];
      ++st.Consumed;
      if (rev) b = IEBitReverseTable[b];
      const size_t count = size_t(1 - n);
      const size_t put = out < lim ? std::min(count, lim - out) : 0;
      std::memset(buf + out, b, put);
      out += count;
    }
  }
}

// ---------------------------------------------------------------- post-steps
// Unpacks count samples of `bits` bits (most significant first, no gaps) into
// one byte each, in place, from the last sample back: sample i's bits lie in
// bytes at or before i, so nothing is overwritten before it is read.
void UnpackSamples(uint8_t* buf, size_t rowBytes, size_t count, int bits) {
  const uint32_t mask = (1u << bits) - 1;
  for (size_t i = count; i-- > 0;) {
    const size_t bit = i * size_t(bits);
    const size_t byte = bit >> 3;
    const uint32_t hi = buf[byte];
    const uint32_t lo = byte + 1 < rowBytes ? buf[byte + 1] : 0;
    buf[i] = uint8_t((((hi << 8) | lo) >> (16 - bits - int(bit & 7))) & mask);
  }
}

}  // namespace

// ------------------------------------------------------------------- the row
bool DecodeTIFFRow(int32_t RowIndex, uint8_t*& Row, TTIFFRowState& State, int32_t RowSize, int32_t PixelsPerRow,
                   const TTIFFVars& Vars) {
  TTIFFRowState& st = State;
  uint8_t* const buf = st.RowBuffer;
  const size_t bufSize = st.RowBufferSize;
  Row = buf;
  if (RowSize < 0 || PixelsPerRow < 0 || RowIndex < 0) return false;
  const size_t rs = size_t(RowSize);
  const size_t lim = std::min(rs, bufSize);
  const int bits = Vars.BitsPerSample;
  const bool rev = Vars.FillOrder == 2;
  const int64_t left = std::max<int64_t>(st.InputSize - st.Position, 0);

  switch (Vars.Compression) {
    case 1: {
      if (bits >= 8 && int64_t(rs) <= left) {
        Row = st.Input + st.Position;
        if (rev && bits <= 8) IEReverseBytes(Row, rs);
      } else if (buf) {
        // Rows past the end of the block's bytes are zero where the bytes are missing.
        const size_t n = size_t(std::min<int64_t>(int64_t(lim), left));
        if (n) std::memcpy(buf, st.Input + st.Position, n);
        std::memset(buf + n, 0, lim - n);
        if (rev && bits <= 8) IEReverseBytes(buf, lim);
      }
      st.Position += int64_t(rs);
      break;
    }
    case 2: {
      if (!buf) return false;
      const int32_t width = int32_t(std::min<uint64_t>(uint64_t(PixelsPerRow), uint64_t(bufSize) * 8));
      const uint8_t* in = st.Input ? st.Input + std::min(st.Position, st.InputSize) : nullptr;
      st.Position += DecodeFaxRowMH(buf, in, left, Vars.FillOrder, width);
      break;
    }
    case 3:
    case 4: {
      if (!buf) return false;
      const int32_t width = int32_t(std::min<uint64_t>(uint64_t(PixelsPerRow), uint64_t(bufSize) * 8));
      const size_t refBytes = (size_t(width) + 7) / 8;
      if (st.CCITTRefRow.size() != refBytes) st.CCITTRefRow.assign(refBytes, 0xFF);
      if (Vars.Compression == 3 && !(Vars.T4Options & 1))
        st.CCITTBitPos = DecodeFaxRow1D(buf, st.Input, st.InputSize, Vars.FillOrder, st.CCITTBitPos, width);
      else
        st.CCITTBitPos = DecodeFaxRow2D(buf, st.Input, st.InputSize,
                                        Vars.Compression == 3 || (Vars.T4Options & 4) != 0, Vars.FillOrder,
                                        st.CCITTBitPos, st.CCITTRefRow.data(), width);
      break;
    }
    case 5: {
      if (!Vars.LZWDecompFunc) return false;
      if (st.LZWId && st.LZWFunc != Vars.LZWDecompFunc) return false;  // another routine owns the state
      st.LZWFunc = Vars.LZWDecompFunc;
      // A null buffer means "release" to the routine: an empty block is
      // passed as an empty range instead.
      static const uint8_t kEmpty = 0;
      const uint8_t* in = st.Input ? st.Input : &kEmpty;
      const uint8_t* p = st.LZWFunc(in, st.InputSize, RowSize, st.LZWId, Vars.FillOrder);
      if (!p) return false;
      if (lim) std::memcpy(buf, p, lim);
      break;
    }
    case 8:
    case 32946: {
      if (!st.DeflateDone) InflateBlock(st, RowSize);
      const uint64_t off = uint64_t(RowIndex) * rs;
      const uint64_t have = off < st.DeflateSize ? st.DeflateSize - off : 0;
      if (bits >= 8 && have >= rs && rs > 0) {
        Row = st.DeflateOutput.get() + off;
      } else if (buf) {
        // Rows past the end of the inflated data are zero.
        const size_t n = size_t(std::min<uint64_t>(lim, have));
        if (n) std::memcpy(buf, st.DeflateOutput.get() + off, n);
        std::memset(buf + n, 0, lim - n);
      }
      break;
    }
    case 32773:
      if (buf) DecodePackBits(st, buf, lim, rs, rev);
      break;
    default:
      break;  // unknown compression: the row buffer keeps its content
  }
  if (Row != buf || !buf) return true;

  const size_t samples = size_t(PixelsPerRow) * size_t(std::max(Vars.SamplesPerPixel, 0));
  if (bits == 4) {
    const size_t n = std::min(lim, bufSize / 2);
    for (size_t i = n; i-- > 0;) {
      const uint8_t b = buf[i];
      buf[2 * i] = b >> 4;
      buf[2 * i + 1] = b & 0x0F;
    }
  } else if ((bits == 2 || bits == 3 || bits == 5 || bits == 6 || bits == 7) && Vars.Compression != 2 &&
             Vars.Compression != 3 && Vars.Compression != 4) {
    const size_t count = std::min({samples, bufSize, lim * 8 / size_t(bits)});
    UnpackSamples(buf, lim, count, bits);
  }
  if (Vars.PhotometricInterpretation == 0 || Vars.PhotometricInterpretation == 1) {
    const int mul = bits == 4 ? 17 : bits == 2 ? 85 : bits == 7 ? 2 : 0;
    if (mul) {
      const size_t count = std::min(samples, bufSize);
      for (size_t i = 0; i < count; ++i) buf[i] = uint8_t(buf[i] * mul);
    }
  }
  return true;
}

// ----------------------------------------------------------------- predictor
namespace {

template <int Step>
void Undo8(uint8_t* row, size_t n) {
  if (n <= size_t(Step)) return;
  uint8_t acc[Step];
  for (int c = 0; c < Step; ++c) acc[c] = row[c];
  for (size_t i = Step; i + Step <= n; i += Step) {
    for (int c = 0; c < Step; ++c) {
      acc[c] = uint8_t(acc[c] + row[i + c]);
      row[i + c] = acc[c];
    }
  }
}

void Undo8Any(uint8_t* row, size_t n, size_t step) {
  for (size_t i = step; i < n; ++i) row[i] = uint8_t(row[i] + row[i - step]);
}

// Words in the file's byte order, as the row conversions read them.
template <bool BigEndian>
void Undo16(uint8_t* row, size_t words, size_t step) {
  const int lo = BigEndian ? 1 : 0, hi = 1 - lo;
  for (size_t i = step; i < words; ++i) {
    uint8_t* p = row + 2 * i;
    const uint8_t* q = row + 2 * (i - step);
    const uint16_t v = uint16_t((p[lo] | (p[hi] << 8)) + (q[lo] | (q[hi] << 8)));
    p[lo] = uint8_t(v);
    p[hi] = uint8_t(v >> 8);
  }
}

}  // namespace

void UndoTIFFPredictor(const TTIFFVars& Vars, uint8_t* Row, int32_t PixelsPerRow, bool SingleSample) {
  if (Vars.Predictor != 2 || (Vars.Compression != 5 && Vars.Compression != 8)) return;
  if (!Row || PixelsPerRow < 2) return;
  const int spp = Vars.SamplesPerPixel;
  const size_t w = size_t(PixelsPerRow);
  const bool one = spp == 1 || SingleSample;
  // The row may lie inside the block's (or the inflated) bytes, so nothing
  // past its stored size is touched: subsampled YCbCr rows store fewer bytes
  // than pixels times samples.
  const int64_t stored = one ? int64_t(w) * (Vars.BitsPerSample / 8) : TIFFRowBytes(Vars, PixelsPerRow);
  if (stored <= 0) return;
  const size_t bytes = size_t(stored);
  if (Vars.BitsPerSample == 8) {
    const size_t step = one ? 1 : spp >= 2 ? size_t(spp) : 0;
    const size_t n = std::min(w * step, bytes);
    switch (step) {
      case 0: return;
      case 1: Undo8<1>(Row, n); return;
      case 2: Undo8<2>(Row, n); return;
      case 3: Undo8<3>(Row, n); return;
      case 4: Undo8<4>(Row, n); return;
      default: Undo8Any(Row, n, step); return;
    }
  }
  if (Vars.BitsPerSample == 16 && spp >= 1) {
    const size_t step = one ? 1 : size_t(spp);
    const size_t words = std::min(w * step, bytes / 2);
    if (Vars.intel)
      Undo16<false>(Row, words, step);
    else
      Undo16<true>(Row, words, step);
  }
}
