// The HD Photo (JPEG XR) reader. An HD Photo file is a TIFF-like container
// (byte-order mark "II", version word 0x01BC) whose first directory points at
// the JPEG XR code stream and, for planar alpha, at a second one. jxrlib
// parses both and decodes the code stream; this file feeds it our stream
// through its stream callbacks, checks the directory and the image headers
// before jxrlib reads them (the library trusts offsets, counts, tile layouts
// and sizes), decodes a band of rows at a time and turns jxrlib's pixels
// into the bitmap's rows.
//
// jxrlib reports errors through return codes; it never unwinds, and nothing
// of ours unwinds through it: the stream callbacks catch whatever our stream
// raises and answer an I/O error. Its calls run under IEGuardLibraryCall:
// its entropy decoder trusts the coded data, and damaged data can make it
// read through a wild index.
#include "hdphoto/hdphotoreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exif.h"
#include "iebitmap.h"
#include "iebytereader.h"
#include "iecolorconvrows.h"
#include "iefaultguard.h"
#include "formats.h"
#include "ieguards.h"
#include "ielazylib.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iereaderbase.h"
#include "iestreams.h"

extern "C" {
#include <JXRGlue.h>
}
// jxrlib's headers define these as macros.
#undef min
#undef max
#undef Report
#undef Call
#undef Test
#undef FailIf

namespace {

// ------------------------------------------------------------ the library

// jxrlib (libjpegxr, the codec, and libjxrglue, its image objects) is loaded
// by the first HD Photo file read. The pixel format identifiers are the
// library's data, looked up with its functions.
#define IE_JXR_SYMBOLS(X)                                                                                     \
  X(ImageStrDecTerm) X(PKCodecFactory_CreateFormatConverter) X(PKImageDecode_Create_WMP) X(PixelFormatLookup) \
  X(GUID_PKPixelFormat16bppGray) X(GUID_PKPixelFormat24bppBGR) X(GUID_PKPixelFormat24bppRGB)                  \
  X(GUID_PKPixelFormat32bppBGR) X(GUID_PKPixelFormat32bppBGRA) X(GUID_PKPixelFormat32bppCMYK)                 \
  X(GUID_PKPixelFormat32bppPBGRA) X(GUID_PKPixelFormat32bppPRGBA) X(GUID_PKPixelFormat32bppRGB)               \
  X(GUID_PKPixelFormat32bppRGBA) X(GUID_PKPixelFormat48bppRGB) X(GUID_PKPixelFormat8bppGray)                  \
  X(GUID_PKPixelFormatBlackWhite)

// The reader calls LoadJxr before anything else of the library, JXR() after it.
IE_LAZY_LIBRARY(TJxrApi, IE_JXR_SYMBOLS, LoadJxr, JXR, "jxrlib", MARVOLIN_JPEGXR_SONAME, MARVOLIN_JXRGLUE_SONAME)

// ------------------------------------------------------------ container tags
constexpr uint16_t kTagPixelFormat = 0xBC01;
constexpr uint16_t kTagImageWidth = 0xBC80, kTagImageHeight = 0xBC81;
constexpr uint16_t kTagWidthResolution = 0xBC82, kTagHeightResolution = 0xBC83;
constexpr uint16_t kTagImageOffset = 0xBCC0, kTagImageByteCount = 0xBCC1;
constexpr uint16_t kTagAlphaOffset = 0xBCC2, kTagAlphaByteCount = 0xBCC3;
constexpr uint16_t kTagImageBands = 0xBCC4, kTagAlphaBands = 0xBCC5;

// TIFF field types and their sizes.
constexpr uint32_t kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr uint16_t kTypeShort = 3, kTypeLong = 4, kTypeRational = 5, kTypeFloat = 11;

// Real files have a few dozen entries; a directory can hold no more than
// the file has room for, and this bounds the walk whatever the count says.
constexpr uint32_t kMaxDirectoryEntries = 4096;

// The code stream's most compact coding: a flat picture in frequency order
// costs a few bits per macroblock of 16 x 16 pixels, so one stored byte
// decodes to at most a few thousand bytes of pixels. The allowance keeps
// such pictures loading while forged sizes cannot ask for gigabytes.
constexpr double kMaxExpansion = double(1 << 14);
// What jxrlib keeps per pixel of a macroblock row while it decodes: a few
// 32-bit planes of coefficients for every channel.
constexpr double kDecoderBytesPerRowPixel = 4.0 * 4 * 16;

// Rows handed out by jxrlib per call: one macroblock row of the full picture.
constexpr int32_t kBandRows = 16;
// A thumbnail keeps at least this many pixels on its longer side.
constexpr int32_t kThumbnailMinSide = 128;

uint16_t LE16(const uint8_t* p) { return TIEByteReader::Load16(p, false); }
uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }

// HD Photo files carry TIFF-style directories with the HD Photo image
// width, height, pixel format, image offset and byte count.
bool TestHDPhoto(TIEDetectInput& in) {
  static constexpr int32_t kTags[] = {48256, 48257, 48129, 48320, 48321};
  const TTIFFProbe& p = in.TIFF();
  if (in.Avail <= 8 || !p.Loaded || !p.Intel) return false;
  for (int32_t tag : kTags)
    if (!TagExists(p.Env, tag)) return false;
  return true;
}

// ------------------------------------------------------------ pixel formats

// What jxrlib delivers for a pixel format, and what the bitmap gets from it.
enum THDPSource : uint8_t {
  hsBlackWhite, hsGray8, hsGray16, hsBGR24, hsRGB24, hsBGR32, hsRGB32, hsBGRA32, hsRGBA32, hsPBGRA32, hsPRGBA32,
  hsRGB48, hsCMYK32,
  hsConverted  // any other format: jxrlib's converter turns it into 24-bit BGR
};

struct THDPFormatRow {
  const GUID* TJxrApi::*Guid;  // the library's identifier
  THDPSource Source;
  TIEPixelFormat Plain;   // IsNativePixelFormat false
  TIEPixelFormat Native;  // IsNativePixelFormat true
};

// Formats with alpha keep it in the bitmap's alpha channel whatever the
// colour format becomes.
const THDPFormatRow kFormats[] = {
    {&TJxrApi::GUID_PKPixelFormatBlackWhite, hsBlackWhite, ie1g, ie1g},
    {&TJxrApi::GUID_PKPixelFormat8bppGray, hsGray8, ie24RGB, ie8g},
    {&TJxrApi::GUID_PKPixelFormat16bppGray, hsGray16, ie24RGB, ie16g},
    {&TJxrApi::GUID_PKPixelFormat24bppBGR, hsBGR24, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat24bppRGB, hsRGB24, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppBGR, hsBGR32, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppRGB, hsRGB32, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppBGRA, hsBGRA32, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppRGBA, hsRGBA32, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppPBGRA, hsPBGRA32, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppPRGBA, hsPRGBA32, ie24RGB, ie24RGB},
    {&TJxrApi::GUID_PKPixelFormat48bppRGB, hsRGB48, ie24RGB, ie48RGB},
    {&TJxrApi::GUID_PKPixelFormat32bppCMYK, hsCMYK32, ie24RGB, ieCMYK},
};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool HasAlpha(THDPSource s) { return s == hsBGRA32 || s == hsRGBA32 || s == hsPBGRA32 || s == hsPRGBA32; }

// The last byte of jxrlib's pixel format identifiers numbers them.
std::string FormatName(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-...%02X", unsigned(g.Data1), unsigned(g.Data2),
                unsigned(g.Data3), unsigned(g.Data4[7]));
  return text;
}

// ------------------------------------------------------------ the container

// One image (the picture, or its planar alpha) as the container places it.
struct THDPPart {
  uint32_t Offset = 0, ByteCount = 0;
  bool Present = false;
};

// What the image header of a code stream declares.
struct THDPCodeStream {
  uint32_t Width = 0, Height = 0;
  uint32_t MBWidth = 0, MBHeight = 0;  // macroblocks, margins included
  uint32_t TileCols = 1, TileRows = 1;
  uint8_t OutputColorFormat = 0, OutputBitDepth = 0;
  bool InterleavedAlpha = false;
};

struct THDPContainer {
  GUID PixelFormat = {};
  bool HasPixelFormat = false;
  int32_t ImageBands = -1, AlphaBands = -1;  // -1: not given
  double ResX = 0, ResY = 0;  // dots per inch; 0 when the file gives none
  THDPPart Image, Alpha;
};

// Reads MSB-first fields of the image header out of a bounded buffer.
class TBitReader {
public:
  TBitReader(const uint8_t* Data, size_t Size) : fData(Data), fBits(Size * 8) {}
  bool Read(uint32_t Count, uint32_t& Value) {
    if (Count > 32 || fPos + Count > fBits) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < Count; ++i, ++fPos) v = (v << 1) | ((fData[fPos >> 3] >> (7 - (fPos & 7))) & 1u);
    Value = uint32_t(v);
    return true;
  }

private:
  const uint8_t* fData;
  size_t fBits;
  size_t fPos = 0;
};

// ------------------------------------------------------------ jxrlib's stream

// What the stream callbacks reach: our stream seen from the file's start.
// jxrlib sees the file with its header's directory pointer leading to
// Directory, shown after the file's end (see BuildDirectory).
struct THDPIO {
  TStream* Stream = nullptr;
  int64_t Start = 0;
  int64_t Size = 0;  // bytes from the start to the end of the stream
  int64_t Pos = 0;
  std::vector<uint8_t> Directory;
  bool IOFailed = false;

  int64_t End() const { return Size + int64_t(Directory.size()); }
};

THDPIO& IOOf(WMPStream* s) { return *static_cast<THDPIO*>(s->state.pvObj); }

ERR OnClose(WMPStream**) { return WMP_errSuccess; }
Bool OnEOS(WMPStream* s) { return IOOf(s).Pos >= IOOf(s).End(); }

// The decoder fetches its input in packets of a fixed size and reads the
// last one past the end of the data (it takes a short read for an error
// while setting up small images): what the stream does not hold reads as
// zeros, so nothing uninitialised reaches the decoder. The container's byte
// counts, checked before, tell a file cut short.
ERR OnRead(WMPStream* s, void* Buffer, size_t Count) {
  THDPIO& io = IOOf(s);
  auto* out = static_cast<uint8_t*>(Buffer);
  std::memset(out, 0, Count);
  const int64_t from = io.Pos, to = from + int64_t(std::min<size_t>(Count, INT32_MAX));
  if (from < io.Size) {
    try {
      io.Stream->ReadAt(io.Start + from, out, std::min(to, io.Size) - from);
    } catch (...) {
      io.IOFailed = true;
    }
  }
  const int64_t a = std::max(from, io.Size), b = std::min(to, io.End());
  if (a < b) std::memcpy(out + (a - from), io.Directory.data() + (a - io.Size), size_t(b - a));
  // The header's pointer to the first directory.
  for (int64_t k = std::max<int64_t>(from, 4); k < std::min<int64_t>(to, 8); ++k)
    out[k - from] = uint8_t(uint64_t(io.Size) >> (8 * (k - 4)));
  io.Pos = std::min(to, io.End());
  return io.IOFailed ? WMP_errFileIO : WMP_errSuccess;
}

ERR OnWrite(WMPStream*, const void*, size_t) { return WMP_errFileIO; }

ERR OnSetPos(WMPStream* s, size_t Pos) {
  THDPIO& io = IOOf(s);
  if (Pos > uint64_t(io.End())) return WMP_errFileIO;
  io.Pos = int64_t(Pos);
  return WMP_errSuccess;
}

ERR OnGetPos(WMPStream* s, size_t* Pos) {
  *Pos = size_t(IOOf(s).Pos);
  return WMP_errSuccess;
}

// jxrlib closes a decoding context (the picture's, and a planar alpha
// image's) when it delivers the last band; a decode stopped before that (an
// error, a fault, a cancel) leaves them open, and the decoder's release does
// not close them. Each context's macroblock row counter moves only when its
// part of a call succeeded: a part that moved in the last band is closed.
struct TDecodeState {
  size_t Rows = 0, AlphaRows = 0;
  static TDecodeState Of(const PKImageDecode& d) { return {d.WMP.DecoderCurrMBRow, d.WMP.DecoderCurrAlphaMBRow}; }
};

void CloseContexts(PKImageDecode& d, const TDecodeState& Before, bool LastBand) {
  const TDecodeState now = TDecodeState::Of(d);
  if (d.WMP.ctxSC && !(LastBand && now.Rows != Before.Rows)) JXR().ImageStrDecTerm(d.WMP.ctxSC);
  if (d.WMP.ctxSC_Alpha && !(LastBand && now.AlphaRows != Before.AlphaRows))
    JXR().ImageStrDecTerm(d.WMP.ctxSC_Alpha);
  d.WMP.ctxSC = d.WMP.ctxSC_Alpha = nullptr;
}

// One band of rows from the decoder, or through the converter.
struct TCopyBand {
  PKImageDecode* Decoder;
  PKFormatConverter* Converter;
  const PKRect* Rect;
  uint8_t* Band;
  U32 Stride;
};

ERR CopyBand(const TCopyBand& k) {
  return k.Converter ? k.Converter->Copy(k.Converter, k.Rect, k.Band, k.Stride)
                     : k.Decoder->Copy(k.Decoder, k.Rect, k.Band, k.Stride);
}

// Released under the guard too: after a failed call jxrlib's state is
// whatever the call left.
struct TDecoderFree {
  void operator()(PKImageDecode* d) const {
    IEGuardLibraryCall([&] { d->Release(&d); });
  }
};
struct TConverterFree {
  void operator()(PKFormatConverter* c) const {
    IEGuardLibraryCall([&] { c->Release(&c); });
  }
};

// ------------------------------------------------------------ rows

uint8_t Unpremultiply(uint8_t c, uint8_t a) { return a == 0 ? 0 : uint8_t(std::min(255, (c * 255 + a / 2) / a)); }

// One row of jxrlib's output into the bitmap's row (and alpha row).
void ConvertRow(THDPSource Source, TIEPixelFormat Target, uint8_t* In, uint8_t* Out, uint8_t* Alpha, int32_t W) {
  switch (Source) {
    case hsBlackWhite:
      std::memcpy(Out, In, size_t(W + 7) / 8);
      return;
    case hsGray8:
      if (Target == ie8g)
        std::memcpy(Out, In, size_t(W));
      else
        IERowGray8ToBGR(In, Out, W);
      return;
    case hsGray16: {
      const auto* g = reinterpret_cast<const uint16_t*>(In);
      if (Target == ie16g) {
        std::memcpy(Out, In, size_t(W) * 2);
        return;
      }
      // The high byte of each sample, in place.
      for (int32_t x = 0; x < W; ++x) In[x] = uint8_t(g[x] >> 8);
      if (Target == ie8g)
        std::memcpy(Out, In, size_t(W));
      else
        IERowGray8ToBGR(In, Out, W);
      return;
    }
    case hsBGR24:
    case hsConverted:
      IERowBGRToBGR(In, Out, W);
      return;
    case hsRGB24:
      IERowRGBToBGR(In, Out, W);
      return;
    case hsBGR32:
    case hsRGB32:
    case hsBGRA32:
    case hsRGBA32:
    case hsPBGRA32:
    case hsPRGBA32: {
      const bool rgb = Source == hsRGB32 || Source == hsRGBA32 || Source == hsPRGBA32;
      const bool premultiplied = Source == hsPBGRA32 || Source == hsPRGBA32;
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t* p = In + size_t(x) * 4;
        uint8_t b = p[rgb ? 2 : 0], g = p[1], r = p[rgb ? 0 : 2];
        const uint8_t a = p[3];
        if (premultiplied) {
          b = Unpremultiply(b, a);
          g = Unpremultiply(g, a);
          r = Unpremultiply(r, a);
        }
        Out[x * 3] = b;
        Out[x * 3 + 1] = g;
        Out[x * 3 + 2] = r;
        if (Alpha) Alpha[x] = a;
      }
      return;
    }
    case hsRGB48:
      if (Target == ie48RGB)
        std::memcpy(Out, In, size_t(W) * 6);
      else
        IERowRGB48ToBGR(In, Out, W);
      return;
    case hsCMYK32:
      // jxrlib's CMYK counts ink; the bitmap's counts its absence.
      for (size_t i = 0; i < size_t(W) * 4; ++i) In[i] = uint8_t(~In[i]);
      if (Target == ieCMYK)
        std::memcpy(Out, In, size_t(W) * 4);
      else
        IERowCMYKToBGR(In, Out, W);
      return;
  }
}

// ------------------------------------------------------------ reader

class THDPhotoRead : TIEStreamReaderBase {
public:
  THDPhotoRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
      : TIEStreamReaderBase("HD Photo", Stream, Bitmap, Params, Preview, Progress) {}

  void Run();

private:
  void LibraryFailed(ERR Code, const char* What);
  bool ReadContainer();
  bool ReadEntry(const uint8_t* Entry);
  bool BuildDirectory();
  bool ReadCodeStreamHeader(const THDPPart& Part, const char* Name, THDPCodeStream& Out);
  bool CheckFormat();
  bool Plausible();
  void ReadMetadata();
  bool OpenDecoder();
  int32_t ThumbnailScale() const;
  void FillParams(int32_t Width, int32_t Height);
  void Decode(int32_t Scale);

  THDPIO fIO;
  WMPStream fWS = {};
  THDPContainer fContainer;
  THDPCodeStream fCode;
  const THDPFormatRow* fFormat = nullptr;  // nullptr: converted by jxrlib
  PKPixelInfo fInfo = {};
  std::unique_ptr<PKImageDecode, TDecoderFree> fDecoder;
  TIEPixelFormat fTarget = ie24RGB;
  bool fAlpha = false;
};

void THDPhotoRead::LibraryFailed(ERR Code, const char* What) {
  if (fIO.IOFailed) return Fail(iereIOError, "the stream could not be read");
  switch (Code) {
    case WMP_errOutOfMemory:
      return Fail(iereOutOfMemory, std::string(What) + ": not enough memory");
    case WMP_errUnsupportedFormat:
    case WMP_errIncorrectCodecVersion:
    case WMP_errIncorrectCodecSubVersion:
    case WMP_errNotYetImplemented:
      return Fail(iereUnsupported, std::string(What) + ": the coding is not supported (error " +
                                       std::to_string(Code) + ")");
    default:
      return Fail(iereInvalid, std::string(What) + " (error " + std::to_string(Code) + ")");
  }
}

// One directory entry: the fields this reader needs, and the check that
// whatever it points at lies inside the file (jxrlib allocates and reads the
// declared size of descriptive metadata as it finds it).
bool THDPhotoRead::ReadEntry(const uint8_t* e) {
  const uint16_t tag = LE16(e), type = LE16(e + 2);
  const uint32_t count = LE32(e + 4), value = LE32(e + 8);
  const bool isInteger = (type == kTypeShort || type == kTypeLong) && count == 1;
  const uint32_t integer = type == kTypeShort ? (value & 0xFFFF) : value;
  const auto notInteger = [&] {
    Fail(iereInvalid, "directory entry " + std::to_string(tag) + " is not a single integer");
    return false;
  };
  switch (tag) {
    case kTagPixelFormat:
      if (type < 1 || type >= std::size(kTypeSizes) || uint64_t(kTypeSizes[type]) * count != 16) {
        Fail(iereInvalid, "the pixel format is not a 16-byte identifier");
        return false;
      }
      if (uint64_t(value) + 16 > uint64_t(fIO.Size)) {
        Fail(iereTruncated, "the pixel format (at " + std::to_string(value) + ") lies beyond the end of the file");
        return false;
      }
      if (!fStream.ReadExactAt(fIO.Start + value, &fContainer.PixelFormat, 16)) {
        Fail(iereIOError, "the stream could not be read");
        return false;
      }
      fContainer.HasPixelFormat = true;
      break;
    case kTagImageOffset:
    case kTagImageByteCount:
    case kTagAlphaOffset:
    case kTagAlphaByteCount: {
      if (!isInteger) return notInteger();
      THDPPart& part = tag == kTagImageOffset || tag == kTagImageByteCount ? fContainer.Image : fContainer.Alpha;
      (tag == kTagImageOffset || tag == kTagAlphaOffset ? part.Offset : part.ByteCount) = integer;
      part.Present = true;
      break;
    }
    case kTagImageBands:
    case kTagAlphaBands:
      // Which bands the writer kept: all, no flexbits, no highpass, DC only.
      if (!isInteger && !(type == 1 && count == 1)) return notInteger();
      if ((type == 1 ? value & 0xFF : integer) > 3) {
        Fail(iereInvalid, "the band presence " + std::to_string(integer) + " is not one of 0 to 3");
        return false;
      }
      (tag == kTagImageBands ? fContainer.ImageBands : fContainer.AlphaBands) = int32_t(type == 1 ? value & 0xFF : integer);
      break;
    case kTagWidthResolution:
    case kTagHeightResolution: {
      double dpi = 0;
      if (type == kTypeFloat && count == 1) {
        float f;
        std::memcpy(&f, &value, 4);
        dpi = f;
      } else if (type == kTypeRational && count == 1) {
        uint8_t r[8];
        if (fStream.ReadExactAt(fIO.Start + value, r, 8) && LE32(r + 4) != 0) dpi = double(LE32(r)) / LE32(r + 4);
      }
      (tag == kTagWidthResolution ? fContainer.ResX : fContainer.ResY) = std::isfinite(dpi) ? dpi : 0;
      break;
    }
    default:
      break;
  }
  return true;
}

// The directory jxrlib reads in place of the file's: only the entries it
// needs to decode, written from what was checked here. jxrlib asserts on
// values it does not expect (an orientation, a descriptive field's type) and
// allocates what metadata entries declare; the file's own directory, with
// its EXIF and GPS pointers, is the TIFF reader's. The stream callbacks show
// it after the file's end, and the header's pointer leads there.
bool THDPhotoRead::BuildDirectory() {
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  std::vector<TEntry> entries = {{kTagPixelFormat, 1, 16, 0},
                                 {kTagImageWidth, kTypeLong, 1, fCode.Width},
                                 {kTagImageHeight, kTypeLong, 1, fCode.Height}};
  const auto resolution = [&](uint16_t Tag, double Dpi) {
    const float f = float(Dpi);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if (Dpi > 0 && Dpi < 1e6) entries.push_back({Tag, kTypeFloat, 1, bits});
  };
  resolution(kTagWidthResolution, fContainer.ResX);
  resolution(kTagHeightResolution, fContainer.ResY);
  entries.push_back({kTagImageOffset, kTypeLong, 1, fContainer.Image.Offset});
  entries.push_back({kTagImageByteCount, kTypeLong, 1, fContainer.Image.ByteCount});
  if (fContainer.Alpha.Present) {
    entries.push_back({kTagAlphaOffset, kTypeLong, 1, fContainer.Alpha.Offset});
    entries.push_back({kTagAlphaByteCount, kTypeLong, 1, fContainer.Alpha.ByteCount});
  }
  if (fContainer.ImageBands >= 0) entries.push_back({kTagImageBands, kTypeLong, 1, uint32_t(fContainer.ImageBands)});
  if (fContainer.AlphaBands >= 0) entries.push_back({kTagAlphaBands, kTypeLong, 1, uint32_t(fContainer.AlphaBands)});

  const size_t guidAt = 2 + entries.size() * 12 + 4;
  if (uint64_t(fIO.Size) + guidAt + 16 > UINT32_MAX) {
    Fail(iereUnsupported, "files of 4 GB or more are not supported");
    return false;
  }
  std::vector<uint8_t>& d = fIO.Directory;
  d.assign(guidAt + 16, 0);
  const auto put16 = [&](size_t at, uint32_t v) {
    d[at] = uint8_t(v);
    d[at + 1] = uint8_t(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  put16(0, uint32_t(entries.size()));
  entries[0].Value = uint32_t(fIO.Size + int64_t(guidAt));
  for (size_t i = 0; i < entries.size(); ++i) {
    put16(2 + i * 12, entries[i].Tag);
    put16(4 + i * 12, entries[i].Type);
    put32(6 + i * 12, entries[i].Count);
    put32(10 + i * 12, entries[i].Value);
  }
  std::memcpy(d.data() + guidAt, &fContainer.PixelFormat, 16);
  return true;
}

bool THDPhotoRead::ReadContainer() {
  uint8_t head[8] = {};
  const int64_t got = fStream.ReadAt(fIO.Start, head, 8);
  if (got < 4 || head[0] != 'I' || head[1] != 'I' || head[2] != 0xBC) {
    Fail(got < 4 ? iereTruncated : iereInvalid, "the data is not an HD Photo file");
    return false;
  }
  if (got < 8) {
    Fail(iereTruncated, "the file ends inside its 8-byte header");
    return false;
  }
  const uint32_t at = LE32(head + 4);
  uint8_t countBytes[2];
  if (uint64_t(at) + 2 > uint64_t(fIO.Size) || !fStream.ReadExactAt(fIO.Start + at, countBytes, 2)) {
    Fail(iereTruncated, "the file ends before its image directory (at " + std::to_string(at) + ")");
    return false;
  }
  const uint32_t count = LE16(countBytes);
  if (count == 0 || count > kMaxDirectoryEntries) {
    Fail(iereInvalid, "the image directory has " + std::to_string(count) + " entries");
    return false;
  }
  std::vector<uint8_t> entries(size_t(count) * 12);
  if (uint64_t(at) + 2 + entries.size() > uint64_t(fIO.Size) ||
      !fStream.ReadExactAt(fIO.Start + at + 2, entries.data(), int64_t(entries.size()))) {
    Fail(iereTruncated, "the file ends inside its image directory");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!ReadEntry(entries.data() + size_t(i) * 12)) return false;
  if (!fContainer.HasPixelFormat) {
    Fail(iereInvalid, "the image directory names no pixel format");
    return false;
  }
  // The picture, and a planar alpha image when the directory announces one,
  // must lie wholly inside the file.
  for (THDPPart* part : {&fContainer.Image, &fContainer.Alpha}) {
    const bool picture = part == &fContainer.Image;
    if (!picture && !part->Present) continue;
    if (!part->Present || part->ByteCount == 0) {
      Fail(iereInvalid, std::string("the image directory gives no ") + (picture ? "image" : "alpha image") +
                            " data");
      return false;
    }
    // jxrlib's encoder stores the end of a planar alpha image where its byte
    // count belongs; such files are read as what they are.
    if (!picture && part->ByteCount > part->Offset && uint64_t(part->Offset) + part->ByteCount > uint64_t(fIO.Size) &&
        part->ByteCount <= uint64_t(fIO.Size))
      part->ByteCount -= part->Offset;
    if (uint64_t(part->Offset) + part->ByteCount > uint64_t(fIO.Size)) {
      Fail(iereTruncated, std::string("the file ends before its ") + (picture ? "image" : "alpha image") +
                              " data does (" + std::to_string(part->ByteCount) + " bytes at " +
                              std::to_string(part->Offset) + ", the file holds " + std::to_string(fIO.Size) + ")");
      return false;
    }
  }
  return true;
}

// The image header of a code stream: signature, flags, size and tiling. The
// tile layout is checked against the picture: jxrlib places tiles by these
// numbers without looking at the picture's size.
bool THDPhotoRead::ReadCodeStreamHeader(const THDPPart& Part, const char* Name, THDPCodeStream& Out) {
  // Signature, four flag bytes, two 32-bit sizes, two 12-bit tile counts and
  // up to 2 x 4095 16-bit tile sizes, then the margins.
  constexpr size_t kMaxHeader = 8 + 4 + 8 + 3 + 2 * 4095 * 2 + 3;
  std::vector<uint8_t> h(std::min<size_t>(kMaxHeader, Part.ByteCount));
  if (!fStream.ReadExactAt(fIO.Start + Part.Offset, h.data(), int64_t(h.size()))) {
    Fail(iereIOError, "the stream could not be read");
    return false;
  }
  const std::string what = std::string("the ") + Name;
  if (h.size() < 12 || std::memcmp(h.data(), "WMPHOTO\0", 8) != 0) {
    Fail(iereInvalid, what + " does not start with the JPEG XR signature");
    return false;
  }
  const bool tiling = h[9] & 0x80;
  const bool shortHeader = h[10] & 0x80, windowing = h[10] & 0x20;
  Out.InterleavedAlpha = h[10] & 0x01;
  Out.OutputColorFormat = h[11] >> 4;
  Out.OutputBitDepth = h[11] & 0x0F;

  TBitReader bits(h.data() + 12, h.size() - 12);
  const uint32_t sizeBits = shortHeader ? 16 : 32, tileBits = shortHeader ? 8 : 16;
  uint32_t w1 = 0, h1 = 0, vt1 = 0, ht1 = 0;
  bool ok = bits.Read(sizeBits, w1) && bits.Read(sizeBits, h1);
  if (ok && tiling) ok = bits.Read(12, vt1) && bits.Read(12, ht1);
  std::vector<uint32_t> cols(vt1), rows(ht1);
  for (uint32_t& c : cols) ok = ok && bits.Read(tileBits, c);
  for (uint32_t& r : rows) ok = ok && bits.Read(tileBits, r);
  uint32_t margin[4] = {};  // top, left, bottom, right
  if (windowing)
    for (uint32_t& m : margin) ok = ok && bits.Read(6, m);
  if (!ok) {
    Fail(iereTruncated, what + " ends inside its image header");
    return false;
  }
  Out.Width = w1 == UINT32_MAX ? 0 : w1 + 1;
  Out.Height = h1 == UINT32_MAX ? 0 : h1 + 1;
  if (Out.Width == 0 || Out.Height == 0 || Out.Width > uint32_t(INT32_MAX) || Out.Height > uint32_t(INT32_MAX)) {
    Fail(iereInvalid, what + " declares an image of " + std::to_string(uint64_t(w1) + 1) + " x " +
                          std::to_string(uint64_t(h1) + 1) + " pixels");
    return false;
  }
  const uint64_t fullW = uint64_t(Out.Width) + margin[1] + margin[3];
  const uint64_t fullH = uint64_t(Out.Height) + margin[0] + margin[2];
  if (windowing && (fullW % 16 != 0 || fullH % 16 != 0)) {
    Fail(iereInvalid, what + "'s margins do not fill whole macroblocks");
    return false;
  }
  Out.MBWidth = uint32_t((fullW + 15) / 16);
  Out.MBHeight = uint32_t((fullH + 15) / 16);
  Out.TileCols = vt1 + 1;
  Out.TileRows = ht1 + 1;
  // Every tile but the last is given in macroblocks; each holds at least
  // one, and together they leave at least one for the last.
  const auto fits = [&](const std::vector<uint32_t>& sizes, uint32_t total, const char* side) {
    uint64_t sum = 0;
    for (uint32_t s : sizes) {
      if (s == 0) {
        Fail(iereInvalid, what + " has a tile " + side + " of 0 macroblocks");
        return false;
      }
      sum += s;
    }
    if (sum >= total) {
      Fail(iereInvalid, what + " has " + std::to_string(sizes.size() + 1) + " tiles whose " + side + "s (" +
                            std::to_string(sum) + " macroblocks before the last) exceed the image's " +
                            std::to_string(total));
      return false;
    }
    return true;
  };
  if (!fits(cols, Out.MBWidth, "width") || !fits(rows, Out.MBHeight, "height")) return false;
  // Each tile needs a few bytes of its own at least.
  const double tiles = double(Out.TileCols) * Out.TileRows;
  if (tiles > double(Part.ByteCount)) {
    Fail(iereInvalid, what + " has " + std::to_string(int64_t(tiles)) + " tiles in " +
                          std::to_string(Part.ByteCount) + " bytes");
    return false;
  }
  return true;
}

// The container's pixel format: one of the table's, or one jxrlib can
// convert to 24-bit BGR; and the code stream must deliver what it names.
bool THDPhotoRead::CheckFormat() {
  fInfo.pGUIDPixFmt = &fContainer.PixelFormat;
  if (Failed(JXR().PixelFormatLookup(&fInfo, LOOKUP_FORWARD))) {
    Fail(iereUnsupported, "the pixel format " + FormatName(fContainer.PixelFormat) + " is not known");
    return false;
  }
  for (const THDPFormatRow& row : kFormats)
    if (SameGuid(*(JXR().*row.Guid), fContainer.PixelFormat)) fFormat = &row;
  const bool bw = fInfo.bdBitDepth == BD_1;
  const bool depthMatches = fCode.OutputBitDepth == fInfo.bdBitDepth || (bw && fCode.OutputBitDepth == BD_1alt);
  if (fCode.OutputColorFormat != fInfo.cfColorFormat || !depthMatches) {
    Fail(iereInvalid, "the image data (colour format " + std::to_string(fCode.OutputColorFormat) + ", depth " +
                          std::to_string(fCode.OutputBitDepth) + ") is not what the pixel format " +
                          FormatName(fContainer.PixelFormat) + " names");
    return false;
  }
  if (fInfo.cbitUnit == 0 || fInfo.cbitUnit > 256) {
    Fail(iereUnsupported, "the pixel format " + FormatName(fContainer.PixelFormat) + " is not supported");
    return false;
  }
  fAlpha = fFormat ? HasAlpha(fFormat->Source) : false;
  return true;
}

// The picture's size against the bytes the file holds, counted over whole
// macroblocks: what jxrlib keeps while decoding and what the bitmap takes.
bool THDPhotoRead::Plausible() {
  const double pixels = double(fCode.MBWidth) * 16 * double(fCode.MBHeight) * 16;
  const double work = pixels * (std::max<double>(fInfo.cbitUnit, 24) / 8 + (fAlpha ? 1 : 0)) +
                      double(fCode.MBWidth) * 16 * kDecoderBytesPerRowPixel;
  const double stored = double(fContainer.Image.ByteCount) + double(fContainer.Alpha.ByteCount);
  if (IEPlausibleWork(work, stored, kMaxExpansion)) return true;
  Fail(iereInvalid, "an image of " + std::to_string(fCode.Width) + " x " + std::to_string(fCode.Height) +
                        " pixels is more than the file's " + std::to_string(int64_t(stored)) +
                        " bytes of image data can hold");
  return false;
}

// The EXIF and GPS fields through the TIFF reader over the container, whose
// first directory holds the EXIF and GPS pointers as a TIFF file's does.
void THDPhotoRead::ReadMetadata() {
  const TIEFormatDescriptor* tiff = IEFindFormat(ftTIFF);
  if (!tiff) return;
  TIOParamsVals temp(fParams.ImageIO());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    fStream.SetPosition(fIO.Start);
    TIEReaderCall call{nullptr, fStream, nullptr, temp, progress, true, false, fIO.Size, nullptr, 0};
    IERunFormatReader(*tiff, call);
  } catch (const std::exception&) {
    // Metadata that cannot be read never stops the picture.
  }
  CopyEXIFFields(temp, fParams);
  fStream.SetPosition(fIO.Start);
}

bool THDPhotoRead::OpenDecoder() {
  fWS.state.pvObj = &fIO;
  fWS.Close = OnClose;
  fWS.EOS = OnEOS;
  fWS.Read = OnRead;
  fWS.Write = OnWrite;
  fWS.SetPos = OnSetPos;
  fWS.GetPos = OnGetPos;
  fIO.Pos = 0;
  PKImageDecode* raw = nullptr;
  ERR err = JXR().PKImageDecode_Create_WMP(&raw);
  if (Failed(err) || !raw) {
    LibraryFailed(err, "the decoder could not be created");
    return false;
  }
  fDecoder.reset(raw);
  PKImageDecode* decoder = fDecoder.get();
  if (!IEGuardLibraryCall([&] { err = decoder->Initialize(decoder, &fWS); })) {
    Fail(iereInvalid, "the decoder failed on the image header");
    return false;
  }
  if (Failed(err)) {
    LibraryFailed(err, "the image header could not be read");
    return false;
  }
  if (fDecoder->uWidth != fCode.Width || fDecoder->uHeight != fCode.Height) {
    Fail(iereInvalid, "the decoder reads an image of another size than the header declares");
    return false;
  }
  return true;
}

// The reduction a thumbnail is decoded at: the largest power of two up to
// 16 (the code stream's DC coefficients alone) that leaves the longer side
// at least kThumbnailMinSide pixels.
int32_t THDPhotoRead::ThumbnailScale() const {
  if (!fParams.GetThumbnail() || !fFormat || fFormat->Source == hsBlackWhite) return 1;
  const uint32_t side = std::max(fCode.Width, fCode.Height);
  int32_t scale = 1;
  while (scale < 16 && (side + uint32_t(scale) * 2 - 1) / (uint32_t(scale) * 2) >= uint32_t(kThumbnailMinSide))
    scale *= 2;
  return scale;
}

void THDPhotoRead::FillParams(int32_t Width, int32_t Height) {
  TIOParamsVals& p = fParams;
  const int32_t channels = IEChannelCount(fTarget);
  p.SetBitsPerSample(IEBitsPerPixel(fTarget) / std::max(channels, 1));
  p.SetSamplesPerPixel(channels + (fAlpha ? 1 : 0));
  p.SetImageCount(1);
  const TIEGlobalSettings& s = IEGlobalSettings();
  const auto dpi = [](double v, int32_t Default) {
    return v >= 1 && v < double(INT32_MAX) ? int32_t(v) : Default;
  };
  p.fDpiX = dpi(fContainer.ResX, s.DefaultDPIX);
  p.fDpiY = dpi(fContainer.ResY, s.DefaultDPIY);
  p.FreeColorMap();
  p.SetOriginalWidth(int32_t(fCode.Width));
  p.SetOriginalHeight(int32_t(fCode.Height));
  p.SetWidth(Width);
  p.SetHeight(Height);
}

void THDPhotoRead::Decode(int32_t Scale) {
  PKImageDecode& d = *fDecoder;
  CWMImageInfo& info = d.WMP.wmiI;
  // The picture with its alpha, planar or interleaved.
  d.WMP.wmiSCP.uAlphaMode = (fInfo.grBit & PK_pixfmtHasAlpha) ? 2 : 0;
  info.cThumbnailWidth = (size_t(fCode.Width) + size_t(Scale) - 1) / size_t(Scale);
  info.cThumbnailHeight = (size_t(fCode.Height) + size_t(Scale) - 1) / size_t(Scale);
  info.cROILeftX = 0;
  info.cROITopY = 0;
  info.cROIWidth = fCode.Width;
  info.cROIHeight = fCode.Height;
  info.bSkipFlexbits = FALSE;
  const int32_t w = int32_t(info.cThumbnailWidth), h = int32_t(info.cThumbnailHeight);

  std::unique_ptr<PKFormatConverter, TConverterFree> converter;
  if (!fFormat) {
    PKFormatConverter* raw = nullptr;
    ERR err = JXR().PKCodecFactory_CreateFormatConverter(&raw);
    if (Failed(err) || !raw) return LibraryFailed(err, "the pixel converter could not be created");
    converter.reset(raw);
    char ext[] = ".bmp";
    err = converter->Initialize(converter.get(), &d, ext, *JXR().GUID_PKPixelFormat24bppBGR);
    if (Failed(err)) {
      Fail(iereUnsupported, "the pixel format " + FormatName(fContainer.PixelFormat) + " is not supported");
      return;
    }
  }

  if (!fBitmap->Allocate(w, h, fTarget)) {
    Fail(iereOutOfMemory, "not enough memory for an image of " + std::to_string(w) + " x " + std::to_string(h) +
                              " pixels");
    return;
  }
  fTarget = fBitmap->PixelFormat();
  TIEBitmap* alpha = nullptr;
  if (fAlpha) {
    alpha = fBitmap->AlphaChannel();
    alpha->SetFull(false);
  }
  FillParams(w, h);

  // The band holds whole macroblocks of the widest pixels jxrlib may write
  // (the source format, or 24-bit BGR after its converter).
  const size_t bits = std::max<size_t>(fInfo.cbitUnit, 24);
  const size_t stride = ((size_t(fCode.MBWidth) * 16 * bits + 7) / 8 + 15) & ~size_t(15);
  std::vector<uint8_t> band(stride * kBandRows);
  const THDPSource source = fFormat ? fFormat->Source : hsConverted;

  fProgress.per1 = 100.0 / h;
  int32_t lastPercent = -1;
  for (int32_t y = 0; y < h; y += kBandRows) {
    const int32_t rows = std::min(kBandRows, h - y);
    const PKRect rect = {0, y, w, rows};
    TCopyBand copy{&d, converter.get(), &rect, band.data(), U32(stride)};
    ERR err = WMP_errSuccess;
    const bool last = y + rows >= h;
    const TDecodeState before = TDecodeState::Of(d);
    if (!IEGuardLibraryCall([&] { err = CopyBand(copy); })) {
      IEGuardLibraryCall([&] { CloseContexts(d, before, last); });
      for (int32_t k = y; k < h; ++k) std::memset(fBitmap->GetScanLine(k), 0, size_t(fBitmap->RowLen()));
      return Fail(iereInvalid, "the image data is damaged (the decoder stopped at row " + std::to_string(y) + ")");
    }
    if (Failed(err)) {
      IEGuardLibraryCall([&] { CloseContexts(d, before, last); });
      for (int32_t k = y; k < h; ++k) std::memset(fBitmap->GetScanLine(k), 0, size_t(fBitmap->RowLen()));
      return LibraryFailed(err, "the image data could not be decoded");
    }
    for (int32_t k = 0; k < rows; ++k)
      ConvertRow(source, fTarget, band.data() + size_t(k) * stride, fBitmap->GetScanLine(y + k),
                 alpha ? alpha->GetScanLine(y + k) : nullptr, w);
    if (fProgress.fOnProgress) {
      const int32_t percent = int32_t((y + rows) * fProgress.per1);
      if (percent != lastPercent) {
        lastPercent = percent;
        fProgress.fOnProgress(fProgress.Sender, percent);
      }
    }
    if (*fAborting) {
      if (!last) IEGuardLibraryCall([&] { CloseContexts(d, TDecodeState::Of(d), false); });
      // The rows not reached are black, not what the memory held.
      for (int32_t k = y + rows; k < h; ++k) std::memset(fBitmap->GetScanLine(k), 0, size_t(fBitmap->RowLen()));
      return;
    }
  }
  if (alpha) alpha->SyncFull();
}

void THDPhotoRead::Run() {
  fIO.Stream = &fStream;
  fIO.Start = fStream.Position();
  fIO.Size = std::max<int64_t>(0, fStream.Size() - fIO.Start);
  fProgress.Report(0);
  if (!ReadContainer()) return;
  if (!ReadCodeStreamHeader(fContainer.Image, "image", fCode)) return;
  if (fContainer.Alpha.Present) {
    THDPCodeStream alpha;
    if (!ReadCodeStreamHeader(fContainer.Alpha, "alpha image", alpha)) return;
    if (alpha.Width != fCode.Width || alpha.Height != fCode.Height) {
      Fail(iereInvalid, "the alpha image is " + std::to_string(alpha.Width) + " x " + std::to_string(alpha.Height) +
                            " pixels, the image " + std::to_string(fCode.Width) + " x " +
                            std::to_string(fCode.Height));
      return;
    }
  }
  if (std::string why; !LoadJxr(&why)) return Fail(iereUnsupported, why);
  if (!CheckFormat()) return;
  if (!Plausible()) return;

  const int32_t index = fParams.ImageIndex();
  if (index != 0) {
    Fail(iereInvalid, "the file holds 1 image; image " + std::to_string(index) + " was asked for");
    return;
  }
  ReadMetadata();
  if (!BuildDirectory() || !OpenDecoder()) return;

  const bool native = fParams.IsNativePixelFormat;
  fTarget = !fFormat ? ie24RGB : native ? fFormat->Native : fFormat->Plain;
  // A view's bitmap (the drawable location) holds no CMYK or 16-bit samples.
  if (fBitmap && fBitmap->Location() == ieTBitmap && (fTarget == ieCMYK || fTarget == ie48RGB)) fTarget = ie24RGB;
  const int32_t scale = ThumbnailScale();
  if (fPreview) {
    FillParams(int32_t((fCode.Width + uint32_t(scale) - 1) / uint32_t(scale)),
               int32_t((fCode.Height + uint32_t(scale) - 1) / uint32_t(scale)));
    return;
  }
  Decode(scale);
  if (!*fAborting) fProgress.Report(100);
}

void ReadHDPhotoCall(TIEReaderCall& c) { ReadHDPhotoStream(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress); }

}  // namespace

void ReadHDPhotoStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                       TProgressRec& Progress) {
  THDPhotoRead read(Stream, Bitmap, Params, Preview, Progress);
  try {
    read.Run();
  } catch (const std::bad_alloc&) {
    Progress.Fail(iereOutOfMemory, "HD Photo: not enough memory for the picture");
  }
}

// jxrlib is linked into every build of the library.
bool IEHDPhotoAvailable() { return true; }

bool IsHDPhotoStream(TStream& Stream) { return IERunContentTest(Stream, TestHDPhoto); }

const TIEFormatDescriptor IEHDPFormat = {
    .FileType = ftHDP, .FullName = "Microsoft HD Photo", .ShortName = "HD Photo", .Extensions = "WDP;HDP;JXR",
    .SuitableExtension = "hdp", .Writable = true, .Available = IEHDPhotoAvailable, .Detect = {TestHDPhoto},
    .Read = ReadHDPhotoCall,
    .Dialog = {.Caption = "Microsoft HD Photo", .Common = "*.wdp"}};
