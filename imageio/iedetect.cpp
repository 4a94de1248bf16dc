#include "iedetect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "iebytereader.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"
#include "ietypes.h"
#include "tiffdir.h"

// The tests below take the stream, the absolute position where the data
// starts and the number of bytes from there to the end of the stream. They
// move the position freely and may let a stream error escape; the public
// entry points put the position back and turn errors into "no".

namespace {

uint16_t LE16(const uint8_t* p) { return TIEByteReader::Load16(p, false); }
uint32_t LE32(const uint8_t* p) { return TIEByteReader::Load32(p, false); }
uint16_t BE16(const uint8_t* p) { return TIEByteReader::Load16(p, true); }
uint32_t BE32(const uint8_t* p) { return TIEByteReader::Load32(p, true); }

// Exactly n bytes at absolute position pos, or false.
bool ReadAt(TStream& s, int64_t pos, void* buf, int64_t n) {
  if (pos < 0 || s.Seek(pos, soBeginning) != pos) return false;
  return s.Read(buf, n) == n;
}

using TTestFunc = bool (*)(TStream& s, int64_t start, int64_t avail);

// Runs one test from the current position: position restored, errors are "no".
bool RunTest(TStream& s, TTestFunc test) {
  try {
    TIEStreamPositionGuard keep(s);
    const int64_t avail = std::max<int64_t>(0, s.Size() - keep.Start());
    return test(s, keep.Start(), avail);
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------ TIFF structures

// The header and first directory of a TIFF-structured block, read once and
// shared by the TIFF, camera-raw and HD Photo tests.
struct TTIFFProbe {
  bool Intel = true;
  uint32_t IFDOffset = 0;
  bool Byte8IsBA = false;  // marks some big-endian files that are no TIFF
  bool Loaded = false;
  TTIFFEnv Env;
};

bool ProbeTIFF(TStream& s, int64_t start, int64_t avail, TTIFFProbe& p) {
  uint8_t h[9];
  const int64_t n = avail > 8 ? 9 : 8;
  if (avail < 8 || !ReadAt(s, start, h, n)) return false;
  if (h[0] == 'I' && h[1] == 'I')
    p.Intel = true;
  else if (h[0] == 'M' && h[1] == 'M')
    p.Intel = false;
  else
    return false;
  p.IFDOffset = TIEByteReader::Load32(h + 4, !p.Intel);
  p.Byte8IsBA = n == 9 && h[8] == 0xBA;
  p.Env.Intel = p.Intel;
  p.Env.Stream = &s;
  p.Env.StreamBase = start;
  int32_t count = 0;
  p.Loaded = ReadIFD(0, p.IFDOffset, p.Env, count);
  return p.Loaded;
}

bool ProbeIsHDPhoto(const TTIFFProbe& p, int64_t avail) {
  static constexpr int32_t kTags[] = {48256, 48257, 48129, 48320, 48321};
  if (avail <= 8 || !p.Loaded || !p.Intel) return false;
  for (int32_t tag : kTags)
    if (!TagExists(p.Env, tag)) return false;
  return true;
}

bool ProbeIsTIFF(const TTIFFProbe& p, int64_t avail) {
  if (avail <= 8 || !p.Loaded || int64_t(p.IFDOffset) >= avail) return false;
  if (!p.Intel && p.Byte8IsBA) return false;
  return TagExists(p.Env, 256) && TagExists(p.Env, 257);
}

bool ProbeIsCameraRaw(const TTIFFProbe& p) {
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

bool TestTIFF(TStream& s, int64_t start, int64_t avail) {
  TTIFFProbe p;
  return ProbeTIFF(s, start, avail, p) && ProbeIsTIFF(p, avail);
}

bool TestTIFFCameraRaw(TStream& s, int64_t start, int64_t avail) {
  TTIFFProbe p;
  return ProbeTIFF(s, start, avail, p) && ProbeIsCameraRaw(p);
}

bool TestHDPhoto(TStream& s, int64_t start, int64_t avail) {
  TTIFFProbe p;
  return ProbeTIFF(s, start, avail, p) && ProbeIsHDPhoto(p, avail);
}

// ------------------------------------------------------------- signatures

bool TestPNG(TStream& s, int64_t start, int64_t) {
  static constexpr uint8_t kSig[4] = {0x89, 'P', 'N', 'G'};
  uint8_t b[4];
  return ReadAt(s, start, b, 4) && std::memcmp(b, kSig, 4) == 0;
}

bool TestDICOM(TStream& s, int64_t start, int64_t) {
  uint8_t b[4];
  return ReadAt(s, start + 128, b, 4) && std::memcmp(b, "DICM", 4) == 0;
}

// Icon and cursor directories: a 6-byte header, then 16-byte entries whose
// image data must lie after the entry.
bool TestIconDirectory(TStream& s, int64_t start, int64_t avail, uint16_t type) {
  if (avail < 23) return false;
  uint8_t h[6];
  if (!ReadAt(s, start, h, 6)) return false;
  if (LE16(h) != 0 || LE16(h + 2) != type) return false;
  const uint32_t count = LE16(h + 4);
  if (count == 0) return false;
  constexpr uint32_t kChunk = 64;
  uint8_t buf[kChunk * 16];
  for (uint32_t i = 0; i < count;) {
    const uint32_t n = std::min(count - i, kChunk);
    if (s.Read(buf, int64_t(n) * 16) != int64_t(n) * 16) return false;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* e = buf + k * 16;
      const int64_t afterEntry = 6 + 16 * (int64_t(i + k) + 1);
      if (e[3] != 0 || LE32(e + 8) == 0 || int64_t(LE32(e + 12)) < afterEntry) return false;
    }
    i += n;
  }
  return true;
}

bool TestICO(TStream& s, int64_t start, int64_t avail) { return TestIconDirectory(s, start, avail, 1); }
bool TestCUR(TStream& s, int64_t start, int64_t avail) { return TestIconDirectory(s, start, avail, 2); }

bool TestTGA(TStream& s, int64_t start, int64_t) {
  uint8_t h[18];
  if (!ReadAt(s, start, h, 18)) return false;
  const uint8_t colorMapType = h[1], imageType = h[2], depth = h[16];
  const bool typeOK = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 ||
                      imageType == 11;
  const bool depthOK = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOK && depthOK && colorMapType <= 1 && LE16(h + 12) != 0 && LE16(h + 14) != 0;
}

// -------------------------------------------------------------------- PXM

// Delivers a stream's bytes one at a time through a small buffer.
class TByteSource {
public:
  explicit TByteSource(TStream& s) : fStream(s) {}
  int Next() {
    if (fPos == fLen) {
      if (fEnd) return -1;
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

private:
  TStream& fStream;
  uint8_t fBuf[256];
  size_t fPos = 0, fLen = 0;
  bool fEnd = false;
};

struct TPXMToken {
  bool Comment = false;
  size_t Length = 0;
  char Head[2] = {0, 0};
  int64_t Number = 0;
  bool Numeric = true;
  // A decimal number that fits an int32; anything else counts as -1.
  int32_t Value() const { return Numeric && Length > 0 ? int32_t(Number) : -1; }
};

bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters and digits make tokens; "#" starts a comment token that runs to the
// end of the line. False at the end of the stream.
bool NextPXMToken(TByteSource& src, TPXMToken& t) {
  t = TPXMToken{};
  int c;
  do {
    c = src.Next();
  } while (c >= 0 && !IsAlnum(c) && c != '#');
  if (c < 0) return false;
  if (c == '#') {
    t.Comment = true;
    do {
      c = src.Next();
    } while (c >= 0 && c != '\r' && c != '\n');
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
  if (c >= 0) src.Unget();  // may be the "#" of a comment
  return true;
}

bool TestPXM(TStream& s, int64_t start, int64_t) {
  constexpr int kMaxTokens = 501;
  if (s.Seek(start, soBeginning) != start) return false;
  TByteSource src(s);
  int tokens = 0;
  TPXMToken t;
  auto nextValue = [&](TPXMToken& tok) {
    while (tokens < kMaxTokens) {
      ++tokens;
      if (!NextPXMToken(src, tok)) return false;
      if (!tok.Comment) return true;
    }
    return false;
  };
  if (!nextValue(t) || t.Length != 2 || t.Head[0] != 'P' || t.Head[1] < '1' || t.Head[1] > '6') return false;
  int32_t width = nextValue(t) ? t.Value() : -1;
  if (width == 0) width = nextValue(t) ? t.Value() : -1;
  const int32_t height = nextValue(t) ? t.Value() : -1;
  return width > 0 && height > 0;
}

// ------------------------------------------------------- more signatures

bool TestJP2(TStream& s, int64_t start, int64_t) {
  uint8_t b[12];
  return ReadAt(s, start, b, 12) && BE32(b) == 12 && BE32(b + 4) == 0x6A502020 && BE32(b + 8) == 0x0D0A870A;
}

bool TestJ2K(TStream& s, int64_t start, int64_t) {
  uint8_t b[4];
  return ReadAt(s, start, b, 4) && BE16(b) == 0xFF4F && BE16(b + 2) == 0xFF51;
}

bool TestAVI(TStream& s, int64_t start, int64_t) {
  uint8_t b[12];
  return ReadAt(s, start, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

// A magic number and a table of up to 1024 page offsets that ends at a 0.
bool TestDCX(TStream& s, int64_t start, int64_t avail) {
  constexpr uint32_t kMagic = 0x3ADE68B1, kMaxPages = 1024, kChunk = 128;
  uint8_t b[kChunk * 4];
  if (!ReadAt(s, start, b, 4) || LE32(b) != kMagic) return false;
  for (uint32_t read = 0; read < kMaxPages;) {
    const int64_t want = int64_t(std::min(kMaxPages - read, kChunk)) * 4;
    const int64_t got = s.Read(b, want);
    for (int64_t k = 0; k + 4 <= got; k += 4) {
      const uint32_t offset = LE32(b + k);
      if (offset == 0) return true;
      if (int64_t(offset) >= avail) return false;
    }
    // A table cut short by the end of the stream cannot be checked.
    if (got < want) return false;
    read += uint32_t(want / 4);
  }
  return true;
}

bool TestWMF(TStream& s, int64_t start, int64_t) {
  constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
  uint8_t b[18];
  if (!ReadAt(s, start, b, 4)) return false;
  const int64_t header = start + (LE32(b) == kPlaceableKey ? 22 : 0);
  if (!ReadAt(s, header, b, 18)) return false;
  return LE16(b) == 1 && LE16(b + 2) == 9 && LE16(b + 16) == 0;
}

bool TestEMF(TStream& s, int64_t start, int64_t) {
  uint8_t b[44];
  return ReadAt(s, start, b, 44) && LE32(b) == 1 && LE32(b + 40) == 0x464D4520;  // " EMF"
}

bool TestPSD(TStream& s, int64_t start, int64_t) {
  uint8_t h[26];
  if (!ReadAt(s, start, h, 26) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = BE16(h + 4), channels = BE16(h + 12), depth = BE16(h + 22), mode = BE16(h + 24);
  return version == 1 && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
}

bool TestIEV(TStream& s, int64_t start, int64_t) {
  uint8_t b[4];
  return ReadAt(s, start, b, 4) && std::memcmp(b, "IEV", 3) == 0 && b[3] >= 49 && b[3] <= 84;
}

bool TestLYR(TStream& s, int64_t start, int64_t) {
  uint8_t b[25];
  return ReadAt(s, start, b, 25) && std::memcmp(b, "IMGVIEWLAYERS", 13) == 0 && int32_t(LE32(b + 21)) > 0;
}

// A layers block after a 4-byte position of the objects block; that position
// is absolute in the stream.
bool TestALL(TStream& s, int64_t start, int64_t avail) {
  uint8_t b[4];
  if (!ReadAt(s, start, b, 4)) return false;
  const int64_t objects = int32_t(LE32(b));
  if (objects < 0 || objects > s.Size()) return false;
  return TestLYR(s, start + 4, avail - 4) && TestIEV(s, objects, s.Size() - objects);
}

// Offset (from start) of the first FF D8 FF among the first span positions.
int64_t FindJPEGAt(TStream& s, int64_t start, int32_t span) {
  uint8_t b[kJPEGStartSearchSpan + 2];
  if (s.Seek(start, soBeginning) != start) return -1;
  const int64_t got = std::max<int64_t>(0, s.Read(b, int64_t(span) + 2));
  for (int64_t k = 0; k < span && k + 3 <= got; ++k)
    if (b[k] == 0xFF && b[k + 1] == 0xD8 && b[k + 2] == 0xFF) return k;
  return -1;
}

bool TestJPEG(TStream& s, int64_t start, int64_t) { return FindJPEGAt(s, start, kJPEGStartSearchSpan) >= 0; }

// ----------------------------------------------------------------- detection

// The 5-byte zero-terminated name of a 12-byte stream header.
std::string_view StreamHeaderName(const uint8_t* h) {
  const char* name = reinterpret_cast<const char*>(h);
  return std::string_view(name, strnlen(name, 5));
}

int32_t DetectAt(TStream& s, int64_t start, int64_t avail) {
  uint8_t h[16] = {};
  int64_t got = 0;
  if (s.Seek(start, soBeginning) == start) got = s.Read(h, sizeof h);
  auto headerNamed = [&](std::string_view name) { return avail > 12 && got >= 12 && StreamHeaderName(h) == name; };

  if (headerNamed("JFIF")) return ftJPEG;
  if (avail > 13 && got >= 3 && std::memcmp(h, "GIF", 3) == 0) return ftGIF;
  if (headerNamed("PCX2")) return ftPCX;
  if (avail > 4 && got >= 4 && std::memcmp(h, "PCX", 4) == 0) return ftPCX;  // the older 4-byte header
  if (avail > 14 && got >= 2 && h[0] == 'B' && h[1] == 'M') return ftBMP;
  if (avail > 128 && got >= 2 && h[0] == 0x0A && h[1] <= 5) return ftPCX;
  if (headerNamed("TIFF")) return ftTIFF;

  // HD Photo files carry TIFF-style directories, so they go first.
  {
    TTIFFProbe p;
    if (ProbeTIFF(s, start, avail, p)) {
      if (ProbeIsHDPhoto(p, avail)) return ftHDP;
      if (ProbeIsTIFF(p, avail) && !ProbeIsCameraRaw(p)) return ftTIFF;
    }
  }
  if (avail > 8 && TestPNG(s, start, avail)) return ftPNG;

  struct TStep {
    TTestFunc Test;
    int32_t Id;
  };
  static constexpr TStep kSteps[] = {
      {TestDICOM, ftDICOM}, {TestICO, ftICO}, {TestCUR, ftCUR}, {TestTGA, ftTGA},   {TestPXM, ftPXM},
      {TestJP2, ftJP2},     {TestJ2K, ftJ2K}, {TestAVI, ftAVI}, {TestDCX, ftDCX},   {TestWMF, ftWMF},
      {TestEMF, ftEMF},     {TestPSD, ftPSD}, {TestIEV, ftIEV}, {TestLYR, ftLYR},   {TestALL, ftALL},
      {TestJPEG, ftJPEG},
  };
  for (const TStep& step : kSteps)
    if (step.Test(s, start, avail)) return step.Id;

  // Formats added at run time with their own content test. The routine is
  // copied because a test could change the registry while it runs.
  auto& rows = IEGlobalSettings().FileFormats;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TIETryImageStream tryFunction = rows[i].TryFunction;
    const int32_t id = rows[i].FileType;
    if (!tryFunction) continue;
    s.Seek(start, soBeginning);
    if (tryFunction(s, id)) return id;
  }

  s.Seek(start, soBeginning);
  return DetectRAW(s) ? ftRAW : ftUnknown;
}

// The extension of the last path element, with its dot ("" when none).
std::string ExtractFileExt(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

}  // namespace

int32_t DetectStreamFormat(TStream& Stream) {
  int32_t id = ftUnknown;
  try {
    TIEStreamPositionGuard keep(Stream);
    const int64_t avail = std::max<int64_t>(0, Stream.Size() - keep.Start());
    id = DetectAt(Stream, keep.Start(), avail);
  } catch (...) {
    // A failing test ends detection with nothing found.
  }
  return id;
}

int32_t DetectFileFormat(const std::u16string& FileName, bool VerifyExtension) {
  if (FileName.empty()) return ftUnknown;
  const std::string path = ie::ToUTF8(FileName);
  // Only regular files: opening a pipe or a device could block or never end.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ftUnknown;

  int32_t content = ftUnknown;
  try {
    TFileStream file(path);
    TIEBufferedReadStream buffered(&file, 4096);
    content = DetectStreamFormat(buffered);
  } catch (...) {
    content = ftUnknown;
  }

  const TIEFileFormatInfo* row = FormatInfoByExtension(ExtractFileExt(path));
  // Many camera files are plain TIFF on the outside.
  if (row && row->FileType == ftRAW && content == ftTIFF) return ftRAW;
  if (row && !row->InternalFormat) return row->FileType;
  if (VerifyExtension && content != ftUnknown) {
    if (!row) return ftUnknown;
    // Icons and cursors share one layout; the name tells which is meant.
    if (content == ftICO || content == ftCUR) return row->FileType;
    if (row->FileType != content) return ftUnknown;
  }
  return content;
}

bool IsTIFFStream(TStream& Stream) { return RunTest(Stream, TestTIFF); }
bool IsTIFFCameraRaw(TStream& Stream) { return RunTest(Stream, TestTIFFCameraRaw); }
bool IsHDPhotoStream(TStream& Stream) { return RunTest(Stream, TestHDPhoto); }
bool DetectPNG(TStream& Stream) { return RunTest(Stream, TestPNG); }
bool DetectDICOM(TStream& Stream) { return RunTest(Stream, TestDICOM); }
bool DetectICO(TStream& Stream) { return RunTest(Stream, TestICO); }
bool DetectCUR(TStream& Stream) { return RunTest(Stream, TestCUR); }
bool DetectTGA(TStream& Stream) { return RunTest(Stream, TestTGA); }
bool DetectPXM(TStream& Stream) { return RunTest(Stream, TestPXM); }
bool DetectJP2(TStream& Stream) { return RunTest(Stream, TestJP2); }
bool DetectJ2K(TStream& Stream) { return RunTest(Stream, TestJ2K); }
bool DetectAVI(TStream& Stream) { return RunTest(Stream, TestAVI); }
bool DetectDCX(TStream& Stream) { return RunTest(Stream, TestDCX); }
bool DetectWMF(TStream& Stream) { return RunTest(Stream, TestWMF); }
bool DetectEMF(TStream& Stream) { return RunTest(Stream, TestEMF); }
bool DetectPSD(TStream& Stream) { return RunTest(Stream, TestPSD); }
bool DetectIEV(TStream& Stream) { return RunTest(Stream, TestIEV); }
bool DetectLYR(TStream& Stream) { return RunTest(Stream, TestLYR); }
bool DetectALL(TStream& Stream) { return RunTest(Stream, TestALL); }

int64_t FindJPEGStart(TStream& Stream, bool Search) {
  try {
    TIEStreamPositionGuard keep(Stream);
    const int64_t k = FindJPEGAt(Stream, keep.Start(), Search ? kJPEGStartSearchSpan : 1);
    if (k < 0) return -1;
    return Search ? keep.Start() + k : 0;
  } catch (...) {
    return -1;
  }
}
