// The Truevision Targa reader. The image is decoded row by row through a
// read-ahead buffer straight into the bitmap's rows; a run-length packet may
// continue into the next row, so the packet state lives for the whole image.
#include "tga/tgareader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "iebitmap.h"
#include "iebytereader.h"
#include "iecolorconvrows.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreams.h"

namespace {

// The footer is 26 bytes at the very end of the stream, and its 18-byte signature field starts at
// byte 8. kMaxPacket is the most pixels one run-length packet can give: a 7-bit count plus one.
constexpr int64_t kHeaderSize = 18;
constexpr int64_t kFooterSize = 26;
constexpr int64_t kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";
constexpr size_t kReadAhead = 65536;
constexpr int kMaxPacket = 128;

// RunLength() treats every type from 9 up as run-length coded, which holds only because this is
// the whole accepted set.
bool ValidImageType(uint8_t t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }
// Depth 4 passes here and in TestTGA, but a full read refuses it in CheckDecodable.
bool ValidDepth(uint8_t d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

struct TTGAHeader {
  uint8_t IDLength = 0, ColorMapType = 0, ImageType = 0, EntrySize = 0, Depth = 0, Descriptor = 0;
  uint16_t FirstEntry = 0, MapLength = 0, XOrigin = 0, YOrigin = 0, Width = 0, Height = 0;

  bool RunLength() const { return ImageType >= 9; }
  bool TopDown() const { return Descriptor & 0x20; }
  bool RightToLeft() const { return Descriptor & 0x10; }
};

// Reads the 18 header bytes in stored order; the 16-bit fields are little-endian.
TTGAHeader ParseHeader(const uint8_t* Bytes) {
  TIEByteReader r(Bytes, size_t(kHeaderSize));
  TTGAHeader h;
  h.IDLength = r.U8();
  h.ColorMapType = r.U8();
  h.ImageType = r.U8();
  h.FirstEntry = r.U16LE();
  h.MapLength = r.U16LE();
  h.EntrySize = r.U8();
  h.XOrigin = r.U16LE();
  h.YOrigin = r.U16LE();
  h.Width = r.U16LE();
  h.Height = r.U16LE();
  h.Depth = r.U8();
  h.Descriptor = r.U8();
  return h;
}

// Colours of 15 and 16 bits: 5 bits each of red, green and blue, the top
// bit ignored; each value times 8.
inline void Put16(const uint8_t* In, uint8_t* Out) {
  // The low five bits go to Out[0]. Example: bytes 0x1F 0x00 give w = 0x001F, so Out = {248, 0,
  // 0}.
  const unsigned w = unsigned(In[0]) | unsigned(In[1]) << 8;
  Out[0] = uint8_t((w & 31) << 3);
  Out[1] = uint8_t(((w >> 5) & 31) << 3);
  Out[2] = uint8_t(((w >> 10) & 31) << 3);
}

// The working palette: before a colour map fills it, a 3-3-2 colour cube.
struct TTGAPalette {
  TRGB Colour[256];
  uint8_t Alpha[256];
  bool HasAlpha = false;
  uint32_t Lut[256];  // the colours as the row routine takes them, once the map is in

  // The two low bits of the index pick the first component, bits 2 to 4 the second and bits 5 to 7
  // the third. Example: i = 37 gives {124, 60, 60}, and i = 255 gives {252, 252, 252}.
  TTGAPalette() {
    for (int i = 0; i < 256; ++i) {
      Colour[i] = TRGB{uint8_t((i & 3) * 64 + 60), uint8_t(((i >> 2) & 7) * 32 + 28), uint8_t((i >> 5) * 32 + 28)};
      Alpha[i] = 255;
    }
  }
};

// ---------------------------------------------------------------- input

// The stream from one position on, through a read-ahead buffer.
class TTGAInput {
public:
  // A pointer from Take stays valid only until the next Take, because a refill moves the unread
  // bytes to the front of the buffer.
  TTGAInput(TStream& Stream, int64_t Position, size_t Capacity)
      : fStream(Stream),
        fPos(Position),
        fCapacity(Capacity),
        fBuffer(std::make_unique_for_overwrite<uint8_t[]>(Capacity)) {}

  // The next Count bytes (at most the capacity), or nullptr when the stream
  // ends first.
  const uint8_t* Take(size_t Count) {
    // Count must fit in the capacity. Run sizes the buffer to hold the image ID and a 32-bit row,
    // and DecodeRow splits raw rows into pieces of that size.
    if (fEnd - fCur < Count && !Refill(Count)) return nullptr;
    const uint8_t* p = fBuffer.get() + fCur;
    fCur += Count;
    return p;
  }
  // Skips in capacity-sized steps through Take, so the buffer and the stream position stay in
  // step.
  bool Skip(uint64_t Count) {
    while (Count > 0) {
      const size_t n = size_t(std::min<uint64_t>(Count, fCapacity));
      if (!Take(n)) return false;
      Count -= n;
    }
    return true;
  }
  size_t Capacity() const { return fCapacity; }

private:
  // Keeps the unread bytes, then reads as much as the free room holds until at least Count bytes
  // are there. A read that gives nothing means the stream has ended.
  bool Refill(size_t Count) {
    const size_t left = fEnd - fCur;
    std::memmove(fBuffer.get(), fBuffer.get() + fCur, left);
    fCur = 0;
    fEnd = left;
    while (fEnd < Count) {
      const int64_t got = fStream.ReadAt(fPos, fBuffer.get() + fEnd, int64_t(fCapacity - fEnd));
      if (got <= 0) return false;
      fPos += got;
      fEnd += size_t(got);
    }
    return true;
  }

  TStream& fStream;
  int64_t fPos;
  const size_t fCapacity;
  std::unique_ptr<uint8_t[]> fBuffer;
  size_t fCur = 0, fEnd = 0;
};

// ---------------------------------------------------------------- pixels

// Count stored pixels of one depth into blue-green-red and, when Alpha is
// given, alpha.
template <int Depth>
void ConvertPixels(const uint8_t* In, uint8_t* Out, uint8_t* Alpha, int32_t Count, const TTGAPalette& Pal) {
  // Depth 1 never comes here, and the last branch serves 32 bits only: DecodeRows selects a row
  // routine only for 8, 16, 24 and 32. An 8-bit index needs Lut, built in Run.
  if constexpr (Depth == 8) {
    IERowIndexToBGR(In, Out, Count, Pal.Lut);
    if (Alpha)
      for (int32_t i = 0; i < Count; ++i) Alpha[i] = Pal.Alpha[In[i]];
  } else if constexpr (Depth == 16) {
    for (int32_t i = 0; i < Count; ++i, In += 2, Out += 3) Put16(In, Out);
  } else if constexpr (Depth == 24) {
    // Stored 24-bit pixels are already in blue-green-red order.
    std::memcpy(Out, In, size_t(Count) * 3);
  } else {
    for (int32_t i = 0; i < Count; ++i, Out += 3) std::memcpy(Out, In + size_t(i) * 4, 3);
    if (Alpha)
      for (int32_t i = 0; i < Count; ++i) Alpha[i] = In[size_t(i) * 4 + 3];
  }
}

void FillPixels(uint8_t* Out, uint8_t* Alpha, int32_t Count, const uint8_t (&Colour)[3], uint8_t A) {
  for (int32_t i = 0; i < Count; ++i, Out += 3) std::memcpy(Out, Colour, 3);
  if (Alpha) std::memset(Alpha, A, size_t(Count));
}

// Swaps 3-byte pixels from both ends inward; with an odd width the middle pixel stays where it is.
void MirrorPixels(uint8_t* Row, int32_t Width) {
  for (int32_t a = 0, b = Width - 1; a < b; ++a, --b)
    for (int k = 0; k < 3; ++k) std::swap(Row[a * 3 + k], Row[b * 3 + k]);
}

// Bits are packed with the leftmost pixel at 0x80. Example: with width 10, pixel 0 takes pixel 9,
// which is bit 0x40 of Row[1]. Scratch needs (Width + 7) / 8 bytes.
void MirrorBits(uint8_t* Row, int32_t Width, uint8_t* Scratch) {
  const size_t bytes = (size_t(Width) + 7) / 8;
  std::memset(Scratch, 0, bytes);
  for (int32_t x = 0; x < Width; ++x) {
    const int32_t from = Width - 1 - x;
    if (Row[from >> 3] & (0x80 >> (from & 7))) Scratch[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  std::memcpy(Row, Scratch, bytes);
}

// ---------------------------------------------------------------- reader

class TTGARead : public TIEStreamReaderBase {
public:
  // AlphaMask is the caller's own pointer. The reader may create the mask, fill it, or reset it to
  // empty.
  TTGARead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool SkipAlpha,
           std::unique_ptr<TIEMask>& AlphaMask, bool Preview, TProgressRec& Progress)
      : TIEStreamReaderBase("TGA", Stream, Bitmap, Params, Preview, Progress),
        fSkipAlpha(SkipAlpha),
        fMask(AlphaMask) {}

  void Run();

private:
  std::string SizeText() const { return std::to_string(fHeader.Width) + " x " + std::to_string(fHeader.Height); }

  void ReadExtensionArea();
  bool ReadHeader();
  bool ReadColorMap(TTGAInput& In);
  void FillParams();
  bool CheckDecodable();
  bool AllocateImage(int64_t StoredBytes);
  void DecodeRows(TTGAInput& In);
  template <int Depth>
  bool DecodeRow(TTGAInput& In, uint8_t* Row, uint8_t* Alpha);
  void BlankRowsFrom(int32_t Done);
  void FinishMask();

  const bool fSkipAlpha;
  std::unique_ptr<TIEMask>& fMask;
  // The stream position when Run starts. The header and the extension area offset count from it.
  int64_t fStart = 0;

  TTGAHeader fHeader;
  TTGAPalette fPalette;
  // Set in Run just before the image is allocated, for 32-bit pixels or 32-bit map entries unless
  // alpha is skipped.
  bool fCollectAlpha = false;
  // The packet a row ended inside: pixels still owed, and for a run its
  // pixel.
  int32_t fPacketLeft = 0;
  bool fPacketIsRun = false;
  uint8_t fRunColour[3] = {};
  uint8_t fRunAlpha = 255;
};

// The footer's signature, then the extension area it points to. Missing or
// unreadable parts leave the defaults.
void TTGARead::ReadExtensionArea() {
  // The defaults are set first so that every early return leaves them in place.
  TIOParamsVals& p = fParams;
  p.SetTGA_Author(std::string());
  p.SetTGA_ImageName(std::string());
  p.SetTGA_Date(IETodayDate());
  p.SetTGA_Background(IEBlack);
  p.SetTGA_AspectRatio(1.0);
  p.SetTGA_Gamma(2.2);

  const int64_t size = fStream.Size();
  uint8_t footer[kFooterSize];
  // The footer is read from the end of the whole stream, but only when at least 26 bytes lie after
  // the start.
  if (size - fStart < kFooterSize || !fStream.ReadExactAt(size - kFooterSize, footer, kFooterSize)) return;
  const char* signature = reinterpret_cast<const char*>(footer + 8);
  // A field with no terminator among its 18 bytes is refused before strcmp could read past it.
  if (strnlen(signature, 18) == 18 || std::strcmp(signature, kSignature) != 0) return;
  // The extension offset is the footer's first four bytes, little-endian, counted from the start;
  // 0 means there is none.
  const uint32_t offset = TIEByteReader::Load32(footer, false);
  uint8_t ext[kExtensionSize];
  if (offset == 0 || !fStream.ReadExactAt(fStart + offset, ext, kExtensionSize)) return;

  // Text fields sit at fixed offsets, and strnlen stops an unterminated field at its 41-byte size.
  auto text = [&ext](size_t At, size_t Max) {
    const char* s = reinterpret_cast<const char*>(ext + At);
    return std::string(s, strnlen(s, Max));
  };
  auto u16 = [&ext](size_t At) { return int(TIEByteReader::Load16(ext + At, false)); };
  p.SetTGA_Author(text(2, 41));
  p.SetTGA_ImageName(text(379, 41));
  // Six 16-bit little-endian fields from byte 367. A stamp with any field out of range keeps
  // today's date.
  const int month = u16(367), day = u16(369), year = u16(371), hour = u16(373), minute = u16(375), second = u16(377);
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 && hour <= 23 && minute <= 59 &&
      second <= 59) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    // 0 is the answer for a day that does not exist (31 April), and for the
    // first moment of day 0 itself.
    const TIEDateTime value = IEEXIFTextToDateTime(stamp);
    if (value != 0 || std::strcmp(stamp, "1899:12:30 00:00:00") == 0) p.SetTGA_Date(value);
  }
  // The first TRGB component takes byte 473 and the last takes byte 471, the reverse of their
  // stored order.
  p.SetTGA_Background(TRGB{ext[473], ext[472], ext[471]});
  // Numerator at At and denominator at At + 2; either one being 0 keeps the default. Example: 3
  // and 2 at 474 give an aspect ratio of 1.5.
  auto ratio = [&u16](size_t At, double Default) {
    const int num = u16(At), den = u16(At + 2);
    return num != 0 && den != 0 ? double(num) / den : Default;
  };
  p.SetTGA_AspectRatio(ratio(474, 1.0));
  p.SetTGA_Gamma(ratio(478, 2.2));
}

bool TTGARead::ReadHeader() {
  uint8_t bytes[kHeaderSize];
  if (!fStream.ReadExactAt(fStart, bytes, kHeaderSize)) {
    Fail(iereTruncated, "the file ends inside the 18-byte header");
    return false;
  }
  fHeader = ParseHeader(bytes);
  const TTGAHeader& h = fHeader;
  // The origin goes into the record before validation, so it is there even for a refused header.
  fParams.SetTGA_XPos(h.XOrigin);
  fParams.SetTGA_YPos(h.YOrigin);
  if (!ValidImageType(h.ImageType)) {
    Fail(iereInvalid, "unknown image type " + std::to_string(h.ImageType));
    return false;
  }
  if (!ValidDepth(h.Depth)) {
    Fail(iereInvalid, "a pixel depth of " + std::to_string(h.Depth) + " bits");
    return false;
  }
  if (h.Width == 0 || h.Height == 0) {
    Fail(iereInvalid, "the image has no pixels (" + SizeText() + ")");
    return false;
  }
  return true;
}

// Entries at and after the first-entry index go into the working palette;
// those beyond index 255 are read past and dropped. A map of an entry size
// the reader cannot decode is skipped whole, so the pixels are still found.
bool TTGARead::ReadColorMap(TTGAInput& In) {
  const TTGAHeader& h = fHeader;
  TIOParamsVals& p = fParams;
  p.FreeColorMap();
  if (h.ColorMapType == 1) {
    const int size = h.EntrySize;
    // Example: 15- and 16-bit entries take 2 bytes each, 24-bit entries 3 and 32-bit entries 4.
    const size_t entryBytes = (size_t(size) + 7) / 8;
    const bool known = size == 15 || size == 16 || size == 24 || size == 32;
    if (!known) {
      if (!In.Skip(uint64_t(h.MapLength) * entryBytes)) {
        Fail(iereTruncated, "the file ends inside the colour map");
        return false;
      }
    }
    for (int32_t i = 0; known && i < h.MapLength; ++i) {
      const uint8_t* e = In.Take(entryBytes);
      if (!e) {
        Fail(iereTruncated, "the file ends inside the colour map");
        return false;
      }
      // Example: with FirstEntry 250 and MapLength 10, entries 0 to 5 fill indexes 250 to 255, and
      // the last four are read and dropped.
      const int32_t index = h.FirstEntry + i;
      if (index > 255) continue;
      // The three stored bytes are written from the b member onward, in blue-green-red order.
      uint8_t* c = &fPalette.Colour[index].b;
      if (entryBytes == 2) {
        Put16(e, c);
      } else {
        std::memcpy(c, e, 3);
        if (size == 32) {
          fPalette.Alpha[index] = e[3];
          fPalette.HasAlpha = true;
        }
      }
    }
    // The record gets palette slots 0 to min(MapLength, 256) - 1, whatever the first-entry index.
    p.SetColorMap(fPalette.Colour, std::min<int32_t>(h.MapLength, 256));
    p.SetTGA_GrayLevel(false);
    return true;
  }
  // A header with no type-1 map: 8-bit indexes become a grey ramp and 1-bit pixels black and
  // white. Other depths keep the cube, which their rows never use.
  if (h.Depth == 8) {
    for (int i = 0; i < 256; ++i) fPalette.Colour[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    p.SetTGA_GrayLevel(true);
  } else {
    p.SetTGA_GrayLevel(false);
    if (h.Depth == 1) {
      fPalette.Colour[0] = IEBlack;
      fPalette.Colour[1] = TRGB{255, 255, 255};
    }
  }
  return true;
}

void TTGARead::FillParams() {
  const TTGAHeader& h = fHeader;
  TIOParamsVals& p = fParams;
  p.SetTGA_Compressed(h.RunLength());
  p.SetWidth(h.Width);
  p.SetOriginalWidth(h.Width);
  p.SetHeight(h.Height);
  p.SetOriginalHeight(h.Height);
  const TIEGlobalSettings& s = IEGlobalSettings();
  p.fDpiX = s.DefaultDPIX;
  p.fDpiY = s.DefaultDPIY;
  p.SetImageCount(1);
  struct TLayout {
    uint8_t Depth, Bits, Samples;
  };
  // 16-bit pixels are reported as three 5-bit samples, and 32-bit pixels as four 8-bit samples.
  static constexpr TLayout kLayouts[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 4}};
  for (const TLayout& l : kLayouts)
    if (l.Depth == h.Depth) {
      p.SetBitsPerSample(l.Bits);
      p.SetSamplesPerPixel(l.Samples);
    }
}

// Called only on a full read, after the preview return, so these files still report their
// parameters.
bool TTGARead::CheckDecodable() {
  const TTGAHeader& h = fHeader;
  if (h.Depth == 4) {
    Fail(iereUnsupported, "4-bit pixels are not supported");
    return false;
  }
  if (h.Depth == 1 && h.RunLength()) {
    Fail(iereUnsupported, "run-length coded 1-bit pixels are not supported");
    return false;
  }
  return true;
}

// The bitmap, when the stored bytes could give it: a raw pixel gives one
// pixel, a run of one stored pixel 128.
bool TTGARead::AllocateImage(int64_t StoredBytes) {
  // Expansion is the most output bytes one stored byte can give. Example: raw 24-bit gives 3/3 =
  // 1, and run-length 24-bit gives 128 × 3 / (1 + 3) = 96, since a 4-byte packet yields 128 pixels
  // of 3 bytes.
  const TTGAHeader& h = fHeader;
  const TIEPixelFormat format = h.Depth == 1 ? ie1g : ie24RGB;
  const double stored = h.Depth / 8.0, out = IEBitsPerPixel(format) / 8.0;
  const double expansion = h.RunLength() ? kMaxPacket * out / (1 + stored) : out / stored;
  if (!IEAllocatePlausible(*fBitmap, h.Width, h.Height, format, double(StoredBytes), expansion, fProgress, "TGA"))
    return false;
  if (!fCollectAlpha) return true;
  // A mask the caller already holds is reused: it is sized to the image, starts fully opaque and
  // is marked not full.
  if (!fMask) fMask = std::make_unique<TIEMask>();
  fMask->AllocateBits(h.Width, h.Height, 8);
  try {
    fMask->Fill(255);
  } catch (const EIEException&) {
    Fail(iereOutOfMemory, "not enough memory for the transparency of " + SizeText() + " pixels");
    return false;
  }
  fMask->SetFull(false);
  return true;
}

// One row of Depth-bit pixels, raw or run-length coded; false when the
// stream ends first (the rest of the row is then black).
template <int Depth>
bool TTGARead::DecodeRow(TTGAInput& In, uint8_t* Row, uint8_t* Alpha) {
  constexpr int kBytes = Depth / 8;
  const int32_t w = fHeader.Width;
  int32_t x = 0;
  auto endEarly = [&] {
    std::memset(Row + size_t(x) * 3, 0, size_t(w - x) * 3);
    return false;
  };
  if (!fHeader.RunLength()) {
    // Raw rows in pieces the read-ahead buffer holds.
    const int32_t piece = int32_t(In.Capacity() / kBytes);
    while (x < w) {
      const int32_t n = std::min(piece, w - x);
      const uint8_t* p = In.Take(size_t(n) * kBytes);
      if (!p) return endEarly();
      ConvertPixels<Depth>(p, Row + size_t(x) * 3, Alpha ? Alpha + x : nullptr, n, fPalette);
      x += n;
    }
    return true;
  }
  while (x < w) {
    if (fPacketLeft == 0) {
      const uint8_t* p = In.Take(1);
      if (!p) return endEarly();
      // The low seven bits plus one give the count (1 to 128), and the top bit marks a run.
      // Example: 0x85 is a run of 6, and 0x05 is 6 literal pixels.
      fPacketLeft = (*p & 0x7F) + 1;
      fPacketIsRun = *p & 0x80;
      if (fPacketIsRun) {
        const uint8_t* v = In.Take(kBytes);
        if (!v) return endEarly();
        // The run's pixel is converted once and reused for every row the packet spans.
        ConvertPixels<Depth>(v, fRunColour, &fRunAlpha, 1, fPalette);
      }
    }
    // Example: width 4 and a run of 6 put 4 pixels here; the other 2 start the next row's call.
    const int32_t n = std::min(fPacketLeft, w - x);
    if (fPacketIsRun) {
      FillPixels(Row + size_t(x) * 3, Alpha ? Alpha + x : nullptr, n, fRunColour, fRunAlpha);
    } else {
      const uint8_t* p = In.Take(size_t(n) * kBytes);
      if (!p) return endEarly();
      ConvertPixels<Depth>(p, Row + size_t(x) * 3, Alpha ? Alpha + x : nullptr, n, fPalette);
    }
    fPacketLeft -= n;
    x += n;
  }
  return true;
}

// Rows the data never reached are black (and opaque): the stored rows
// after the first Done, which a bottom-up image keeps at its top.
void TTGARead::BlankRowsFrom(int32_t Done) {
  // Example: height 10, bottom-up and Done 3: the stored rows went to bitmap rows 9, 8 and 7, so
  // rows 0 to 6 are blanked.
  const int32_t h = fHeader.Height;
  if (fHeader.TopDown())
    BlankRows(Done, h);
  else
    BlankRows(0, h - Done);
}

void TTGARead::DecodeRows(TTGAInput& In) {
  const TTGAHeader& h = fHeader;
  const int32_t w = h.Width, height = h.Height;
  // One alpha row serves every row. It starts opaque and is copied into the mask after each row is
  // decoded.
  std::unique_ptr<uint8_t[]> alpha;
  if (fCollectAlpha) {
    alpha = std::make_unique_for_overwrite<uint8_t[]>(size_t(w));
    std::memset(alpha.get(), 255, size_t(w));
  }
  std::unique_ptr<uint8_t[]> scratch;
  // w / 8 + 1 bytes is at least the (w + 7) / 8 that MirrorBits uses.
  if (h.Depth == 1) scratch = std::make_unique<uint8_t[]>(size_t(w) / 8 + 1);
  // Chosen once per image; it stays null for depth 1, which has its own path below.
  bool (TTGARead::*decode)(TTGAInput&, uint8_t*, uint8_t*) = nullptr;
  switch (h.Depth) {
    case 8:
      decode = &TTGARead::DecodeRow<8>;
      break;
    case 16:
      decode = &TTGARead::DecodeRow<16>;
      break;
    case 24:
      decode = &TTGARead::DecodeRow<24>;
      break;
    case 32:
      decode = &TTGARead::DecodeRow<32>;
      break;
    default:
      break;
  }

  StartRows(height, true);
  for (int32_t i = 0; i < height; ++i) {
    // A bottom-up file stores its last row first. Example: with height 10, i = 0 fills bitmap row
    // 9.
    const int32_t y = h.TopDown() ? i : height - 1 - i;
    uint8_t* row = fBitmap->GetScanLine(y);
    bool whole;
    if (h.Depth == 1) {
      // 1-bit rows are copied still packed; run-length coded ones were refused in CheckDecodable.
      const size_t bytes = (size_t(w) + 7) / 8;
      const uint8_t* p = In.Take(bytes);
      whole = p != nullptr;
      if (p)
        std::memcpy(row, p, bytes);
      else
        std::memset(row, 0, bytes);
      if (whole && h.RightToLeft()) MirrorBits(row, w, scratch.get());
    } else {
      whole = (this->*decode)(In, row, alpha.get());
      if (h.RightToLeft()) {
        MirrorPixels(row, w);
        if (alpha) std::reverse(alpha.get(), alpha.get() + w);
      }
    }
    // A cut row's alpha is copied too, before the failure is reported.
    if (alpha) std::memcpy(fMask->GetScanLine(y), alpha.get(), size_t(w));
    if (!whole) {
      Fail(iereTruncated, "the file ends in row " + std::to_string(i) + " of " + std::to_string(height));
      // The cut row itself was already blackened by DecodeRow, so blanking starts at the next one.
      return BlankRowsFrom(i + 1);
    }
    // When RowDone answers false, the rows not yet reached are blanked and decoding stops.
    if (!RowDone()) return BlankRowsFrom(i + 1);
  }
}

// The mask's bounding box from the rows written into it, and an image whose
// alpha values are all 0 loads without alpha. The box grows through
// SetPixel: each extreme pixel is set to its own value.
void TTGARead::FinishMask() {
  // The scan records the first and last rows holding a nonzero alpha value and the leftmost and
  // rightmost such pixels.
  if (!fMask) return;
  TIEMask& m = *fMask;
  struct TPoint {
    int32_t x = -1, y = -1;
  } left, right, top, bottom;
  for (int32_t y = 0; y < m.Height(); ++y) {
    const uint8_t* row = m.GetScanLine(y);
    for (int32_t x = 0; x < m.Width(); ++x) {
      if (!row[x]) continue;
      if (top.y < 0) top = {x, y};
      bottom = {x, y};
      if (left.x < 0 || x < left.x) left = {x, y};
      if (x > right.x) right = {x, y};
    }
  }
  // Every alpha value is 0, so the caller's mask is dropped.
  if (top.y < 0) {
    fMask.reset();
    return;
  }
  for (const TPoint& p : {left, right, top, bottom}) m.SetPixel(p.x, p.y, m.GetPixel(p.x, p.y));
}

void TTGARead::Run() {
  // The extension area is read before the header, so its defaults are in the record even when the
  // header is refused.
  fStart = fStream.Position();
  ReadExtensionArea();
  if (!ReadHeader()) return;
  const TTGAHeader& h = fHeader;
  // The widest raw row, at 4 bytes per pixel.
  const size_t maxRow = size_t(h.Width) * 4;
  TTGAInput in(fStream, fStart + kHeaderSize, std::max(kReadAhead, maxRow));
  const uint8_t* id = h.IDLength ? in.Take(h.IDLength) : nullptr;
  if (h.IDLength && !id) {
    Fail(iereTruncated, "the file ends inside the image ID");
    return;
  }
  fParams.SetTGA_Descriptor(id ? std::string(reinterpret_cast<const char*>(id), h.IDLength) : std::string());
  if (!ReadColorMap(in)) return;
  // Built for every image, with or without a map, because 8-bit rows index through Lut.
  IEMakeIndexLut(fPalette.Colour, 256, fPalette.Lut);
  FillParams();
  // A preview ends here, before the decodability check and the allocation.
  if (fPreview) return;

  fCollectAlpha = !fSkipAlpha && (h.Depth == 32 || h.EntrySize == 32);
  const int64_t mapBytes = h.ColorMapType == 1 ? int64_t(h.MapLength) * ((h.EntrySize + 7) / 8) : 0;
  // This counts every byte after the header, ID and map, footer included, and serves only as the
  // plausibility bound for the allocation.
  const int64_t stored = fStream.Size() - fStart - kHeaderSize - h.IDLength - mapBytes;
  if (!CheckDecodable() || !AllocateImage(stored)) return;
  DecodeRows(in);
  FinishMask();
}

// The 18 header bytes are the whole test; ColorMapType is checked here but not in ReadHeader.
bool TestTGA(TIEDetectInput& in) {
  uint8_t b[kHeaderSize];
  if (!in.ReadAt(0, b, kHeaderSize)) return false;
  const TTGAHeader h = ParseHeader(b);
  return ValidImageType(h.ImageType) && ValidDepth(h.Depth) && h.ColorMapType <= 1 && h.Width != 0 && h.Height != 0;
}

void ReadTGACall(TIEReaderCall& c) {
  ReadStreamTGA(c.Stream, c.Bitmap, c.Params, false, c.AlphaMask, c.Preview, c.Progress);
}
// A parameters-only read, with alpha skipped and a throwaway mask, so the caller's mask is left
// untouched.
void ReadTGAParamsCall(TIEReaderCall& c) {
  std::unique_ptr<TIEMask> none;
  ReadStreamTGA(c.Stream, c.Bitmap, c.Params, true, none, true, c.Progress);
}

}  // namespace

// Exceptions from the stream or from allocation are turned into a failure with a reason; nothing
// propagates past this call.
void ReadStreamTGA(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool SkipAlpha,
                   std::unique_ptr<TIEMask>& AlphaMask, bool Preview, TProgressRec& Progress) {
  TTGARead read(Stream, Bitmap, Params, SkipAlpha, AlphaMask, Preview, Progress);
  // A stream that fails ends the read like any other failure, with a reason.
  try {
    read.Run();
  } catch (const std::bad_alloc&) {
    read.Fail(iereOutOfMemory, "not enough memory to read the image");
  } catch (const std::exception& e) {
    read.Fail(iereIOError, std::string("the stream failed: ") + e.what());
  }
}

bool DetectTGA(TStream& Stream) { return IERunContentTest(Stream, TestTGA); }

// TypeDetail reports the compression that FillParams recorded from the image type.
const TIEFormatDescriptor IETGAFormat = {
    .FileType = ftTGA,
    .FullName = "Targa Bitmap",
    .ShortName = "TGA",
    .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
    .SuitableExtension = "targa",
    .DialogPage = ppTGA,
    .Writable = true,
    .Detect = {TestTGA},
    .Read = ReadTGACall,
    .ReadParams = ReadTGAParamsCall,
    .Pipeline = {.PushDpiStream = false},
    .TypeDetail = [](const TIOParamsVals& p) { return std::string(p.TGA_Compressed() ? " Compressed" : " Uncompressed"); },
    .Dialog = {.Caption = "Targa Bitmap", .Common = "*.tga"}};
