// The TIFF row decoders against libtiff on the same strips. Each image is
// written once into an in-memory TIFF by libtiff's own encoders; libtiff then
// decodes its strips straight from that memory (mapped, no copy), and ours
// decode the same strip bytes row by row into the same kind of image buffer.
// Before timing, both outputs are checked to be equal.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_main.h"
#include "iesettings.h"
#include "tiff/tiffrow.h"

namespace {

// ------------------------------------------------------- in-memory TIFF file
struct MemFile {
  // The whole TIFF file lives in this vector; pos is the one cursor that MemRead, MemWrite and
  // MemSeek all move, and MemMap ignores.
  std::vector<uint8_t> data;
  uint64_t pos = 0;
};

// Copies no more than what lies between pos and the end. With 100 bytes and pos at 90, a request
// for 20 returns 10; at or past the end it returns 0.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos >= f->data.size()) return 0;
  const tmsize_t k = std::min<tmsize_t>(n, tmsize_t(f->data.size() - f->pos));
  std::memcpy(buf, f->data.data() + f->pos, size_t(k));
  f->pos += uint64_t(k);
  return k;
}
// A write that runs past the end grows the vector first, so libtiff can write its directory at any
// offset it seeks to; resize fills any gap with zeros.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos + uint64_t(n) > f->data.size()) f->data.resize(f->pos + uint64_t(n));
  std::memcpy(f->data.data() + f->pos, buf, size_t(n));
  f->pos += uint64_t(n);
  return n;
}
// Any whence other than SEEK_SET or SEEK_CUR is taken as relative to the end. The new position is
// returned as libtiff expects.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  if (whence == SEEK_SET)
    f->pos = off;
  else if (whence == SEEK_CUR)
    f->pos += off;
  else
    f->pos = f->data.size() + off;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// When libtiff asks to map the file it gets the vector's own storage and length. Unmapping then
// has nothing to release, since the vector keeps ownership.
int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  *base = f->data.data();
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// Rewinds first, because the same MemFile is written by WriteTiff and then reopened for reading by
// Fixture.
TIFF* OpenMem(MemFile& f, const char* mode) {
  f.pos = 0;
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// --------------------------------------------------------------- test images
struct Image {
  uint32_t width, height, spp, bits;
  uint16_t compression, predictor, photometric;
  uint32_t rowsPerStrip;
  std::vector<uint8_t> pixels;  // rows of ceil(width * spp * bits / 8) bytes
  // Rounds the bits of a row up to whole bytes: 2048 × 3 × 8 gives 6144 bytes, and 8000 × 1 × 1
  // gives 1000.
  size_t RowSize() const { return (size_t(width) * spp * bits + 7) / 8; }
};

// A photograph-like RGB image: smooth gradients, soft shapes and a little noise.
Image PhotoRGB(uint16_t compression) {
  // Predictor 2 is TIFF's horizontal differencing. With 16 rows per strip, the 1024 rows make 64
  // strips.
  Image im{2048, 1024, 3, 8, compression, 2, PHOTOMETRIC_RGB, 16, {}};
  im.pixels.resize(im.RowSize() * im.height);
  std::mt19937 rng(1);
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x) {
      // width × 3 equals RowSize here, because samples are 8 bits.
      uint8_t* p = &im.pixels[(size_t(y) * im.width + x) * 3];
      const int cx = int(x) - 900, cy = int(y) - 500;
      // A disc of radius 300 centred at (900, 500) shifts the channels, giving hard edges among
      // the gradients.
      const int disc = cx * cx + cy * cy < 300 * 300 ? 60 : 0;
      const int n = int(rng() & 3);
      p[0] = uint8_t((x / 9 + y / 13 + disc + n) & 0xFF);
      p[1] = uint8_t((x / 11 + 40 + (disc >> 1) + n) & 0xFF);
      p[2] = uint8_t((y / 5 + 90 - disc + n) & 0xFF);
    }
  return im;
}

// A scanned-document-like grey image: long runs of paper with strokes.
Image DocumentGrey() {
  // Predictor 1 means none. Every pixel starts as paper (0xF0), and only the stroke rows below
  // change it.
  Image im{4096, 1024, 1, 8, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_MINISBLACK, 16, {}};
  im.pixels.assign(im.RowSize() * im.height, 0xF0);
  std::mt19937 rng(2);
  for (uint32_t y = 0; y < im.height; ++y) {
    // Indexing by width works only because one 8-bit sample makes RowSize equal to width.
    uint8_t* row = &im.pixels[size_t(y) * im.width];
    // Bands of 24 rows alternate: rows 0 to 23 stay blank, rows 24 to 47 get strokes, and so on.
    if ((y / 24) % 2 == 0) continue;  // blank line between text lines
    for (uint32_t x = 0; x < im.width;) {
      const uint32_t gap = 4 + rng() % 40, len = 2 + rng() % 12;
      x += gap;
      for (uint32_t k = 0; k < len && x < im.width; ++k, ++x) row[x] = uint8_t(rng() % 4 == 0 ? 0x20 : 0x10 + k);
    }
  }
  return im;
}

// An 8000-pixel wide bilevel page of text-like glyphs (1 is black, as
// stored with photometric min-is-white).
Image FaxPage() {
  // One strip of 2000 rows holds the whole page, so the Group 4 decoder sees a single long block.
  Image im{8000, 2000, 1, 1, COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE, 2000, {}};
  im.pixels.assign(im.RowSize() * im.height, 0);
  std::mt19937 rng(3);
  auto set = [&](uint32_t x, uint32_t y) { im.pixels[size_t(y) * im.RowSize() + x / 8] |= uint8_t(0x80 >> (x % 8)); };
  for (uint32_t line = 0; line + 1 < im.height / 60; ++line) {
    const uint32_t top = 100 + line * 60;
    if (top + 24 >= im.height) break;
    // Glyph cells sit 24 pixels apart, with a 300-pixel margin on both sides. Each glyph is 5 × 7
    // dots of 3 × 3 pixels, 15 × 21 pixels in all, set 2 pixels into its cell.
    for (uint32_t gx = 300; gx + 24 < im.width - 300; gx += 24) {
      if (rng() % 6 == 0) continue;  // space between words
      const uint32_t glyph = rng();
      for (uint32_t cy = 0; cy < 7; ++cy)
        for (uint32_t cx = 0; cx < 5; ++cx)
          if ((glyph >> ((cy * 5 + cx) % 31)) & 1)
            for (uint32_t dy = 0; dy < 3; ++dy)
              for (uint32_t dx = 0; dx < 3; ++dx) set(gx + cx * 3 + dx + 2, top + cy * 3 + dy);
    }
  }
  return im;
}

MemFile WriteTiff(const Image& im) {
  MemFile f;
  TIFF* t = OpenMem(f, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(im.spp));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(im.bits));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, im.compression);
  if (im.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, im.predictor);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.rowsPerStrip);
  // The encoder may difference the row in place: hand it a copy.
  std::vector<uint8_t> row(im.RowSize());
  for (uint32_t y = 0; y < im.height; ++y) {
    std::memcpy(row.data(), &im.pixels[size_t(y) * im.RowSize()], row.size());
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return f;
}

// ------------------------------------------------------------------ decoding
struct Fixture {
  Image im;
  MemFile file;
  std::vector<uint64_t> offsets, counts;
  TTIFFVars vars;
  std::vector<uint8_t> out;
  TIFF* tif = nullptr;

  // file is built from im, which works only because im is declared before file and so is already
  // filled when WriteTiff runs.
  explicit Fixture(Image image, bool zlibOnly = false) : im(std::move(image)), file(WriteTiff(im)) {
    tif = OpenMem(file, "rm");
#ifdef TIFFTAG_DEFLATE_SUBCODEC
    // libtiff may inflate with libdeflate; the peer of our zlib-based
    // decoder is its zlib path.
    if (zlibOnly) TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
#else
    (void)zlibOnly;
#endif
    // The strip offsets and byte counts are copied so that DecodeOurs can point straight into
    // file.data without going through libtiff.
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t *o = nullptr, *c = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &o);
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &c);
    offsets.assign(o, o + strips);
    counts.assign(c, c + strips);
    // These fields mirror the tags written by WriteTiff. FillOrder 1 is TIFF's
    // most-significant-bit-first order.
    vars.ImageWidth = int32_t(im.width);
    vars.ImageHeight = int32_t(im.height);
    vars.SamplesPerPixel = int32_t(im.spp);
    vars.BitsPerSample = int32_t(im.bits);
    vars.Compression = im.compression;
    vars.Predictor = im.predictor;
    vars.PhotometricInterpretation = im.photometric;
    vars.FillOrder = 1;
    vars.LZWDecompFunc = IEGlobalSettings().DefTIFF_LZWDECOMPFUNC;
    // The decoded image, with rows packed RowSize bytes apart, as in im.pixels.
    out.resize(im.RowSize() * im.height);
  }
  ~Fixture() { TIFFClose(tif); }

  // Like a reader, each side decodes into its own buffer (libtiff a strip,
  // ours a row) and then copies into the image.
  void DecodeLibTiff() {
    // TIFFStripSize is the size of a full strip. Strip s lands at s × stripSize, which is its
    // first row times RowSize, and a shorter last strip copies only the n bytes it returned.
    const tmsize_t stripSize = TIFFStripSize(tif);
    // thread_local keeps the buffer between iterations, so only the first decode pays for
    // allocating it.
    thread_local std::vector<uint8_t> strip;
    strip.resize(size_t(stripSize));
    for (uint32_t s = 0; s < offsets.size(); ++s) {
      const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
      if (n > 0) std::memcpy(out.data() + size_t(s) * size_t(stripSize), strip.data(), size_t(n));
    }
  }

  void DecodeOurs() {
    const int32_t rowSize = int32_t(im.RowSize());
    thread_local std::vector<uint8_t> buffer;
    buffer.resize(TIFFRowBufferSize(vars, rowSize, int32_t(im.width)));
    TTIFFRowState st;
    uint32_t y = 0;
    for (size_t s = 0; s < offsets.size(); ++s) {
      // Each strip holds rowsPerStrip rows except possibly the last. For the photo, 1024 rows in
      // strips of 16 give exactly 16 every time.
      const int32_t rows = int32_t(std::min(im.rowsPerStrip, im.height - y));
      st.BeginBlock(file.data.data() + offsets[s], int64_t(counts[s]), buffer.data(), buffer.size(), rows);
      for (int32_t r = 0; r < rows; ++r, ++y) {
        uint8_t* row = nullptr;
        // Any row failure ends the program, since timing a broken decode would mean nothing.
        if (!DecodeTIFFRow(r, row, st, rowSize, int32_t(im.width), vars)) std::abort();
        UndoTIFFPredictor(vars, row, int32_t(im.width), false);
        std::memcpy(out.data() + size_t(y) * size_t(rowSize), row, size_t(rowSize));
      }
    }
  }

  // Both decoders give the original pixels (CCITT rows come out 1 for white).
  void Check() {
    // libtiff must first reproduce the source pixels exactly. Only then is its output a valid
    // reference.
    DecodeLibTiff();
    const bool invert = im.compression == COMPRESSION_CCITTFAX4;
    if (out != im.pixels) {
      std::fprintf(stderr, "libtiff did not give the original pixels\n");
      std::abort();
    }
    // The filler byte makes rows our decoder fails to write show up as differences, instead of
    // passing on libtiff's leftover output.
    std::fill(out.begin(), out.end(), 0x55);
    DecodeOurs();
    for (size_t y = 0; y < im.height; ++y)
      for (size_t i = 0; i < im.RowSize(); ++i) {
        uint8_t got = out[y * im.RowSize() + i];
        uint8_t want = im.pixels[y * im.RowSize() + i];
        if (invert) {
          got = uint8_t(~got);
          // Pad bits past the width in the last byte are ignored. A width of 8003 keeps the top 3
          // bits (mask 0xE0); the 8000-wide page has none.
          if (i + 1 == im.RowSize() && im.width % 8) {
            const uint8_t mask = uint8_t(0xFF << (8 - im.width % 8));
            got &= mask;
            want &= mask;
          }
        }
        if (got != want) {
          std::fprintf(stderr, "our decoder differs at row %zu byte %zu\n", y, i);
          std::abort();
        }
      }
  }
};

Fixture& Get(int which) {
  // Fixtures are built on first use, checked once before any timing, and kept for the whole run.
  // Index 2 forces libtiff's zlib path; index 4 leaves libtiff's own choice of inflater.
  static Fixture* fx[5] = {};
  if (!fx[which]) {
    switch (which) {
      case 0:
        fx[0] = new Fixture(PhotoRGB(COMPRESSION_LZW));
        break;
      case 1:
        fx[1] = new Fixture(DocumentGrey());
        break;
      case 2:
        fx[2] = new Fixture(PhotoRGB(COMPRESSION_ADOBE_DEFLATE), true);
        break;
      case 3:
        fx[3] = new Fixture(FaxPage());
        break;
      default:
        fx[4] = new Fixture(PhotoRGB(COMPRESSION_ADOBE_DEFLATE), false);
        break;
    }
    fx[which]->Check();
  }
  return *fx[which];
}

void Run(benchmark::State& state, int which, bool ours) {
  Fixture& f = Get(which);
  for (auto _ : state) {
    if (ours)
      f.DecodeOurs();
    else
      f.DecodeLibTiff();
    benchmark::DoNotOptimize(f.out.data());
    // Together with DoNotOptimize, this keeps the writes into out from being dropped as unused.
    benchmark::ClobberMemory();
  }
  // Throughput counts decoded bytes. The counter gives the size of the whole TIFF file, header and
  // directory included.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.out.size()));
  state.counters["compressed_bytes"] = double(f.file.data.size());
}

void BM_LZWPredictor_Marvolin(benchmark::State& s) { Run(s, 0, true); }
void BM_LZWPredictor_libtiff(benchmark::State& s) { Run(s, 0, false); }
void BM_PackBits_Marvolin(benchmark::State& s) { Run(s, 1, true); }
void BM_PackBits_libtiff(benchmark::State& s) { Run(s, 1, false); }
void BM_DeflatePredictor_Marvolin(benchmark::State& s) { Run(s, 2, true); }
void BM_DeflatePredictor_libtiff(benchmark::State& s) { Run(s, 2, false); }
// Same deflate image as index 2, but with libtiff free to use its default inflater, which may be
// libdeflate.
void BM_DeflatePredictor_libtiff_libdeflate(benchmark::State& s) { Run(s, 4, false); }
void BM_Group4_8000px_Marvolin(benchmark::State& s) { Run(s, 3, true); }
void BM_Group4_8000px_libtiff(benchmark::State& s) { Run(s, 3, false); }

}  // namespace

BENCHMARK(BM_LZWPredictor_Marvolin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZWPredictor_libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBits_Marvolin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBits_libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflatePredictor_Marvolin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflatePredictor_libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflatePredictor_libtiff_libdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4_8000px_Marvolin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4_8000px_libtiff)->Unit(benchmark::kMillisecond);

MARVOLIN_BENCHMARK_MAIN()
