// The PNG reader. libpng (1.6) parses the chunks, checks the CRCs, inflates,
// unfilters and de-interlaces; this file chooses the transformations that
// make libpng deliver rows in the bitmap's own layout, so that most rows are
// decoded straight into the bitmap's scan lines.
//
// libpng reports a fatal error by calling our error callback, which must not
// return: it longjmps back to the setjmp of a small trampoline around the one
// library call that failed (a frame owning nothing with a destructor). No C++
// exception ever crosses a libpng frame, and the read callback turns a short
// or failing stream into a libpng error.
#include "png/pngreader.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "exif.h"
#include "iebitmap.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreams.h"
#include "tiff/tiffreader.h"

namespace {

// libpng's own default user limit, kept explicit: wider or taller images are
// refused by the decoder before anything of their size is allocated.
constexpr png_uint_32 kMaxSide = 1000000;
// Decompressed ancillary chunks (zTXt, iCCP) and cached ancillary chunks: a
// few kilobytes of text cannot ask for gigabytes or for millions of entries.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(8) << 20;
constexpr png_uint_32 kMaxCachedChunks = 1000;
// The largest single block libpng may allocate. Its biggest genuine needs
// are two rows of the widest image the side limit allows (8 MB each at 64
// bits a pixel); a larger request comes from a chunk length the file
// declares, and is refused before the chunk's bytes are even looked for.
constexpr png_alloc_size_t kMaxLibraryBlock = png_alloc_size_t(24) << 20;
// libpng asks for compressed data in pieces of this size.
constexpr size_t kIDATReadSize = 65536;
// Input buffered in front of the stream for a full read (chunk headers and
// CRCs are read four and eight bytes at a time).
constexpr int32_t kInputBufferSize = 65536;
// Deflate's best case: one stored byte gives at most about 1032 bytes.
constexpr double kDeflateMaxExpansion = 1032;

// Colour types of IHDR.
constexpr int kGrey = PNG_COLOR_TYPE_GRAY, kRGB = PNG_COLOR_TYPE_RGB, kPalette = PNG_COLOR_TYPE_PALETTE,
              kGreyAlpha = PNG_COLOR_TYPE_GRAY_ALPHA, kRGBA = PNG_COLOR_TYPE_RGB_ALPHA;

// Samples per pixel as stored, by colour type.
int32_t StoredSamples(int ColorType) {
  switch (ColorType) {
    case kRGB:
      return 3;
    case kGreyAlpha:
      return 2;
    case kRGBA:
      return 4;
    default:
      return 1;
  }
}

// ------------------------------------------------------------ callbacks

// What the callbacks reach through the decoder's error and I/O pointers.
struct TPngIO {
  TStream* Stream = nullptr;
  bool* Aborting = nullptr;
  bool Truncated = false;  // the stream ended (or failed) inside the data
  char Message[160] = {};  // libpng's text of the first error
};

[[noreturn]] void OnError(png_structp png, png_const_charp Message) {
  auto* io = static_cast<TPngIO*>(png_get_error_ptr(png));
  *io->Aborting = true;
  if (!io->Message[0]) std::snprintf(io->Message, sizeof io->Message, "%s", Message ? Message : "");
  png_longjmp(png, 1);
}

// Warnings concern ancillary chunks (a bad CRC, a misplaced or duplicate
// chunk): the chunk is dropped and the read goes on.
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep Data, size_t Length) {
  auto* io = static_cast<TPngIO*>(png_get_io_ptr(png));
  int64_t got = -1;
  try {
    got = io->Stream->Read(Data, int64_t(Length));
  } catch (...) {
    // A stream that fails is a stream that ended: nothing may unwind through
    // libpng.
  }
  if (got != int64_t(Length)) {
    io->Truncated = true;
    png_error(png, "the data end early");
  }
}

// libpng's allocator: ancillary chunks (text, profiles, unknown chunks) are
// read into a buffer of their declared length before their bytes arrive, so
// a few forged bytes could otherwise ask for gigabytes. A refusal makes
// libpng skip the chunk (or fail the read for a critical one).
png_voidp OnMalloc(png_structp, png_alloc_size_t Size) {
  return Size <= kMaxLibraryBlock ? std::malloc(Size) : nullptr;
}
void OnFree(png_structp, png_voidp Block) { std::free(Block); }

// Runs one library call under its own setjmp; false when libpng reported a
// fatal error. The frames a longjmp from OnError passes over are libpng's and
// the call's, which may own nothing with a destructor.
template <class Call>
bool Guarded(png_structp png, Call call) {
  static_assert(std::is_trivially_destructible_v<Call>, "a longjmp would skip its destructor");
  if (setjmp(png_jmpbuf(png))) return false;
  call();
  return true;
}

// The read and info structures, created together and destroyed together on
// every way out.
class TPngContext {
public:
  explicit TPngContext(TPngIO& IO) {
    fPng = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &IO, OnError, OnWarning, nullptr, OnMalloc, OnFree);
    if (fPng) fInfo = png_create_info_struct(fPng);
    if (fPng && !fInfo) png_destroy_read_struct(&fPng, nullptr, nullptr);
  }
  ~TPngContext() {
    if (fPng) png_destroy_read_struct(&fPng, &fInfo, nullptr);
  }
  TPngContext(const TPngContext&) = delete;
  TPngContext& operator=(const TPngContext&) = delete;
  png_structp Png() const { return fPng; }
  png_infop Info() const { return fInfo; }

private:
  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
};

// ---------------------------------------------------------------- rows

// How decoded rows reach the bitmap.
enum TRowPath : uint8_t {
  rpDirect,       // libpng writes the bitmap's scan line itself
  rpSplitAlpha,   // blue, green, red, alpha: colour to the bitmap, alpha to its
                  // channel
  rpPackedIndex,  // 1-bit palette indices, looked up into blue-green-red
};

void SplitBGRA(const uint8_t* In, uint8_t* Colour, uint8_t* Alpha, int32_t Width) {
  for (int32_t x = 0; x < Width; ++x, In += 4, Colour += 3) {
    Colour[0] = In[0];
    Colour[1] = In[1];
    Colour[2] = In[2];
    Alpha[x] = In[3];
  }
}

// Alpha may be nullptr (no tRNS); AlphaOf holds the alpha of indices 0 and 1.
void ExpandPackedIndices(const uint8_t* In, uint8_t* Out, uint8_t* Alpha, int32_t Width, const TRGB (&Colours)[2],
                         const uint8_t (&AlphaOf)[2]) {
  for (int32_t x = 0; x < Width; ++x, Out += 3) {
    const int bit = (In[x >> 3] >> (7 - (x & 7))) & 1;
    const TRGB& c = Colours[bit];
    Out[0] = c.b;
    Out[1] = c.g;
    Out[2] = c.r;
    if (Alpha) Alpha[x] = AlphaOf[bit];
  }
}

// The alpha of each palette index from tRNS, 255 for indices beyond its
// table; false when the image has no tRNS entries.
bool PaletteAlphaTable(png_structp Png, png_infop Info, uint8_t (&Table)[256]) {
  png_bytep trans = nullptr;
  int count = 0;
  png_color_16p colour = nullptr;
  if (!png_get_tRNS(Png, Info, &trans, &count, &colour) || !trans || count <= 0) return false;
  std::fill(std::begin(Table), std::end(Table), uint8_t(255));
  std::copy_n(trans, std::min(count, 256), Table);
  return true;
}

// ---------------------------------------------------------------- reader

class TPngRead : TIEStreamReaderBase {
public:
  TPngRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
      : TIEStreamReaderBase("PNG", Stream, Bitmap, Params, Preview, Progress),
        fDataBytes(std::max<int64_t>(0, Stream.Size() - Stream.Position())) {}

  void Run();

private:
  // The reason for a library call that ended in an error.
  void LibraryFailed(const TPngIO& IO);
  std::string SizeText() const { return std::to_string(fWidth) + " x " + std::to_string(fHeight); }

  void ReadText();
  void ReadBackground();
  void ReadEXIF();
  void RequestTransformations();
  void FillParams();
  bool Plausible(int64_t StoredBytes);
  bool AllocateBitmap();
  void ReadRows(TPngIO& IO);
  void ApplyPaletteTransparency();

  const int64_t fDataBytes;  // from the signature to the end of the stream

  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
  png_uint_32 fWidth = 0, fHeight = 0;
  int fDepth = 0, fColorType = 0, fInterlace = 0;
  bool fNative = false;
  int32_t fPasses = 1;
  TIEPixelFormat fFormat = ie24RGB;
  TRowPath fPath = rpDirect;
  size_t fRowBytes = 0;                 // what libpng writes per row
  std::unique_ptr<uint8_t[]> fScratch;  // 4-channel or packed rows (every row when interlaced)
};

void TPngRead::LibraryFailed(const TPngIO& IO) {
  if (IO.Truncated) {
    Fail(iereTruncated, "the file ends before the image does");
    return;
  }
  const std::string message = IO.Message[0] ? IO.Message : "the data could not be decoded";
  const bool memory = message.find("memory") != std::string::npos;
  Fail(memory ? iereOutOfMemory : iereInvalid, message);
}

// tEXt and zTXt chunks before the image data, in file order; the two lists
// stay index-aligned.
void TPngRead::ReadText() {
  fParams.PNG_TextKeys().clear();
  fParams.PNG_TextValues().clear();
  png_textp text = nullptr;
  const int n = png_get_text(fPng, fInfo, &text, nullptr);
  for (int i = 0; i < n; ++i) {
    if (text[i].compression != PNG_TEXT_COMPRESSION_NONE && text[i].compression != PNG_TEXT_COMPRESSION_zTXt) continue;
    fParams.PNG_TextKeys().emplace_back(text[i].key ? text[i].key : "");
    fParams.PNG_TextValues().emplace_back(text[i].text ? std::string(text[i].text, text[i].text_length) : "");
  }
}

// bKGD as an 8-bit colour: a palette entry, 16-bit values by their high
// byte, grey levels of fewer than 8 bits scaled to the full range (a white
// background of a 1-bit image is 255, not 1).
void TPngRead::ReadBackground() {
  png_color_16p bg = nullptr;
  if (!png_get_bKGD(fPng, fInfo, &bg) || !bg) return;
  if (fColorType == kPalette) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(fPng, fInfo, &palette, &count) && bg->index < count) {
      const png_color& c = palette[bg->index];
      fParams.fPNG_Background = TRGB{c.blue, c.green, c.red};
    }
    return;
  }
  auto to8 = [this](png_uint_16 v) -> uint8_t {
    if (fDepth == 16) return uint8_t(v >> 8);
    if (fDepth < 8) return uint8_t(std::min<unsigned>(v, (1u << fDepth) - 1) * 255 / ((1u << fDepth) - 1));
    return uint8_t(std::min<unsigned>(v, 255));
  };
  fParams.fPNG_Background = TRGB{to8(bg->blue), to8(bg->green), to8(bg->red)};
}

// An eXIf chunk before the image data holds the same TIFF structure as a
// JPEG's APP1 block: a PNG photograph shows its position like a JPEG one.
void TPngRead::ReadEXIF() {
  png_bytep exif = nullptr;
  png_uint_32 n = 0;
  if (!png_get_eXIf_1(fPng, fInfo, &n, &exif) || !exif || n == 0) return;
  static constexpr uint8_t kAPP1Signature[6] = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<uint8_t> block(sizeof kAPP1Signature + n);
  std::memcpy(block.data(), kAPP1Signature, sizeof kAPP1Signature);
  std::memcpy(block.data() + sizeof kAPP1Signature, exif, n);
  ReadEXIFFromAPP1(block.data(), int64_t(block.size()), fParams, &ReadEXIFTIFFCore);
}

// What libpng is asked to deliver. Native grey and palette images keep
// their samples (16-bit ones little-endian); everything else becomes 8-bit
// blue-green-red, with a fourth byte of alpha when the image has an alpha
// channel or a tRNS chunk. 1-bit rows arrive packed as stored.
void TPngRead::RequestTransformations() {
  if (fNative) {
    if (fDepth == 16) png_set_swap(fPng);
    return;
  }
  if ((fColorType == kPalette && fDepth >= 2) || (fColorType == kGrey && (fDepth == 2 || fDepth == 4)))
    png_set_expand(fPng);
  if (fDepth == 16) png_set_strip_16(fPng);
  if (fDepth == 2 || fDepth == 4) png_set_packing(fPng);
  if ((fColorType == kGrey || fColorType == kGreyAlpha) && fDepth > 1) png_set_gray_to_rgb(fPng);
  if (fDepth > 1) {
    png_set_bgr(fPng);
    png_set_tRNS_to_alpha(fPng);
  }
}

void TPngRead::FillParams() {
  TIOParamsVals& p = fParams;
  p.SetImageCount(1);
  p.SetWidth(int32_t(fWidth));
  p.SetHeight(int32_t(fHeight));
  p.SetOriginalWidth(int32_t(fWidth));
  p.SetOriginalHeight(int32_t(fHeight));
  p.SetBitsPerSample(fDepth);
  p.SetSamplesPerPixel(StoredSamples(fColorType));
  // pHYs in pixels per metre (0 when its unit is not the metre), rounded
  // half to even: 2835 gives 72 dpi, 3780 gives 96.
  const auto dpi = [](png_uint_32 PerMetre) { return int32_t(std::nearbyint(double(PerMetre) / 100.0 * 2.54)); };
  const TIEGlobalSettings& s = IEGlobalSettings();
  const int32_t dx = dpi(png_get_x_pixels_per_meter(fPng, fInfo));
  const int32_t dy = dpi(png_get_y_pixels_per_meter(fPng, fInfo));
  p.fDpiX = dx != 0 ? dx : s.DefaultDPIX;
  p.fDpiY = dy != 0 ? dy : s.DefaultDPIY;
  p.FreeColorMap();
  if (fColorType == kPalette) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(fPng, fInfo, &palette, &count) && count > 0) {
      TRGB* map = p.AllocColorMap(count);
      for (int i = 0; i < count; ++i) map[i] = TRGB{palette[i].blue, palette[i].green, palette[i].red};
    }
  }
  p.SetPNG_Interlaced(fInterlace != PNG_INTERLACE_NONE);
}

// Whether the stored bytes could hold the image: the decoded data must be
// within deflate's best case of them, and what is allocated for it grows
// with it at the same rate.
bool TPngRead::Plausible(int64_t StoredBytes) {
  const double w = fWidth, h = fHeight;
  const double storedRow = std::ceil(w * StoredSamples(fColorType) * fDepth / 8.0) + 1;
  const double decoded = storedRow * h;
  const double bitmapBits = fFormat == ie1g ? 1 : fFormat == ie16g ? 16 : fFormat == ie24RGB ? 24 : 8;
  double memory = std::ceil(w * bitmapBits / 8) * h;
  if (fPath == rpSplitAlpha) memory += w * h * (fInterlace ? 5 : 1);
  if (fPath == rpPackedIndex && fInterlace) memory += (w / 8 + 1) * h;
  if (IEPlausibleWork(memory, double(StoredBytes), kDeflateMaxExpansion * std::max(1.0, memory / decoded))) return true;
  Fail(iereInvalid, "an image of " + SizeText() + " pixels is more than the file's " + std::to_string(StoredBytes) +
                        " bytes can hold");
  return false;
}

bool TPngRead::AllocateBitmap() {
  if (!fBitmap->Allocate(int32_t(fWidth), int32_t(fHeight), fFormat)) {
    Fail(iereOutOfMemory, "not enough memory for an image of " + SizeText() + " pixels");
    return false;
  }
  if (fFormat == ie8p) {
    fBitmap->SetPaletteUsed(1 << fDepth);
    const int32_t n = std::min(fParams.ColorMapCount(), fBitmap->PaletteLength());
    for (int32_t i = 0; i < n; ++i) fBitmap->SetPalette(i, fParams.ColorMap()[i]);
  }
  // The pixels of an interlaced image arrive pass by pass: what a stop
  // leaves unread must not be whatever memory held before.
  if (fInterlace != PNG_INTERLACE_NONE && fPath == rpDirect) fBitmap->Fill(0);
  return true;
}

void TPngRead::ReadRows(TPngIO& IO) {
  const int32_t w = int32_t(fWidth), h = int32_t(fHeight);
  const bool interlaced = fInterlace != PNG_INTERLACE_NONE;
  TIEBitmap* alpha = nullptr;
  if (fPath == rpSplitAlpha) {
    alpha = fBitmap->AlphaChannel();
    alpha->SetFull(false);
  }
  const size_t scratchRow = fPath == rpSplitAlpha ? size_t(w) * 4 : size_t(w) / 8 + 1;
  if (fPath != rpDirect) {
    const size_t rows = interlaced ? size_t(h) : 1;
    // Zeroed: pixels of passes that never arrive read as black.
    fScratch = std::make_unique<uint8_t[]>(scratchRow * rows);
  }
  // 1-bit palette images: a palette of fewer than two entries gives black
  // for the missing ones; tRNS gives the alpha of both indices.
  TRGB colours[2] = {};
  uint8_t alphaOf[2] = {255, 255};
  if (fPath == rpPackedIndex) {
    for (int32_t i = 0; i < 2 && i < fParams.ColorMapCount(); ++i) colours[i] = fParams.ColorMap()[i];
    uint8_t table[256];
    if (PaletteAlphaTable(fPng, fInfo, table)) {
      alphaOf[0] = table[0];
      alphaOf[1] = table[1];
      alpha = fBitmap->AlphaChannel();
      alpha->SetFull(false);
    }
  }

  // Rows of the scratch buffer reach the bitmap once they are complete: in
  // the last pass, or at once when the read stops.
  auto land = [&](int32_t y) {
    const uint8_t* row = fScratch.get() + (interlaced ? size_t(y) * scratchRow : 0);
    if (fPath == rpSplitAlpha)
      SplitBGRA(row, fBitmap->GetScanLine(y), alpha->GetScanLine(y), w);
    else
      ExpandPackedIndices(row, fBitmap->GetScanLine(y), alpha ? alpha->GetScanLine(y) : nullptr, w, colours, alphaOf);
  };

  StartRows(double(h) * fPasses);
  int32_t stoppedAt = -1;  // the row of the last pass that was not read
  for (int32_t pass = 0; pass < fPasses && stoppedAt < 0; ++pass) {
    const bool last = pass == fPasses - 1;
    StartPass();
    for (int32_t y = 0; y < h; ++y) {
      png_bytep row =
          fPath == rpDirect ? fBitmap->GetScanLine(y) : fScratch.get() + (interlaced ? size_t(y) * scratchRow : 0);
      if (!Guarded(fPng, [&] { png_read_rows(fPng, &row, nullptr, 1); })) {
        LibraryFailed(IO);
        stoppedAt = last ? y : 0;
        break;
      }
      if (fPath != rpDirect && last) land(y);
      if (!RowDone()) {
        stoppedAt = last ? y + 1 : 0;
        break;
      }
    }
  }
  if (stoppedAt < 0) return;
  if (fPath != rpDirect) {
    // What earlier passes delivered is kept; the rest is black.
    for (int32_t y = stoppedAt; y < h; ++y) land(y);
  } else if (!interlaced) {
    BlankRows(stoppedAt, h);
  }
}

// A native palette image keeps its indices: tRNS becomes the alpha channel
// once every row is in.
void TPngRead::ApplyPaletteTransparency() {
  uint8_t table[256];
  if (!PaletteAlphaTable(fPng, fInfo, table)) return;
  TIEBitmap* alpha = fBitmap->AlphaChannel();
  alpha->SetFull(false);
  const int32_t w = int32_t(fWidth);
  for (int32_t y = 0; y < int32_t(fHeight); ++y) {
    uint8_t* a = alpha->GetScanLine(y);
    const uint8_t* idx = fBitmap->GetScanLine(y);
    for (int32_t x = 0; x < w; ++x) a[x] = table[idx[x]];
  }
}

void TPngRead::Run() {
  // A full read buffers its input: libpng reads chunk headers and CRCs a
  // few bytes at a time. The buffer leaves the stream where libpng stopped.
  std::unique_ptr<TIEBufferedReadStream> buffered;
  if (!fPreview) buffered = std::make_unique<TIEBufferedReadStream>(&fStream, kInputBufferSize, true);
  TStream& input = buffered ? *buffered : fStream;

  TPngIO io;
  io.Stream = &input;
  io.Aborting = fAborting;
  TPngContext context(io);
  if (!context.Png()) {
    Fail(iereOutOfMemory, "the decoder could not be created");
    return;
  }
  fPng = context.Png();
  fInfo = context.Info();
  png_set_read_fn(fPng, &io, OnRead);
  png_set_user_limits(fPng, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(fPng, kMaxChunkBytes);
  png_set_chunk_cache_max(fPng, kMaxCachedChunks);
  png_set_compression_buffer_size(fPng, kIDATReadSize);

  if (!Guarded(fPng, [&] { png_read_info(fPng, fInfo); })) return LibraryFailed(io);
  int compression = 0, filter = 0;
  png_get_IHDR(fPng, fInfo, &fWidth, &fHeight, &fDepth, &fColorType, &fInterlace, &compression, &filter);

  ReadText();
  ReadBackground();
  ReadEXIF();
  fNative =
      fParams.IsNativePixelFormat && (fDepth == 8 || fDepth == 16) && (fColorType == kGrey || fColorType == kPalette);
  RequestTransformations();
  fPasses = png_set_interlace_handling(fPng);
  if (!Guarded(fPng, [&] { png_read_update_info(fPng, fInfo); })) return LibraryFailed(io);
  FillParams();
  if (fPreview) return;

  // The bitmap's format, and how rows reach it.
  const int channels = png_get_channels(fPng, fInfo);
  fRowBytes = png_get_rowbytes(fPng, fInfo);
  if (fColorType == kGrey && fDepth == 1) {
    fFormat = ie1g;
  } else if (fNative) {
    fFormat = fColorType == kPalette ? ie8p : fDepth == 16 ? ie16g : ie8g;
  } else {
    fFormat = ie24RGB;
    if (channels == 4)
      fPath = rpSplitAlpha;
    else if (fColorType == kPalette && fDepth == 1)
      fPath = rpPackedIndex;
  }
  // The layout libpng announces must be the one the rows are read into.
  const size_t w = fWidth;
  const size_t expected = fPath == rpSplitAlpha    ? w * 4
                          : fPath == rpPackedIndex ? (w + 7) / 8
                          : fFormat == ie1g        ? (w + 7) / 8
                          : fFormat == ie16g       ? w * 2
                          : fFormat == ie24RGB     ? w * 3
                                                   : w;
  if (fRowBytes != expected || (fPath == rpDirect && fFormat == ie24RGB && channels != 3)) {
    Fail(iereUnsupported, "a row layout of " + std::to_string(channels) + " channels that the reader cannot place");
    return;
  }
  if (!Plausible(fDataBytes)) return;
  if (!AllocateBitmap()) return;
  if (int64_t(fRowBytes) > fBitmap->RowLen() && fPath == rpDirect) {
    Fail(iereUnsupported, "rows wider than the bitmap's");
    return;
  }

  ReadRows(io);
  if (!Aborted()) {
    // The chunks after the image data; the image is whole by now, so a
    // damaged or missing end does not take it back.
    Guarded(fPng, [&] { png_read_end(fPng, nullptr); });
    *fAborting = false;
  }
  if (fFormat == ie8p) ApplyPaletteTransparency();
}

// ------------------------------------------------------------ the format

void ReadPNGCall(TIEReaderCall& c) { ReadStreamPNG(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress); }

// The first four bytes of the PNG signature; detection asks for more than
// 8 bytes besides.
bool TestPNG(TIEDetectInput& in) { return in.HeadLen >= 4 && png_sig_cmp(in.Head, 0, 4) == 0; }
bool TestPNGStep(TIEDetectInput& in) { return in.Avail > 8 && TestPNG(in); }

}  // namespace

void ReadStreamPNG(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress) {
  TPngRead read(Stream, Bitmap, Params, Preview, Progress);
  read.Run();
}

bool DetectPNG(TStream& Stream) { return IERunContentTest(Stream, TestPNG); }

const TIEFormatDescriptor IEPNGFormat = {
    .FileType = ftPNG,
    .FullName = "Portable Network Graphics",
    .ShortName = "PNG",
    .Extensions = "PNG",
    .SuitableExtension = "png",
    .DialogPage = ppPNG,
    .Writable = true,
    .Detect = {TestPNGStep},
    .Read = ReadPNGCall,
    .Pipeline = {.BackgroundFromImage = true},
    .TypeDetail = [](const TIOParamsVals& p) { return std::string(p.PNG_Interlaced() ? " Interlaced" : ""); },
    .Dialog = {.Caption = "Portable Network Graphics", .Common = "*.png"}};
