// The portable bitmap, graymap and pixmap reader: a header of tokens (magic
// number, width, height, maximum sample value) with comments between them,
// then plain samples as decimal tokens (P1 to P3) or raw rows (P4 to P6).
// Raw rows go straight from the stream into the bitmap through a row
// converter; plain samples are parsed from a small read buffer.
#include "pxm/pxmreader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iecolorconvrows.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreamrows.h"
#include "iestreams.h"

namespace {

// ------------------------------------------------------------ tokens

// Delivers a stream's bytes one at a time through a buffer, and knows the
// position of the next byte, so that the stream can be put right after the
// last byte used.
class TPXMSource {
public:
  explicit TPXMSource(TStream& s) : fStream(s), fBase(s.Position()) {}
  int Next() {
    if (fPos == fLen) {
      if (fEnd) return -1;
      fBase += int64_t(fLen);
      const int64_t got = fStream.Read(fBuf, sizeof fBuf);
      fLen = got > 0 ? size_t(got) : 0;
      fPos = 0;
      if (fLen < sizeof fBuf) fEnd = true;
      if (fLen == 0) return -1;
    }
    return fBuf[fPos++];
  }
  // Gives back the byte that Next just delivered.
  void Unget() {
    if (fPos > 0) --fPos;
  }
  // The position of the next byte.
  int64_t Position() const { return fBase + int64_t(fPos); }
  bool AtEnd() const { return fEnd && fPos == fLen; }

private:
  TStream& fStream;
  uint8_t fBuf[4096];
  int64_t fBase;  // stream position of fBuf[0]
  size_t fPos = 0, fLen = 0;
  bool fEnd = false;
};

struct TPXMToken {
  bool Comment = false;
  std::string Text;  // a comment's text without "#" and outer blanks (when kept)
  size_t Length = 0;
  char Head[2] = {0, 0};
  int64_t Number = 0;
  bool Numeric = true;
  // A decimal number that fits an int32; anything else counts as -1.
  int32_t Value() const { return Numeric && Length > 0 ? int32_t(Number) : -1; }
  // One of the magic numbers "P1" to "P6": its digit, else 0.
  int32_t Magic() const {
    return !Comment && Length == 2 && Head[0] == 'P' && Head[1] >= '1' && Head[1] <= '6' ? Head[1] - '0' : 0;
  }
};

bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsBlank(char c) { return uint8_t(c) <= ' '; }

// Letters and digits make tokens; "#" starts a comment token that runs to
// the end of the line (CR or LF, consumed). The character that ends a token
// is consumed (it separates the header from raw data), unless it starts a
// comment. False at the end of the stream.
bool NextPXMToken(TPXMSource& src, TPXMToken& t, bool KeepComment) {
  t.Comment = false;
  t.Text.clear();
  t.Length = 0;
  t.Head[0] = t.Head[1] = 0;
  t.Number = 0;
  t.Numeric = true;
  int c;
  do {
    c = src.Next();
  } while (c >= 0 && !IsAlnum(c) && c != '#');
  if (c < 0) return false;
  if (c == '#') {
    t.Comment = true;
    for (c = src.Next(); c >= 0 && c != '\r' && c != '\n'; c = src.Next())
      if (KeepComment) t.Text.push_back(char(c));
    if (KeepComment) {
      const auto first = std::find_if_not(t.Text.begin(), t.Text.end(), IsBlank);
      const auto last = std::find_if_not(t.Text.rbegin(), t.Text.rend(), IsBlank).base();
      t.Text = first < last ? std::string(first, last) : std::string();
    }
    return true;
  }
  for (; c >= 0 && IsAlnum(c); c = src.Next()) {
    if (t.Length < 2) t.Head[t.Length] = char(c);
    ++t.Length;
    if (t.Numeric) {
      if (c >= '0' && c <= '9') {
        t.Number = t.Number * 10 + (c - '0');
        if (t.Number > INT32_MAX) t.Numeric = false;
      } else {
        t.Numeric = false;
      }
    }
  }
  if (c == '#') src.Unget();
  return true;
}

// ------------------------------------------------------------ the reader

// floor(v * Target / MaxVal), at most Target.
uint32_t Scale(uint32_t v, uint32_t Target, uint32_t MaxVal) {
  return uint32_t(std::min<uint64_t>(uint64_t(v) * Target / MaxVal, Target));
}

class TPXMReader : TIEReaderBase {
public:
  TPXMReader(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
      : TIEReaderBase("PNM", Progress),
        S(Stream),
        Bitmap(Bitmap),
        P(Params),
        Preview(Preview),
        Progress(Progress),
        Src(Stream) {}

  void Run();

private:
  bool ReadHeader();
  bool Allocate(TIEPixelFormat Format, double Expansion);
  void ReadPlainBitmap();
  void ReadPlainSamples(int32_t Samples);
  void ReadRaw();
  uint32_t PlainSample();

  TStream& S;
  TIEBitmap* Bitmap;
  TIOParamsVals& P;
  bool Preview;
  TProgressRec& Progress;
  TPXMSource Src;
  int32_t Magic = 0;
  int32_t W = -1, H = -1, MaxVal = -1;
  bool Wide = false;  // two bytes per raw sample
};

bool TPXMReader::ReadHeader() {
  P.PXM_Comments().clear();
  enum { kMagic, kWidth, kHeight, kMaxVal, kDone } next = kMagic;
  TPXMToken t;
  while (next != kDone && NextPXMToken(Src, t, true)) {
    if (t.Comment) {
      P.PXM_Comments().push_back(t.Text);
      continue;
    }
    switch (next) {
      case kMagic:
        Magic = t.Magic();
        if (Magic == 0) {
          Fail(iereInvalid, "the file does not start with one of the magic numbers P1 to P6");
          return false;
        }
        if (Magic == 1 || Magic == 4) MaxVal = 1;
        next = kWidth;
        break;
      case kWidth:
        W = t.Value(), next = kHeight;
        break;
      case kHeight:
        H = t.Value(), next = MaxVal < 0 ? kMaxVal : kDone;
        break;
      default:
        MaxVal = t.Value(), next = kDone;
        break;
    }
  }
  if (next == kMagic) {
    Fail(iereInvalid, "the file holds no magic number");
    return false;
  }
  if (W <= 0 || H <= 0) {
    Fail(next <= kHeight ? iereTruncated : iereInvalid, "the image has no valid width and height");
    return false;
  }
  return true;
}

void TPXMReader::Run() {
  if (!ReadHeader()) {
    S.Seek(Src.Position(), soBeginning);
    return;
  }
  auto& settings = IEGlobalSettings();
  P.FreeColorMap();
  P.SetWidth(W);
  P.SetOriginalWidth(W);
  P.SetHeight(H);
  P.SetOriginalHeight(H);
  P.SetDpiX(settings.DefaultDPIX);
  P.SetDpiY(settings.DefaultDPIY);
  StartRows(H, true);
  // A maximum of 0 would leave nothing to scale by.
  if (MaxVal < 1 || MaxVal > 65535) {
    Fail(MaxVal < 0 ? iereTruncated : iereInvalid,
         MaxVal < 0 ? std::string("the file ends before the maximum sample value")
                    : "the maximum sample value " + std::to_string(MaxVal) + " is not between 1 and 65535");
    S.Seek(Src.Position(), soBeginning);
    return;
  }
  Wide = MaxVal > 255 && (Magic == 5 || Magic == 6);
  const bool colour = Magic == 3 || Magic == 6;
  P.SetBitsPerSample(Magic == 1 || Magic == 4 ? 1 : Wide ? 16 : 8);
  P.SetSamplesPerPixel(colour ? 3 : 1);
  if (!Preview) {
    if (!Bitmap) {
      Fail(iereInvalid, "there is no bitmap to load into");
    } else if (Magic == 1) {
      ReadPlainBitmap();
    } else if (Magic == 2 || Magic == 3) {
      ReadPlainSamples(Magic == 3 ? 3 : 1);
    } else {
      ReadRaw();
      return;  // the raw rows leave the stream after themselves
    }
  }
  S.Seek(Src.Position(), soBeginning);
}

// Refuses an image whose size the remaining data cannot give: one stored
// byte gives at most Expansion bitmap bytes.
bool TPXMReader::Allocate(TIEPixelFormat Format, double Expansion) {
  return IEAllocatePlausible(*Bitmap, W, H, Format, double(S.Size() - Src.Position()), Expansion, Progress, "PNM");
}

// "0" is white and "1" black; every other character is ignored. Pixels the
// data does not reach stay white.
void TPXMReader::ReadPlainBitmap() {
  if (!Allocate(ie1g, 1.0 / 8)) return;
  const int64_t rowBytes = (int64_t(W) + 7) / 8;
  bool more = true;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = Bitmap->ScanLine(y);
    std::memset(row, 0xFF, size_t(rowBytes));
    for (int32_t x = 0; x < W && more;) {
      const int c = Src.Next();
      if (c < 0)
        more = false;
      else if (c == '1')
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7))), ++x;
      else if (c == '0')
        ++x;
    }
    if (!RowDone()) return;
  }
}

uint32_t TPXMReader::PlainSample() {
  TPXMToken t;
  if (!NextPXMToken(Src, t, false) || t.Comment) return 0;
  return uint32_t(std::max(t.Value(), 0));
}

// Decimal samples scaled to 8 bits, grey or red, green, blue.
void TPXMReader::ReadPlainSamples(int32_t Samples) {
  // Each sample takes a digit and a separator at least.
  if (!Allocate(ie24RGB, 3.0 / (2 * Samples))) return;
  for (int32_t y = 0; y < H; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (Samples == 1) {
        const uint8_t v = uint8_t(Scale(PlainSample(), 255, uint32_t(MaxVal)));
        row[x] = TRGB{v, v, v};
      } else {
        const uint8_t r = uint8_t(Scale(PlainSample(), 255, uint32_t(MaxVal)));
        const uint8_t g = uint8_t(Scale(PlainSample(), 255, uint32_t(MaxVal)));
        const uint8_t b = uint8_t(Scale(PlainSample(), 255, uint32_t(MaxVal)));
        row[x] = TRGB{b, g, r};
      }
    }
    if (!RowDone()) return;
  }
}

// Raw rows: which bitmap they go to and how a row is turned.
struct TPXMRowConverter {
  int32_t Magic = 0, Width = 0;
  bool Wide = false;
  TIEPixelFormat Format = ienull;
  uint32_t MaxVal = 255;
  uint8_t Lut[256] = {};  // 8-bit samples scaled to 255

  void operator()(const uint8_t* Src, uint8_t* Dst) const {
    if (!Dst) return;
    const int32_t samples = Magic == 6 ? 3 * Width : Width;
    if (Magic == 4) {
      // PBM's 1 is black, the bitmap's white.
      for (int32_t i = 0, n = (Width + 7) / 8; i < n; ++i) Dst[i] = uint8_t(~Src[i]);
    } else if (!Wide && MaxVal == 255) {
      if (Magic == 5)
        IERowGray8ToBGR(Src, Dst, Width);
      else
        IERowRGBToBGR(Src, Dst, Width);
    } else if (!Wide) {
      if (Magic == 5) {
        for (int32_t x = 0; x < Width; ++x) Dst[3 * x] = Dst[3 * x + 1] = Dst[3 * x + 2] = Lut[Src[x]];
      } else {
        for (int32_t x = 0; x < Width; ++x) {
          Dst[3 * x] = Lut[Src[3 * x + 2]];
          Dst[3 * x + 1] = Lut[Src[3 * x + 1]];
          Dst[3 * x + 2] = Lut[Src[3 * x]];
        }
      }
    } else if (Format == ie16g || Format == ie48RGB) {
      // Native 16 bits: little-endian words scaled to 65535, red first.
      for (int32_t i = 0; i < samples; ++i) {
        const uint32_t v = (uint32_t(Src[2 * i]) << 8) | Src[2 * i + 1];
        const uint32_t s = MaxVal == 65535 ? v : Scale(v, 65535, MaxVal);
        Dst[2 * i] = uint8_t(s);
        Dst[2 * i + 1] = uint8_t(s >> 8);
      }
    } else if (Format == ie8g) {
      // A native grey bitmap that could only be had with 8 bits.
      for (int32_t x = 0; x < Width; ++x)
        Dst[x] = uint8_t(Scale((uint32_t(Src[2 * x]) << 8) | Src[2 * x + 1], 255, MaxVal));
    } else {
      // 16-bit samples into 8 bits: the high byte of full-range samples,
      // others scaled.
      auto narrow = [&](int32_t i) {
        const uint32_t v = (uint32_t(Src[2 * i]) << 8) | Src[2 * i + 1];
        return uint8_t(MaxVal == 65535 && Magic == 6 ? v >> 8 : Scale(v, 255, MaxVal));
      };
      if (Magic == 5) {
        for (int32_t x = 0; x < Width; ++x) Dst[3 * x] = Dst[3 * x + 1] = Dst[3 * x + 2] = narrow(x);
      } else {
        for (int32_t x = 0; x < Width; ++x) {
          Dst[3 * x] = narrow(3 * x + 2);
          Dst[3 * x + 1] = narrow(3 * x + 1);
          Dst[3 * x + 2] = narrow(3 * x);
        }
      }
    }
  }
};

void TPXMReader::ReadRaw() {
  TPXMRowConverter conv;
  conv.Magic = Magic;
  conv.Width = W;
  conv.Wide = Wide;
  conv.MaxVal = uint32_t(MaxVal);
  for (uint32_t v = 0; v < 256; ++v) conv.Lut[v] = uint8_t(Scale(v, 255, conv.MaxVal));
  const int32_t samples = Magic == 6 ? 3 : 1;
  int64_t rowBytes = 0;
  TIEPixelFormat format = ie24RGB;
  if (Magic == 4) {
    format = ie1g;
    rowBytes = (int64_t(W) + 7) / 8;
  } else {
    rowBytes = int64_t(W) * samples * (Wide ? 2 : 1);
    if (Wide && P.IsNativePixelFormat) format = Magic == 5 ? ie16g : ie48RGB;
  }
  const int64_t pos = Src.Position();
  // Bitmap bytes per stored byte at best: grey becomes three bytes.
  const double expansion = format == ie24RGB && Magic == 5 ? 3.0 / (Wide ? 2 : 1) : 1.0;
  if (!Allocate(format, expansion)) {
    S.Seek(pos, soBeginning);
    return;
  }
  // A bitmap that cannot hold 16-bit grey (the drawable one) gives 8 bits.
  conv.Format = Bitmap->PixelFormat();
  const TIEStreamRowsResult got = IEReadStreamRows(
      S, pos, rowBytes, H, Bitmap->RowsInPlace(), [&](int32_t y) { return Bitmap->ScanLine(y); },
      [&](const uint8_t* src, uint8_t* dst, int32_t) { conv(src, dst); }, [&](int32_t) { return RowDone(); });
  if (got.Faulted) Fail(iereIOError, "the file could not be read while it was loaded (cut short or a read error)");
  S.Seek(std::min(pos + rowBytes * got.Rows, S.Size()), soBeginning);
}

void ReadPXMCall(TIEReaderCall& c) { ReadStreamPXM(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress); }

// The first non-comment token is a magic number, followed by a width and a
// height above 0 (a width of 0 gives way to the next token).
bool TestPXM(TIEDetectInput& in) {
  constexpr int kMaxTokens = 501;
  if (in.HeadLen == 0) return false;
  if (in.Stream.Seek(in.Start, soBeginning) != in.Start) return false;
  TPXMSource src(in.Stream);
  int tokens = 0;
  TPXMToken t;
  auto nextValue = [&](TPXMToken& tok) {
    while (tokens < kMaxTokens) {
      ++tokens;
      if (!NextPXMToken(src, tok, false)) return false;
      if (!tok.Comment) return true;
    }
    return false;
  };
  if (!nextValue(t) || t.Magic() == 0) return false;
  int32_t width = nextValue(t) ? t.Value() : -1;
  if (width == 0) width = nextValue(t) ? t.Value() : -1;
  const int32_t height = nextValue(t) ? t.Value() : -1;
  return width > 0 && height > 0;
}

}  // namespace

void ReadStreamPXM(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress) {
  TPXMReader(Stream, Bitmap, Params, Preview, Progress).Run();
}

const TIEFormatDescriptor IEPXMFormat = {
    .FileType = ftPXM,
    .FullName = "Portable Pixmap, GrayMap, BitMap",
    .ShortName = "PNM",
    .Extensions = "PXM;PPM;PGM;PBM",
    .SuitableExtension = "pxm",
    .Writable = true,
    .Detect = {TestPXM},
    .Read = ReadPXMCall,
    .Pipeline = {.PushDpiFile = false, .PushDpiStream = false},
    .Dialog = {.Caption = "Portable Pixmap, GrayMap, BitMap", .Common = "*.pxm"}};

bool DetectPXM(TStream& Stream) { return IERunContentTest(Stream, TestPXM); }
