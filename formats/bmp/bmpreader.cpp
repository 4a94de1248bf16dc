// The Windows and OS/2 bitmap reader, in the order of its steps: file
// header, information header (OS/2 core header or a Windows header of any
// size), bit masks, colour table, then the pixels: uncompressed rows of 1 to
// 32 bits straight out of the stream through a row converter, or RLE8/RLE4
// data decoded from memory.
#include "bmp/bmpreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "iecolorconvrows.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreamrows.h"
#include "iestreams.h"

// ------------------------------------------------------------ shared pieces

int32_t BMPDpiFromPelsPerMeter(int32_t PelsPerMeter) {
  // nearbyint rounds a half to the even neighbour.
  return int32_t(std::nearbyint(double(PelsPerMeter) / 100.0 * 2.54));
}

int64_t BMPRowBytes(int64_t Width, int32_t Bits) { return ((Width * Bits + 31) / 32) * 4; }

void BMPUnpackIndices(const uint8_t* Src, int32_t Bits, int32_t Width, uint8_t* Dst8) {
  if (Bits == 8) {
    std::memcpy(Dst8, Src, size_t(Width));
    return;
  }
  const int32_t perByte = 8 / Bits;
  const uint8_t mask = uint8_t((1u << Bits) - 1);
  for (int32_t x = 0; x < Width; ++x) {
    const int32_t shift = 8 - Bits * (x % perByte + 1);
    Dst8[x] = uint8_t((Src[x / perByte] >> shift) & mask);
  }
}

void TBMPPalette::Assign(const TRGB* Colours, int32_t Count) {
  const int32_t n = std::clamp(Count, 0, 256);
  std::copy(Colours, Colours + n, Entry);
  std::fill(Entry + n, Entry + 256, TRGB{0, 0, 0});
  IEMakeIndexLut(Colours, n, Lut);
}

void BMPExpandIndices(const uint8_t* Src, int32_t Bits, int32_t Width, const TBMPPalette& Palette, uint8_t* Dst24) {
  if (Bits == 8) {
    IERowIndexToBGR(Src, Dst24, Width, Palette.Lut);
    return;
  }
  TRGB* out = reinterpret_cast<TRGB*>(Dst24);
  const int32_t perByte = 8 / Bits;
  const uint8_t mask = uint8_t((1u << Bits) - 1);
  for (int32_t x = 0; x < Width; ++x) {
    const int32_t shift = 8 - Bits * (x % perByte + 1);
    out[x] = Palette.Entry[(Src[x / perByte] >> shift) & mask];
  }
}

namespace {

constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kCoreHeaderSize = 12;
constexpr int32_t kInfoHeaderSize = 40;
constexpr int32_t kKeptHeaderSize = 64;
constexpr int32_t kOS2V2HeaderSize = 64;

enum : uint32_t { kBI_RGB = 0, kBI_RLE8 = 1, kBI_RLE4 = 2, kBI_BITFIELDS = 3, kBI_ALPHABITFIELDS = 6 };

// One colour field of a pixel: the lowest run of set bits of its mask.
struct TBMPField {
  uint32_t Shift = 0, Width = 0;

  explicit TBMPField(uint32_t Mask = 0) {
    if (Mask == 0) return;
    while (!(Mask & 1)) Mask >>= 1, ++Shift;
    while (Mask & 1) Mask >>= 1, ++Width;
  }
  // The field's value as 8 bits: narrower fields land in the high bits with
  // zero low bits (5-bit white is 248), wider ones keep their top 8 bits.
  uint8_t Get(uint32_t v) const {
    if (Width == 0) return 0;
    const uint32_t f = (v >> Shift) & (Width >= 32 ? 0xFFFFFFFFu : (1u << Width) - 1);
    return uint8_t(Width >= 8 ? f >> (Width - 8) : f << (8 - Width));
  }
  // The byte of a 32-bit pixel the field fills exactly, or -1.
  int32_t WholeByte() const { return Width == 8 && Shift % 8 == 0 ? int32_t(Shift / 8) : -1; }
};

// What the headers say.
struct TBMPHeader {
  int64_t Start = 0;
  int64_t FileSize = 0;
  int64_t DataOffset = 0;
  int32_t HeaderSize = 0;
  int64_t Width = 0, Height = 0;  // height as stored (negative: top-down)
  int32_t Bits = 0;
  uint32_t Compression = kBI_RGB;
  uint32_t ImageSize = 0;
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  uint32_t ColorsUsed = 0;
  uint32_t Masks[4] = {};  // red, green, blue, alpha
  bool HasAlphaMask = false;
};

uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }
uint16_t LE16(const uint8_t* p) { return TIEByteReader::Load16(p, false); }

bool IsBitFields(uint32_t Compression) { return Compression == kBI_BITFIELDS || Compression == kBI_ALPHABITFIELDS; }

class TBMPReader : TIEReaderBase {
public:
  TBMPReader(TStream& Stream, TIEBitmap* Bitmap, int64_t BlockSize, TIOParamsVals& Params, TProgressRec& Progress,
             bool Preview, bool NoFileHeader, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha)
      : TIEReaderBase("BMP", Progress),
        S(Stream),
        Bitmap(Bitmap),
        BlockSize(BlockSize),
        P(Params),
        Progress(Progress),
        Preview(Preview),
        NoFileHeader(NoFileHeader),
        AlphaChannel(AlphaChannel),
        IgnoreAlpha(IgnoreAlpha) {}

  void Run();

private:
  bool ReadHeaders();
  bool ReadInfoHeader(int64_t Pos);
  void ReadColorTable(int64_t Pos, int32_t Count, int32_t EntrySize);
  const char* Unsupported() const;
  bool Allocate();
  void ReadUncompressed(int64_t Pos);
  void ReadRLE(int64_t Pos);
  int32_t BitmapRow(int32_t FileRow) const { return TopDown ? FileRow : H - 1 - FileRow; }

  TStream& S;
  TIEBitmap* Bitmap;
  int64_t BlockSize;
  TIOParamsVals& P;
  TProgressRec& Progress;
  bool Preview, NoFileHeader;
  std::unique_ptr<TIEMask>& AlphaChannel;
  bool IgnoreAlpha;

  TBMPHeader Hd;
  bool TopDown = false;
  int32_t W = 0, H = 0;
  TBMPPalette Palette;
  int32_t PaletteCount = 0;
  TIEPixelFormat Format = ienull;
};

bool TBMPReader::ReadHeaders() {
  Hd.Start = S.Position();
  const int64_t streamSize = S.Size();
  if (P.IsResource() || NoFileHeader) {
    Hd.FileSize = streamSize - Hd.Start;
  } else {
    uint8_t fh[kFileHeaderSize];
    if (!S.ReadExact(fh, kFileHeaderSize)) {
      Fail(iereTruncated, "the file ends inside its 14-byte file header");
      return false;
    }
    if (LE16(fh) != 0x4D42) {
      Fail(iereInvalid, "the file does not start with \"BM\"");
      return false;
    }
    Hd.FileSize = LE32(fh + 2);
    Hd.DataOffset = LE32(fh + 10);
  }
  if (Hd.FileSize > 0 && BlockSize <= 0) BlockSize = Hd.FileSize;
  return ReadInfoHeader(S.Position());
}

bool TBMPReader::ReadInfoHeader(int64_t Pos) {
  uint8_t sizeField[4];
  if (!S.ReadExactAt(Pos, sizeField, 4)) {
    Fail(iereTruncated, "the file ends before its information header");
    return false;
  }
  const uint32_t headerSize = LE32(sizeField);
  P.FreeColorMap();
  const int64_t avail = S.Size() - Pos;
  if (headerSize != kCoreHeaderSize && headerSize < 16) {
    Fail(iereInvalid, "an information header of " + std::to_string(headerSize) + " bytes is not valid");
    return false;
  }
  if (int64_t(std::min<uint32_t>(headerSize, kKeptHeaderSize)) > avail) {
    Fail(iereTruncated, "the file ends inside its information header");
    return false;
  }
  Hd.HeaderSize = int32_t(std::min<uint32_t>(headerSize, INT32_MAX));
  auto& settings = IEGlobalSettings();
  int64_t tablePos = Pos + headerSize;
  int32_t entrySize = 4, tableCount = 0;

  if (headerSize == kCoreHeaderSize) {
    uint8_t h[kCoreHeaderSize];
    S.ReadExactAt(Pos, h, kCoreHeaderSize);
    P.SetBMP_Version(ioBMP_BMOS2V1);
    Hd.Width = LE16(h + 4);
    Hd.Height = LE16(h + 6);
    Hd.Bits = LE16(h + 10);
    P.SetDpiX(settings.DefaultDPIX);
    P.SetDpiY(settings.DefaultDPIY);
    entrySize = 3;
    if (Hd.Bits <= 8) tableCount = 1 << Hd.Bits;
  } else {
    uint8_t h[kKeptHeaderSize] = {};
    S.ReadExactAt(Pos, h, std::min<int64_t>(headerSize, kKeptHeaderSize));
    P.SetBMP_Version(headerSize == kOS2V2HeaderSize  ? ioBMP_BMOS2V2
                     : headerSize == kInfoHeaderSize ? ioBMP_BM3
                                                     : ioBMP_BM);
    Hd.Width = int32_t(LE32(h + 4));
    Hd.Height = int32_t(LE32(h + 8));
    Hd.Bits = LE16(h + 14);
    Hd.Compression = LE32(h + 16);
    Hd.ImageSize = LE32(h + 20);
    Hd.XPelsPerMeter = int32_t(LE32(h + 24));
    Hd.YPelsPerMeter = int32_t(LE32(h + 28));
    Hd.ColorsUsed = LE32(h + 32);
    const int32_t dpiX = BMPDpiFromPelsPerMeter(Hd.XPelsPerMeter), dpiY = BMPDpiFromPelsPerMeter(Hd.YPelsPerMeter);
    P.SetDpiX(dpiX != 0 ? dpiX : settings.DefaultDPIX);
    P.SetDpiY(dpiY != 0 ? dpiY : settings.DefaultDPIY);

    // Bit masks: the headers of 52 bytes and more (version 2 on) hold them
    // at bytes 40 to 55; the 40-byte header (and the OS/2 one, whose bytes
    // there mean something else) is followed by them.
    if (IsBitFields(Hd.Compression)) {
      const int32_t maskCount = Hd.Compression == kBI_ALPHABITFIELDS ? 4 : 3;
      if (headerSize >= 52 && headerSize != kOS2V2HeaderSize) {
        for (int32_t i = 0; i < 4; ++i) Hd.Masks[i] = LE32(h + 40 + 4 * i);
        Hd.HasAlphaMask = headerSize >= 56 || maskCount == 4;
      } else {
        uint8_t m[16] = {};
        S.ReadAt(tablePos, m, 4 * maskCount);
        for (int32_t i = 0; i < maskCount; ++i) Hd.Masks[i] = LE32(m + 4 * i);
        Hd.HasAlphaMask = maskCount == 4;
        tablePos += 4 * maskCount;
      }
    }
    uint32_t count = Hd.ColorsUsed > 256 ? 0 : Hd.ColorsUsed;
    if (count == 0 && Hd.Bits <= 8) count = 1u << Hd.Bits;
    if (Hd.Bits <= 8) {
      tableCount = int32_t(count);
    } else {
      // A table of deeper images (a suggestion for displays) is skipped.
      tablePos += int64_t(count) * 4;
    }
  }
  if (tableCount > 0) ReadColorTable(tablePos, tableCount, entrySize);
  tablePos += int64_t(tableCount) * entrySize;
  // Without a stated offset the pixels follow the colour table.
  if (Hd.DataOffset == 0) Hd.DataOffset = tablePos - Hd.Start;
  return true;
}

void TBMPReader::ReadColorTable(int64_t Pos, int32_t Count, int32_t EntrySize) {
  uint8_t table[256 * 4] = {};
  S.ReadAt(Pos, table, int64_t(Count) * EntrySize);
  TRGB* map = P.AllocColorMap(Count);
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* e = table + i * EntrySize;
    map[i] = TRGB{e[0], e[1], e[2]};
  }
  Palette.Assign(map, Count);
  PaletteCount = Count;
}

// The reason a layout is not read, or nullptr.
const char* TBMPReader::Unsupported() const {
  const uint32_t c = Hd.Compression;
  switch (Hd.Bits) {
    case 1:
    case 2:
      return c == kBI_RGB ? nullptr : "compressed 1- and 2-bit bitmaps are not supported";
    case 4:
      return c == kBI_RGB || c == kBI_RLE4 ? nullptr : "4-bit bitmaps of this compression are not supported";
    case 8:
      return c == kBI_RGB || c == kBI_RLE8 ? nullptr : "8-bit bitmaps of this compression are not supported";
    case 16:
    case 24:
    case 32:
      if (c == kBI_RGB || IsBitFields(c)) return nullptr;
      if (c == 4) return "JPEG data inside a bitmap is not supported";
      if (c == 5) return "PNG data inside a bitmap is not supported";
      return "this compression of 16-, 24- and 32-bit bitmaps is not supported";
    default:
      return "this bit depth is not supported";
  }
}

void TBMPReader::Run() {
  if (!ReadHeaders()) return;
  if (Hd.Width < 0) {
    Fail(iereInvalid, "the width " + std::to_string(Hd.Width) + " is not valid");
    return;
  }
  TopDown = Hd.Height < 0;
  const int64_t height = TopDown ? -Hd.Height : Hd.Height;
  if (height > INT32_MAX) {
    Fail(iereInvalid, "the height " + std::to_string(Hd.Height) + " is not valid");
    return;
  }
  W = int32_t(Hd.Width);
  H = int32_t(height);
  P.SetWidth(W);
  P.SetOriginalWidth(W);
  P.SetHeight(H);
  P.SetOriginalHeight(H);
  P.SetImageCount(1);
  if (Hd.Compression == kBI_RGB || IsBitFields(Hd.Compression))
    P.SetBMP_Compression(ioBMP_UNCOMPRESSED);
  else if (Hd.Compression == kBI_RLE8 || Hd.Compression == kBI_RLE4)
    P.SetBMP_Compression(ioBMP_RLE);

  switch (Hd.Bits) {
    case 24:
      P.SetBitsPerSample(8), P.SetSamplesPerPixel(3);
      break;
    case 32:
      P.SetBitsPerSample(8), P.SetSamplesPerPixel(4);
      break;
    case 16:
      P.SetBitsPerSample(5), P.SetSamplesPerPixel(3);
      break;
    case 1:
    case 2:
    case 4:
    case 8:
      P.SetBitsPerSample(Hd.Bits), P.SetSamplesPerPixel(1);
      break;
    default:
      break;
  }
  if (Preview) return;
  if (!Bitmap) {
    Fail(iereInvalid, "there is no bitmap to load into");
    return;
  }
  if (W == 0 || H == 0) {
    Fail(iereInvalid, "the image has no width or no height");
    return;
  }
  if (const char* why = Unsupported()) {
    Fail(iereUnsupported, why);
    return;
  }
  const int64_t dataPos = Hd.Start + Hd.DataOffset;
  if (dataPos >= S.Size()) {
    Fail(iereTruncated, "the file ends before its pixel data");
    return;
  }
  if (!Allocate()) return;
  StartRows(H);
  if (Hd.Compression == kBI_RLE8 || Hd.Compression == kBI_RLE4)
    ReadRLE(dataPos);
  else
    ReadUncompressed(dataPos);
}

bool TBMPReader::Allocate() {
  if (Hd.Bits == 1)
    Format = ie1g;
  else if (Hd.Bits <= 8 && P.IsNativePixelFormat)
    Format = ie8p;
  else
    Format = ie24RGB;

  // The most bitmap bytes one stored byte can give: an RLE run of 2 bytes
  // gives 255 pixels; uncompressed data is the ratio of the two depths.
  const double bitmapBytesPerPixel = IEBitsPerPixel(Format) / 8.0;
  const bool rle = Hd.Compression == kBI_RLE8 || Hd.Compression == kBI_RLE4;
  const double expansion = rle ? bitmapBytesPerPixel * 255 / 2 : bitmapBytesPerPixel * 8 / Hd.Bits;
  const double stored = double(S.Size() - (Hd.Start + Hd.DataOffset));
  if (!IEAllocatePlausible(*Bitmap, W, H, Format, stored, expansion, Progress, "BMP")) return false;
  if (Format == ie8p) {
    for (int32_t i = 0; i < PaletteCount; ++i) Bitmap->SetPalette(i, Palette.Entry[i]);
    Bitmap->SetPaletteUsed(Hd.Bits == 8 ? 256 : 1 << Hd.Bits);
  }
  return true;
}

// ------------------------------------------------------------ uncompressed

// Turns one stored row into a bitmap row (and a mask row); plain work on
// memory, run under the mapped-read guard.
struct TBMPRowConverter {
  int32_t Bits = 0, Width = 0;
  bool Native = false, Invert = false;
  const TBMPPalette* Palette = nullptr;
  // Deep pixels: the colour fields, and whether the standard byte order
  // (blue, green, red, other) lets rows be copied.
  TBMPField Red, Green, Blue, Alpha;
  bool Standard = false;
  int32_t AlphaByte = -1;  // the byte of a standard pixel that alpha comes from
  // Alpha collection: the mask's rows and what the values were.
  uint8_t* MaskBits = nullptr;
  int64_t MaskRowLen = 0;
  int32_t MaskHeight = 0;
  bool AnyNonZero = false, AnyTranslucent = false;

  void operator()(const uint8_t* Src, uint8_t* Dst, int32_t BitmapRow) {
    if (!Dst) return;
    switch (Bits) {
      case 24:
        std::memcpy(Dst, Src, size_t(Width) * 3);
        return;
      case 1: {
        const int32_t n = (Width + 7) / 8;
        if (Invert)
          for (int32_t i = 0; i < n; ++i) Dst[i] = uint8_t(~Src[i]);
        else
          std::memcpy(Dst, Src, size_t(n));
        return;
      }
      case 2:
      case 4:
      case 8:
        if (Native)
          BMPUnpackIndices(Src, Bits, Width, Dst);
        else
          BMPExpandIndices(Src, Bits, Width, *Palette, Dst);
        return;
      case 16:
        Row16(Src, Dst);
        return;
      default:
        Row32(Src, Dst, BitmapRow);
        return;
    }
  }

  void Row16(const uint8_t* Src, uint8_t* Dst) const {
    for (int32_t x = 0; x < Width; ++x) {
      const uint32_t v = LE16(Src + 2 * x);
      Dst[3 * x] = Blue.Get(v);
      Dst[3 * x + 1] = Green.Get(v);
      Dst[3 * x + 2] = Red.Get(v);
    }
  }

  void Row32(const uint8_t* Src, uint8_t* Dst, int32_t BitmapRow) {
    uint8_t* mask = MaskBits ? MaskBits + int64_t(MaskHeight - 1 - BitmapRow) * MaskRowLen : nullptr;
    if (Standard) {
      for (int32_t x = 0; x < Width; ++x) {
        Dst[3 * x] = Src[4 * x];
        Dst[3 * x + 1] = Src[4 * x + 1];
        Dst[3 * x + 2] = Src[4 * x + 2];
      }
      if (mask) {
        uint8_t all = 0, any = 0xFF;
        for (int32_t x = 0; x < Width; ++x) {
          const uint8_t a = Src[4 * x + AlphaByte];
          mask[x] = a;
          all |= a;
          any &= a;
        }
        AnyNonZero |= all != 0;
        AnyTranslucent |= any != 0xFF;
      }
      return;
    }
    for (int32_t x = 0; x < Width; ++x) {
      const uint32_t v = LE32(Src + 4 * x);
      Dst[3 * x] = Blue.Get(v);
      Dst[3 * x + 1] = Green.Get(v);
      Dst[3 * x + 2] = Red.Get(v);
      if (mask) {
        const uint8_t a = Alpha.Get(v);
        mask[x] = a;
        AnyNonZero |= a != 0;
        AnyTranslucent |= a != 0xFF;
      }
    }
  }
};

void TBMPReader::ReadUncompressed(int64_t Pos) {
  TBMPRowConverter conv;
  conv.Bits = Hd.Bits;
  conv.Width = W;
  conv.Native = Format == ie8p;
  conv.Palette = &Palette;
  // The bitmap's convention is 1 = white: a white-then-black table flips
  // the bits; any other table shows as black and white.
  conv.Invert = Hd.Bits == 1 && PaletteCount == 2 && Palette.Entry[0] == (TRGB{255, 255, 255}) &&
                Palette.Entry[1] == (TRGB{0, 0, 0});
  if (Hd.Bits == 16 || Hd.Bits == 32) {
    uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
    if (Hd.Bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000u;
    if (IsBitFields(Hd.Compression)) {
      for (int32_t i = 0; i < 3; ++i) masks[i] = Hd.Masks[i];
      // Without an alpha mask the byte the colours leave free is taken.
      if (Hd.HasAlphaMask && Hd.Masks[3] != 0)
        masks[3] = Hd.Masks[3];
      else
        masks[3] = ~(masks[0] | masks[1] | masks[2]);
    }
    conv.Red = TBMPField(masks[0]);
    conv.Green = TBMPField(masks[1]);
    conv.Blue = TBMPField(masks[2]);
    conv.Alpha = TBMPField(masks[3]);
    conv.AlphaByte = conv.Alpha.WholeByte();
    conv.Standard = Hd.Bits == 32 && conv.Blue.WholeByte() == 0 && conv.Green.WholeByte() == 1 &&
                    conv.Red.WholeByte() == 2 && (conv.AlphaByte >= 0 || conv.Alpha.Width == 0);
    if (conv.AlphaByte < 0) conv.AlphaByte = 3;
  }
  const bool collectAlpha = Hd.Bits == 32 && !IgnoreAlpha && conv.Alpha.Width > 0;
  if (collectAlpha) {
    if (!AlphaChannel) AlphaChannel = std::make_unique<TIEMask>();
    AlphaChannel->AllocateBits(W, H, 8);
    AlphaChannel->Fill(255);
    conv.MaskBits = AlphaChannel->Bits();
    conv.MaskRowLen = AlphaChannel->Rowlen();
    conv.MaskHeight = H;
  }

  const TIEStreamRowsResult got = IEReadStreamRows(
      S, Pos, BMPRowBytes(W, Hd.Bits), H, Bitmap->RowsInPlace(),
      [&](int32_t k) { return Bitmap->ScanLine(BitmapRow(k)); },
      [&](const uint8_t* src, uint8_t* dst, int32_t k) { conv(src, dst, BitmapRow(k)); },
      [&](int32_t k) { return RowsDone(k + 1); });
  if (got.Faulted) Fail(iereIOError, "the file could not be read while it was loaded (cut short or a read error)");

  // Alpha that is all 0 (an unused byte) or all 255 says nothing.
  if (collectAlpha && (!conv.AnyNonZero || !conv.AnyTranslucent))
    AlphaChannel.reset();
  else if (collectAlpha)
    AlphaChannel->SetFull(false);
}

// ------------------------------------------------------------------- RLE

// Writes decoded pixels at a moving position. Lines are counted in the
// order of the data (line H - 1 first); pixels that fall outside the image
// are dropped, and every pixel the data passes over without writing (after
// an end of line, a delta or the end of the data) gets index 0, so no
// pixel keeps what the allocation left.
class TRLEWriter {
public:
  TRLEWriter(TIEBitmap& Bitmap, bool Native, const TBMPPalette& Palette, bool TopDown)
      : B(Bitmap), Native(Native), Pal(Palette), TopDown(TopDown), W(Bitmap.Width()), L(Bitmap.Height() - 1) {}

  int32_t Line() const { return L; }
  int64_t Column() const { return X; }
  void Put(uint8_t Index) {
    if (X < W) {
      uint8_t* row = Row(L);
      if (Native)
        row[X] = Index;
      else
        reinterpret_cast<TRGB*>(row)[X] = Pal.Entry[Index];
    }
    ++X;
  }
  void PutRun(int32_t Count, uint8_t Index) {
    const int32_t n = int32_t(std::clamp<int64_t>(W - X, 0, Count));
    if (n > 0) {
      uint8_t* row = Row(L);
      if (Native) {
        std::memset(row + X, Index, size_t(n));
      } else {
        TRGB* out = reinterpret_cast<TRGB*>(row) + X;
        const TRGB c = Pal.Entry[Index];
        for (int32_t i = 0; i < n; ++i) out[i] = c;
      }
    }
    X += Count;
  }
  // Moves to column ToX of line ToLine (ToLine <= the current line; -1 is
  // past the end of the image), giving the passed pixels index 0.
  void MoveTo(int32_t ToLine, int64_t ToX) {
    while (L > ToLine && L >= 0) {
      Blank(L, X, W);
      --L;
      X = 0;
    }
    if (L >= 0) {
      Blank(L, X, ToX);
      X = std::max(ToX, X);
    }
  }
  void Finish() { MoveTo(-1, 0); }

private:
  uint8_t* Row(int32_t Line) {
    if (Line != fRowLine) {
      fRow = B.ScanLine(TopDown ? B.Height() - 1 - Line : Line);
      fRowLine = Line;
    }
    return fRow;
  }
  void Blank(int32_t Line, int64_t From, int64_t To) {
    To = std::min<int64_t>(To, W);
    if (From >= To) return;
    uint8_t* row = Row(Line);
    if (Native) {
      std::memset(row + From, 0, size_t(To - From));
    } else {
      TRGB* out = reinterpret_cast<TRGB*>(row);
      for (int64_t x = From; x < To; ++x) out[x] = Pal.Entry[0];
    }
  }

  TIEBitmap& B;
  bool Native;
  const TBMPPalette& Pal;
  bool TopDown;
  int32_t W;
  int32_t L;      // current line, in data order
  int64_t X = 0;  // current column (may lie past the right edge)
  uint8_t* fRow = nullptr;
  int32_t fRowLine = -1;
};

void TBMPReader::ReadRLE(int64_t Pos) {
  // The data block: to the end of the bitmap's bytes when they are known,
  // else the header's image size, never past the stream.
  const int64_t streamEnd = S.Size();
  int64_t size = BlockSize > 0 ? Hd.Start + BlockSize - Pos : int64_t(Hd.ImageSize);
  if (size <= 0) size = streamEnd - Pos;
  size = std::min(size, streamEnd - Pos);
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(size, 0)));
  data.resize(size_t(std::max<int64_t>(S.ReadAt(Pos, data.data(), int64_t(data.size())), 0)));

  const bool rle4 = Hd.Compression == kBI_RLE4;
  TRLEWriter out(*Bitmap, Format == ie8p, Palette, TopDown);
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size();
  while (end - p >= 2) {
    const uint8_t n = p[0], v = p[1];
    p += 2;
    if (n > 0) {
      if (!rle4) {
        out.PutRun(n, v);
      } else {
        for (int32_t i = 0; i < n; ++i) out.Put(i % 2 ? v & 0x0F : v >> 4);
      }
      continue;
    }
    if (v == 0) {  // end of line
      out.MoveTo(out.Line() - 1, 0);
      if (out.Line() < 0) break;
      if (Progress.fOnProgress) Progress.Report(int32_t((H - out.Line()) * Progress.per1));
      if (Progress.IsAborting()) break;
    } else if (v == 1) {  // end of bitmap
      break;
    } else if (v == 2) {  // delta
      if (end - p < 2) break;
      const uint8_t dx = p[0], dy = p[1];
      p += 2;
      const int32_t line = out.Line() - dy;
      if (line < 0) break;
      out.MoveTo(line, int64_t(out.Column()) + dx);
    } else {  // absolute run of v pixels, padded to an even byte count
      const int64_t bytes = rle4 ? (v + 1) / 2 : v;
      const int64_t have = std::min<int64_t>(bytes, end - p);
      if (!rle4) {
        for (int64_t i = 0; i < have; ++i) out.Put(p[i]);
      } else {
        for (int64_t i = 0; i < v && i / 2 < have; ++i) out.Put(i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4);
      }
      p += std::min<int64_t>(bytes + (bytes & 1), end - p);
    }
  }
  out.Finish();
}

}  // namespace

void ReadStreamBMP(TStream& Stream, TIEBitmap* Bitmap, int64_t BlockSize, TIOParamsVals& IOParams,
                   TProgressRec& Progress, bool Preview, bool NoFileHeader, std::unique_ptr<TIEMask>& AlphaChannel,
                   bool IgnoreAlpha) {
  TBMPReader(Stream, Bitmap, BlockSize, IOParams, Progress, Preview, NoFileHeader, AlphaChannel, IgnoreAlpha).Run();
}

// ------------------------------------------------------------ the format

namespace {

void ReadBMPCall(TIEReaderCall& c) {
  ReadStreamBMP(c.Stream, c.Bitmap, 0, c.Params, c.Progress, false, false, c.AlphaMask,
                !c.Params.BMP_HandleTransparency());
}

void ReadBMPParamsCall(TIEReaderCall& c) {
  ReadStreamBMP(c.Stream, c.Bitmap, c.Stream.Size(), c.Params, c.Progress, true, false, c.AlphaMask, true);
}

bool TestBMP(TIEDetectInput& in) { return in.Avail > 14 && in.HeadIs("BM", 2); }

// No DPI fix, no square pixels, no DPI push.
constexpr TIEPipelineRules kNoDpi = {
    .FixDpi = false, .AutoAdjustDpi = false, .PushDpiFile = false, .PushDpiStream = false};

}  // namespace

namespace {
const char* const kBMPVersionDetail[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
std::string BMPTypeDetail(const TIOParamsVals& p) { return IETableText(kBMPVersionDetail, p.BMP_Version()); }
}  // namespace

const TIEFormatDescriptor IEBMPFormat = {
    .FileType = ftBMP,
    .FullName = "Windows Bitmap",
    .ShortName = "BMP",
    .Extensions = "BMP;DIB;RLE",
    .SuitableExtension = "bmp",
    .DialogPage = ppBMP,
    .Writable = true,
    .Detect = {TestBMP},
    .Read = ReadBMPCall,
    .ReadParams = ReadBMPParamsCall,
    .TypeDetail = BMPTypeDetail,
    .Dialog = {.Caption = "Windows Bitmap", .Common = "*.bmp"}};

// Headerless raw pixels are laid out by the record's settings; the format
// has a registry row but no reader yet.
const TIEFormatDescriptor IEBMPRAWFormat = {
    .FileType = ftBMPRAW, .FullName = "Raw Bitmap", .ShortName = "raw bitmap", .Writable = true, .Pipeline = kNoDpi};
