// The icon and cursor reader, in the order of its steps: the directory and
// the selected entry, the image's information header and colour table, then
// the colour ("XOR") rows and the 1-bit AND mask, which together with the
// alpha of 32-bit images make the transparency mask. Icon images that are
// PNG streams go to the PNG reader through the registry; icon files that are
// plain bitmaps go to the bitmap reader.
#include "ico/icoreader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/bmpreader.h"
#include "iebitmap.h"
#include "iebytereader.h"
#include "ieexceptions.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreamrows.h"
#include "iestreams.h"

namespace {

constexpr int32_t kDirHeaderSize = 6;
constexpr int32_t kDirEntrySize = 16;
constexpr int32_t kInfoHeaderSize = 40;
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint16_t LE16(const uint8_t* p) { return TIEByteReader::Load16(p, false); }
uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }

// The number of bits a colour count needs (16 colours: 4); 0 for none.
int32_t ColorCountBits(uint32_t Count) { return Count ? int32_t(std::bit_width(Count)) - 1 : 0; }

// One 16-byte directory entry.
struct TIconEntry {
  uint8_t Width = 0, Height = 0, ColorCount = 0;
  uint16_t Planes = 0, BitCount = 0;  // a cursor's hot spot x, y
  uint32_t Size = 0, Offset = 0;

  void Load(const uint8_t* e) {
    Width = e[0];
    Height = e[1];
    ColorCount = e[2];
    Planes = LE16(e + 4);
    BitCount = LE16(e + 6);
    Size = LE32(e + 8);
    Offset = LE32(e + 12);
  }
};

// The information header fields an icon image uses.
struct TIconHeader {
  uint32_t Size = 0;
  int32_t Width = 0, Height = 0;
  int32_t Bits = 0;
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;

  void Load(const uint8_t* h) {
    Size = LE32(h);
    Width = int32_t(LE32(h + 4));
    Height = int32_t(LE32(h + 8));
    Bits = LE16(h + 14);
    XPelsPerMeter = int32_t(LE32(h + 24));
    YPelsPerMeter = int32_t(LE32(h + 28));
  }
};

// What the pixel step needs to know of one image.
struct TIconImage {
  int32_t Bits = 0, Width = 0, Height = 0;
  TIEPixelFormat Format = ienull;
  TBMPPalette Palette;
  TRGB Background{255, 255, 255};
  bool IgnoreAlpha = false;
  bool Check256 = false;  // and no directory entry had a width byte
};

int32_t IconDpi(int32_t PelsPerMeter, int32_t Default) {
  const int32_t dpi = BMPDpiFromPelsPerMeter(PelsPerMeter);
  return dpi >= 1 ? dpi : Default;
}

// Turns one stored colour row and its AND row into a bitmap row and a mask
// row; plain work on memory, run under the mapped-read guard.
struct TIconRowConverter {
  const TIconImage* Img = nullptr;
  const uint8_t* AndBits = nullptr;  // the AND rows as stored (bottom-up), or nullptr
  int64_t AndRowBytes = 0;
  uint8_t* MaskBits = nullptr;  // the mask block (rows bottom-up, as the file's)
  int64_t MaskRowLen = 0;
  bool BackgroundWhite = true;
  // 32 bits: whether any alpha was not 0, and the lowest stored row that had one.
  bool AnyAlpha = false;
  int32_t LowestAlphaRow = -1;

  bool AndBit(const uint8_t* Row, int32_t x) const { return Row && (Row[x >> 3] & (0x80 >> (x & 7))); }

  void operator()(const uint8_t* Src, uint8_t* Dst, int32_t k) {
    if (!Dst) return;
    const int32_t W = Img->Width;
    const uint8_t* andRow = AndBits ? AndBits + int64_t(k) * AndRowBytes : nullptr;
    uint8_t* mask = MaskBits ? MaskBits + int64_t(k) * MaskRowLen : nullptr;
    switch (Img->Bits) {
      case 1:
        std::memcpy(Dst, Src, size_t((W + 7) / 8));
        // Transparent pixels show the background, inverting ones its
        // opposite: any background but white counts as black.
        for (int32_t x = 0; x < W && andRow; ++x) {
          if (!AndBit(andRow, x)) continue;
          if (mask) mask[x] = 0;
          const bool colour = Src[x >> 3] & (0x80 >> (x & 7));
          const uint8_t bit = uint8_t(0x80 >> (x & 7));
          if (colour != BackgroundWhite)
            Dst[x >> 3] |= bit;
          else
            Dst[x >> 3] &= uint8_t(~bit);
        }
        return;
      case 2:
      case 4:
      case 8:
        if (Img->Format == ie8p) {
          BMPUnpackIndices(Src, Img->Bits, W, Dst);
        } else {
          BMPExpandIndices(Src, Img->Bits, W, Img->Palette, Dst);
          for (int32_t x = 0; x < W; ++x)
            if (AndBit(andRow, x)) reinterpret_cast<TRGB*>(Dst)[x] = Img->Background;
        }
        break;
      case 16:
        // No bit fields in icons: 5-5-5.
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t v = LE16(Src + 2 * x);
          Dst[3 * x] = uint8_t((v & 0x1F) << 3);
          Dst[3 * x + 1] = uint8_t(((v >> 5) & 0x1F) << 3);
          Dst[3 * x + 2] = uint8_t(((v >> 10) & 0x1F) << 3);
        }
        break;
      case 24:
        std::memcpy(Dst, Src, size_t(W) * 3);
        break;
      default: {
        uint8_t any = 0;
        for (int32_t x = 0; x < W; ++x) {
          Dst[3 * x] = Src[4 * x];
          Dst[3 * x + 1] = Src[4 * x + 1];
          Dst[3 * x + 2] = Src[4 * x + 2];
          any |= Src[4 * x + 3];
          if (mask) mask[x] = Src[4 * x + 3];
        }
        if (any && LowestAlphaRow < 0) LowestAlphaRow = k;
        AnyAlpha |= any != 0;
        return;  // the AND mask is applied afterwards, when no alpha was found
      }
    }
    if (mask && andRow)
      for (int32_t x = 0; x < W; ++x)
        if (AndBit(andRow, x)) mask[x] = 0;
  }
};

// The colour rows at Pos and the AND mask after them, into the allocated
// bitmap and (unless IgnoreAlpha) a mask of 255s.
void ReadIconPixels(TStream& S, int64_t Pos, TIEBitmap& Bitmap, const TIconImage& Img,
                    std::unique_ptr<TIEMask>& AlphaChannel, TIEReaderBase& Reader) {
  const int32_t W = Img.Width, H = Img.Height;
  const int64_t colourRow = BMPRowBytes(W, Img.Bits), andRow = BMPRowBytes(W, 1);
  const int64_t andPos = Pos + colourRow * H, andSize = andRow * H;
  const bool andWhole = S.Size() - andPos >= andSize;
  // Palette images always take their AND mask (what is missing counts as
  // opaque); deep ones only when it is all there.
  std::vector<uint8_t> andBits;
  if (Img.Bits <= 16 || andWhole) {
    andBits.assign(size_t(andSize), 0);
    S.ReadAt(andPos, andBits.data(), andSize);
  }
  TIconRowConverter conv;
  conv.Img = &Img;
  conv.AndRowBytes = andRow;
  conv.AndBits = Img.Bits == 32 || andBits.empty() ? nullptr : andBits.data();
  conv.BackgroundWhite = Img.Background == (TRGB{255, 255, 255});
  if (!Img.IgnoreAlpha) {
    if (!AlphaChannel) AlphaChannel = std::make_unique<TIEMask>();
    AlphaChannel->AllocateBits(W, H, 8);
    AlphaChannel->Fill(255);
    conv.MaskBits = AlphaChannel->Bits();
    conv.MaskRowLen = AlphaChannel->Rowlen();
  }
  const TIEStreamRowsResult got = IEReadStreamRows(
      S, Pos, colourRow, H, Bitmap.RowsInPlace(), [&](int32_t k) { return Bitmap.ScanLine(H - 1 - k); },
      [&](const uint8_t* src, uint8_t* dst, int32_t k) { conv(src, dst, k); }, [](int32_t) { return true; });
  if (got.Faulted) {
    Reader.Fail(iereIOError, "the file could not be read while it was loaded");
    return;
  }
  if (Img.Bits == 32) {
    // Without alpha the AND mask tells the transparency.
    if (!conv.AnyAlpha && conv.MaskBits && !andBits.empty()) {
      for (int32_t k = 0; k < H; ++k) {
        uint8_t* mask = conv.MaskBits + int64_t(k) * conv.MaskRowLen;
        const uint8_t* bits = andBits.data() + int64_t(k) * andRow;
        for (int32_t x = 0; x < W; ++x) mask[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
      }
    }
    // A 256-pixel image whose alpha leaves all but the top 66 rows empty
    // was not made as one.
    if (Img.Check256 && H == 256 && conv.LowestAlphaRow >= 0 && H - 1 - conv.LowestAlphaRow <= 65)
      throw EIEException("Not valid 256x256 Icon");
  }
}

// Refuses sizes the data cannot give: one stored byte gives at most 24
// bitmap bits (a 1-bit palette image into 24-bit pixels).
bool IconSizePlausible(int64_t W, int64_t H, int32_t Bits, double Stored) {
  const double work = double(W) * double(H) * 3;
  return IEPlausibleWork(work, Stored, 24.0 / std::max(Bits, 1));
}

// ---------------------------------------------------------------- icons

class TIconReader : TIEReaderBase {
public:
  TIconReader(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress,
              std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha, bool Cursor)
      : TIEReaderBase(Cursor ? "CUR" : "ICO", Progress),
        S(Stream),
        Bitmap(Bitmap),
        P(Params),
        Preview(Preview),
        Progress(Progress),
        AlphaChannel(AlphaChannel),
        IgnoreAlpha(IgnoreAlpha),
        Cursor(Cursor) {}

  void ReadIcon(bool Check256);
  void ReadCursor();

private:
  bool ReadDirectory(int32_t Index, TIconEntry& Entry);
  bool ReadHeader(int64_t Pos, TIconHeader& Header, uint8_t (&Raw)[kInfoHeaderSize]);
  void ReadColorMap(int64_t Pos, int32_t Count, TIconImage& Img);
  bool Allocate(TIconImage& Img, int64_t DataPos);
  void ReadPNG(int64_t Pos, const TIconEntry& Entry);

  TStream& S;
  TIEBitmap* Bitmap;
  TIOParamsVals& P;
  bool Preview;
  TProgressRec& Progress;
  std::unique_ptr<TIEMask>& AlphaChannel;
  bool IgnoreAlpha;
  bool Cursor;
  int64_t Start = 0;
  int32_t Count = 0;
  bool AnyEntryWidth = false;
};

// The directory up to the selected entry; for icons the sizes and depths of
// the first 16 images besides.
bool TIconReader::ReadDirectory(int32_t Index, TIconEntry& Entry) {
  uint8_t h[kDirHeaderSize];
  if (!S.ReadExactAt(Start, h, kDirHeaderSize)) {
    Fail(iereTruncated, "the file ends inside its directory header");
    return false;
  }
  Count = LE16(h + 4);
  if (Index < 0 || Index >= Count) {
    Fail(iereInvalid,
         "image " + std::to_string(Index) + " does not exist (the directory holds " + std::to_string(Count) + ")");
    return false;
  }
  P.SetImageCount(Count);
  // Entries are read in chunks; only those the file holds are looked at.
  const int32_t listed = Cursor ? Index + 1 : std::max(Index + 1, std::min(Count, 16));
  std::vector<uint8_t> entries(size_t(listed) * kDirEntrySize);
  const int64_t got = S.ReadAt(Start + kDirHeaderSize, entries.data(), int64_t(entries.size()));
  const int32_t present = int32_t(std::max<int64_t>(got, 0) / kDirEntrySize);
  if (!Cursor) {
    P.ICO_Sizes.fill(TIEICOSize{});
    P.ICO_BitCount.fill(0);
    for (int32_t i = 0; i < std::min({Count, 16, present}); ++i) {
      TIconEntry e;
      e.Load(entries.data() + i * kDirEntrySize);
      P.ICO_Sizes[size_t(i)] = TIEICOSize{e.Width ? e.Width : 256, e.Height ? e.Height : 256};
      const int32_t bits = e.BitCount ? e.BitCount : ColorCountBits(e.ColorCount);
      P.ICO_BitCount[size_t(i)] = bits ? bits : 24;
    }
    for (int32_t i = 0; i < present; ++i)
      if (entries[size_t(i) * kDirEntrySize] != 0) AnyEntryWidth = true;
  }
  if (Index >= present) {
    Fail(iereTruncated, "the file ends inside its directory");
    return false;
  }
  Entry.Load(entries.data() + Index * kDirEntrySize);
  if (int64_t(Entry.Offset) + kInfoHeaderSize >= S.Size() - Start) {
    Fail(iereTruncated, "image " + std::to_string(Index) + " lies outside the file");
    return false;
  }
  return true;
}

// The 40 bytes at Pos (zero-filled where the file ends).
bool TIconReader::ReadHeader(int64_t Pos, TIconHeader& Header, uint8_t (&Raw)[kInfoHeaderSize]) {
  std::memset(Raw, 0, sizeof Raw);
  if (S.ReadAt(Pos, Raw, kInfoHeaderSize) <= 0) {
    Fail(iereTruncated, "the file ends before the image's header");
    return false;
  }
  Header.Load(Raw);
  return true;
}

void TIconReader::ReadColorMap(int64_t Pos, int32_t Entries, TIconImage& Img) {
  P.FreeColorMap();
  uint8_t table[256 * 4] = {};
  S.ReadAt(Pos, table, int64_t(Entries) * 4);
  TRGB* map = P.AllocColorMap(Entries);
  for (int32_t i = 0; i < Entries; ++i) map[i] = TRGB{table[4 * i], table[4 * i + 1], table[4 * i + 2]};
  Img.Palette.Assign(map, Entries);
}

// Where the colour table starts: after the header, whose own size counts
// when it is a sensible one.
int64_t TablePos(int64_t HeaderPos, const TIconHeader& Header) {
  const uint32_t size = Header.Size >= kInfoHeaderSize && Header.Size <= 124 ? Header.Size : kInfoHeaderSize;
  return HeaderPos + size;
}

bool TIconReader::Allocate(TIconImage& Img, int64_t DataPos) {
  const double expansion = double(IEBitsPerPixel(Img.Format)) / Img.Bits;
  return IEAllocatePlausible(*Bitmap, Img.Width, Img.Height, Img.Format, double(S.Size() - DataPos), expansion,
                             Progress, fName);
}

// The image is a PNG stream: the PNG reader (when one is registered) reads
// it; the record keeps the directory's findings.
void TIconReader::ReadPNG(int64_t Pos, const TIconEntry& Entry) {
  const int32_t count = P.ImageCount();
  S.SetPosition(Pos);
  const TIEFormatDescriptor* png = IEFindFormat(ftPNG);
  if (!png) {
    Fail(iereUnsupported, "PNG-compressed images need the PNG reader");
    return;
  }
  const int64_t budget = Entry.Size ? int64_t(Entry.Size) : S.Size() - Pos;
  TIEReaderCall call{nullptr, S, Bitmap, P, Progress, Preview, false, budget, nullptr, 0};
  IERunFormatReader(*png, call);
  if (call.AlphaMask) AlphaChannel = std::move(call.AlphaMask);
  P.SetImageCount(count);
}

void TIconReader::ReadIcon(bool Check256) {
  Start = S.Position();
  TIconEntry entry;
  int64_t pos = Start;
  if (!P.IsResource()) {
    uint8_t magic[2] = {};
    S.ReadAt(Start, magic, 2);
    if (magic[0] == 'B' && magic[1] == 'M') {
      S.SetPosition(Start);
      ReadStreamBMP(S, Bitmap, S.Size(), P, Progress, Preview, false, AlphaChannel, IgnoreAlpha);
      return;
    }
    if (!ReadDirectory(P.ICO_ImageIndex(), entry)) return;
    pos = Start + entry.Offset;
  }

  TIconHeader hd;
  uint8_t raw[kInfoHeaderSize];
  if (!ReadHeader(pos, hd, raw)) return;
  if (std::memcmp(raw, kPNGSignature, sizeof kPNGSignature) == 0) {
    ReadPNG(pos, entry);
    return;
  }
  if (P.IsResource()) {
    P.ICO_Sizes[0] = TIEICOSize{hd.Width, hd.Height / 2};
    entry.Width = 0;
    entry.Height = 0;
  }
  auto& settings = IEGlobalSettings();
  P.SetDpiX(IconDpi(hd.XPelsPerMeter, settings.DefaultDPIX));
  P.SetDpiY(IconDpi(hd.YPelsPerMeter, settings.DefaultDPIY));

  TIconImage img;
  img.Bits = hd.Bits ? hd.Bits : entry.BitCount ? entry.BitCount : ColorCountBits(entry.ColorCount);
  if (img.Bits == 0) {
    Fail(iereInvalid, "the image has no bit depth");
    return;
  }
  if (img.Bits > 8) {
    P.SetBitsPerSample(8);
    P.SetSamplesPerPixel(img.Bits == 32 ? 4 : 3);
  } else {
    P.SetBitsPerSample(img.Bits);
    P.SetSamplesPerPixel(1);
  }

  int64_t width = entry.Width ? entry.Width : hd.Width;
  int64_t height = entry.Height ? entry.Height : hd.Height / 2;
  // The header wins over a directory entry that disagrees with it, unless
  // it claims an image no icon has.
  if (entry.Width != 0 && hd.Width != 0 && entry.Width != hd.Width && hd.Width < 2048 && hd.Height < 2048) {
    width = hd.Width;
    height = hd.Height / 2;
  }
  if (width <= 0 || height <= 0) {
    Fail(iereInvalid, "the image size " + std::to_string(width) + " x " + std::to_string(height) + " is not valid");
    return;
  }
  // A header whose image the data cannot hold is not trusted for anything.
  const int64_t dataEnd = entry.Size ? std::min<int64_t>(S.Size(), pos + entry.Size) : S.Size();
  if (!IconSizePlausible(hd.Width, int64_t(hd.Height) / 2, img.Bits, double(dataEnd - pos))) {
    Fail(iereInvalid, "the image header claims " + std::to_string(hd.Width) + " x " + std::to_string(hd.Height / 2) +
                          " pixels, more than its data can hold");
    return;
  }
  img.Width = int32_t(width);
  img.Height = int32_t(height);

  const int64_t table = TablePos(pos, hd);
  const int32_t colours = img.Bits <= 8 ? 1 << img.Bits : 0;
  P.FreeColorMap();
  if (colours > 0) ReadColorMap(table, colours, img);
  P.SetWidth(img.Width);
  P.SetOriginalWidth(img.Width);
  P.SetHeight(img.Height);
  P.SetOriginalHeight(img.Height);
  if (Preview) return;
  if (!Bitmap) {
    Fail(iereInvalid, "there is no bitmap to load into");
    return;
  }

  const bool known = img.Bits == 1 || img.Bits == 2 || img.Bits == 4 || img.Bits == 8 || img.Bits == 16 ||
                     img.Bits == 24 || img.Bits == 32;
  if (P.IsNativePixelFormat) {
    if (!known) throw EIEException("Unsupported pixel format");
    img.Format = img.Bits == 1 ? ie1g : img.Bits <= 8 ? ie8p : ie24RGB;
  } else {
    if (!known) {
      Fail(iereUnsupported, "images of " + std::to_string(img.Bits) + " bits per pixel are not supported");
      return;
    }
    img.Format = img.Bits == 1 ? ie1g : ie24RGB;
  }
  img.Background = P.ICO_Background();
  img.IgnoreAlpha = IgnoreAlpha;
  img.Check256 = Check256 && !AnyEntryWidth;
  const int64_t dataPos = table + int64_t(colours) * 4;
  if (!Allocate(img, dataPos)) return;
  if (img.Format == ie8p) {
    for (int32_t i = 0; i < colours; ++i) Bitmap->SetPalette(i, img.Palette.Entry[i]);
    Bitmap->SetPaletteUsed(colours);
  }
  ReadIconPixels(S, dataPos, *Bitmap, img, AlphaChannel, *this);
  if (!IgnoreAlpha && AlphaChannel) {
    AlphaChannel->SyncFull();
    if (AlphaChannel->Full()) AlphaChannel.reset();
  }
}

// --------------------------------------------------------------- cursors

void TIconReader::ReadCursor() {
  Start = S.Position();
  TIconEntry entry;
  int64_t pos = Start;
  int64_t width = 256, height = 256;
  if (P.IsResource()) {
    uint8_t hot[4];
    if (!S.ReadExactAt(Start, hot, 4)) {
      Fail(iereTruncated, "the file ends inside the hot spot");
      return;
    }
    P.SetCUR_XHotSpot(LE16(hot));
    P.SetCUR_YHotSpot(LE16(hot + 2));
    pos = Start + 4;
  } else {
    if (!ReadDirectory(P.CUR_ImageIndex(), entry)) return;
    if (entry.Width) width = entry.Width;
    if (entry.Height) height = entry.Height;
    P.SetCUR_XHotSpot(entry.Planes);
    P.SetCUR_YHotSpot(entry.BitCount);
    pos = Start + entry.Offset;
  }
  TIconHeader hd;
  uint8_t raw[kInfoHeaderSize];
  if (!ReadHeader(pos, hd, raw)) return;
  if (P.IsResource()) {
    width = hd.Width;
    height = hd.Height / 2;
  }
  if (width <= 0 || height <= 0) {
    Fail(iereInvalid, "the image size " + std::to_string(width) + " x " + std::to_string(height) + " is not valid");
    return;
  }
  TIconImage img;
  img.Width = int32_t(width);
  img.Height = int32_t(height);
  auto& settings = IEGlobalSettings();
  P.SetWidth(img.Width);
  P.SetOriginalWidth(img.Width);
  P.SetHeight(img.Height);
  P.SetOriginalHeight(img.Height);
  P.SetSamplesPerPixel(1);
  P.SetDpiX(IconDpi(hd.XPelsPerMeter, settings.DefaultDPIX));
  P.SetDpiY(IconDpi(hd.YPelsPerMeter, settings.DefaultDPIY));

  img.Bits = hd.Bits ? hd.Bits : ColorCountBits(entry.ColorCount);
  if (img.Bits == 0) {
    Fail(iereInvalid, "the image has no bit depth");
    return;
  }
  // The entry's colour count (255 meaning 256), else all the depth allows.
  const int64_t colours = entry.ColorCount ? (entry.ColorCount == 255 ? 256 : entry.ColorCount)
                                           : (img.Bits <= 8 ? int64_t(1) << img.Bits : 0);
  P.SetBitsPerSample(img.Bits);
  const int64_t table = TablePos(pos, hd);
  if (colours > 0 && colours <= 256) ReadColorMap(table, int32_t(colours), img);
  if (Preview) return;
  if (!Bitmap) {
    Fail(iereInvalid, "there is no bitmap to load into");
    return;
  }
  if (img.Bits != 1 && img.Bits != 2 && img.Bits != 4 && img.Bits != 8 && img.Bits != 16 && img.Bits != 24 &&
      img.Bits != 32) {
    Fail(iereUnsupported, "images of " + std::to_string(img.Bits) + " bits per pixel are not supported");
    return;
  }
  // Cursors never keep palette indices.
  img.Format = img.Bits == 1 ? ie1g : ie24RGB;
  img.Background = P.CUR_Background();
  img.IgnoreAlpha = IgnoreAlpha;
  const int64_t dataPos = table + (colours <= 256 ? colours * 4 : 0);
  if (!Allocate(img, dataPos)) return;
  ReadIconPixels(S, dataPos, *Bitmap, img, AlphaChannel, *this);
}

// ------------------------------------------------------------ detection

// A 6-byte header, then 16-byte entries whose image data must lie after the
// entry.
bool TestIconDirectory(TIEDetectInput& in, uint16_t type) {
  uint8_t h[6];
  if (in.Avail < 23 || !in.ReadAt(0, h, 6)) return false;
  if (LE16(h) != 0 || LE16(h + 2) != type) return false;
  const uint32_t count = LE16(h + 4);
  if (count == 0) return false;
  constexpr uint32_t kChunk = 64;
  uint8_t buf[kChunk * 16];
  for (uint32_t i = 0; i < count;) {
    const uint32_t n = std::min(count - i, kChunk);
    if (!in.ReadAt(6 + 16 * int64_t(i), buf, int64_t(n) * 16)) return false;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* e = buf + k * 16;
      const int64_t afterEntry = 6 + 16 * (int64_t(i + k) + 1);
      if (e[3] != 0 || LE32(e + 8) == 0 || int64_t(LE32(e + 12)) < afterEntry) return false;
    }
    i += n;
  }
  return true;
}

bool TestICO(TIEDetectInput& in) { return TestIconDirectory(in, 1); }
bool TestCUR(TIEDetectInput& in) { return TestIconDirectory(in, 2); }

void ReadICOCall(TIEReaderCall& c) {
  ReadStreamICO(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress, c.AlphaMask, c.Preview, false);
}
void ReadCURCall(TIEReaderCall& c) {
  ReadStreamCUR(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress, c.AlphaMask, c.Preview);
}

}  // namespace

void ReadStreamICO(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha, bool Check256) {
  TIconReader(Stream, Bitmap, IOParams, Preview, Progress, AlphaChannel, IgnoreAlpha, false).ReadIcon(Check256);
}

void ReadStreamCUR(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview, TProgressRec& Progress,
                   std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha) {
  TIconReader(Stream, Bitmap, IOParams, Preview, Progress, AlphaChannel, IgnoreAlpha, true).ReadCursor();
}

const TIEFormatDescriptor IEICOFormat = {
    .FileType = ftICO,
    .FullName = "Windows Icon",
    .ShortName = "ICO",
    .Extensions = "ICO",
    .SuitableExtension = "ico",
    .Writable = true,
    .Detect = {TestICO},
    .Read = ReadICOCall,
    .NameDecides = true,
    .Dialog = {.Caption = "Windows Icon", .Common = "*.ico"}};

const TIEFormatDescriptor IECURFormat = {
    .FileType = ftCUR,
    .FullName = "Windows Cursor",
    .ShortName = "CUR",
    .Extensions = "CUR",
    .SuitableExtension = "cur",
    .Detect = {TestCUR},
    .Read = ReadCURCall,
    .NameDecides = true,
    .Dialog = {.Caption = "Windows Cursor", .Common = "*.cur"}};

bool DetectICO(TStream& Stream) { return IERunContentTest(Stream, TestICO); }
bool DetectCUR(TStream& Stream) { return IERunContentTest(Stream, TestCUR); }
