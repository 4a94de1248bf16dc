// The JPEG 2000 reader. OpenJPEG parses and decodes the JP2 boxes and the
// code stream into one plane of 32-bit samples per component; this file feeds
// it our stream through its stream callbacks, keeps its messages for the
// failure reason, checks the sizes a header declares before the library
// allocates for them, and turns the planes into the bitmap's rows.
//
// OpenJPEG reports errors through callbacks and return values; it never
// unwinds, and nothing of ours unwinds through it: the stream callbacks catch
// whatever our stream raises and answer "end of data".
#include "jpeg2000/jpeg2000reader.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "formats.h"
#include "ieguards.h"
#include "ielazylib.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iereaderbase.h"
#include "iestreams.h"

namespace {

// OpenJPEG asks our stream for its data in pieces of this size.
constexpr OPJ_SIZE_T kStreamBufferSize = 8192;
// A code stream can be tiny for a large picture: an empty 4000 x 3000 colour
// image codes to about 200 bytes, whose decoding needs about 180 MB. The
// allowance per stored byte is set so that such a picture still loads.
constexpr double kDecodeMaxExpansion = double(1 << 20);
// What the library keeps per tile and per tile-component once the main
// header is read (coding parameters, step sizes, precinct sizes), whether or
// not the tiles ever arrive. A tile needs at least its SOT and SOD markers.
constexpr double kHeaderBytesPerTile = 5400;
constexpr double kHeaderBytesPerTileComponent = 1300;
constexpr double kHeaderMaxExpansion = 4096;
// JP2 boxes looked at before the code stream box; real files have a handful.
constexpr int32_t kMaxBoxesBeforeCodeStream = 4096;

constexpr uint32_t kBoxSignature = 0x6A502020;  // "jP  "
constexpr uint32_t kBoxCodeStream = 0x6A703263;  // "jp2c"
constexpr uint16_t kMarkerSOC = 0xFF4F, kMarkerSIZ = 0xFF51;

uint16_t BE16(const uint8_t* p) { return TIEByteReader::Load16(p, true); }
uint32_t BE32(const uint8_t* p) { return TIEByteReader::Load32(p, true); }

bool TestJP2(TIEDetectInput& in) {
  uint8_t b[12];
  return in.ReadAt(0, b, 12) && BE32(b) == 12 && BE32(b + 4) == kBoxSignature && BE32(b + 8) == 0x0D0A870A;
}

bool TestJ2K(TIEDetectInput& in) {
  uint8_t b[4];
  return in.ReadAt(0, b, 4) && BE16(b) == kMarkerSOC && BE16(b + 2) == kMarkerSIZ;
}

// ------------------------------------------------------------ the library

// What the callbacks reach through their user pointer: our stream seen from
// the image's start, and the library's first error message.
struct TJ2000IO {
  TStream* Stream = nullptr;
  int64_t Start = 0;
  int64_t Size = 0;  // bytes from the start to the end of the stream
  int64_t Pos = 0;
  bool HitEnd = false;  // a read found no more data
  bool IOFailed = false;
  char Message[200] = {};
};

OPJ_SIZE_T OnRead(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* io = static_cast<TJ2000IO*>(User);
  const int64_t want = std::min<int64_t>(int64_t(std::min<OPJ_SIZE_T>(Count, OPJ_SIZE_T(1) << 30)), io->Size - io->Pos);
  int64_t got = 0;
  if (want > 0) {
    try {
      got = io->Stream->ReadAt(io->Start + io->Pos, Buffer, want);
    } catch (...) {
      io->IOFailed = true;
      got = 0;
    }
  }
  if (got <= 0) {
    io->HitEnd = true;
    return OPJ_SIZE_T(-1);
  }
  io->Pos += got;
  return OPJ_SIZE_T(got);
}

OPJ_OFF_T OnSkip(OPJ_OFF_T Count, void* User) {
  auto* io = static_cast<TJ2000IO*>(User);
  if (Count < 0 ? -Count > io->Pos : Count > io->Size - io->Pos) {
    if (Count > 0) {
      io->HitEnd = true;
      io->Pos = io->Size;
    }
    return OPJ_OFF_T(-1);
  }
  io->Pos += Count;
  return Count;
}

OPJ_BOOL OnSeek(OPJ_OFF_T Pos, void* User) {
  auto* io = static_cast<TJ2000IO*>(User);
  if (Pos < 0 || Pos > io->Size) {
    io->HitEnd = true;
    return OPJ_FALSE;
  }
  io->Pos = Pos;
  return OPJ_TRUE;
}

// The first error is the cause; later ones are its consequences.
void OnError(const char* Message, void* User) {
  auto* io = static_cast<TJ2000IO*>(User);
  if (io->Message[0] || !Message) return;
  std::snprintf(io->Message, sizeof io->Message, "%s", Message);
  size_t n = std::strlen(io->Message);
  while (n > 0 && (io->Message[n - 1] == '\n' || io->Message[n - 1] == '\r' || io->Message[n - 1] == ' '))
    io->Message[--n] = 0;
}

// Warnings and information (a missing end-of-codestream marker, unknown
// boxes) do not stop the decoding and are nobody's business on a terminal.
void OnQuiet(const char*, void*) {}

// OpenJPEG is loaded by the first JPEG 2000 file read: a program that reads
// none does not map it at start-up.
#define IE_OPJ_FUNCTIONS(X)                                                                                  \
  X(opj_create_decompress) X(opj_decode) X(opj_destroy_codec) X(opj_end_decompress) X(opj_image_destroy)     \
  X(opj_read_header) X(opj_set_decoded_components) X(opj_set_default_decoder_parameters)                     \
  X(opj_set_error_handler) X(opj_set_info_handler) X(opj_set_warning_handler) X(opj_setup_decoder)           \
  X(opj_stream_create) X(opj_stream_destroy) X(opj_stream_set_read_function) X(opj_stream_set_seek_function) \
  X(opj_stream_set_skip_function) X(opj_stream_set_user_data) X(opj_stream_set_user_data_length)

// The reader calls LoadOpenJPEG before anything else of the library, OPJ() after it.
IE_LAZY_LIBRARY(TOpjApi, IE_OPJ_FUNCTIONS, LoadOpenJPEG, OPJ, "OpenJPEG", MARVOLIN_OPENJP2_SONAME)

struct TCodecFree {
  void operator()(opj_codec_t* c) const { OPJ().opj_destroy_codec(c); }
};
struct TStreamFree {
  void operator()(opj_stream_t* s) const { OPJ().opj_stream_destroy(s); }
};
struct TImageFree {
  void operator()(opj_image_t* i) const { OPJ().opj_image_destroy(i); }
};

// ---------------------------------------------------------------- colour

enum TJ2000Family : uint8_t { jfGrey, jfRGB, jfYCbCr, jfOther };

// The picture's colour family. A code stream carries no colour space: one or
// two components are grey, three or more colour, and three whose second
// component is subsampled are luminance and chroma (as JPEG 2000 tools take
// them).
TJ2000Family FamilyOf(const opj_image_t& Image) {
  switch (Image.color_space) {
    case OPJ_CLRSPC_GRAY:
      return jfGrey;
    case OPJ_CLRSPC_SRGB:
      return jfRGB;
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC:
      return jfYCbCr;
    case OPJ_CLRSPC_CMYK:
      return jfOther;
    default:
      break;
  }
  if (Image.numcomps < 3) return jfGrey;
  const opj_image_comp_t* c = Image.comps;
  if (c[0].dx == 1 && c[0].dy == 1 && (c[1].dx != 1 || c[1].dy != 1) && c[1].dx == c[2].dx && c[1].dy == c[2].dy)
    return jfYCbCr;
  return jfRGB;
}

const char* FamilyName(OPJ_COLOR_SPACE Space) {
  switch (Space) {
    case OPJ_CLRSPC_CMYK:
      return "CMYK";
    default:
      return "an unknown colour space";
  }
}

// Rounded YCbCr terms, one table per term.
struct TYCbCrTables {
  int16_t CrToR[256], CbToG[256], CrToG[256], CbToB[256];
  TYCbCrTables() {
    for (int i = 0; i < 256; ++i) {
      const double d = i - 128;
      CrToR[i] = int16_t(std::lround(1.402 * d));
      CbToG[i] = int16_t(std::lround(-0.34414 * d));
      CrToG[i] = int16_t(std::lround(-0.71414 * d));
      CbToB[i] = int16_t(std::lround(1.772 * d));
    }
  }
};

uint8_t Clamp8(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// One component as the rows read it: where each output column and row finds
// its sample, and how a sample becomes 8 or 16 bits.
struct TPlane {
  const OPJ_INT32* Data = nullptr;
  int32_t W = 0, H = 0;
  int32_t Bias = 0;   // brings signed samples to 0 ... 2^prec - 1
  int32_t Max = 0;    // 2^prec - 1
  int32_t Shift = 0;  // right shift to 8 bits (negative: left shift)
  int32_t Shift16 = 0;
  std::vector<int32_t> Cols;  // sample column of each output column

  int32_t Sample(const OPJ_INT32* Row, int32_t x) const { return std::clamp(Row[Cols[size_t(x)]] + Bias, 0, Max); }
  uint8_t To8(int32_t v) const { return uint8_t(Shift >= 0 ? v >> Shift : v << -Shift); }
  uint16_t To16(int32_t v) const { return uint16_t(Shift16 >= 0 ? v >> Shift16 : v << -Shift16); }
};

// ---------------------------------------------------------------- reader

class TJ2000Read : TIEStreamReaderBase {
public:
  TJ2000Read(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
      : TIEStreamReaderBase("JPEG 2000", Stream, Bitmap, Params, Preview, Progress) {}

  void Run();

private:
  // The reason for a library call that failed.
  void LibraryFailed(const char* What);
  bool HeaderPlausible(bool JP2);
  int64_t FindCodeStream(bool JP2);
  // The components the picture is made of (empty when it cannot be made).
  std::vector<uint32_t> UsedComponents(const opj_image_t& Image, TJ2000Family Family);
  void FillParams(const opj_image_t& Image, const std::vector<uint32_t>& Used);
  TIEPixelFormat ChoosePixelFormat(TJ2000Family Family, uint32_t Precision) const;
  bool MakePlanes(const opj_image_t& Image, const std::vector<uint32_t>& Used, std::vector<TPlane>& Planes);
  void WriteRows(const opj_image_t& Image, const std::vector<uint32_t>& Used, TJ2000Family Family);

  TJ2000IO fIO;
  TIEPixelFormat fFormat = ie24RGB;
  int32_t fWidth = 0, fHeight = 0;
};

void TJ2000Read::LibraryFailed(const char* What) {
  if (fIO.IOFailed) return Fail(iereIOError, "the stream could not be read");
  if (fIO.HitEnd) return Fail(iereTruncated, "the file ends before the image does");
  const std::string message = fIO.Message[0] ? fIO.Message : What;
  const bool memory = message.find("memory") != std::string::npos || message.find("alloc") != std::string::npos;
  Fail(memory ? iereOutOfMemory : iereInvalid, message);
}

// Where the code stream starts, relative to the image's start: at once for a
// bare code stream, inside the code stream box of a JP2 file. -1 when no code
// stream box can be found (the reason is given).
int64_t TJ2000Read::FindCodeStream(bool JP2) {
  if (!JP2) return 0;
  int64_t pos = 0;
  for (int32_t n = 0; n < kMaxBoxesBeforeCodeStream && pos + 8 <= fIO.Size; ++n) {
    uint8_t b[16];
    if (fStream.ReadAt(fIO.Start + pos, b, 8) != 8) break;
    uint64_t length = BE32(b);
    int64_t header = 8;
    if (length == 1) {
      if (pos + 16 > fIO.Size || fStream.ReadAt(fIO.Start + pos + 8, b + 8, 8) != 8) break;
      length = (uint64_t(BE32(b + 8)) << 32) | BE32(b + 12);
      header = 16;
    }
    if (BE32(b + 4) == kBoxCodeStream) return pos + header;
    if (length == 0) break;  // the last box, and not the code stream
    if (length < uint64_t(header) || length > uint64_t(fIO.Size - pos)) {
      Fail(iereTruncated, "the file ends inside a box before the code stream");
      return -1;
    }
    pos += int64_t(length);
  }
  Fail(pos + 8 > fIO.Size ? iereTruncated : iereInvalid, "the file holds no code stream box");
  return -1;
}

// The main header's image and tile sizes against the bytes the file holds:
// OpenJPEG sets up every tile's coding parameters as soon as it reads them,
// so a few bytes declaring millions of tiles of thousands of components are
// refused before the library sees them.
bool TJ2000Read::HeaderPlausible(bool JP2) {
  const int64_t at = FindCodeStream(JP2);
  if (at < 0) return false;
  uint8_t siz[42];
  if (fStream.ReadAt(fIO.Start + at, siz, sizeof siz) != int64_t(sizeof siz)) {
    Fail(iereTruncated, "the file ends inside the code stream's main header");
    return false;
  }
  // SOC, SIZ, its length and capabilities, then the sizes.
  if (BE16(siz) != kMarkerSOC || BE16(siz + 2) != kMarkerSIZ) return true;  // the library says what is wrong
  const uint64_t xsiz = BE32(siz + 8), ysiz = BE32(siz + 12), xtsiz = BE32(siz + 24), ytsiz = BE32(siz + 28),
                 xtosiz = BE32(siz + 32), ytosiz = BE32(siz + 36);
  const uint32_t components = BE16(siz + 40);
  if (xtsiz == 0 || ytsiz == 0 || xsiz <= xtosiz || ysiz <= ytosiz) return true;
  const double tiles = double((xsiz - xtosiz + xtsiz - 1) / xtsiz) * double((ysiz - ytosiz + ytsiz - 1) / ytsiz);
  const double work = tiles * (kHeaderBytesPerTile + kHeaderBytesPerTileComponent * components);
  if (IEPlausibleWork(work, double(fIO.Size - at), kHeaderMaxExpansion)) return true;
  Fail(iereInvalid, "a code stream of " + std::to_string(int64_t(tiles)) + " tiles of " + std::to_string(components) +
                        " components is more than the file's " + std::to_string(fIO.Size) + " bytes can hold");
  return false;
}

std::vector<uint32_t> TJ2000Read::UsedComponents(const opj_image_t& Image, TJ2000Family Family) {
  std::vector<uint32_t> used;
  if (Family == jfOther) {
    Fail(iereUnsupported, std::string("images in ") + FamilyName(Image.color_space) + " are not supported");
    return used;
  }
  // Opacity components are not part of the picture; OpenJPEG has already
  // put the channels of a JP2 channel definition in red, green, blue order.
  const uint32_t wanted = Family == jfGrey ? 1 : 3;
  for (uint32_t i = 0; i < Image.numcomps && used.size() < wanted; ++i)
    if (!Image.comps[i].alpha) used.push_back(i);
  for (uint32_t i = 0; i < Image.numcomps && used.size() < wanted; ++i)
    if (std::find(used.begin(), used.end(), i) == used.end()) used.push_back(i);
  std::sort(used.begin(), used.end());
  if (used.size() < wanted) {
    Fail(iereInvalid, "a colour image of " + std::to_string(Image.numcomps) + " components");
    used.clear();
    return used;
  }
  for (uint32_t i : used) {
    const opj_image_comp_t& c = Image.comps[i];
    if (c.dx == 0 || c.dy == 0 || c.prec == 0 || c.prec > 31) {
      Fail(iereInvalid, "component " + std::to_string(i) + " has no valid sampling or precision");
      used.clear();
      return used;
    }
  }
  return used;
}

// The picture is the grid of its first component: a picture whose components
// are all subsampled alike is shown at their own size, and components
// subsampled more than the first are repeated over the pixels they cover.
void TJ2000Read::FillParams(const opj_image_t& Image, const std::vector<uint32_t>& Used) {
  const opj_image_comp_t& base = Image.comps[Used[0]];
  const auto side = [](uint32_t Origin, uint32_t End, uint32_t Step) {
    const uint64_t first = (uint64_t(Origin) + Step - 1) / Step, last = (uint64_t(End) + Step - 1) / Step;
    return int32_t(std::min<uint64_t>(last > first ? last - first : 0, uint64_t(INT32_MAX)));
  };
  fWidth = side(Image.x0, Image.x1, base.dx);
  fHeight = side(Image.y0, Image.y1, base.dy);
  TIOParamsVals& p = fParams;
  p.SetSamplesPerPixel(int32_t(Used.size()));
  p.SetBitsPerSample(int32_t(Image.comps[0].prec));
  p.SetImageCount(1);
  const TIEGlobalSettings& s = IEGlobalSettings();
  p.fDpiX = s.DefaultDPIX;
  p.fDpiY = s.DefaultDPIY;
  p.FreeColorMap();
  p.SetWidth(fWidth);
  p.SetHeight(fHeight);
  p.SetOriginalWidth(fWidth);
  p.SetOriginalHeight(fHeight);
}

// A view's bitmap (the drawable location) holds 1-bit grey or colour; other
// bitmaps keep grey of 1, 8 and 16 bits as it is.
TIEPixelFormat TJ2000Read::ChoosePixelFormat(TJ2000Family Family, uint32_t Precision) const {
  if (Family != jfGrey) return ie24RGB;
  if (Precision == 1) return ie1g;
  if (fBitmap->Location() == ieTBitmap) return ie24RGB;
  if (Precision == 8) return ie8g;
  if (Precision == 16) return ie16g;
  return ie24RGB;
}

bool TJ2000Read::MakePlanes(const opj_image_t& Image, const std::vector<uint32_t>& Used, std::vector<TPlane>& Planes) {
  const opj_image_comp_t& base = Image.comps[Used[0]];
  for (uint32_t i : Used) {
    const opj_image_comp_t& c = Image.comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.w > uint32_t(INT32_MAX) || c.h > uint32_t(INT32_MAX)) {
      Fail(iereInvalid, "component " + std::to_string(i) + " was not decoded");
      return false;
    }
    TPlane p;
    p.Data = c.data;
    p.W = int32_t(c.w);
    p.H = int32_t(c.h);
    p.Max = int32_t((uint32_t(1) << c.prec) - 1);
    p.Bias = c.sgnd ? int32_t(uint32_t(1) << (c.prec - 1)) : 0;
    p.Shift = int32_t(c.prec) - 8;
    p.Shift16 = int32_t(c.prec) - 16;
    // Output column x lies at (base.x0 + x) * base.dx on the reference grid.
    p.Cols.resize(size_t(fWidth));
    for (int32_t x = 0; x < fWidth; ++x) {
      const uint64_t grid = (uint64_t(base.x0) + uint64_t(x)) * base.dx;
      const int64_t col = int64_t(grid / c.dx) - int64_t(c.x0);
      p.Cols[size_t(x)] = int32_t(std::clamp<int64_t>(col, 0, p.W - 1));
    }
    Planes.push_back(std::move(p));
  }
  return true;
}

void TJ2000Read::WriteRows(const opj_image_t& Image, const std::vector<uint32_t>& Used, TJ2000Family Family) {
  std::vector<TPlane> planes;
  if (!MakePlanes(Image, Used, planes)) return;
  const opj_image_comp_t& base = Image.comps[Used[0]];
  static const TYCbCrTables ycc;
  fProgress.per1 = 100.0 / fHeight;
  int32_t lastPercent = -1;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint64_t grid = (uint64_t(base.y0) + uint64_t(y)) * base.dy;
    const OPJ_INT32* rows[3] = {};
    for (size_t k = 0; k < planes.size(); ++k) {
      const opj_image_comp_t& c = Image.comps[Used[k]];
      const int64_t r = std::clamp<int64_t>(int64_t(grid / c.dy) - int64_t(c.y0), 0, planes[k].H - 1);
      rows[k] = planes[k].Data + size_t(r) * size_t(planes[k].W);
    }
    uint8_t* out = fBitmap->GetScanLine(y);
    const TPlane& p0 = planes[0];
    switch (fFormat) {
      case ie1g: {
        std::memset(out, 0, size_t((fWidth + 7) / 8));
        for (int32_t x = 0; x < fWidth; ++x)
          if (p0.Sample(rows[0], x) != 0) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      }
      case ie8g:
        for (int32_t x = 0; x < fWidth; ++x) out[x] = p0.To8(p0.Sample(rows[0], x));
        break;
      case ie16g: {
        auto* o = reinterpret_cast<uint16_t*>(out);
        for (int32_t x = 0; x < fWidth; ++x) o[x] = p0.To16(p0.Sample(rows[0], x));
        break;
      }
      default:
        if (Family == jfGrey) {
          for (int32_t x = 0; x < fWidth; ++x, out += 3) out[0] = out[1] = out[2] = p0.To8(p0.Sample(rows[0], x));
        } else if (Family == jfRGB) {
          const TPlane &p1 = planes[1], &p2 = planes[2];
          for (int32_t x = 0; x < fWidth; ++x, out += 3) {
            out[2] = p0.To8(p0.Sample(rows[0], x));
            out[1] = p1.To8(p1.Sample(rows[1], x));
            out[0] = p2.To8(p2.Sample(rows[2], x));
          }
        } else {
          const TPlane &p1 = planes[1], &p2 = planes[2];
          for (int32_t x = 0; x < fWidth; ++x, out += 3) {
            const int32_t l = p0.To8(p0.Sample(rows[0], x));
            const uint8_t cb = p1.To8(p1.Sample(rows[1], x)), cr = p2.To8(p2.Sample(rows[2], x));
            out[2] = Clamp8(l + ycc.CrToR[cr]);
            out[1] = Clamp8(l + ycc.CbToG[cb] + ycc.CrToG[cr]);
            out[0] = Clamp8(l + ycc.CbToB[cb]);
          }
        }
        break;
    }
    if (fProgress.fOnProgress) {
      const int32_t percent = int32_t(y * fProgress.per1);
      if (percent != lastPercent) {
        lastPercent = percent;
        fProgress.fOnProgress(fProgress.Sender, percent);
      }
    }
    if (*fAborting) {
      // The rows not reached are black, not what the memory held.
      for (int32_t k = y + 1; k < fHeight; ++k) std::memset(fBitmap->GetScanLine(k), 0, size_t(fBitmap->RowLen()));
      return;
    }
  }
}

void TJ2000Read::Run() {
  fIO.Stream = &fStream;
  fIO.Start = fStream.Position();
  fIO.Size = std::max<int64_t>(0, fStream.Size() - fIO.Start);
  uint8_t head[12] = {};
  const int64_t got = fStream.ReadAt(fIO.Start, head, sizeof head);
  const bool jp2 = got == 12 && BE32(head) == 12 && BE32(head + 4) == kBoxSignature && BE32(head + 8) == 0x0D0A870A;
  const bool j2k = got >= 4 && BE16(head) == kMarkerSOC && BE16(head + 2) == kMarkerSIZ;
  if (!jp2 && !j2k) {
    Fail(got < 12 ? iereTruncated : iereInvalid, "the data is neither a JP2 file nor a code stream");
    return;
  }
  if (!HeaderPlausible(jp2)) return;
  if (std::string why; !LoadOpenJPEG(&why)) return Fail(iereUnsupported, why);

  std::unique_ptr<opj_codec_t, TCodecFree> codec(OPJ().opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  std::unique_ptr<opj_stream_t, TStreamFree> stream(OPJ().opj_stream_create(kStreamBufferSize, OPJ_TRUE));
  if (!codec || !stream) return Fail(iereOutOfMemory, "the decoder could not be created");
  OPJ().opj_set_error_handler(codec.get(), OnError, &fIO);
  OPJ().opj_set_warning_handler(codec.get(), OnQuiet, &fIO);
  OPJ().opj_set_info_handler(codec.get(), OnQuiet, &fIO);
  OPJ().opj_stream_set_user_data(stream.get(), &fIO, nullptr);
  OPJ().opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(fIO.Size));
  OPJ().opj_stream_set_read_function(stream.get(), OnRead);
  OPJ().opj_stream_set_skip_function(stream.get(), OnSkip);
  OPJ().opj_stream_set_seek_function(stream.get(), OnSeek);

  opj_dparameters_t parameters;
  OPJ().opj_set_default_decoder_parameters(&parameters);
  if (!OPJ().opj_setup_decoder(codec.get(), &parameters)) return LibraryFailed("the decoder could not be set up");

  opj_image_t* raw = nullptr;
  const bool header = OPJ().opj_read_header(stream.get(), codec.get(), &raw);
  std::unique_ptr<opj_image_t, TImageFree> image(raw);
  if (!header || !image || image->numcomps == 0) return LibraryFailed("the main header could not be read");

  TJ2000Family family = FamilyOf(*image);
  std::vector<uint32_t> used = UsedComponents(*image, family);
  if (used.empty()) return;
  FillParams(*image, used);
  if (fPreview) return;

  // Every component costs four bytes a sample, and the library sets up its
  // code-block structures for all of them even when only some are decoded:
  // the work counts them all. Only the components of the picture are decoded
  // when the code stream has more than a picture with opacity needs.
  double work = double(fWidth) * fHeight * 3;
  if (image->numcomps > 4) {
    if (!OPJ().opj_set_decoded_components(codec.get(), OPJ_UINT32(used.size()), used.data(), OPJ_FALSE))
      return LibraryFailed("the components could not be chosen");
  }
  for (uint32_t k = 0; k < image->numcomps; ++k) {
    const opj_image_comp_t& c = image->comps[k];
    if (c.dx == 0 || c.dy == 0) continue;
    const double w = std::ceil(double(image->x1) / c.dx) - std::ceil(double(image->x0) / c.dx);
    const double h = std::ceil(double(image->y1) / c.dy) - std::ceil(double(image->y0) / c.dy);
    work += std::max(0.0, w) * std::max(0.0, h) * 4;
  }
  if (!IEPlausibleWork(work, double(fIO.Size), kDecodeMaxExpansion)) {
    Fail(iereInvalid, "an image of " + std::to_string(fWidth) + " x " + std::to_string(fHeight) +
                          " pixels is more than the file's " + std::to_string(fIO.Size) + " bytes can hold");
    return;
  }

  if (!OPJ().opj_decode(codec.get(), stream.get(), image.get()) || !OPJ().opj_end_decompress(codec.get(), stream.get()))
    return LibraryFailed("the code stream could not be decoded");

  // A JP2 palette turns one decoded component into three: the picture is
  // taken from what the decoding gave.
  family = FamilyOf(*image);
  if (image->numcomps > 4) {
    family = used.size() == 1 ? jfGrey : family;
  } else {
    used = UsedComponents(*image, family);
    if (used.empty()) return;
  }
  FillParams(*image, used);
  fFormat = ChoosePixelFormat(family, image->comps[used[0]].prec);
  if (!fBitmap->Allocate(fWidth, fHeight, fFormat)) {
    Fail(iereOutOfMemory, "not enough memory for an image of " + std::to_string(fWidth) + " x " +
                              std::to_string(fHeight) + " pixels");
    return;
  }
  fFormat = fBitmap->PixelFormat();
  WriteRows(*image, used, family);
}

void ReadJ2000Call(TIEReaderCall& c) { ReadJ2000Stream(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress); }

}  // namespace

void ReadJ2000Stream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                     TProgressRec& Progress) {
  TJ2000Read read(Stream, Bitmap, Params, Preview, Progress);
  read.Run();
}

bool DetectJP2(TStream& Stream) { return IERunContentTest(Stream, TestJP2); }
bool DetectJ2K(TStream& Stream) { return IERunContentTest(Stream, TestJ2K); }

namespace {
const char* const kJ2000ColorSpaceDetail[] = {" Gray level", " RGB", " YCbCr"};
std::string J2000TypeDetail(const TIOParamsVals& p) { return IETableText(kJ2000ColorSpaceDetail, p.J2000_ColorSpace()); }
}  // namespace

const TIEFormatDescriptor IEJP2Format = {
    .FileType = ftJP2, .FullName = "JPEG2000", .ShortName = "JPEG 2000", .Extensions = "JP2",
    .SuitableExtension = "jp2", .DialogPage = ppJ2000, .Writable = true, .Detect = {TestJP2},
    .Read = ReadJ2000Call,
    .TypeDetail = J2000TypeDetail,
    .Dialog = {.Caption = "JPEG2000", .Common = "*.jp2"}};
const TIEFormatDescriptor IEJ2KFormat = {
    .FileType = ftJ2K, .FullName = "JPEG2000 Code Stream", .ShortName = "JPEG 2000", .Extensions = "J2K;JPC;J2C",
    .SuitableExtension = "j2k", .DialogPage = ppJ2000, .Writable = true, .Detect = {TestJ2K},
    .Read = ReadJ2000Call,
    .TypeDetail = J2000TypeDetail,
    .Dialog = {.Caption = "JPEG2000 Code Stream", .Common = "*.j2k"}};
