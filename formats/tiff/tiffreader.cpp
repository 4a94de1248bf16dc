// The TIFF reader, in the order of its steps: header and offset base, the
// directory (page, sub-image), EXIF, the image tags, the metadata blocks, the
// parameter record, the resolution, then the pixels from strips (chunky or
// planar) or tiles. Rows are turned into bitmap rows by formats/tiff/tiffconv.cpp; JPEG
// data goes through formats/tiff/tiffjpeg.cpp.
#include "tiff/tiffreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "exif.h"
#include "iedetect.h"
#include "formats.h"
#include "tiff/bigtiff.h"
#include "iebitmap.h"
#include "iebytereader.h"
#include "iecolorconv.h"
#include "iecolorconvrows.h"
#include "ieguards.h"
#include "iemapguard.h"
#include "ieicc.h"
#include "ieimagingannot.h"
#include "ieorientation.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iethreads.h"
#include "tiff/tiffbands.h"
#include "tiff/tiffbitrev.h"
#include "tiff/tiffint.h"
#include "tiff/tifflzw.h"
#include "tiff/tiffrow.h"

// ------------------------------------------------------------ read state
void TTIFFReadState::ReadBlock(uint32_t Offset, int64_t Count, std::vector<uint8_t>& Out, int64_t Limit) const {
  Out.clear();
  const int64_t pos = Base + int64_t(Offset);
  if (pos < 0 || pos >= StreamSize) return;
  int64_t avail = StreamSize - pos;
  if (Count <= 0) {
    // Without a stored size a block ends where the next one begins: reading
    // to the end of the file for each of many such blocks would copy the
    // file once per block.
    const auto next = std::upper_bound(BlockStarts.begin(), BlockStarts.end(), Offset);
    if (next != BlockStarts.end()) avail = std::min(avail, int64_t(*next) - int64_t(Offset));
  }
  const int64_t n = std::min(Count > 0 ? std::min(Count, avail) : avail, std::max<int64_t>(Limit, 0));
  Out.resize(size_t(n));
  Out.resize(size_t(Stream->ReadAt(pos, Out.data(), n)));
}

void TTIFFReadState::Advance(double Per) {
  ++Progress->val;
  const int32_t per = int32_t(Progress->val * Per);
  if (per != LastPercent) {
    LastPercent = per;
    Progress->Report(per);
  }
}

void TTIFFReadState::RowDone() { Advance(Progress->per1); }
void TTIFFReadState::BlockDone() { Advance(Progress->per2); }

bool TTIFFReadState::Aborting() const { return Progress->IsAborting(); }

namespace {

// ------------------------------------------------------------- constants
constexpr int32_t kMaxPlanes = 10;          // planar images with more sample planes are refused
constexpr int32_t kMaxColorMapBits = 16;    // deeper samples have no colour map worth reading
// A tile may be as wide (or long) as this, or as the image, whichever is more.
constexpr int32_t kMaxTileSide = 65536;
// Compressed strips of images from this many pixels on are decoded on two
// threads (below it a thread's start costs about what it saves).
constexpr int64_t kSplitMinPixels = 1'000'000;
constexpr char kMolliSoftware[] = "Look@Molli v1.1";  // writes 12-bit grey in 16-bit samples

enum : int32_t {
  kTagNewSubfileType = 254, kTagImageWidth = 256, kTagImageLength = 257, kTagBitsPerSample = 258,
  kTagStripOffsets = 273, kTagRowsPerStrip = 278, kTagStripByteCounts = 279, kTagXResolution = 282,
  kTagYResolution = 283, kTagXPosition = 286, kTagYPosition = 287, kTagPageNumber = 297,
  kTagTransferFunction = 301, kTagXMP = 700, kTagColorMap = 320, kTagTileOffsets = 324, kTagTileByteCounts = 325,
  kTagSubIFDs = 330, kTagDotRange = 336, kTagExtraSamples = 338, kTagJPEGTables = 347,
  kTagYCbCrSubSampling = 530, kTagImagingAnnotations = 32932, kTagIPTC = 33723, kTagPhotoshop = 34377,
  kTagICCProfile = 34675, kTagPhotoshopSourceData = 37724
};

// ------------------------------------------------------------- tag table
template <auto Field>
void Store(TTIFFVars& v, int32_t x) {
  using T = std::remove_reference_t<decltype(v.*Field)>;
  v.*Field = static_cast<T>(x);
}

struct TIntTag {
  uint16_t Tag;
  int32_t Default;
  void (*Set)(TTIFFVars&, int32_t);
};
// Integer tags read with GetInteger, with their defaults. Image size, rows per
// strip and bits per sample depend on other tags and are read by hand.
constexpr TIntTag kIntTags[] = {
    {322, -1, Store<&TTIFFVars::TileWidth>},
    {323, -1, Store<&TTIFFVars::TileLength>},
    {277, 1, Store<&TTIFFVars::SamplesPerPixel>},
    {262, 2, Store<&TTIFFVars::PhotometricInterpretation>},
    {284, 1, Store<&TTIFFVars::PlanarConfiguration>},
    {274, 1, Store<&TTIFFVars::Orientation>},
    {259, 1, Store<&TTIFFVars::Compression>},
    {317, 1, Store<&TTIFFVars::Predictor>},
    {296, 2, Store<&TTIFFVars::ResolutionUnit>},
    {292, 0, Store<&TTIFFVars::T4Options>},
    {293, 0, Store<&TTIFFVars::T6Options>},
    {266, 1, Store<&TTIFFVars::FillOrder>},
    {332, 1, Store<&TTIFFVars::InkSet>},
    {334, 4, Store<&TTIFFVars::NumberOfInks>},
    {512, 0, Store<&TTIFFVars::JPEGProc>},
    {513, 0, Store<&TTIFFVars::JPEGInterchangeFormat>},
    {514, 0, Store<&TTIFFVars::JPEGInterchangeFormatLength>},
    {515, 0, Store<&TTIFFVars::JPEGRestartInterval>},
    {338, 0, Store<&TTIFFVars::ExtraSamples>},
};

struct TStringTag {
  uint16_t Tag;
  std::string TTIFFVars::*Field;
};
constexpr TStringTag kStringTags[] = {
    {269, &TTIFFVars::DocumentName}, {270, &TTIFFVars::ImageDescription}, {285, &TTIFFVars::PageName},
    {305, &TTIFFVars::Software},     {315, &TTIFFVars::Artist},
};

// One value per sample (at most 7).
struct TSampleTag {
  uint16_t Tag;
  int32_t (TTIFFVars::*Field)[7];
};
constexpr TSampleTag kSampleTags[] = {
    {517, &TTIFFVars::JPEGLosslessPredictors}, {518, &TTIFFVars::JPEGPointTransforms},
    {519, &TTIFFVars::JPEGQTables},            {520, &TTIFFVars::JPEGDCTables},
    {521, &TTIFFVars::JPEGACTables},
};

struct TArrayTag {
  uint16_t Tag;
  std::vector<uint32_t> TTIFFVars::*Field;
};
constexpr TArrayTag kArrayTags[] = {
    {kTagStripOffsets, &TTIFFVars::StripOffsets},
    {kTagStripByteCounts, &TTIFFVars::StripByteCounts},
    {kTagTileOffsets, &TTIFFVars::TileOffsets},
    {kTagTileByteCounts, &TTIFFVars::TileByteCounts},
};

struct TCompressionCode {
  uint16_t Code;
  TIOTIFFCompression Value;
};
constexpr TCompressionCode kCompressions[] = {
    {1, ioTIFF_UNCOMPRESSED}, {2, ioTIFF_CCITT1D}, {3, ioTIFF_G3FAX1D}, {4, ioTIFF_G4FAX},
    {5, ioTIFF_LZW},          {6, ioTIFF_OLDJPEG}, {7, ioTIFF_JPEG},    {8, ioTIFF_DEFLATE},
    {32773, ioTIFF_PACKBITS}, {32946, ioTIFF_ZIP},
};

// How many decoded bytes one stored byte gives at most, by compression:
// the bound that tells a plausible large image from a forged size. Fax data
// has no hard bound (one bit can stand for a whole blank row of any width);
// its figure is that of a blank page.
double MaxExpansion(uint16_t Compression, bool JPEG) {
  if (JPEG) return 1024;
  switch (Compression) {
    case 1: return 1;
    // Blank rows of two-dimensional fax data are one bit each, whatever their
    // width: such pages go far beyond this figure, and are read within the
    // absolute allowance (a page of 20000 x 20000 pixels is 50 MB).
    case 2: case 3: case 4: return 2048;
    case 5: return 4096;     // one 9-bit code stands for at most a table's longest string
    case 8: case 32946: return 1032;
    case 32773: return 64;   // two bytes repeat one byte 128 times
    case 7: return 1024;
    default: return 1;
  }
}

int32_t ClampToInt32(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// ------------------------------------------------------------------ reader
class TTIFFReader {
public:
  TTIFFReader(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params, TProgressRec& Progress,
              std::unique_ptr<TIEMask>& AlphaChannel, const TIETIFFReadOptions& Options)
      : R(Progress),
        fImageCount(ImageCount),
        fAlphaChannel(AlphaChannel),
        fOptions(Options),
        fHeader(reinterpret_cast<const uint8_t*>(Options.Header)) {
    R.Stream = &Stream;
    R.StreamSize = Stream.Size();
    R.Bitmap = Bitmap;
    R.Params = Params;
    R.Vars.RefParams = Params;
    R.Vars.IgnoreAlpha = Options.IgnoreAlpha;
    R.IsExifThumb = Options.IsExifThumb;
  }
  ~TTIFFReader() {
    // A transform the colour conversion built for this image's profile is
    // not kept beyond the read.
    if (R.Params)
      if (TIEICC* icc = R.Params->InputICCProfileIfAny(); icc && icc->IsTransforming()) icc->FreeTransform();
  }

  void Run();

private:
  bool ReadHeader(uint32_t& FirstIFD);
  bool ReadDirectory(uint32_t FirstIFD);
  bool ReadImageTags();
  void ReadColorTables();
  void ReadMetadata();
  void FillParams();
  void FillResolution();
  void Decode();
  bool StreamCanHold(int64_t PixelBytes, bool JPEG) const;
  int64_t BlockLimit(int32_t Rows, int32_t Pixels) const;
  void ClearRows(int32_t From, int32_t To, int32_t X = 0, int32_t Pixels = -1);
  bool PrepareConversion();
  void DecodeStripsChunky();
  // Whether the blocks (strips or tile rows) of this image decode on two threads.
  bool SplitPays(int64_t Blocks) const;
  int32_t DecodeStripsInTwoBands(int32_t Strips, int64_t& Covered);
  int32_t DecodeBlocksInTwoBands(int32_t Used, int32_t Split, int32_t DecodePixels,
                                 const std::function<TTIFFStripBand::TStrip(int32_t)>& BlockAt, int64_t& Covered);
  int32_t ConvertRGBView(const uint8_t* View, int32_t Rows);
  void DecodeStripsPlanar();
  bool ConvertPlanarBlocks(const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts, size_t Index,
                           size_t PerPlane, int32_t Rows, int32_t DecodePixels, int32_t OutPixels, int32_t Y,
                           int32_t X);
  void DecodeTiles();
  void ConvertBlock(uint8_t* Data, int64_t Size, int32_t Rows, int32_t DecodePixels, int32_t OutPixels, int32_t Y,
                    int32_t X, bool SingleBlock);
  void AdjustOrientation();
  void UseScratch(size_t Bytes) {
    if (fScratch.size() < Bytes) fScratch.resize(Bytes);
    fConv.Scratch = fScratch.data();
  }
  std::vector<uint8_t> ReadTagBytes(int32_t Tag, bool ElementSized) const;
  std::string SizeText() const { return std::to_string(V.ImageWidth) + " x " + std::to_string(V.ImageHeight); }
  std::string BlockName() const {
    return (V.TileWidth > 0 || V.TileLength > 0 ? "tile " : "strip ") + std::to_string(fBlockIndex);
  }

  TTIFFReadState R;
  TTIFFVars& V = R.Vars;
  TTIFFEnv fEnv;
  int32_t& fImageCount;
  std::unique_ptr<TIEMask>& fAlphaChannel;
  const TIETIFFReadOptions fOptions;
  const uint8_t* fHeader;    // the header bytes the caller read, or nullptr
  int32_t fBlockIndex = 0;   // the strip or tile being decoded, for messages

  TTIFFRowConv fRowConv = nullptr;
  TTIFFConvContext fConv;
  std::vector<uint8_t> fBlock, fRowBuffer, fScratch;
  // A BigTIFF file read as a classic one; R.Stream then points to it.
  std::unique_ptr<TStream> fBigTIFF;
  // Planar data: each plane's block and row buffer, and the interleaved row.
  std::vector<uint8_t> fPlaneData[kMaxPlanes], fPlaneRows[kMaxPlanes], fInterleaved;
};

void TTIFFReader::Run() {
  uint32_t firstIFD = 0;
  if (!ReadHeader(firstIFD)) return;
  if (!ReadDirectory(firstIFD)) return;
  if (R.Params) IEReadEXIFDirectories(fEnv, fOptions.IsEXIF, *R.Params);
  if (!ReadImageTags()) return;
  if (R.Params) {
    ReadMetadata();
    FillParams();
    FillResolution();
  }
  Decode();
}

// ------------------------------------------------- steps 1 and 2: header
bool TTIFFReader::ReadHeader(uint32_t& FirstIFD) {
  const int64_t start = R.Stream->Position();
  uint8_t h[8];
  if (fHeader) {
    std::memcpy(h, fHeader, 8);
  } else if (!R.Stream->ReadExact(h, 8)) {
    R.Fail(iereTruncated, "the file ends inside its 8-byte header");
    return false;
  }
  // Offsets count from the header's own position, also when the caller has
  // already read the header.
  R.Base = fOptions.TranslateBase ? std::max<int64_t>(start - (fHeader ? 8 : 0), 0) : 0;
  TTIFFHeaderInfo header;
  if (!ParseTIFFHeader(h, header)) {
    R.Fail(iereInvalid, "the header has no byte-order mark (\"II\" or \"MM\")");
    return false;
  }
  V.intel = header.Intel;
  // BigTIFF (version 43): its directories are read through classic ones,
  // offsets then count from its header.
  if (header.Version == 43) {
    const int64_t at = std::max<int64_t>(start - (fHeader ? 8 : 0), 0);
    if (!fOptions.TranslateBase && at != 0) {
      R.Fail(iereUnsupported, "a BigTIFF structure inside another file is not supported");
      return false;
    }
    std::string why;
    fBigTIFF = IEOpenBigTIFFAsClassic(*R.Stream, at, why);
    if (!fBigTIFF) {
      R.Fail(iereInvalid, why);
      return false;
    }
    R.Stream = fBigTIFF.get();
    R.Base = 0;
    R.StreamSize = R.Stream->Size();
    if (!ReadTIFFHeader(*R.Stream, 0, header)) return false;
  }
  FirstIFD = header.FirstIFD;
  if (FirstIFD == 0 && !fHeader) {
    // A structure without a single directory holds no image.
    if (R.Bitmap || R.Params) R.Fail(iereInvalid, "the file holds no image directory");
    return false;
  }
  return true;
}

// --------------------------------------------- step 3: page or sub-image
bool TTIFFReader::ReadDirectory(uint32_t FirstIFD) {
  fEnv.Intel = V.intel;
  fEnv.Stream = R.Stream;
  fEnv.StreamBase = R.Base;
  const int32_t index = R.Params ? R.Params->fTIFF_ImageIndex : -1;
  if (!ReadIFD(index, FirstIFD, fEnv, fImageCount)) {
    // A page beyond the chain is no failure; a chain without any page is.
    if (fImageCount == 0 && (R.Bitmap || R.Params)) {
      if (R.Base + int64_t(FirstIFD) + 2 > R.StreamSize)
        R.Fail(iereTruncated, "the file ends before its first image directory (at " + std::to_string(FirstIFD) + ")");
      else
        R.Fail(iereInvalid, "no image directory can be read at offset " + std::to_string(FirstIFD));
    }
    return false;
  }
  if (R.Params && R.Params->fTIFF_SubIndex >= 0) {
    // SubIFDs is stored as LONG or as IFD (13); both hold plain offsets.
    const int32_t at = FindTagIndex(fEnv, kTagSubIFDs);
    uint32_t sub = 0;
    if (at >= 0) {
      TTIFFEnv one;
      one.Intel = fEnv.Intel;
      one.Stream = fEnv.Stream;
      one.StreamBase = fEnv.StreamBase;
      one.IFD.push_back(fEnv.IFD[size_t(at)]);
      if (one.IFD[0].DataType == ttLongOffset) one.IFD[0].DataType = ttLong;
      one.NumTags = 1;
      sub = uint32_t(GetIntegerIndexed(one, kTagSubIFDs, R.Params->fTIFF_SubIndex, 0));
    }
    if (sub != 0) {
      int32_t subCount = 0;
      ReadIFD(0, sub, fEnv, subCount);  // on failure the directory stays empty
    }
  }
  return true;
}

// ----------------------------------------------------- step 5: image tags
bool TTIFFReader::ReadImageTags() {
  for (const TIntTag& t : kIntTags) t.Set(V, GetInteger(fEnv, t.Tag, t.Default));
  if (R.Params && R.Params->fTIFF_GetTile != -1) {
    V.ImageWidth = V.TileWidth;
    V.ImageHeight = V.TileLength;
  } else {
    V.ImageWidth = GetInteger(fEnv, kTagImageWidth, 0);
    V.ImageHeight = GetInteger(fEnv, kTagImageLength, 0);
  }
  // Sizes are unsigned 32-bit values; those past the record's int32 are
  // refused, also by a parameters-only read (they would show as negative).
  if (V.ImageWidth < 0 || V.ImageHeight < 0) {
    R.Fail(iereUnsupported, "an image of " + std::to_string(uint32_t(V.ImageWidth)) + " x " +
                                std::to_string(uint32_t(V.ImageHeight)) + " pixels is larger than this library reads");
    return false;
  }
  // All 32 bits set (-1), 0 and other negative counts mean one strip.
  V.RowsPerStrip = std::min(GetInteger(fEnv, kTagRowsPerStrip, V.ImageHeight), V.ImageHeight);
  if (V.RowsPerStrip <= 0) V.RowsPerStrip = V.ImageHeight;
  if (V.FillOrder != 1 && V.FillOrder != 2) V.FillOrder = 1;

  // BitsPerSample: every sample must have the same depth.
  V.BitsPerSample = GetInteger(fEnv, kTagBitsPerSample, 1);
  if (TagLength(fEnv, kTagBitsPerSample) > 1) {
    std::vector<int32_t> bits;
    if (GetIntegerArray(fEnv, kTagBitsPerSample, bits) > 0) {
      V.BitsPerSample = bits.back();
      for (int32_t b : bits)
        if (b != bits.front()) {
          R.Fail(iereUnsupported, "samples of different depths (" + std::to_string(bits.front()) + " and " +
                                      std::to_string(b) + " bits) are not supported");
          return false;
        }
    }
  }

  for (const TStringTag& t : kStringTags) V.*t.Field = GetString(fEnv, t.Tag, true);
  V.XResolution = GetRational(fEnv, kTagXResolution, IEGlobalSettings().DefaultDPIX);
  V.YResolution = GetRational(fEnv, kTagYResolution, IEGlobalSettings().DefaultDPIY);
  V.XPosition = GetRational(fEnv, kTagXPosition, 0);
  V.YPosition = GetRational(fEnv, kTagYPosition, 0);
  V.PageNumber = GetIntegerIndexed(fEnv, kTagPageNumber, 0, 0);
  V.PageCount = GetIntegerIndexed(fEnv, kTagPageNumber, 1, 0);
  for (int i = 0; i < 8; ++i) V.DotRange[i] = GetIntegerIndexed(fEnv, kTagDotRange, i, 0);
  for (int i = 0; i < 2; ++i) {
    V.YCbCrSubSampling[i] = GetIntegerIndexed(fEnv, kTagYCbCrSubSampling, i, 0);
    if (V.YCbCrSubSampling[i] == 0) V.YCbCrSubSampling[i] = 2;
  }
  const int32_t perSample = std::clamp(V.SamplesPerPixel, 0, 7);
  for (const TSampleTag& t : kSampleTags)
    for (int32_t i = 0; i < perSample; ++i) (V.*t.Field)[i] = GetIntegerIndexed(fEnv, t.Tag, i, 0);
  V.ExtraSamplesCount = std::clamp(TagLength(fEnv, kTagExtraSamples), 0, 10);
  for (int32_t i = 0; i < V.ExtraSamplesCount; ++i)
    V.ExtraSamplesVal[i] = GetIntegerIndexed(fEnv, kTagExtraSamples, i, 0);

  std::vector<int32_t> values;
  for (const TArrayTag& t : kArrayTags) {
    GetIntegerArray(fEnv, t.Tag, values);
    (V.*t.Field).assign(values.begin(), values.end());
  }
  V.JPEGTables = GetRawBytes(fEnv, kTagJPEGTables);
  ReadColorTables();

  // Bilevel fax data without a photometric tag is white-is-zero.
  if (V.SamplesPerPixel == 1 && V.BitsPerSample == 1 && V.Compression >= 2 && V.Compression <= 4 &&
      V.PhotometricInterpretation == kPhotoRGB)
    V.PhotometricInterpretation = kPhotoWhiteIsZero;
  return true;
}

// ColorMap holds all red values, then all green, then all blue; 16-bit maps
// keep their high byte, maps whose values all fit in 8 bits are 8-bit maps.
// TransferFunction entries are taken three values at a time.
void TTIFFReader::ReadColorTables() {
  if (V.BitsPerSample < 0 || V.BitsPerSample > kMaxColorMapBits) return;
  const size_t num = size_t(1) << V.BitsPerSample;
  std::vector<int32_t> raw;
  auto at = [&raw](size_t i) { return i < raw.size() ? uint32_t(raw[i]) : 0u; };
  if (TagExists(fEnv, kTagColorMap)) {
    GetIntegerArray(fEnv, kTagColorMap, raw);
    uint32_t largest = 0;
    for (size_t i = 0; i < 3 * num; ++i) largest = std::max(largest, at(i));
    const int shift = largest < 256 ? 0 : 8;
    V.ColorMap.resize(num);
    for (size_t i = 0; i < num; ++i)
      V.ColorMap[i] = CreateRGB(uint8_t(at(i) >> shift), uint8_t(at(num + i) >> shift), uint8_t(at(2 * num + i) >> shift));
  }
  if (TagExists(fEnv, kTagTransferFunction)) {
    GetIntegerArray(fEnv, kTagTransferFunction, raw);
    V.TransferFunction.resize(num);
    for (size_t i = 0; i < num; ++i)
      V.TransferFunction[i] = TTIFFColor{uint16_t(at(3 * i)), uint16_t(at(3 * i + 1)), uint16_t(at(3 * i + 2))};
  }
}

// ------------------------------------------------ step 6: metadata blocks
// The bytes of a tag's value: DataNum bytes, or with ElementSized the count
// times the size of the tag's type. Never more than the stream holds.
std::vector<uint8_t> TTIFFReader::ReadTagBytes(int32_t Tag, bool ElementSized) const {
  const int32_t i = FindTagIndex(fEnv, Tag);
  if (i < 0) return {};
  const TTIFFTAG& t = fEnv.IFD[size_t(i)];
  if (t.DataNum <= 0) return {};
  int64_t size = 1;
  if (ElementSized) switch (t.DataType) {
      case ttShort: case ttSShort: size = 2; break;
      case ttLong: case ttSLong: size = 4; break;
      case ttRational: size = 8; break;
      default: size = 1; break;
    }
  const int64_t bytes = size * int64_t(t.DataNum);
  if (bytes <= 4) {
    // The value lies in the entry itself, in the structure's byte order.
    std::vector<uint8_t> v(static_cast<size_t>(bytes));
    for (int64_t k = 0; k < bytes; ++k) v[size_t(k)] = uint8_t(t.DataPos >> (V.intel ? 8 * k : 8 * (3 - k)));
    return v;
  }
  std::vector<uint8_t> out;
  R.ReadBlock(t.DataPos, bytes, out);
  return out;
}

void TTIFFReader::ReadMetadata() {
  TIOParamsVals& p = *R.Params;
  if (TagExists(fEnv, kTagIPTC)) {
    const std::vector<uint8_t> iptc = ReadTagBytes(kTagIPTC, true);
    p.fIPTC_Info.LoadFromStandardBuffer(iptc.data(), int64_t(iptc.size()));
  } else {
    p.fIPTC_Info.Clear();
  }
  p.fXMP_Info.clear();
  if (const int32_t i = FindTagIndex(fEnv, kTagXMP); i >= 0) {
    const uint16_t type = fEnv.IFD[size_t(i)].DataType;
    if (type == ttByte || type == ttUndefined) {
      const std::vector<uint8_t> xmp = ReadTagBytes(kTagXMP, false);
      p.fXMP_Info.assign(xmp.begin(), xmp.end());
    }
  }
  p.fTIFF_PhotoshopImageResources = ReadTagBytes(kTagPhotoshop, false);
  p.fTIFF_PhotoshopImageSourceData = ReadTagBytes(kTagPhotoshopSourceData, false);
  if (TagExists(fEnv, kTagImagingAnnotations)) {
    const std::vector<uint8_t> annot = ReadTagBytes(kTagImagingAnnotations, false);
    p.ImagingAnnot()->LoadFromStandardBuffer(annot.data(), annot.size());
  }
  if (TagExists(fEnv, kTagICCProfile)) {
    const std::vector<uint8_t> icc = ReadTagBytes(kTagICCProfile, false);
    p.InputICCProfile()->LoadFromBuffer(icc.data(), icc.size());
  }
}

// ---------------------------------------------------- step 7: parameters
void TTIFFReader::FillParams() {
  TIOParamsVals& p = *R.Params;
  p.fBitsPerSample = V.BitsPerSample;
  p.fSamplesPerPixel = V.SamplesPerPixel;
  p.fWidth = V.ImageWidth;
  p.fHeight = V.ImageHeight;
  p.fOriginalWidth = V.ImageWidth;
  p.fOriginalHeight = V.ImageHeight;
  p.fTIFF_ByteOrder = V.intel ? ioLittleEndian : ioBigEndian;
  p.SetImageCount(fImageCount);
  p.SetTIFF_Orientation(V.Orientation);

  p.fTIFF_Compression = ioTIFF_UNKNOWN;
  for (const TCompressionCode& c : kCompressions)
    if (c.Code == V.Compression) p.fTIFF_Compression = c.Value;
  if (V.Compression == 3 && (V.T4Options & 1)) p.fTIFF_Compression = ioTIFF_G3FAX2D;

  const uint16_t photo = V.PhotometricInterpretation;
  if (photo <= 6)
    p.fTIFF_PhotometInterpret = TIOTIFFPhotometInterpret(photo);
  else if (photo == kPhotoCIELab)
    p.fTIFF_PhotometInterpret = ioTIFF_CIELAB;

  p.fTIFF_PlanarConf = V.PlanarConfiguration;
  p.fTIFF_DocumentName = V.DocumentName;
  p.fTIFF_ImageDescription = V.ImageDescription;
  p.fTIFF_PageName = V.PageName;
  p.fTIFF_PageNumber = V.PageNumber;
  p.fTIFF_PageCount = V.PageCount;
  p.fTIFF_FillOrder = V.FillOrder;
  p.fTIFF_NewSubfileType = GetInteger(fEnv, kTagNewSubfileType, 0);
  p.SetColorMap(V.ColorMap.data(), V.ColorMap_Num());
}

// ---------------------------------------------------- step 8: resolution
void TTIFFReader::FillResolution() {
  TIOParamsVals& p = *R.Params;
  const double factor = V.ResolutionUnit == 3 ? 2.54 : 1.0;
  // nearbyint rounds a half to the even neighbour.
  p.fDpiX = ClampToInt32(std::nearbyint(V.XResolution * factor));
  p.fDpiY = ClampToInt32(std::nearbyint(V.YResolution * factor));
  if (p.fDpiX == 0) p.fDpiX = IEGlobalSettings().DefaultDPIX;
  if (p.fDpiY == 0) p.fDpiY = IEGlobalSettings().DefaultDPIY;
  p.fTIFF_XPos = ClampToInt32(std::trunc(V.XPosition * factor));
  p.fTIFF_YPos = ClampToInt32(std::trunc(V.YPosition * factor));
}

// ------------------------------------------------------ step 9: decoding
// Whether the stored data could decode to an image of this size. The work
// of a read is the larger of the bitmap (with its mask) and the rows the
// blocks decode to (tiles decode whole tile rows). Small work is always
// allowed; larger work needs stored bytes that, at the compression's best
// ratio, could give at least half of it. The one row buffer counts too: it
// holds a byte per sample, which for sub-byte samples is more than a row
// stores.
bool TTIFFReader::StreamCanHold(int64_t PixelBytes, bool JPEG) const {
  const double H = V.ImageHeight;
  const bool tiled = V.TileWidth > 0 || V.TileLength > 0;
  double decoded = 0;
  if (!JPEG) {
    const bool tileRows = tiled && V.TileWidth > 0;
    const int32_t pixels = tileRows ? V.TileWidth : V.ImageWidth;
    const int64_t rowBytes = std::max<int64_t>(TIFFRowBytes(V, pixels), 0);
    const double across = tileRows ? std::ceil(double(V.ImageWidth) / V.TileWidth) : 1;
    decoded = std::max(across * double(rowBytes) * H, double(TIFFRowBufferSize(V, int32_t(rowBytes), pixels)));
  }
  // Each row also costs its own bookkeeping (a decode call, a conversion
  // call, a progress step) whatever its width: about what this many bytes of
  // pixels cost. A picture of more rows than the allowance pays for (over a
  // million) must have data behind its rows however little its pixels
  // weigh: one pixel wide and millions of rows high from a few kilobytes
  // would keep a reader busy row by row.
  constexpr double kRowWorkBytes = 64;
  const bool manyRows = H * kRowWorkBytes > double(kIETrustedWorkBytes);
  const double work = std::max(double(PixelBytes) * H, decoded);
  if (work <= double(kIETrustedWorkBytes) && !manyRows) return true;

  const std::vector<uint32_t>* offsets = &V.StripOffsets;
  const std::vector<uint32_t>* counts = &V.StripByteCounts;
  const int32_t blockRows = tiled ? V.TileLength : V.RowsPerStrip;
  const int32_t blockPixels = tiled ? V.TileWidth : V.ImageWidth;
  if (tiled && !V.TileOffsets.empty()) {
    offsets = &V.TileOffsets;
    counts = &V.TileByteCounts;
  }
  double stored = 0;
  for (size_t i = 0; i < offsets->size(); ++i) {
    const int64_t avail = R.StreamSize - (R.Base + int64_t((*offsets)[i]));
    if (avail <= 0) continue;
    const int64_t count = i < counts->size() && (*counts)[i] != 0 ? int64_t((*counts)[i]) : avail;
    stored += double(std::min({count, avail, JPEG ? INT64_MAX : BlockLimit(blockRows, blockPixels)}));
  }
  // Half the work is enough: the bitmap and the decoded rows overlap.
  if (work <= double(kIETrustedWorkBytes)) return stored > 0 && decoded <= 2 * stored * MaxExpansion(V.Compression, JPEG);
  return IEPlausibleWork(work, 2 * stored, MaxExpansion(V.Compression, JPEG));
}

// The most stored bytes a block of Rows rows of Pixels pixels can need: its
// coding's worst case over the decoded rows, with some slack. A block's read
// stops there, so blocks that share their bytes or claim the rest of the
// file cost what their rows are worth, not the file each.
int64_t TTIFFReader::BlockLimit(int32_t Rows, int32_t Pixels) const {
  // Forged sizes can make rows x row bytes reach 2^62; the figure saturates
  // far below where the factors below would overflow.
  constexpr int64_t kMaxDecoded = int64_t(1) << 56;
  const int64_t decoded =
      std::min(std::max<int64_t>(TIFFRowBytes(V, Pixels), 0) * std::max(Rows, 0), kMaxDecoded);
  switch (V.Compression) {
    case 1: return decoded;
    case 2: case 3: case 4: return decoded * 16 + 1024;  // fax codes of up to 13 bits a pixel
    case 6: case 7: return decoded * 4 + 65536;          // JPEG data and the markers it carries
    default: return decoded * 2 + 1024;                  // LZW at most 1.5, PackBits and Deflate about 1
  }
}

// Rows the data does not cover are cleared (bilevel ones to white, the
// paper), never left with what the bitmap held before.
void TTIFFReader::ClearRows(int32_t From, int32_t To, int32_t X, int32_t Pixels) {
  const int32_t bits = IEBitsPerPixel(R.PixelFormat);
  const uint8_t value = R.PixelFormat == ie1g ? 0xFF : 0;
  if (Pixels < 0) Pixels = V.ImageWidth - X;
  for (int32_t y = std::max(From, 0); y < std::min(To, V.ImageHeight); ++y) {
    uint8_t* row = R.Bitmap->ScanLine(y);
    if (!row) continue;
    if (bits >= 8) {
      std::memset(row + int64_t(X) * bits / 8, value, size_t(int64_t(Pixels) * bits / 8));
    } else if (X == 0 && Pixels == V.ImageWidth) {
      std::memset(row, value, size_t((int64_t(Pixels) * bits + 7) / 8));
    } else {
      for (int32_t x = X; x < X + Pixels; ++x) {
        const int64_t bit = int64_t(x) * bits;
        if (value) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        else row[bit / 8] &= uint8_t(~(0x80 >> (bit % 8)));
      }
    }
  }
}

void TTIFFReader::Decode() {
  if ((V.ImageWidth == 0 || V.ImageHeight == 0) && !fOptions.IsExifThumb) {
    R.Fail(iereInvalid, "the image has no width or no height");
    return;
  }
  // The record's or the settings' routine is a user's replacement; without
  // one the reader's own decoder runs.
  TTIFFLZWDecompFunc lzw = R.Params ? R.Params->fTIFF_LZWDecompFunc : nullptr;
  if (!lzw) lzw = IEGlobalSettings().DefTIFF_LZWDECOMPFUNC;
  V.LZWDecompFunc = lzw ? lzw : TIFFLZWDecompress;
  if (fOptions.Preview || !R.Bitmap) return;

  if (fOptions.IsExifThumb && (V.ImageWidth > kTIFFMaxExifThumbSide || V.ImageHeight > kTIFFMaxExifThumbSide)) {
    R.Fail(iereInvalid, "the EXIF thumbnail is larger than " + std::to_string(kTIFFMaxExifThumbSide) + " pixels");
    return;
  }
  const bool oldJPEG = (V.Compression == 6 || (V.JPEGInterchangeFormat != 0 && V.Compression != 5 &&
                                               V.Compression != 7)) &&
                       V.JPEGProc < 2;
  const bool haveSize = V.ImageWidth > 0 && V.ImageHeight > 0;
  if (!oldJPEG && !haveSize) {
    R.Fail(iereInvalid, "the image size " + SizeText() + " is not valid");
    return;
  }
  if (!oldJPEG && V.SamplesPerPixel == 1 && V.BitsPerSample == 1 && V.PhotometricInterpretation == kPhotoRGB) {
    V.PhotometricInterpretation = kPhotoBlackIsZero;
    if (R.Params) R.Params->fTIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  }
  const bool native = R.Params && R.Params->IsNativePixelFormat;
  R.PixelFormat = oldJPEG ? ie24RGB : TIFFChoosePixelFormat(V, native);
  // A view's bitmap (the drawable location) holds no CMYK, 48-bit or Lab
  // pixels: those layouts are converted to colour there.
  if (R.Bitmap->Location() == ieTBitmap &&
      (R.PixelFormat == ieCMYK || R.PixelFormat == ie48RGB || R.PixelFormat == ieCIELab || R.PixelFormat == ie32f))
    R.PixelFormat = ie24RGB;
  // Alpha: the layouts that can carry it get a mask unless alpha is ignored.
  const int32_t spp = V.SamplesPerPixel;
  const bool alphaLayout = (spp == 4 && V.ExtraSamples == 2) || (spp >= 4 && V.ExtraSamplesCount >= 1) ||
                           (spp == 2 && V.BitsPerSample == 8) || (spp >= 2 && V.ExtraSamples == 1) ||
                           (spp == 4 && V.PhotometricInterpretation == kPhotoRGB);
  const bool masked = fAlphaChannel || (!V.IgnoreAlpha && alphaLayout);
  if (haveSize) {
    // A row of the bitmap and, when there is one, of the mask.
    const int64_t rowBytes =
        (int64_t(V.ImageWidth) * IEBitsPerPixel(R.PixelFormat) + 7) / 8 + (masked ? V.ImageWidth : 0);
    if (!oldJPEG && TIFFRowBytes(V, V.ImageWidth) < 0) {
      R.Fail(iereUnsupported, "rows of " + std::to_string(V.ImageWidth) + " pixels of this sample layout are too long");
      return;
    }
    if (!StreamCanHold(rowBytes, oldJPEG)) {
      R.Fail(iereInvalid, "an image of " + SizeText() + " pixels is more than the file's image data can hold");
      return;
    }
  }

  if (masked && !fAlphaChannel) fAlphaChannel = std::make_unique<TIEMask>();
  if (fAlphaChannel) {
    fAlphaChannel->AllocateBits(std::max(V.ImageWidth, 0), std::max(V.ImageHeight, 0), 8);
    fAlphaChannel->Fill(255);
  } else {
    V.IgnoreAlpha = true;
  }
  V.AlphaChannel = fAlphaChannel.get();

  const std::vector<uint32_t>& starts = V.TileOffsets.empty() ? V.StripOffsets : V.TileOffsets;
  R.BlockStarts.assign(starts.begin(), starts.end());
  std::sort(R.BlockStarts.begin(), R.BlockStarts.end());

  if (oldJPEG) {
    TIFFReadOldJPEG(R);
  } else {
    if (!R.Bitmap->Allocate(V.ImageWidth, V.ImageHeight, R.PixelFormat)) {
      R.Fail(iereOutOfMemory, "not enough memory for a bitmap of " + SizeText() + " pixels");
      return;
    }
    // The rows are converted for the format the bitmap got, which is not
    // always the one asked for (a view's bitmap keeps 16-bit grey in 8 bits).
    R.PixelFormat = R.Bitmap->PixelFormat();
    if (R.PixelFormat == ie8p)
      for (int32_t i = 0; i < std::min(V.ColorMap_Num(), 256); ++i) R.Bitmap->SetPalette(i, V.ColorMap[size_t(i)]);
    if (fOptions.IsExifThumb) R.Bitmap->Fill(0);
    if (PrepareConversion()) {
      if (V.TileWidth <= 0 && V.TileLength <= 0) {
        if (V.StripOffsets.empty())
          R.Fail(iereInvalid, "the image has no strip offsets");
        else if (V.PlanarConfiguration == 1)
          DecodeStripsChunky();
        else if (V.PlanarConfiguration == 2)
          DecodeStripsPlanar();
      } else {
        DecodeTiles();
      }
    }
  }
  AdjustOrientation();
}

// Chooses the row conversion; a layout without one leaves a blank bitmap.
bool TTIFFReader::PrepareConversion() {
  fConv.Vars = &V;
  fConv.Mask = V.IgnoreAlpha ? nullptr : V.AlphaChannel;
  fConv.ColorMap = V.ColorMap.data();
  fConv.ColorMapCount = V.ColorMap_Num();
  fConv.Convert = IEGlobalSettings().ConvertColorFunction;
  fConv.Params = R.Params;
  fConv.BigEndian = !V.intel;
  fConv.Grey16Shift = V.Software.compare(0, sizeof kMolliSoftware - 1, kMolliSoftware) == 0 ? 4 : 8;
  if (V.Compression == 7) return true;
  // Configurations other than interleaved and planar decode nothing.
  if (V.PlanarConfiguration != 1 && V.PlanarConfiguration != 2) return true;
  fRowConv = TIFFSelectRowConverter(V, R.PixelFormat, !V.IgnoreAlpha);
  // 8-bit planar RGB and CMYK have their own conversions.
  if (V.PlanarConfiguration == 2 && V.BitsPerSample == 8 &&
      ((V.PhotometricInterpretation == kPhotoRGB && V.SamplesPerPixel == 3) ||
       (V.PhotometricInterpretation == kPhotoCMYK && V.SamplesPerPixel > 3)))
    return true;
  if (!fRowConv) R.Bitmap->Fill(0);
  return fRowConv != nullptr;
}

// Decodes, undoes the predictor and converts Rows rows of one block. Rows are
// decoded DecodePixels wide and OutPixels of them are written at column X.
void TTIFFReader::ConvertBlock(uint8_t* Data, int64_t Size, int32_t Rows, int32_t DecodePixels, int32_t OutPixels,
                               int32_t Y, int32_t X, bool SingleBlock) {
  if (V.Compression == 7) {
    const bool tiled = V.TileWidth > 0 || V.TileLength > 0;
    TIFFConvertJPEGBlock(R, Data, Size, DecodePixels, tiled ? V.TileLength : V.RowsPerStrip, Rows, OutPixels, Y, X,
                         SingleBlock);
    return;
  }
  const int64_t rowSize = TIFFRowBytes(V, DecodePixels);
  if (rowSize < 0) {
    R.Fail(iereUnsupported, "rows of " + std::to_string(DecodePixels) + " pixels of this sample layout are too long");
    return;
  }
  const size_t need = TIFFRowBufferSize(V, int32_t(rowSize), DecodePixels);
  if (fRowBuffer.size() < need) fRowBuffer.resize(need);
  UseScratch(TIFFConvScratchSize(fRowConv, OutPixels));
  const int64_t colBytes = (int64_t(X) * IEBitsPerPixel(R.PixelFormat)) / 8;
  // Bilevel data ends where its bytes do: rows past them are cleared.
  const bool stopAtEnd = TIFFIsGrey(V) && V.SamplesPerPixel == 1 && V.BitsPerSample == 1;

  // Whole bilevel rows are decoded straight into the bitmap: the decoders
  // write no more than the row's bytes for one-bit samples.
  bool invert = false;
  const bool direct = TIFFIsBilevelCopy(fRowConv, invert) && X == 0 && DecodePixels == OutPixels &&
                      R.Bitmap->RowLen() >= rowSize;

  TTIFFRowState st;
  st.BeginBlock(Data, Size, fRowBuffer.data(), fRowBuffer.size(), Rows);
  for (int32_t r = 0; r < Rows && !R.Aborting(); ++r) {
    if (stopAtEnd) {
      const int64_t used = V.Compression == 3 || V.Compression == 4 ? st.CCITTBitPos / 8 : st.Position;
      if (r > 0 && used >= Size) {
        ClearRows(Y + r, Y + Rows, X, OutPixels);
        break;
      }
    }
    uint8_t* dst = R.Bitmap->ScanLine(Y + r);
    const bool here = direct && dst;
    st.RowBuffer = here ? dst : fRowBuffer.data();
    st.RowBufferSize = here ? size_t(R.Bitmap->RowLen()) : fRowBuffer.size();
    uint8_t* row = nullptr;
    if (!DecodeTIFFRow(r, row, st, int32_t(rowSize), DecodePixels, V)) {
      R.Fail(iereInvalid, "the compressed data of " + BlockName() + " cannot be decoded");
      break;
    }
    if (here && row == dst) {
      if (invert)
        for (int64_t i = 0; i < rowSize; ++i) dst[i] = uint8_t(~dst[i]);
    } else {
      UndoTIFFPredictor(V, row, DecodePixels, false);
      if (dst) fRowConv(fConv, row, dst + colBytes, OutPixels, Y + r, X);
    }
    R.RowDone();
  }
}

// Rows [0, Rows) of 8-bit RGB from lent memory into the bitmap, red and blue
// swapped on the way. Bands of rows run under the mapped-read guard, progress
// is reported between them. Answers the rows done; a fault in the memory
// (the file cut short under us) aborts the read.
int32_t TTIFFReader::ConvertRGBView(const uint8_t* View, int32_t Rows) {
  const int32_t W = V.ImageWidth;
  const int64_t rowSize = int64_t(W) * 3;
  // About 1 MB of rows between two progress reports; a bitmap in a
  // temporary file has one row in reach at a time.
  constexpr int32_t kMaxBand = 4096;
  const int32_t band =
      R.Bitmap->RowsInPlace() ? int32_t(std::clamp<int64_t>((int64_t(1) << 20) / rowSize, 1, kMaxBand)) : 1;
  int32_t y = 0;
  while (y < Rows && !R.Aborting()) {
    const int32_t n = std::min(band, Rows - y);
    uint8_t* dst[kMaxBand];
    for (int32_t i = 0; i < n; ++i) dst[i] = R.Bitmap->ScanLine(y + i);
    const uint8_t* src = View + int64_t(y) * rowSize;
    const bool ok = IEGuardMappedRead([&] {
      for (int32_t i = 0; i < n; ++i)
        if (dst[i]) IERowRGBToBGR(src + int64_t(i) * rowSize, dst[i], W);
    });
    if (!ok) {
      R.Fail(iereIOError, "the file could not be read while it was loaded (cut short or a read error)");
      return y;
    }
    for (int32_t i = 0; i < n; ++i) R.RowDone();
    y += n;
  }
  return y;
}

// Strips of interleaved samples.
void TTIFFReader::DecodeStripsChunky() {
  const int32_t W = V.ImageWidth, H = V.ImageHeight;
  const int64_t rowSize = TIFFRowBytes(V, W);
  TProgressRec& prog = *R.Progress;
  prog.per1 = 100.0 / H;
  prog.per2 = 100.0 / V.StripOffsets_Num();
  prog.val = 0;

  // A single uncompressed strip of 8-bit samples needs no buffer of the
  // whole image. Plain RGB is converted straight out of the stream's own
  // memory when it lends it (a memory stream, a mapped file): one pass, as
  // fast as a copy. Otherwise rows are read one at a time into a row buffer.
  if (V.Compression == 1 && V.RowsPerStrip == H && V.BitsPerSample == 8) {
    const int64_t pos = R.Base + int64_t(V.StripOffsets[0]);
    const bool inside = pos >= 0 && pos < R.StreamSize;
    int32_t y = 0;
    if (inside && V.FillOrder != 2 && TIFFIsRGB8Swap(fRowConv) && fConv.Convert == &IEDefaultConvertColor &&
        !IEGlobalSettings().EnableCMS) {
      const int32_t whole = int32_t(std::min<int64_t>(H, (R.StreamSize - pos) / rowSize));
      if (whole > 0) {
        if (const uint8_t* view = R.Stream->View(pos, int64_t(whole) * rowSize)) {
          y = ConvertRGBView(view, whole);
          R.Stream->ReleaseView();
          if (R.Aborting()) return;
        }
      }
    }
    const bool placed = inside && R.Stream->Seek(pos + int64_t(y) * rowSize, soBeginning) == pos + int64_t(y) * rowSize;
    std::vector<uint8_t> row(static_cast<size_t>(rowSize));
    UseScratch(TIFFConvScratchSize(fRowConv, W));
    for (; y < H && !R.Aborting(); ++y) {
      const int64_t got = placed ? std::max<int64_t>(R.Stream->Read(row.data(), rowSize), 0) : 0;
      if (got < rowSize) std::memset(row.data() + got, 0, size_t(rowSize - got));
      if (V.FillOrder == 2) IEReverseBytes(row.data(), size_t(rowSize));
      if (uint8_t* dst = R.Bitmap->ScanLine(y)) fRowConv(fConv, row.data(), dst, W, y, 0);
      R.RowDone();
    }
    return;
  }

  const int32_t strips = V.StripOffsets_Num();
  int64_t covered = 0;
  int32_t k = 0;
  if (V.RowsPerStrip > 0 && SplitPays(strips)) k = DecodeStripsInTwoBands(strips, covered);
  for (; k < strips && !R.Aborting(); ++k) {
    const int64_t y = int64_t(k) * V.RowsPerStrip;
    if (y >= H) break;
    const int32_t rows = int32_t(std::min<int64_t>(V.RowsPerStrip, H - y));
    fBlockIndex = k;
    int64_t count = k < V.StripByteCounts_Num() ? int64_t(V.StripByteCounts[size_t(k)]) : 0;
    if (V.Compression == 1) count = std::max(count, int64_t(V.RowsPerStrip) * rowSize);
    R.ReadBlock(V.StripOffsets[size_t(k)], count, fBlock, BlockLimit(rows, W));
    ConvertBlock(fBlock.data(), int64_t(fBlock.size()), rows, W, W, int32_t(y), 0, strips == 1);
    covered = y + rows;
  }
  // Rows no strip holds.
  if (!R.Aborting()) ClearRows(int32_t(covered), H);
}

// LZW and Deflate strips or interleaved tiles of a large image decode on two
// threads, each half of the blocks on one (the decoders are ours and keep
// their state per block), when nothing shared is touched per row: rows in
// memory, no alpha mask, the default colour conversion without colour
// management.
bool TTIFFReader::SplitPays(int64_t Blocks) const {
  // PackBits decodes at memory speed: a second thread only competes for it.
  const bool compressed = V.Compression == 5 || V.Compression == 8 || V.Compression == 32946;
  return compressed && Blocks >= 2 && V.BitsPerSample >= 8 && fRowConv && !fConv.Mask &&
         fConv.Convert == &IEDefaultConvertColor && !IEGlobalSettings().EnableCMS && R.Bitmap->RowsInPlace() &&
         int64_t(V.ImageWidth) * V.ImageHeight >= IESplitMinPixels(kSplitMinPixels) && IEDecodeThreads() >= 2;
}

// The top half of the strips here, the bottom half on a second thread.
// Answers the first strip still to decode (the strip count when both halves
// are whole) and sets Covered to the rows decoded so far.
int32_t TTIFFReader::DecodeStripsInTwoBands(int32_t Strips, int64_t& Covered) {
  const int32_t W = V.ImageWidth, H = V.ImageHeight;
  const int32_t used = int32_t(std::min<int64_t>(Strips, (int64_t(H) + V.RowsPerStrip - 1) / V.RowsPerStrip));
  return DecodeBlocksInTwoBands(
      used, used / 2, W,
      [&](int32_t k) {
        TTIFFStripBand::TStrip st;
        st.Y = k * V.RowsPerStrip;
        st.Rows = int32_t(std::min<int64_t>(V.RowsPerStrip, H - int64_t(st.Y)));
        st.Offset = V.StripOffsets[size_t(k)];
        st.Count = k < V.StripByteCounts_Num() ? int64_t(V.StripByteCounts[size_t(k)]) : 0;
        st.Limit = BlockLimit(st.Rows, W);
        st.DecodePixels = st.OutPixels = W;
        return st;
      },
      Covered);
}

// Blocks [0, Split) here, [Split, Used) on a second thread; BlockAt places
// block k. Answers the first block still to decode; Covered is set to the
// last row of the last whole block (of strips: the rows decoded so far).
int32_t TTIFFReader::DecodeBlocksInTwoBands(int32_t Used, int32_t Split, int32_t DecodePixels,
                                            const std::function<TTIFFStripBand::TStrip(int32_t)>& BlockAt,
                                            int64_t& Covered) {
  const int64_t rowSize = TIFFRowBytes(V, DecodePixels);
  if (Split < 1 || Split >= Used || rowSize <= 0) return 0;
  std::mutex streamLock;
  auto band = std::make_unique<TTIFFStripBand>();
  band->Vars = &V;
  band->RowConv = fRowConv;
  band->Conv = fConv;
  band->Bitmap = R.Bitmap;
  band->RowSize = rowSize;
  band->BitsPerPixel = IEBitsPerPixel(R.PixelFormat);
  for (int32_t k = Split; k < Used; ++k) band->Strips.push_back(BlockAt(k));
  band->ReadBlock = [this, &streamLock](const TTIFFStripBand::TStrip& S, std::vector<uint8_t>& Out) {
    std::lock_guard<std::mutex> g(streamLock);
    R.ReadBlock(S.Offset, S.Count, Out, S.Limit);
  };
  TIEBandThread worker(band->Stop);
  // Without a second thread the usual loop does every block.
  if (!worker.Start([b = band.get()] { b->Run(); })) return 0;

  // Rows of the band's whole blocks count for progress once they are done.
  int32_t counted = 0;
  auto countBand = [&] {
    const int32_t done = band->StripsDone.load(std::memory_order_acquire);
    for (; counted < done; ++counted)
      for (int32_t r = 0; r < band->Strips[size_t(counted)].Rows; ++r) R.RowDone();
  };
  // A one-thread read that stops in the top band (a failure, a cancel, an
  // error raised by a decoder) never reaches the bottom band: its rows are
  // not left behind as if they had been read.
  auto undoBand = [&] {
    worker.Join();
    ClearRows(band->Strips.front().Y, V.ImageHeight);
  };
  try {
    for (int32_t k = 0; k < Split && !R.Aborting(); ++k) {
      const TTIFFStripBand::TStrip st = BlockAt(k);
      fBlockIndex = k;
      {
        std::lock_guard<std::mutex> g(streamLock);
        R.ReadBlock(st.Offset, st.Count, fBlock, st.Limit);
      }
      ConvertBlock(fBlock.data(), int64_t(fBlock.size()), st.Rows, st.DecodePixels, st.OutPixels, st.Y, st.X, false);
      Covered = st.Y + st.Rows;
      countBand();
    }
  } catch (...) {
    undoBand();
    throw;
  }
  if (R.Aborting()) {
    undoBand();
    return Used;
  }
  while (!worker.WaitFinished(10)) {
    countBand();
    if (R.Aborting()) band->Stop = true;
  }
  worker.Join();
  countBand();
  const int32_t done = band->StripsDone.load();
  if (done > 0) Covered = band->Strips[size_t(done - 1)].Y + band->Strips[size_t(done - 1)].Rows;
  return Split + done;
}

// Strips of one sample plane each: strip k of plane i is k + i x (strips /
// planes).
void TTIFFReader::DecodeStripsPlanar() {
  const int32_t W = V.ImageWidth, H = V.ImageHeight;
  const int32_t perPlane = V.StripOffsets_Num() / std::max(V.SamplesPerPixel, 1);
  if (perPlane == 0) {
    R.Fail(iereInvalid, std::to_string(V.SamplesPerPixel) + " sample planes have " +
                            std::to_string(V.StripOffsets_Num()) + " strips: not one each");
    return;
  }
  TProgressRec& prog = *R.Progress;
  prog.per1 = 100.0 / H;
  prog.per2 = 100.0 / std::max(V.StripOffsets_Num(), 1);
  prog.val = 0;
  int64_t covered = 0;
  for (int32_t k = 0; k < perPlane && !R.Aborting(); ++k) {
    const int64_t y = int64_t(k) * V.RowsPerStrip;
    if (y >= H) break;
    const int32_t rows = int32_t(std::min<int64_t>(V.RowsPerStrip, H - y));
    if (!ConvertPlanarBlocks(V.StripOffsets, V.StripByteCounts, size_t(k), size_t(perPlane), rows, W, W,
                             int32_t(y), 0))
      return;
    covered = y + rows;
  }
  // Rows no strip holds.
  if (!R.Aborting()) ClearRows(int32_t(covered), H);
}

// Rows [Y, Y + Rows) of one strip or tile position whose samples lie in
// separate planes: plane i's block is Index + i x PerPlane. Each plane's rows
// are decoded, and their predictor undone, on their own; 8-bit RGB and CMYK
// are put together straight into the bitmap, any other layout is interleaved
// into the rows the image's own conversion takes. False when the read ends.
bool TTIFFReader::ConvertPlanarBlocks(const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts,
                                      size_t Index, size_t PerPlane, int32_t Rows, int32_t DecodePixels,
                                      int32_t OutPixels, int32_t Y, int32_t X) {
  const int32_t spp = V.SamplesPerPixel, bits = V.BitsPerSample;
  if (spp > kMaxPlanes) {
    R.Fail(iereUnsupported, "more than " + std::to_string(kMaxPlanes) + " sample planes are not supported");
    return false;
  }
  const bool rgb = V.PhotometricInterpretation == kPhotoRGB && spp == 3 && bits == 8 && R.PixelFormat == ie24RGB;
  const bool cmyk = V.PhotometricInterpretation == kPhotoCMYK && spp > 3 && bits == 8 &&
                    (R.PixelFormat == ieCMYK || R.PixelFormat == ie24RGB);
  if (!rgb && !cmyk && (bits % 8 != 0 || bits > 32 || V.Compression == 7)) {
    R.Fail(iereUnsupported, "separate planes of " + std::to_string(bits) + "-bit samples are not supported" +
                                (V.Compression == 7 ? " with JPEG compression" : ""));
    return false;
  }
  const int32_t planes = rgb ? 3 : cmyk ? 4 : spp;
  const size_t sampleBytes = size_t(bits / 8);
  const int64_t planeRow = int64_t(DecodePixels) * int64_t(sampleBytes);
  const size_t bufSize = TIFFRowBufferSize(V, int32_t(planeRow), DecodePixels);
  if (rgb || cmyk) {
    if (R.PixelFormat != ieCMYK) UseScratch(size_t(OutPixels) * 4);
  } else {
    UseScratch(TIFFConvScratchSize(fRowConv, OutPixels));
    fInterleaved.resize(size_t(planeRow) * size_t(spp));
  }
  const int64_t colBytes = (int64_t(X) * IEBitsPerPixel(R.PixelFormat)) / 8;

  TTIFFRowState st[kMaxPlanes];
  for (int32_t i = 0; i < planes; ++i) {
    // Missing byte counts are read like the interleaved blocks' ones.
    const size_t idx = Index + size_t(i) * PerPlane;
    if (idx >= Offsets.size()) {
      R.Fail(iereInvalid, "plane " + std::to_string(i) + " has no " + BlockName());
      return false;
    }
    int64_t count = idx < Counts.size() ? int64_t(Counts[idx]) : 0;
    if (V.Compression == 1) count = std::max(count, int64_t(Rows) * planeRow);
    R.ReadBlock(Offsets[idx], count, fPlaneData[i], BlockLimit(Rows, DecodePixels) / spp + 1024);
    fPlaneRows[i].resize(bufSize);
    st[i].BeginBlock(fPlaneData[i].data(), int64_t(fPlaneData[i].size()), fPlaneRows[i].data(), fPlaneRows[i].size(),
                     Rows);
  }
  for (int32_t r = 0; r < Rows && !R.Aborting(); ++r) {
    const uint8_t* planeRows[kMaxPlanes] = {};
    for (int32_t i = 0; i < planes; ++i) {
      uint8_t* row = nullptr;
      if (!DecodeTIFFRow(r, row, st[i], int32_t(planeRow), DecodePixels, V)) {
        fBlockIndex = int32_t(Index + size_t(i) * PerPlane);
        R.Fail(iereInvalid, "the compressed data of " + BlockName() + " cannot be decoded");
        return false;
      }
      UndoTIFFPredictor(V, row, DecodePixels, true);
      planeRows[i] = row;
    }
    if (uint8_t* dst = R.Bitmap->ScanLine(Y + r)) {
      if (rgb) {
        TIFFConvertPlanarRGB8(planeRows, dst + colBytes, OutPixels);
      } else if (cmyk) {
        TIFFConvertPlanarCMYK8(fConv, planeRows, dst + colBytes, OutPixels, R.PixelFormat == ieCMYK);
      } else {
        uint8_t* out = fInterleaved.data();
        const size_t pixelBytes = sampleBytes * size_t(spp);
        for (int32_t i = 0; i < planes; ++i)
          for (int32_t x = 0; x < OutPixels; ++x)
            std::memcpy(out + size_t(x) * pixelBytes + size_t(i) * sampleBytes, planeRows[i] + size_t(x) * sampleBytes,
                        sampleBytes);
        fRowConv(fConv, out, dst + colBytes, OutPixels, Y + r, X);
      }
    }
    R.RowDone();
  }
  for (int32_t i = 0; i < planes; ++i) st[i].EndBlock();
  return !R.Aborting();
}

// Tiles, left to right and top to bottom; edge tiles are cut at the image's
// border.
void TTIFFReader::DecodeTiles() {
  const bool planar = V.PlanarConfiguration == 2;
  if (V.PlanarConfiguration != 1 && !planar) return;
  const std::vector<uint32_t>& offsets = V.TileOffsets.empty() ? V.StripOffsets : V.TileOffsets;
  const std::vector<uint32_t>& counts = V.TileOffsets.empty() ? V.StripByteCounts : V.TileByteCounts;
  if (offsets.empty()) return;
  const int32_t W = V.ImageWidth, H = V.ImageHeight, TW = V.TileWidth, TL = V.TileLength;
  if (TW <= 0 || TL <= 0 || TW > std::max(W, kMaxTileSide) || TL > std::max(H, kMaxTileSide)) {
    R.Fail(iereInvalid, "the tile size " + std::to_string(TW) + " x " + std::to_string(TL) + " is not valid");
    return;
  }
  switch (R.PixelFormat) {
    case ie24RGB: case ie1g: case ie8g: case ie8p: case ie16g: break;
    default: R.Fail(iereUnsupported, "tiles of this sample layout are not supported"); return;
  }
  // Planar tiles: tile i of plane p is i + p x (tiles / planes).
  const size_t perPlane = planar ? offsets.size() / size_t(std::max(V.SamplesPerPixel, 1)) : offsets.size();
  if (perPlane == 0) {
    R.Fail(iereInvalid, std::to_string(V.SamplesPerPixel) + " sample planes have " + std::to_string(offsets.size()) +
                            " tiles: not one each");
    return;
  }
  const int32_t single = R.Params ? R.Params->fTIFF_GetTile : -1;
  if (single >= 0 && size_t(single) >= perPlane) {
    R.Fail(iereInvalid, "tile " + std::to_string(single) + " does not exist");
    return;
  }
  TProgressRec& prog = *R.Progress;
  prog.per1 = 100.0 / H;
  prog.per2 = 100.0 / double(offsets.size());
  prog.val = 0;

  // Tiles may leave parts of the image without data (too few offsets, a
  // chain cut short): those parts are cleared, not left as they were.
  ClearRows(0, H);
  int32_t x = 0, y = 0;
  size_t first = size_t(std::max(single, 0));
  // Interleaved tiles of a large image: the bottom half of the tile rows on
  // a second thread, as for strips.
  const int32_t across = int32_t((int64_t(W) + TW - 1) / TW), down = int32_t((int64_t(H) + TL - 1) / TL);
  if (!planar && single < 0 && down >= 2 && perPlane >= size_t(across) * size_t(down) && SplitPays(int64_t(down))) {
    int64_t covered = 0;
    first = size_t(DecodeBlocksInTwoBands(
        across * down, (down / 2) * across, TW,
        [&](int32_t k) {
          TTIFFStripBand::TStrip st;
          st.Y = (k / across) * TL;
          st.X = (k % across) * TW;
          st.Rows = std::min(TL, H - st.Y);
          st.Offset = offsets[size_t(k)];
          st.Count = size_t(k) < counts.size() ? int64_t(counts[size_t(k)]) : 0;
          st.Limit = BlockLimit(TL, TW);
          st.DecodePixels = TW;
          st.OutPixels = std::min(TW, W - st.X);
          return st;
        },
        covered));
    x = int32_t(first % size_t(across)) * TW;
    y = int32_t(std::min<int64_t>(int64_t(first / size_t(across)) * TL, H));
  }
  for (size_t i = first; i < perPlane && y < H && !R.Aborting(); ++i) {
    fBlockIndex = int32_t(i);
    const int32_t rows = std::min(TL, H - y);
    if (planar) {
      if (!ConvertPlanarBlocks(offsets, counts, i, perPlane, rows, TW, std::min(TW, W - x), y, x)) break;
    } else {
      const int64_t count = i < counts.size() ? int64_t(counts[i]) : 0;
      R.ReadBlock(offsets[i], count, fBlock, BlockLimit(TL, TW));
      ConvertBlock(fBlock.data(), int64_t(fBlock.size()), rows, TW, std::min(TW, W - x), y, x,
                   single >= 0 || offsets.size() == 1);
    }
    if (single >= 0) break;
    if (int64_t(x) + TW >= W) {
      x = 0;
      y = int32_t(std::min<int64_t>(int64_t(y) + TL, H));
    } else {
      x += TW;
    }
  }
}

// The bitmap, and the mask with it, turned upright by the orientation tag.
void TTIFFReader::AdjustOrientation() {
  if (!R.Params || !R.Params->fTIFF_EnableAdjustOrientation || R.Aborting()) return;
  if (V.Orientation < 2 || V.Orientation > 8) return;
  IEApplyOrientation(*R.Bitmap, V.Orientation);
  TIEMask* mask = fAlphaChannel.get();
  if (!mask || mask->Width() <= 0 || mask->Height() <= 0) return;
  TIEBitmap alpha;
  alpha.SetLocation(ieMemory);
  alpha.CopyFromTIEMask(mask);
  IEApplyOrientation(alpha, V.Orientation);
  const bool full = mask->Full();
  mask->AllocateBits(alpha.Width(), alpha.Height(), 8);
  for (int32_t r = 0; r < alpha.Height(); ++r)
    std::memcpy(mask->ScanLine(r), alpha.ScanLine(r), size_t(alpha.Width()));
  mask->SetFull(full);
}

}  // namespace

void ReadTIFF(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params, TProgressRec& Progress,
              std::unique_ptr<TIEMask>& AlphaChannel, const TIETIFFReadOptions& Options) {
  ImageCount = 0;
  TTIFFReader reader(Bitmap, Stream, ImageCount, Params, Progress, AlphaChannel, Options);
  reader.Run();
}

void ReadTIFFStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& ImageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel,
                    bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIF, const TTIFFHeader* Header) {
  ReadTIFF(Bitmap, Stream, ImageCount, Params, Progress, AlphaChannel,
           {.Preview = Preview, .TranslateBase = TranslateBase, .IgnoreAlpha = IgnoreAlpha,
            .IsExifThumb = IsExifThumb, .IsEXIF = IsEXIF, .Header = Header});
}

void ReadEXIFTIFFCore(TIEBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress,
                      bool Thumbnail) {
  int32_t imageCount = 0;
  std::unique_ptr<TIEMask> alpha;
  // The block's own structure (IFD0 and the EXIF directories) into the
  // record, or the IFD1 thumbnail into the bitmap; alpha never matters.
  ReadTIFF(Bitmap, Stream, imageCount, &Params, Progress, alpha,
           {.Preview = !Thumbnail, .IgnoreAlpha = true, .IsExifThumb = Thumbnail, .IsEXIF = !Thumbnail});
}

// ------------------------------------------------------------ the format

namespace {

void ReadTIFFCall(TIEReaderCall& c) {
  int32_t count = c.ImageCount;
  // A parameters-only read needs no transparency.
  ReadTIFF(c.Bitmap, c.Stream, count, &c.Params, c.Progress, c.AlphaMask,
           {.Preview = c.Preview, .IgnoreAlpha = c.Preview});
  c.ImageCount = count;
}

// A stream header named "TIFF" in front of the image.
bool TestTIFFHeader(TIEDetectInput& in) { return in.StreamHeaderIs("TIFF"); }

bool ProbeIsTIFF(TIEDetectInput& in) {
  const TTIFFProbe& p = in.TIFF();
  if (in.Avail <= 8 || !p.Loaded || int64_t(p.IFDOffset) >= in.Avail) return false;
  if (!p.Intel && p.Byte8IsBA) return false;
  return TagExists(p.Env, 256) && TagExists(p.Env, 257);
}

bool ProbeIsCameraRaw(TIEDetectInput& in) {
  const TTIFFProbe& p = in.TIFF();
  if (!p.Loaded) return false;
  int32_t i = FindTagIndex(p.Env, 50706);  // DNGVersion
  if (i >= 0 && p.Env.IFD[size_t(i)].DataType == ttByte && p.Env.IFD[size_t(i)].DataNum == 4) return true;
  i = FindTagIndex(p.Env, 262);  // PhotometricInterpretation
  if (i >= 0 && p.Env.IFD[size_t(i)].DataType == ttShort && p.Env.IFD[size_t(i)].DataNum == 1) {
    const int32_t photometric = GetInteger(p.Env, 262, 0);
    if (photometric == 32803 || photometric == 34892) return true;  // CFA, linear raw
  }
  // TIFF/EP files with sub-directories whose first directory is a thumbnail.
  return TagExists(p.Env, 330) && TagExists(p.Env, 37398) && GetInteger(p.Env, 256, 0) < 200 &&
         GetInteger(p.Env, 257, 0) < 200;
}

// Camera files are TIFF on the outside: they go to the camera RAW test.
bool TestTIFF(TIEDetectInput& in) {
  uint8_t h[16];
  if (in.Avail > 16 && in.ReadAt(0, h, 16) && IEIsBigTIFFHeader(h)) return true;
  return ProbeIsTIFF(in) && !ProbeIsCameraRaw(in);
}

}  // namespace

namespace {
const char* const kTIFFCompressionDetail[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                              " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
                                              " PackBits RLE", " ZIP",     " Deflate"};
std::string TIFFTypeDetail(const TIOParamsVals& p) { return IETableText(kTIFFCompressionDetail, p.TIFF_Compression()); }
}  // namespace

const TIEFormatDescriptor IETIFFFormat = {
    .FileType = ftTIFF,
    .FullName = "TIFF Bitmap",
    .ShortName = "TIFF",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .SuitableExtension = "tiff",
    .DialogPage = ppTIFF,
    .Writable = true,
    .Detect = {TestTIFFHeader, TestTIFF},
    .Read = ReadTIFFCall,
    .Pipeline = {.FileBufferSize = 8192, .StreamHeader = ishTIFF, .ReturnsImageCount = true,
                 .FileNameAfterFinish = true},
    .TypeDetail = TIFFTypeDetail,
    .Dialog = {.Caption = "TIFF Bitmap", .Common = "*.tif"}};

bool IsTIFFStream(TStream& Stream) { return IERunContentTest(Stream, ProbeIsTIFF); }
bool IsTIFFCameraRaw(TStream& Stream) { return IERunContentTest(Stream, ProbeIsCameraRaw); }
