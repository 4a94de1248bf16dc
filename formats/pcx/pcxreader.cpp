// The PaintBrush reader and its multi-page container. The whole image block
// is read with one read and decoded from memory, scan line by scan line, into
// one reusable line buffer (1-bit rows straight into the bitmap).
#include "pcx/pcxreader.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
#include "iestreams.h"

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kTableSize = 768;  // the 256-colour table at the end of the block
// Two stored bytes of a run give at most 63 decoded bytes.
constexpr double kRunMaxExpansion = 31.5;

constexpr uint32_t kDCXMagic = 0x3ADE68B1;
constexpr uint32_t kDCXMaxPages = 1024;

// ---------------------------------------------------------------- header

struct TPCXHeader {
  uint8_t Manufacturer = 0, Version = 0, Encoding = 0, BitsPerPixel = 0, Planes = 0;
  int32_t Width = 0, Height = 0;
  uint16_t DpiX = 0, DpiY = 0, BytesPerLine = 0;
  TRGB Palette[16] = {};  // blue, green, red
};

TPCXHeader ParseHeader(const uint8_t* Bytes) {
  TIEByteReader r(Bytes, size_t(kHeaderSize));
  TPCXHeader h;
  h.Manufacturer = r.U8();
  h.Version = r.U8();
  h.Encoding = r.U8();
  h.BitsPerPixel = r.U8();
  const int32_t xMin = r.U16LE(), yMin = r.U16LE(), xMax = r.U16LE(), yMax = r.U16LE();
  h.Width = xMax - xMin + 1;
  h.Height = yMax - yMin + 1;
  h.DpiX = r.U16LE();
  h.DpiY = r.U16LE();
  for (TRGB& c : h.Palette) {
    c.r = r.U8();
    c.g = r.U8();
    c.b = r.U8();
  }
  r.Skip(1);
  h.Planes = r.U8();
  h.BytesPerLine = r.U16LE();
  return h;
}

// The stored layouts the reader decodes.
enum TPCXLayout : uint8_t {
  plNone,    // not decoded
  plBits1,   // 1 bit in one plane: the bits as they stand (ie1g)
  plIndex2,  // 2 or 4 bits in one plane: header colours
  plIndex4,
  plIndex8,       // 8 bits in one plane: the 256-colour table
  plPlanarIndex,  // 1 bit in 2 to 4 planes: plane k gives bit k of a header colour
  plRGB,          // 8 bits in 3 planes: red, green, blue
  plRGBA,         // 8 bits in 4 planes: red, green, blue, alpha
};

TPCXLayout LayoutOf(const TPCXHeader& h) {
  const int bits = h.BitsPerPixel, planes = h.Planes;
  if (planes == 1) {
    switch (bits) {
      case 1:
        return plBits1;
      case 2:
        return plIndex2;
      case 4:
        return plIndex4;
      case 8:
        return plIndex8;
      default:
        return plNone;
    }
  }
  if (bits == 1 && planes >= 2 && planes <= 4) return plPlanarIndex;
  if (bits == 8 && planes == 3) return plRGB;
  if (bits == 8 && planes == 4) return plRGBA;
  return plNone;
}

// The bytes one scan line needs to hold a row's pixels.
int64_t MinBytesPerLine(TPCXLayout Layout, int32_t Width) {
  switch (Layout) {
    case plBits1:
    case plPlanarIndex:
      return (int64_t(Width) + 7) / 8;
    case plIndex2:
      return (int64_t(Width) + 3) / 4;
    case plIndex4:
      return (int64_t(Width) + 1) / 2;
    default:
      return Width;
  }
}

// ---------------------------------------------------------------- scan lines

// The coded scan lines of one image. A run may reach past the end of a scan
// line into the next one, or into the next plane: what it still owes is
// carried over.
class TPCXScanSource {
public:
  TPCXScanSource(const uint8_t* Data, size_t Size, bool RunLength)
      : fP(Data), fEnd(Data + Size), fRunLength(RunLength) {}

  // Delivers the next Count decoded bytes as Put(i, byte), i counting from
  // 0; answers how many there were before the data ran out.
  template <class TPut>
  size_t Decode(size_t Count, TPut&& Put) {
    if (!fRunLength) {
      const size_t n = std::min(Count, size_t(fEnd - fP));
      for (size_t i = 0; i < n; ++i) Put(i, fP[i]);
      fP += n;
      return n;
    }
    size_t i = 0;
    while (i < Count) {
      if (fRepeat > 0) {
        const size_t n = std::min<size_t>(fRepeat, Count - i);
        for (const size_t end = i + n; i < end; ++i) Put(i, fValue);
        fRepeat -= uint32_t(n);
        continue;
      }
      if (fP == fEnd) break;
      const uint8_t b = *fP++;
      if (b < 0xC0) {
        Put(i++, b);
        continue;
      }
      if (fP == fEnd) break;
      fRepeat = b & 0x3Fu;
      fValue = *fP++;
    }
    return i;
  }

private:
  const uint8_t* fP;
  const uint8_t* fEnd;
  const bool fRunLength;
  uint32_t fRepeat = 0;
  uint8_t fValue = 0;
};

inline void PutColour(uint8_t* Out, const TRGB& c) {
  Out[0] = c.b;
  Out[1] = c.g;
  Out[2] = c.r;
}

// ---------------------------------------------------------------- reader

class TPCXRead : TIEStreamReaderBase {
public:
  TPCXRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, int64_t BlockSize, TProgressRec& Progress,
           bool Preview)
      : TIEStreamReaderBase("PCX", Stream, Bitmap, Params, Preview, Progress), fBlockSize(BlockSize) {}

  void Run();

private:
  std::string SizeText() const { return std::to_string(fHeader.Width) + " x " + std::to_string(fHeader.Height); }

  bool ReadHeader();
  void ReadTable();
  void FillParams();
  bool CheckLayout();
  void ReadData();
  bool AllocateBitmap();
  void DecodeRows();
  // The pixels of a row from the line buffer.
  void ExpandRow(const uint8_t* Line, uint8_t* Row, uint8_t* Alpha) const;

  int64_t fBlockSize;
  int64_t fStart = 0;

  TPCXHeader fHeader;
  TPCXLayout fLayout = plNone;
  TRGB fTable[256] = {};
  std::unique_ptr<uint8_t[]> fData;
  size_t fDataSize = 0;
};

bool TPCXRead::ReadHeader() {
  fStart = fStream.Position();
  // A budget beyond the stream (a stream header's size field) ends with it.
  fBlockSize = std::max<int64_t>(0, std::min(fBlockSize, fStream.Size() - fStart));
  uint8_t bytes[kHeaderSize];
  if (fBlockSize < kHeaderSize || !fStream.ReadExactAt(fStart, bytes, kHeaderSize)) {
    Fail(iereTruncated, "the file ends inside the 128-byte header");
    return false;
  }
  fHeader = ParseHeader(bytes);
  const TPCXHeader& h = fHeader;
  if (h.Manufacturer != 0x0A) {
    Fail(iereInvalid, "the first byte is not 0x0A");
    return false;
  }
  if (h.BitsPerPixel > 8) {
    Fail(iereInvalid, std::to_string(h.BitsPerPixel) + " bits per pixel in a plane (at most 8)");
    return false;
  }
  if (h.Encoding > 1) {
    Fail(iereInvalid, "unknown encoding " + std::to_string(h.Encoding));
    return false;
  }
  if (h.Width <= 0 || h.Height <= 0) {
    Fail(iereInvalid, "the image window is empty (" + SizeText() + " pixels)");
    return false;
  }
  fLayout = LayoutOf(h);
  return true;
}

// The 256-colour table: the last 768 bytes of the block, red, green, blue.
// A block too short to hold one besides the header has no table: index i
// is then grey level i.
void TPCXRead::ReadTable() {
  uint8_t bytes[kTableSize];
  const bool present = fBlockSize >= kHeaderSize + kTableSize &&
                       fStream.ReadExactAt(fStart + fBlockSize - kTableSize, bytes, kTableSize);
  for (int i = 0; i < 256; ++i)
    fTable[i] =
        present ? TRGB{bytes[i * 3 + 2], bytes[i * 3 + 1], bytes[i * 3]} : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

void TPCXRead::FillParams() {
  const TPCXHeader& h = fHeader;
  TIOParamsVals& p = fParams;
  p.SetImageCount(1);
  if (h.DpiX == 0 || h.DpiY == 0) {
    const TIEGlobalSettings& s = IEGlobalSettings();
    p.fDpiX = s.DefaultDPIX;
    p.fDpiY = s.DefaultDPIY;
  } else {
    p.fDpiX = h.DpiX;
    p.fDpiY = h.DpiY;
  }
  p.SetBitsPerSample(h.BitsPerPixel);
  p.SetSamplesPerPixel(h.Planes);
  p.SetWidth(h.Width);
  p.SetOriginalWidth(h.Width);
  p.SetHeight(h.Height);
  p.SetOriginalHeight(h.Height);
  p.SetPCX_Version(h.Version);
  p.SetPCX_Compression(h.Encoding == 1 ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
  p.FreeColorMap();
  if (fLayout == plIndex8) {
    p.SetColorMap(fTable, 256);
  } else if (fLayout == plPlanarIndex) {
    // One bit in each plane: the planes together make one index.
    p.SetColorMap(h.Palette, 1 << h.Planes);
    p.SetBitsPerSample(h.Planes);
    p.SetSamplesPerPixel(1);
  } else if (h.BitsPerPixel < 8) {
    p.SetColorMap(h.Palette, std::min(1 << h.BitsPerPixel, 16));
  }
}

bool TPCXRead::CheckLayout() {
  const TPCXHeader& h = fHeader;
  if (fLayout == plNone) {
    Fail(iereUnsupported, std::to_string(h.Planes) + " planes of " + std::to_string(h.BitsPerPixel) +
                              " bits per pixel are not supported");
    return false;
  }
  const int64_t need = MinBytesPerLine(fLayout, h.Width);
  if (h.BytesPerLine < need) {
    Fail(iereInvalid, "scan lines of " + std::to_string(h.BytesPerLine) + " bytes cannot hold " +
                          std::to_string(h.Width) + " pixels");
    return false;
  }
  return true;
}

// The coded data in one read. What the scan lines can use at most is read:
// every byte coded as a run of one, two stored bytes per decoded byte; the
// rest of a larger block (a small image in a huge file) is never needed.
void TPCXRead::ReadData() {
  const int64_t scan = int64_t(fHeader.BytesPerLine) * fHeader.Planes * fHeader.Height;
  const int64_t size = std::min(fBlockSize - kHeaderSize, fHeader.Encoding == 1 ? 2 * scan : scan);
  fData = std::make_unique_for_overwrite<uint8_t[]>(size_t(size) + 1);
  const int64_t got = fStream.ReadAt(fStart + kHeaderSize, fData.get(), size);
  fDataSize = size_t(std::max<int64_t>(got, 0));
}

// The bitmap, when the block could hold the image: runs give at most 31.5
// bytes of a scan line per stored byte, and the bitmap grows with the scan
// lines.
bool TPCXRead::AllocateBitmap() {
  const TPCXHeader& h = fHeader;
  const TIEPixelFormat format = fLayout == plBits1 ? ie1g : ie24RGB;
  const double scan = double(h.BytesPerLine) * h.Planes * h.Height;
  const double bitmap = double(h.Width) * h.Height * IEBitsPerPixel(format) / 8;
  const double expansion = (h.Encoding == 1 ? kRunMaxExpansion : 1.0) * std::max(1.0, bitmap / scan);
  if (!IEAllocatePlausible(*fBitmap, h.Width, h.Height, format, double(fBlockSize - kHeaderSize), expansion, fProgress,
                           "PCX"))
    return false;
  if (fLayout == plRGBA) fBitmap->AlphaChannel()->SetFull(false);
  return true;
}

void TPCXRead::ExpandRow(const uint8_t* Line, uint8_t* Row, uint8_t* Alpha) const {
  const int32_t w = fHeader.Width;
  const size_t bpl = fHeader.BytesPerLine;
  const TRGB* pal = fHeader.Palette;
  switch (fLayout) {
    case plIndex2:
      for (int32_t x = 0; x < w; ++x, Row += 3) PutColour(Row, pal[(Line[x >> 2] >> (6 - 2 * (x & 3))) & 3]);
      break;
    case plIndex4:
      for (int32_t x = 0; x < w; ++x, Row += 3) PutColour(Row, pal[(Line[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]);
      break;
    case plPlanarIndex:
      for (int32_t x = 0; x < w; ++x, Row += 3) {
        const int shift = 7 - (x & 7);
        int index = 0;
        for (int k = 0; k < fHeader.Planes; ++k) index |= ((Line[k * bpl + size_t(x >> 3)] >> shift) & 1) << k;
        PutColour(Row, pal[index]);
      }
      break;
    case plRGB:
    case plRGBA:
      for (int32_t x = 0; x < w; ++x, Row += 3) {
        Row[0] = Line[2 * bpl + size_t(x)];
        Row[1] = Line[bpl + size_t(x)];
        Row[2] = Line[x];
      }
      if (Alpha) std::memcpy(Alpha, Line + 3 * bpl, size_t(w));
      break;
    default:
      break;
  }
}

void TPCXRead::DecodeRows() {
  const TPCXHeader& h = fHeader;
  const int32_t w = h.Width, height = h.Height;
  const size_t bpl = h.BytesPerLine, lineBytes = bpl * h.Planes;
  // A row is whole when every plane before the last is, and the last holds
  // the row's pixels (its padding may be missing at the very end).
  const size_t needed = bpl * (h.Planes - 1u) + size_t(MinBytesPerLine(fLayout, w));
  TPCXScanSource source(fData.get(), fDataSize, h.Encoding == 1);
  std::vector<uint8_t> line;
  if (fLayout != plBits1) line.resize(lineBytes);
  uint32_t lut[256];
  IEMakeIndexLut(fTable, 256, lut);
  TIEBitmap* alpha = fLayout == plRGBA ? fBitmap->AlphaChannel() : nullptr;
  const size_t bitsBytes = std::min<size_t>(bpl, size_t(fBitmap->RowLen()));

  // Rows the data never reached are black, and transparent with alpha.
  auto blankFrom = [&](int32_t y) { BlankRows(y, height, alpha != nullptr); };
  StartRows(height);
  for (int32_t y = 0; y < height; ++y) {
    if (!RowsDone(y)) return blankFrom(y);
    uint8_t* row = fBitmap->GetScanLine(y);
    size_t got = 0;
    if (fLayout == plIndex8) {
      uint8_t* l = line.data();
      got = source.Decode(bpl, [l](size_t i, uint8_t v) { l[i] = v; });
      IERowIndexToBGR(l, row, int32_t(std::min(got, size_t(w))), lut);
      if (got < size_t(w)) std::memset(row + 3 * got, 0, (size_t(w) - got) * 3);
    } else if (fLayout == plBits1) {
      got = source.Decode(bpl, [&](size_t i, uint8_t v) {
        if (i < bitsBytes) row[i] = v;
      });
      if (got < bitsBytes) std::memset(row + got, 0, bitsBytes - got);
    } else {
      uint8_t* l = line.data();
      got = source.Decode(lineBytes, [l](size_t i, uint8_t v) { l[i] = v; });
      if (got < lineBytes) std::memset(l + got, 0, lineBytes - got);
      ExpandRow(l, row, alpha ? alpha->GetScanLine(y) : nullptr);
    }
    if (got < needed) {
      Fail(iereTruncated, "the data end in row " + std::to_string(y) + " of " + std::to_string(height));
      return blankFrom(y + 1);
    }
  }
}

void TPCXRead::Run() {
  if (!ReadHeader()) return;
  if (fLayout == plIndex8) ReadTable();
  FillParams();
  if (fPreview) return;
  if (!CheckLayout() || !AllocateBitmap()) return;
  ReadData();
  DecodeRows();
}

// ---------------------------------------------------------------- DCX

// The page table after the magic number: offsets until a 0 or the 1024th.
std::vector<uint32_t> ReadPageTable(TStream& Stream, int64_t Start) {
  std::vector<uint32_t> pages;
  uint8_t bytes[kDCXMaxPages * 4];
  const int64_t got = std::max<int64_t>(Stream.ReadAt(Start + 4, bytes, sizeof bytes), 0);
  for (int64_t k = 0; k + 4 <= got; k += 4) {
    const uint32_t offset = TIEByteReader::Load32(bytes + k, false);
    if (offset == 0) break;
    pages.push_back(offset);
  }
  return pages;
}

// From a page's offset to the next larger offset of another page, or to the
// end of the container.
int64_t PageSize(const std::vector<uint32_t>& Pages, uint32_t Offset, int64_t ContainerSize) {
  int64_t end = ContainerSize;
  for (uint32_t o : Pages)
    if (o > Offset) end = std::min<int64_t>(end, o);
  return end - Offset;
}

// ---------------------------------------------------------------- detection

bool TestPCXHeader(TIEDetectInput& in) { return in.StreamHeaderIs("PCX2"); }
// The older 4-byte stream header: "PCX" and a zero byte.
bool TestPCXOldHeader(TIEDetectInput& in) { return in.Avail > 4 && in.HeadIs("PCX", 4); }
// The manufacturer byte 0x0A and a version up to 5.
bool TestPCX(TIEDetectInput& in) { return in.Avail > 128 && in.HeadLen >= 2 && in.Head[0] == 0x0A && in.Head[1] <= 5; }

// A magic number and a table of up to 1024 page offsets that ends at a 0,
// every offset inside the stream.
bool TestDCX(TIEDetectInput& in) {
  constexpr uint32_t kChunk = 128;
  uint8_t b[kChunk * 4];
  if (!in.ReadAt(0, b, 4) || TIEByteReader::Load32(b, false) != kDCXMagic) return false;
  if (in.Stream.Seek(in.Start + 4, soBeginning) != in.Start + 4) return false;
  for (uint32_t read = 0; read < kDCXMaxPages;) {
    const int64_t want = int64_t(std::min(kDCXMaxPages - read, kChunk)) * 4;
    const int64_t got = in.Stream.Read(b, want);
    for (int64_t k = 0; k + 4 <= got; k += 4) {
      const uint32_t offset = TIEByteReader::Load32(b + k, false);
      if (offset == 0) return true;
      if (int64_t(offset) >= in.Avail) return false;
    }
    // A table cut short by the end of the stream cannot be checked.
    if (got < want) return false;
    read += uint32_t(want / 4);
  }
  return true;
}

void ReadPCXCall(TIEReaderCall& c) { ReadStreamPCX(c.Stream, c.Bitmap, c.Params, c.ByteBudget, c.Progress, c.Preview); }
void ReadDCXCall(TIEReaderCall& c) { ReadStreamDCX(c.Stream, c.Bitmap, c.Params, c.Progress, c.Preview); }

}  // namespace

void ReadStreamPCX(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, int64_t BlockSize, TProgressRec& Progress,
                   bool Preview) {
  TPCXRead read(Stream, Bitmap, Params, BlockSize, Progress, Preview);
  read.Run();
}

void ReadStreamDCX(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview) {
  const int64_t start = Stream.Position();
  TIEReaderBase container("DCX", Progress);
  if (!DetectDCX(Stream)) {
    container.Fail(iereInvalid, "no DCX magic number, or a page table that points beyond the file");
    return;
  }
  const std::vector<uint32_t> pages = ReadPageTable(Stream, start);
  if (pages.empty()) {
    container.Fail(iereInvalid, "the page table is empty");
    return;
  }
  const int32_t count = int32_t(pages.size());
  const int32_t index = std::clamp(Params.DCX_ImageIndex(), 0, count - 1);
  Params.SetDCX_ImageIndex(index);
  const uint32_t offset = pages[size_t(index)];
  const int64_t containerSize = Stream.Size() - start;
  Stream.Seek(start + offset, soBeginning);
  ReadStreamPCX(Stream, Bitmap, Params, PageSize(pages, offset, containerSize), Progress, Preview);
  Params.SetImageCount(count);
}

bool DetectDCX(TStream& Stream) { return IERunContentTest(Stream, TestDCX); }

const TIEFormatDescriptor IEPCXFormat = {
    .FileType = ftPCX,
    .FullName = "PaintBrush",
    .ShortName = "PCX",
    .Extensions = "PCX",
    .SuitableExtension = "pcx",
    .DialogPage = ppPCX,
    .Writable = true,
    .Detect = {TestPCXHeader, TestPCXOldHeader, TestPCX},
    .Read = ReadPCXCall,
    .Pipeline = {.StreamHeader = ishPCX},
    .TypeDetail = [](const TIOParamsVals& p) { return std::string(p.PCX_Compression() == ioPCX_UNCOMPRESSED ? " Uncompressed" : ""); },
    .Dialog = {.Caption = "PaintBrush", .Common = "*.pcx"}};

const TIEFormatDescriptor IEDCXFormat = {
    .FileType = ftDCX,
    .FullName = "Multipage PCX",
    .ShortName = "DCX",
    .Extensions = "DCX",
    .SuitableExtension = "dcx",
    .Writable = true,
    .Detect = {TestDCX},
    .Read = ReadDCXCall,
    .Dialog = {.Caption = "Multipage PCX", .Common = "*.dcx"}};
