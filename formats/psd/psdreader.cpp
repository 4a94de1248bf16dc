// The Photoshop document reader. The sections are read in file order: the
// header, the colour mode data (a palette), the image resources, the layer
// and mask section, and the merged image. Channels are stored one plane
// after another; the merged image is decoded row by row with every
// channel's row scattered straight into the interleaved bitmap row.
#include "psd/psdreader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "exif.h"
#include "iebytereader.h"
#include "formats.h"
#include "ieguards.h"
#include "ieicc.h"
#include "shared/packbits.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreams.h"

namespace {

constexpr int64_t kHeaderSize = 26;
constexpr int32_t kMaxChannels = 24;
// Most bitmap bytes one stored byte can give: a 2-byte PackBits run gives
// 128 samples, and a grey sample may become three bytes of colour.
constexpr double kMaxExpansion = 256;

enum TPSDMode : uint16_t {
  pmBitmap = 0, pmGrey = 1, pmIndexed = 2, pmRGB = 3, pmCMYK = 4, pmMultichannel = 7, pmDuotone = 8, pmLab = 9
};

// Resource ids the reader looks at.
enum TPSDResource : uint16_t {
  prResolution = 1005, prIPTC = 1028, prThumbnail = 1036, prICCProfile = 1039, prTransparentIndex = 1047,
  prEXIF = 1058, prXMP = 1060
};

struct TPSDHeader {
  uint16_t Version = 0, Channels = 0, Depth = 0, Mode = 0;
  uint32_t Height = 0, Width = 0;
};

TPSDHeader ParseHeader(const uint8_t* b) {
  TIEByteReader r(b, size_t(kHeaderSize), true);
  TPSDHeader h;
  r.Skip(4);
  h.Version = r.U16();
  r.Skip(6);
  h.Channels = r.U16();
  h.Height = r.U32();
  h.Width = r.U32();
  h.Depth = r.U16();
  h.Mode = r.U16();
  return h;
}

bool ValidHeader(const uint8_t* b) {
  if (std::memcmp(b, "8BPS", 4) != 0) return false;
  const TPSDHeader h = ParseHeader(b);
  return h.Version == 1 && h.Channels >= 1 && h.Channels <= kMaxChannels && h.Depth >= 1 && h.Depth <= 16 &&
         h.Mode < 10;
}

// ------------------------------------------------------------ pixel layout

// Where one channel's samples go.
enum TPutKind : uint8_t {
  pkSkip,        // not read
  pkByte,        // 8-bit sample into a byte of the pixel
  pkByteSigned,  // 8-bit sample less 128
  pkWord,        // 16-bit sample into a little-endian word of the pixel
  pkHigh,        // high byte of a 16-bit sample
  pkHighSigned,  // high byte less 128
  pkBits,        // 1-bit samples, inverted (a stored 1 is black)
  pkAlpha,       // 8-bit sample into the alpha channel
  pkAlphaHigh    // high byte into the alpha channel
};

struct TPut {
  TPutKind Kind = pkSkip;
  uint8_t Offset = 0;  // byte offset in the pixel
};

// The decoded layout of a mode and depth: the bitmap format and where
// colour channel k goes; Alpha is where an alpha channel goes.
struct TLayout {
  TIEPixelFormat Format = ienull;
  int32_t Colours = 0;
  std::array<TPut, 4> Colour{};
  TPut Alpha{};
};

TLayout LayoutOf(uint16_t Mode, uint16_t Depth) {
  TLayout l;
  const bool d8 = Depth == 8, d16 = Depth == 16;
  auto set = [&l](TIEPixelFormat f, std::initializer_list<TPut> colour, TPut alpha) {
    l.Format = f;
    l.Colours = int32_t(colour.size());
    std::copy(colour.begin(), colour.end(), l.Colour.begin());
    l.Alpha = alpha;
  };
  switch (Mode) {
    case pmBitmap:
      if (Depth == 1) set(ie1g, {{pkBits, 0}}, {});
      break;
    case pmGrey:
    case pmDuotone:
      if (d8) set(ie8g, {{pkByte, 0}}, {pkAlpha, 0});
      if (d16) set(ie16g, {{pkWord, 0}}, {pkAlphaHigh, 0});
      break;
    case pmMultichannel:
      if (d8) set(ie8g, {{pkByte, 0}}, {pkAlpha, 0});
      break;
    case pmIndexed:
      if (d8) set(ie8p, {{pkByte, 0}}, {});
      break;
    case pmRGB:
      if (d8) set(ie24RGB, {{pkByte, 2}, {pkByte, 1}, {pkByte, 0}}, {pkAlpha, 0});
      if (d16) set(ie48RGB, {{pkWord, 0}, {pkWord, 2}, {pkWord, 4}}, {pkAlphaHigh, 0});
      break;
    case pmCMYK:
      if (d8) set(ieCMYK, {{pkByte, 0}, {pkByte, 1}, {pkByte, 2}, {pkByte, 3}}, {pkAlpha, 0});
      if (d16) set(ieCMYK, {{pkHigh, 0}, {pkHigh, 1}, {pkHigh, 2}, {pkHigh, 3}}, {pkAlphaHigh, 0});
      break;
    case pmLab:
      if (d8) set(ieCIELab, {{pkByte, 0}, {pkByteSigned, 1}, {pkByteSigned, 2}}, {pkAlpha, 0});
      if (d16) set(ieCIELab, {{pkHigh, 0}, {pkHighSigned, 1}, {pkHighSigned, 2}}, {pkAlphaHigh, 0});
      break;
    default:
      break;
  }
  return l;
}

// Where channel id Id of a layout goes (layers: -1 is alpha; the merged
// image: the channel after the colours is).
TPut PutOf(const TLayout& l, int32_t Id) {
  if (Id >= 0 && Id < l.Colours) return l.Colour[size_t(Id)];
  if (Id == -1) return l.Alpha;
  return {};
}

// Writes one decoded channel row into its place. Row is the pixel row (or
// the alpha row for the alpha kinds).
void PutRow(TPut Put, const uint8_t* Src, uint8_t* Row, int32_t Width, int32_t Stride, size_t RowBytes) {
  const uint8_t off = Put.Offset;
  switch (Put.Kind) {
    case pkSkip:
      break;
    case pkByte:
    case pkAlpha:
      if (Stride == 1) {
        std::memcpy(Row, Src, size_t(Width));
      } else {
        uint8_t* o = Row + off;
        for (int32_t x = 0; x < Width; ++x, o += Stride) *o = Src[x];
      }
      break;
    case pkByteSigned:
      for (int32_t x = 0; x < Width; ++x) Row[size_t(x) * Stride + off] = uint8_t(Src[x] ^ 0x80);
      break;
    case pkWord:
      for (int32_t x = 0; x < Width; ++x) {
        uint8_t* o = Row + size_t(x) * Stride + off;
        o[0] = Src[2 * x + 1];
        o[1] = Src[2 * x];
      }
      break;
    case pkHigh:
    case pkAlphaHigh:
      for (int32_t x = 0; x < Width; ++x) Row[size_t(x) * Stride + off] = Src[2 * x];
      break;
    case pkHighSigned:
      for (int32_t x = 0; x < Width; ++x) Row[size_t(x) * Stride + off] = uint8_t(Src[2 * x] ^ 0x80);
      break;
    case pkBits:
      for (size_t i = 0; i < RowBytes; ++i) Row[i] = uint8_t(~Src[i]);
      break;
  }
}

bool IsAlphaKind(TPutKind k) { return k == pkAlpha || k == pkAlphaHigh; }

// ------------------------------------------------------------ channel rows

// The rows of one stored channel: raw rows one after another, or PackBits
// rows of the sizes a table gives. Rows the data does not hold come out as
// zeros; a PackBits row is decoded from exactly its table count of bytes
// and never gives more than the row holds.
class TChannelRows {
public:
  TChannelRows(const uint8_t* Data, size_t Size, const uint8_t* Counts, size_t CountsSize, size_t RowBytes)
      : fData(Data), fSize(Size), fCounts(Counts), fCountsSize(CountsSize), fRowBytes(RowBytes) {}

  // The next row: a pointer into the data, or Buffer (RowBytes) filled.
  const uint8_t* Next(uint8_t* Buffer) {
    const size_t row = fRow++;
    const size_t left = fSize - fOffset;
    if (!fCounts) {
      const uint8_t* p = fData + fOffset;
      fOffset += std::min(fRowBytes, left);
      if (left >= fRowBytes) return p;
      fShort = true;
      if (left) std::memcpy(Buffer, p, left);  // no data at all: p may be null
      std::memset(Buffer + left, 0, fRowBytes - left);
      return Buffer;
    }
    const size_t count = 2 * row + 2 <= fCountsSize ? TIEByteReader::Load16(fCounts + 2 * row, true) : 0;
    const size_t n = std::min(count, left);
    fShort = fShort || n < count || 2 * row + 2 > fCountsSize;
    const TIEPackBitsResult r = IEUnpackBits(fData + fOffset, n, Buffer, fRowBytes);
    if (r.Produced < fRowBytes) std::memset(Buffer + r.Produced, 0, fRowBytes - r.Produced);
    fOffset += n;
    return Buffer;
  }
  // Whether a row reached past the data.
  bool Short() const { return fShort; }

private:
  const uint8_t* fData;
  size_t fSize;
  const uint8_t* fCounts;  // big-endian 16-bit counts; nullptr for raw rows
  size_t fCountsSize;
  size_t fRowBytes;
  size_t fOffset = 0;
  size_t fRow = 0;
  bool fShort = false;
};

size_t RowBytesOf(int64_t Width, int32_t Depth) { return size_t((Width * Depth + 7) / 8); }

// The smaller of Want and what is left of Size bytes from Offset.
size_t Clamp(size_t Offset, size_t Want, size_t Size) { return Offset >= Size ? 0 : std::min(Want, Size - Offset); }

// ------------------------------------------------------------ layer records

struct TChannelInfo {
  int16_t Id = 0;
  uint32_t Length = 0;
};

struct TLayerRecord {
  int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  std::vector<TChannelInfo> Channels;
  uint8_t Opacity = 255, Clipping = 0, Flags = 0;
  int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
  std::string Name;

  static int64_t Extent(int32_t a, int32_t b) { return std::max<int64_t>(int64_t(b) - a, 0); }
  int64_t Width() const { return Extent(Left, Right); }
  int64_t Height() const { return Extent(Top, Bottom); }
  int64_t MaskWidth() const { return Extent(MaskLeft, MaskRight); }
  int64_t MaskHeight() const { return Extent(MaskTop, MaskBottom); }
};

TLayerRecord ParseLayerRecord(TIEByteReader& r) {
  TLayerRecord l;
  l.Top = r.I32();
  l.Left = r.I32();
  l.Bottom = r.I32();
  l.Right = r.I32();
  const uint16_t channels = r.U16();
  // Six bytes each: a count the data cannot hold fails here, before anything
  // of its size is made.
  if (!r.Has(size_t(channels) * 6)) throw EIEReadError("a layer record lists more channels than its section holds");
  l.Channels.resize(channels);
  for (TChannelInfo& c : l.Channels) {
    c.Id = r.I16();
    c.Length = r.U32();
  }
  r.Skip(8);  // blend-mode signature and key
  l.Opacity = r.U8();
  l.Clipping = r.U8();
  l.Flags = r.U8();
  r.Skip(1);
  const uint32_t extraLength = r.U32();
  TIEByteReader extra = r.Sub(r.Pos(), extraLength);
  r.Skip(extraLength);

  const uint32_t maskLength = extra.U32();
  TIEByteReader mask = extra.Sub(extra.Pos(), maskLength);
  extra.Skip(maskLength);
  // The rectangle, default colour and flags; the rest of the block (the
  // real user mask of the longer forms) is skipped by the block's length.
  if (mask.Has(16)) {
    l.MaskTop = mask.I32();
    l.MaskLeft = mask.I32();
    l.MaskBottom = mask.I32();
    l.MaskRight = mask.I32();
  }
  const uint32_t rangesLength = extra.U32();
  extra.Skip(rangesLength);
  if (!extra.AtEnd()) {
    const uint8_t nameLength = extra.U8();
    l.Name = extra.String(std::min<size_t>(nameLength, extra.Remaining()));
    // A Pascal string padded to a multiple of 4 bytes; the additional
    // layer information that follows is not used.
  }
  return l;
}

// ------------------------------------------------------------------ reader

class TPSDRead : public TIEReaderBase {
public:
  TPSDRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TIELayerList* Layers, bool LoadLayers,
           TProgressRec& Progress)
      : TIEReaderBase("PSD", Progress, Bitmap),
        fStream(Stream),
        fParams(Params),
        fLayers(Layers),
        fLoadLayers(LoadLayers) {
    // The helpers given the record stop on the same flag as the reader.
    if (!fProgress.Aborting) fProgress.Aborting = fAborting;
  }

  void Run();
  // The temporary bitmap of a drawable target, handed over at the end.
  void Deliver();

private:
  bool ReadHeader();
  bool ReadAt(int64_t Pos, void* Buffer, int64_t Count) { return fStream.ReadExactAt(fStart + Pos, Buffer, Count); }
  bool ReadU32(int64_t Pos, uint32_t& Value);
  // The bytes [Pos, Pos + Count) of the document, cut where the stream ends.
  std::vector<uint8_t> ReadSpan(int64_t Pos, int64_t Count);
  bool ReadColorModeData(int64_t& Pos);
  bool ReadResources(int64_t& Pos);
  void ReadResource(uint16_t Id, const uint8_t* Data, size_t Size);
  void ReadThumbnail(const uint8_t* Data, size_t Size);
  void ReadEXIF(const uint8_t* Data, size_t Size);
  bool ReadLayerSection(int64_t& Pos);
  bool ReadLayers(const std::vector<uint8_t>& Info, int16_t Count, bool Cut);
  bool DecodeLayerChannel(TIEBitmap& Target, TPut Put, int32_t Depth, TIEByteReader Data);
  bool ReadComposite(int64_t Pos);
  void ApplyTransparentIndex(TIEBitmap& Target);
  void SetPalette(TIEBitmap& Target) const;
  void FinishPixelFormat();
  void ToRGB24(TIEBitmap& Target, bool ThroughProfiles);

  TStream& fStream;
  TIOParamsVals& fParams;
  TIELayerList* fLayers;
  bool fLoadLayers;

  int64_t fStart = 0;
  int64_t fSize = 0;  // bytes of the document (from the start to the stream's end)
  TPSDHeader fHeader;
  TIEBitmap* fWork = nullptr;  // the working bitmap
  std::unique_ptr<TIEBitmap> fTemp;
  bool fHasPalette = false;
  std::array<TRGB, 256> fPalette{};
  int32_t fTransparentIndex = -1;
  bool fThumbnailDelivered = false;
  bool fMergedAlpha = false;  // read, of no effect
  bool fICCLoaded = false;
  bool fLayersLoaded = false;
};

bool TPSDRead::ReadU32(int64_t Pos, uint32_t& Value) {
  uint8_t b[4];
  if (!ReadAt(Pos, b, 4)) return false;
  Value = TIEByteReader::Load32(b, true);
  return true;
}

std::vector<uint8_t> TPSDRead::ReadSpan(int64_t Pos, int64_t Count) {
  const int64_t n = std::clamp<int64_t>(fSize - Pos, 0, Count);
  std::vector<uint8_t> v(static_cast<size_t>(n));
  if (n > 0) v.resize(size_t(std::max<int64_t>(fStream.ReadAt(fStart + Pos, v.data(), n), 0)));
  return v;
}

bool TPSDRead::ReadHeader() {
  uint8_t b[kHeaderSize];
  if (!ReadAt(0, b, kHeaderSize)) {
    Fail(iereTruncated, "the file ends inside the 26-byte header");
    return false;
  }
  if (std::memcmp(b, "8BPS", 4) != 0) {
    Fail(iereInvalid, "no \"8BPS\" signature");
    return false;
  }
  fHeader = ParseHeader(b);
  const TPSDHeader& h = fHeader;
  if (h.Version != 1) {
    Fail(iereUnsupported, "version " + std::to_string(h.Version) + " documents are not supported (only version 1)");
    return false;
  }
  if (!ValidHeader(b)) {
    Fail(iereInvalid, std::to_string(h.Channels) + " channels of " + std::to_string(h.Depth) +
                          " bits in colour mode " + std::to_string(h.Mode) +
                          " (1 to 24 channels of 1 to 16 bits, modes below 10)");
    return false;
  }
  TIOParamsVals& p = fParams;
  p.SetImageCount(1);
  p.SetWidth(int32_t(std::min<uint32_t>(h.Width, INT32_MAX)));
  p.SetOriginalWidth(p.Width());
  p.SetHeight(int32_t(std::min<uint32_t>(h.Height, INT32_MAX)));
  p.SetOriginalHeight(p.Height());
  p.SetBitsPerSample(h.Depth);
  p.SetSamplesPerPixel(h.Channels);
  // Photoshop's own resolution when the document names none.
  p.fDpiX = 96;
  p.fDpiY = 96;
  return true;
}

bool TPSDRead::ReadColorModeData(int64_t& Pos) {
  uint32_t length = 0;
  if (!ReadU32(Pos, length)) {
    Fail(iereTruncated, "the file ends before the colour mode data");
    return false;
  }
  Pos += 4;
  if (length == 768) {
    uint8_t table[768];
    if (!ReadAt(Pos, table, 768)) {
      Fail(iereTruncated, "the file ends inside the colour table");
      return false;
    }
    for (int i = 0; i < 256; ++i) fPalette[size_t(i)] = TRGB{table[512 + i], table[256 + i], table[i]};
    fHasPalette = true;
  }
  Pos += length;
  return true;
}

bool TPSDRead::ReadResources(int64_t& Pos) {
  uint32_t length = 0;
  if (!ReadU32(Pos, length)) {
    Fail(iereTruncated, "the file ends before the image resources");
    return false;
  }
  Pos += 4;
  const std::vector<uint8_t> section = ReadSpan(Pos, length);
  TIEByteReader r(section, true);
  // The loop ends at a block of another signature or of an impossible size;
  // the rest of the section is skipped.
  while (r.Has(4 + 2 + 1)) {
    if ((Pos + int64_t(r.Pos())) & 1) r.Skip(1);
    if (!r.Has(4 + 2 + 1) || std::memcmp(r.Take(4), "8BIM", 4) != 0) break;
    const uint16_t id = r.U16();
    const uint8_t nameLength = r.U8();
    const size_t namePadded = nameLength + ((nameLength + 1) & 1);
    uint32_t size = 0;
    if (!r.Has(namePadded)) break;
    r.Skip(namePadded);
    if (!r.TryU32(size) || size < 1 || !r.Has(size)) break;
    ReadResource(id, r.Take(size), size);
  }
  Pos += length;
  return true;
}

void TPSDRead::ReadResource(uint16_t Id, const uint8_t* Data, size_t Size) {
  TIOParamsVals& p = fParams;
  switch (Id) {
    case prResolution:
      // 16.16 fixed values; the fraction is cut off.
      if (Size >= 16) {
        p.fDpiX = int32_t(TIEByteReader::Load32(Data, true) >> 16);
        p.fDpiY = int32_t(TIEByteReader::Load32(Data + 8, true) >> 16);
      }
      break;
    case prIPTC:
      p.IPTC_Info().LoadFromStandardBuffer(Data, int64_t(Size));
      break;
    case prThumbnail:
      if (Size >= 28) ReadThumbnail(Data + 28, Size - 28);
      break;
    case prICCProfile:
      p.InputICCProfile()->LoadFromBuffer(Data, Size);
      fICCLoaded = true;
      break;
    case prTransparentIndex:
      if (Size >= 2) fTransparentIndex = TIEByteReader::Load16(Data, true);
      break;
    case prEXIF:
      ReadEXIF(Data, Size);
      break;
    case prXMP:
      p.SetXMP_Info(std::string(reinterpret_cast<const char*>(Data), Size));
      break;
    default:
      break;
  }
}

// The JPEG thumbnail through the JPEG reader, with a record of its own, into
// EXIF_Bitmap. A thumbnail that does not decode is left out.
void TPSDRead::ReadThumbnail(const uint8_t* Data, size_t Size) {
  const TIEFormatDescriptor* jpeg = IEFindFormat(ftJPEG);
  if (!jpeg) return;
  TIOParamsVals& p = fParams;
  if (!p.fEXIF_Bitmap) p.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  p.fEXIF_BitmapPending = nullptr;
  TIEBitmap& thumbnail = *p.fEXIF_Bitmap;
  thumbnail.FreeImage();
  TIEMemoryViewStream stream(Data, Size);
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEReaderCall call{nullptr, stream, &thumbnail, params, progress, false, false, int64_t(Size), nullptr, 0};
  try {
    IERunFormatReader(*jpeg, call);
  } catch (const std::exception&) {
    aborting = true;
  }
  if (aborting) {
    thumbnail.FreeImage();
    return;
  }
  if (p.GetThumbnail() && fWork) {
    fWork->Assign(thumbnail);
    fLoadLayers = false;
    fThumbnailDelivered = true;
  }
}

// EXIF data as a bare TIFF structure: the EXIF reader takes it behind the
// APP1 signature. A thumbnail resource already read stays the thumbnail.
void TPSDRead::ReadEXIF(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> app1(6 + Size);
  std::memcpy(app1.data(), "Exif\0\0", 6);
  std::memcpy(app1.data() + 6, Data, Size);
  std::unique_ptr<TIEBitmap> thumbnail = std::move(fParams.fEXIF_Bitmap);
  const bool had = thumbnail != nullptr;
  ReadEXIFFromAPP1(app1.data(), int64_t(app1.size()), fParams);
  if (had) {
    fParams.fEXIF_Bitmap = std::move(thumbnail);
    fParams.fEXIF_BitmapPending = nullptr;
  }
}

bool TPSDRead::ReadLayerSection(int64_t& Pos) {
  uint32_t length = 0;
  if (!ReadU32(Pos, length)) {
    Fail(iereTruncated, "the file ends before the layer and mask section");
    return false;
  }
  const int64_t end = Pos + 4 + length;
  uint32_t infoLength = 0;
  uint8_t count[2] = {};
  if (length >= 4 && ReadU32(Pos + 4, infoLength) && infoLength >= 2 && ReadAt(Pos + 8, count, 2)) {
    const int16_t layers = int16_t(TIEByteReader::Load16(count, true));
    fMergedAlpha = layers < 0;
    const int32_t magnitude = std::abs(int32_t(layers));
    if (fLayers && magnitude > 0 && (magnitude < 2 || fLoadLayers)) {
      const int64_t infoEnd = std::min<int64_t>(int64_t(infoLength), int64_t(length) - 4);
      const std::vector<uint8_t> info = ReadSpan(Pos + 8, infoEnd);
      if (!ReadLayers(info, layers, int64_t(info.size()) < infoEnd)) return false;
    }
  }
  // The global layer mask info that follows is not used.
  Pos = end;
  return true;
}

// Cut: the file ends inside the layer information.
bool TPSDRead::ReadLayers(const std::vector<uint8_t>& Info, int16_t Count, bool Cut) {
  const int32_t n = std::abs(int32_t(Count));
  const uint16_t mode = fHeader.Mode, depth = fHeader.Depth;
  const TLayout layout = LayoutOf(mode, depth);
  const TLayout maskLayout = LayoutOf(pmGrey, 8);
  TIEByteReader r(Info, true);
  r.Skip(2);
  std::vector<TLayerRecord> records;
  try {
    for (int32_t i = 0; i < n; ++i) records.push_back(ParseLayerRecord(r));
  } catch (const EIEReadError&) {
    Fail(Cut ? iereTruncated : iereInvalid, "layer record " + std::to_string(records.size()) + " of " +
                                               std::to_string(n) + " runs past the layer section");
    return false;
  }
  // The channels' data follow the records in the same order. Each channel
  // is found by its recorded length, so one that is not decoded (an id the
  // mode does not use, a compression not known) cannot shift the others.
  const double stored = double(Info.size());
  double work = 0;
  size_t offset = r.Pos();
  for (int32_t i = 0; i < n; ++i) {
    const TLayerRecord& rec = records[size_t(i)];
    auto layer = std::make_unique<TIELayer>();
    layer->PosX = rec.Left;
    layer->PosY = rec.Top;
    layer->Opacity = rec.Opacity / 255.0;
    layer->Name = rec.Name;
    layer->Visible = !(rec.Flags & 2);
    layer->Cropped = rec.Clipping == 0;
    std::unique_ptr<TIELayer> mask;
    auto allocate = [&](TIEBitmap& b, int64_t w, int64_t h, TIEPixelFormat f) {
      if (f == ienull || w <= 0 || h <= 0) return true;
      const double bytes = double(w) * double(h) * IEBitsPerPixel(f) / 8;
      if (w > INT32_MAX || h > INT32_MAX || !IEPlausibleWork(work + bytes, stored, kMaxExpansion)) {
        Fail(iereInvalid, "layer " + std::to_string(i) + " of " + std::to_string(w) + " x " + std::to_string(h) +
                              " pixels is more than the file's data can hold");
        return false;
      }
      work += bytes;
      if (!b.Allocate(int32_t(w), int32_t(h), f)) {
        Fail(iereOutOfMemory, "not enough memory for layer " + std::to_string(i));
        return false;
      }
      b.Fill(0);
      if (f == ie8p) SetPalette(b);
      return true;
    };
    if (!allocate(layer->Bitmap, rec.Width(), rec.Height(), layout.Format)) return false;
    for (const TChannelInfo& c : rec.Channels) {
      const size_t length = Clamp(offset, c.Length, Info.size());
      if (Cut && length < c.Length) {
        Fail(iereTruncated, "the file ends inside the channels of layer " + std::to_string(i));
        return false;
      }
      const TIEByteReader data(Info.data() + offset, length, true);
      offset += length;
      if (c.Id == -2) {
        mask = std::make_unique<TIELayer>();
        mask->IsMask = true;
        mask->Visible = false;
        mask->PosX = rec.MaskLeft;
        mask->PosY = rec.MaskTop;
        if (!allocate(mask->Bitmap, rec.MaskWidth(), rec.MaskHeight(), maskLayout.Format)) return false;
        if (!mask->Bitmap.IsEmpty() && !DecodeLayerChannel(mask->Bitmap, maskLayout.Colour[0], 8, data)) return false;
        continue;
      }
      const TPut put = PutOf(layout, c.Id);
      if (put.Kind != pkSkip && !layer->Bitmap.IsEmpty() && !DecodeLayerChannel(layer->Bitmap, put, depth, data))
        return false;
    }
    if (layer->Bitmap.PixelFormat() == ie8p) ApplyTransparentIndex(layer->Bitmap);
    fLayers->push_back(std::move(layer));
    if (mask) fLayers->push_back(std::move(mask));
    fProgress.Report(int32_t(double(i) / n * 100));
    if (Aborted()) return false;
  }
  // Layers without pixels go, with the mask layer right after them.
  TIELayerList& list = *fLayers;
  for (size_t i = 0; i < list.size();) {
    if (!list[i]->Bitmap.IsEmpty()) {
      ++i;
      continue;
    }
    const bool withMask = !list[i]->IsMask && i + 1 < list.size() && list[i + 1]->IsMask;
    list.erase(list.begin() + std::ptrdiff_t(i), list.begin() + std::ptrdiff_t(i + (withMask ? 2 : 1)));
  }
  fLayersLoaded = fLoadLayers && !list.empty();
  return true;
}

// One channel of a layer: its compression, then raw rows or a table of row
// sizes and PackBits rows. Other compressions are left undecoded.
bool TPSDRead::DecodeLayerChannel(TIEBitmap& Target, TPut Put, int32_t Depth, TIEByteReader Data) {
  uint16_t compression = 0;
  if (!Data.TryU16(compression) || compression > 1) return true;
  const int32_t w = Target.Width(), h = Target.Height();
  const size_t rowBytes = RowBytesOf(w, Depth);
  const size_t tableBytes = compression == 1 ? std::min(size_t(h) * 2, Data.Remaining()) : 0;
  const uint8_t* table = compression == 1 ? Data.Take(tableBytes) : nullptr;
  TChannelRows rows(Data.Data() + Data.Pos(), Data.Remaining(), table, tableBytes, rowBytes);
  std::vector<uint8_t> buffer(rowBytes);
  const bool alpha = IsAlphaKind(Put.Kind);
  TIEBitmap& dst = alpha ? *Target.AlphaChannel() : Target;
  const int32_t stride = alpha ? 1 : IEBitsPerPixel(Target.PixelFormat()) / 8;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = rows.Next(buffer.data());
    if (uint8_t* row = dst.GetScanLine(y)) PutRow(Put, src, row, w, stride, rowBytes);
  }
  if (alpha) dst.SetFull(false);
  return !Aborted();
}

void TPSDRead::SetPalette(TIEBitmap& Target) const {
  for (int32_t i = 0; i < 256; ++i)
    Target.SetPalette(i, fHasPalette ? fPalette[size_t(i)] : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
}

// Alpha 0 exactly where the index is the transparent one.
void TPSDRead::ApplyTransparentIndex(TIEBitmap& Target) {
  if (fTransparentIndex < 0) return;
  TIEBitmap& alpha = *Target.AlphaChannel();
  for (int32_t y = 0; y < Target.Height(); ++y) {
    const uint8_t* in = Target.GetScanLine(y);
    uint8_t* out = alpha.GetScanLine(y);
    if (!in || !out) continue;
    for (int32_t x = 0; x < Target.Width(); ++x) out[x] = in[x] == fTransparentIndex ? 0 : 255;
  }
  alpha.SetFull(false);
}

bool TPSDRead::ReadComposite(int64_t Pos) {
  const TPSDHeader& h = fHeader;
  const TLayout layout = LayoutOf(h.Mode, h.Depth);
  uint8_t word[2];
  if (!ReadAt(Pos, word, 2)) {
    Fail(iereTruncated, "the file ends before the merged image");
    return false;
  }
  const uint16_t compression = TIEByteReader::Load16(word, true);
  if (layout.Format == ienull) {
    Fail(iereUnsupported, std::to_string(h.Depth) + "-bit samples in colour mode " + std::to_string(h.Mode) +
                              " are not supported");
    return false;
  }
  if (compression > 1) {
    Fail(iereUnsupported, "compression " + std::to_string(compression) + " of the merged image is not supported");
    return false;
  }
  if (h.Width == 0 || h.Height == 0) {
    Fail(iereInvalid, "the image has no pixels (" + std::to_string(h.Width) + " x " + std::to_string(h.Height) + ")");
    return false;
  }
  const int32_t w = fParams.Width(), height = fParams.Height();
  if (!IEAllocatePlausible(*fWork, w, height, layout.Format, double(fSize - Pos - 2), kMaxExpansion, fProgress,
                           "PSD"))
    return false;
  if (layout.Format == ie8p) SetPalette(*fWork);

  // Channels past the colours and their alpha are not read.
  const int32_t channels = std::min<int32_t>(h.Channels, layout.Colours + (layout.Alpha.Kind != pkSkip));
  const size_t rowBytes = RowBytesOf(w, h.Depth);
  const int64_t tableEntries = compression == 1 ? int64_t(h.Channels) * height : 0;
  const std::vector<uint8_t> data = ReadSpan(Pos + 2, fSize);
  const size_t tableBytes = std::min(size_t(tableEntries) * 2, data.size());
  if (compression == 1 && tableBytes < size_t(tableEntries) * 2) {
    Fail(iereTruncated, "the file ends inside the table of row sizes");
    return false;
  }
  // Where each channel's rows start: raw planes are of a fixed size, coded
  // ones follow from the table, which runs on across channels.
  std::vector<TChannelRows> planes;
  size_t start = tableBytes;
  for (int32_t c = 0; c < channels; ++c) {
    const uint8_t* counts = compression == 1 ? data.data() + size_t(c) * height * 2 : nullptr;
    const size_t at = std::min(start, data.size());
    planes.emplace_back(data.data() + at, data.size() - at, counts, counts ? size_t(height) * 2 : 0, rowBytes);
    if (compression == 1) {
      for (int32_t y = 0; y < height; ++y) start += TIEByteReader::Load16(counts + size_t(y) * 2, true);
    } else {
      start += rowBytes * size_t(height);
    }
  }
  std::vector<TPut> puts(size_t(channels), TPut{});
  for (int32_t c = 0; c < channels; ++c) puts[size_t(c)] = c < layout.Colours ? layout.Colour[size_t(c)] : layout.Alpha;
  TIEBitmap* alpha = channels > layout.Colours ? fWork->AlphaChannel() : nullptr;
  const int32_t stride = std::max(IEBitsPerPixel(layout.Format) / 8, 1);
  std::vector<uint8_t> buffers(rowBytes * size_t(channels));

  StartRows(height);
  for (int32_t y = 0; y < height && !Aborted(); ++y) {
    for (int32_t c = 0; c < channels; ++c) {
      const uint8_t* src = planes[size_t(c)].Next(buffers.data() + rowBytes * size_t(c));
      const TPut put = puts[size_t(c)];
      uint8_t* row = IsAlphaKind(put.Kind) ? alpha->GetScanLine(y) : fWork->GetScanLine(y);
      if (row) PutRow(put, src, row, w, IsAlphaKind(put.Kind) ? 1 : stride, rowBytes);
    }
    RowsDone(y);
  }
  if (alpha) alpha->SetFull(false);
  if (layout.Format == ie8p) ApplyTransparentIndex(*fWork);
  for (const TChannelRows& p : planes)
    if (p.Short()) {
      Fail(iereTruncated, "the file ends inside the merged image");
      return false;
    }
  return !Aborted();
}

// Through the document's profile when colour management applies, else by
// the bitmap's own conversion; the alpha channel is kept.
void TPSDRead::ToRGB24(TIEBitmap& Target, bool ThroughProfiles) {
  static constexpr struct {
    TIEPixelFormat Format;
    TIEColorSpace Space;
  } kSpaces[] = {{ie24RGB, iecmsBGR}, {ieCMYK, iecmsCMYK}, {ieCIELab, iecmsCIELab}, {ie48RGB, iecmsRGB48},
                 {ie8g, iecmsGray8}};
  const TIEPixelFormat format = Target.PixelFormat();
  if (format == ie1g || Target.IsEmpty()) return;
  const auto* space = std::find_if(std::begin(kSpaces), std::end(kSpaces),
                                   [format](const auto& s) { return s.Format == format; });
  TIEConvertColorFunction convert = IEGlobalSettings().ConvertColorFunction;
  if (!ThroughProfiles || space == std::end(kSpaces) || !convert) {
    if (format != ie24RGB) Target.SetPixelFormat(ie24RGB);
    return;
  }
  TIEBitmap source;
  source.SetLocation(ieMemory);
  source.Assign(Target);
  if (format != ie24RGB) Target.SetPixelFormat(ie24RGB);
  std::vector<uint8_t> row(size_t(source.RowLen()));
  for (int32_t y = 0; y < source.Height(); ++y) {
    std::memcpy(row.data(), source.GetScanLine(y), row.size());
    if (uint8_t* out = Target.GetScanLine(y))
      convert(row.data(), space->Space, out, iecmsBGR, source.Width(), &fParams);
  }
}

void TPSDRead::FinishPixelFormat() {
  if (fParams.IsNativePixelFormat) return;
  TIEICC* input = fParams.InputICCProfileIfAny();
  const bool profiles = fICCLoaded && IEGlobalSettings().EnableCMS && input && input->IsValid() &&
                        !input->Applied() && fParams.OutputICCProfile()->IsValid();
  if (fLayers)
    for (auto& layer : *fLayers)
      if (!layer->IsMask) ToRGB24(layer->Bitmap, profiles);
  if (fWork) ToRGB24(*fWork, profiles);
  if (profiles) input->FreeTransform();
}

void TPSDRead::Run() {
  fProgress.Report(0);
  fStart = fStream.Position();
  fSize = fStream.Size() - fStart;
  if (!ReadHeader()) return;
  if (fBitmap && fBitmap->Location() == ieTBitmap) {
    // The drawable layout holds neither 16-bit colour nor CMYK or Lab.
    fTemp = std::make_unique<TIEBitmap>();
    fTemp->SetLocation(ieMemory);
    fWork = fTemp.get();
  } else {
    fWork = fBitmap;
  }
  int64_t pos = kHeaderSize;
  if (!ReadColorModeData(pos) || !ReadResources(pos) || !ReadLayerSection(pos)) return;
  const bool composite = fWork && !(fThumbnailDelivered && fParams.GetThumbnail()) && !fLayersLoaded;
  if (composite && !ReadComposite(pos)) return;
  FinishPixelFormat();
}

void TPSDRead::Deliver() {
  if (fTemp && fBitmap && !Aborted()) fBitmap->Assign(*fTemp);
}

bool TestPSD(TIEDetectInput& in) {
  uint8_t h[kHeaderSize];
  return in.ReadAt(0, h, kHeaderSize) && ValidHeader(h);
}

// No image view here holds layers, so the pipeline asks for the merged
// image; a single layer's transparency still reaches it.
void ReadPSDCall(TIEReaderCall& c) {
  TIELayerList layers;
  TIOParamsVals& p = c.Params;
  ReadStreamPSD(c.Stream, c.Preview ? nullptr : c.Bitmap, p, c.Preview ? nullptr : &layers, false, c.Progress);
  if (!c.Progress.IsAborting() && c.Bitmap && !c.Preview && layers.size() == 1 && !p.GetThumbnail())
    IEPutLayerAlphaOnCanvas(*layers.front(), *c.Bitmap);
}

void ReadPSDParamsCall(TIEReaderCall& c) { ReadStreamPSD(c.Stream, nullptr, c.Params, nullptr, false, c.Progress); }

}  // namespace

void ReadStreamPSD(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TIELayerList* Layers, bool LoadLayers,
                   TProgressRec Progress) {
  TPSDRead read(Stream, Bitmap, Params, Layers, LoadLayers, Progress);
  // A stream that fails ends the read like any other failure, with a reason.
  try {
    read.Run();
    read.Deliver();
  } catch (const std::bad_alloc&) {
    read.Fail(iereOutOfMemory, "not enough memory to read the document");
  } catch (const EIEReadError& e) {
    read.Fail(iereTruncated, std::string("the data ends early: ") + e.what());
  } catch (const std::exception& e) {
    read.Fail(iereIOError, std::string("the stream failed: ") + e.what());
  }
}

void IEPutLayerAlphaOnCanvas(TIELayer& Layer, TIEBitmap& Bitmap) {
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  TIEBitmap& lb = Layer.Bitmap;
  TIEBitmap* layerAlpha = lb.HasAlphaChannel() ? lb.AlphaChannel() : nullptr;
  const bool covers = Layer.PosX <= 0 && Layer.PosY <= 0 && int64_t(Layer.PosX) + lb.Width() >= w &&
                      int64_t(Layer.PosY) + lb.Height() >= h;
  // An opaque layer over the whole canvas leaves the image opaque.
  if (Bitmap.IsEmpty() || (!layerAlpha && covers)) return;
  TIEBitmap& canvas = *Bitmap.AlphaChannel();
  int64_t posX = Layer.PosX, posY = Layer.PosY;
  if (layerAlpha && lb.Width() == w && lb.Height() == h) posX = posY = 0;
  else canvas.Fill(0);
  const int64_t x0 = std::max<int64_t>(posX, 0), y0 = std::max<int64_t>(posY, 0);
  const int64_t x1 = std::min<int64_t>(posX + lb.Width(), w), y1 = std::min<int64_t>(posY + lb.Height(), h);
  for (int64_t y = y0; y < y1 && x0 < x1; ++y) {
    const uint8_t* in = layerAlpha ? layerAlpha->GetScanLine(int32_t(y - posY)) : nullptr;
    uint8_t* out = canvas.GetScanLine(int32_t(y));
    if (!out) continue;
    if (in)
      std::memcpy(out + x0, in + (x0 - posX), size_t(x1 - x0));
    else
      std::memset(out + x0, 255, size_t(x1 - x0));
  }
  canvas.SetFull(false);
}

bool DetectPSD(TStream& Stream) { return IERunContentTest(Stream, TestPSD); }

const TIEFormatDescriptor IEPSDFormat = {
    .FileType = ftPSD,
    .FullName = "Photoshop PSD",
    .ShortName = "PSD",
    .Extensions = "PSD",
    .SuitableExtension = "psd",
    .Writable = true,
    .Detect = {TestPSD},
    .Read = ReadPSDCall,
    .ReadParams = ReadPSDParamsCall,
    .Dialog = {.Caption = "Photoshop PSD", .Common = "*.psd"}};
