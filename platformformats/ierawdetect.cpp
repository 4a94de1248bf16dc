// Camera RAW detection through LibRaw's identification: the decoder is shown
// the stream through a small read-only adapter and asked whether it knows the
// camera. Nothing is unpacked.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "iedetect.h"
#include "ieformats.h"
#include "iestreams.h"

namespace {

// LibRaw's view of our stream from the detection start. Positions are
// relative to that start and clamped to [0, size] as LibRaw's own memory
// stream does, so the parsers see the behaviour they are written for.
// Identification only needs headers and directories: the bytes fetched from
// the stream are limited, and once the limit is spent the stream reads as
// ended, so a hostile file cannot make detection read a large stream.
class TRawProbeStream final : public LibRaw_abstract_datastream {
public:
  static constexpr int64_t kReadBudget = int64_t(4) << 20;

  TRawProbeStream(TStream& Stream, int64_t Start, int64_t Size) : fStream(Stream), fStart(Start), fSize(Size) {}

  int valid() override { return 1; }

  int read(void* ptr, size_t sz, size_t nmemb) override {
    if (sz == 0 || nmemb == 0) return 0;
    const int64_t left = fSize - fPos;
    if (left <= 0) return 0;
    const int64_t want = nmemb > size_t(left) / sz ? left : int64_t(sz * nmemb);
    const int64_t got = Copy(static_cast<uint8_t*>(ptr), want);
    return int((got + int64_t(sz) - 1) / int64_t(sz));
  }

  int seek(INT64 o, int whence) override {
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return 0;
    const int64_t base = whence == SEEK_CUR ? fPos : whence == SEEK_END ? fSize : 0;
    int64_t target;
    if (__builtin_add_overflow(base, int64_t(o), &target)) target = o < 0 ? 0 : fSize;
    fPos = std::clamp<int64_t>(target, 0, fSize);
    return 0;
  }

  INT64 tell() override { return fPos; }
  INT64 size() override { return fSize; }

  int get_char() override {
    uint8_t c;
    return Copy(&c, 1) == 1 ? c : -1;
  }

  char* gets(char* s, int sz) override {
    if (sz <= 0 || fPos >= fSize) return nullptr;
    int n = 0;
    while (n < sz - 1) {
      const int c = get_char();
      if (c < 0) break;
      s[n++] = char(c);
      if (c == '\n') break;
    }
    s[n] = 0;
    return n > 0 ? s : nullptr;
  }

  // One scanf conversion over the next few characters, copied into a
  // terminated buffer first so the conversion cannot run past the data.
  int scanf_one(const char* fmt, void* val) override {
    char format[16];
    if (std::strlen(fmt) + 3 > sizeof format) return 0;
    std::snprintf(format, sizeof format, "%s%%n", fmt);
    char text[32];
    const int64_t at = fPos;
    const int64_t got = Copy(reinterpret_cast<uint8_t*>(text), int64_t(sizeof text) - 1);
    text[got] = 0;
    int consumed = 0;
    const int res = std::sscanf(text, format, val, &consumed);
    fPos = std::min<int64_t>(at + (res > 0 ? consumed : 0), fSize);
    return res > 0 ? res : 0;
  }

  int eof() override { return fPos >= fSize; }
  void* make_jas_stream() override { return nullptr; }
  int jpeg_src(void*) override { return -1; }

private:
  // Copies up to n bytes at the position through a window of the stream.
  int64_t Copy(uint8_t* dst, int64_t n) {
    int64_t done = 0;
    while (done < n && fPos < fSize) {
      if ((fPos < fWinStart || fPos >= fWinStart + fWinLen) && !Fill()) break;
      const int64_t k = std::min(n - done, fWinStart + fWinLen - fPos);
      std::memcpy(dst + done, fWin + (fPos - fWinStart), size_t(k));
      done += k;
      fPos += k;
    }
    return done;
  }

  bool Fill() {
    fWinStart = fPos;
    fWinLen = 0;
    const int64_t want = std::min<int64_t>({int64_t(sizeof fWin), fSize - fPos, fBudget});
    if (want > 0) {
      try {
        const int64_t at = fStart + fPos;
        if (fStream.Seek(at, soBeginning) == at) fWinLen = std::max<int64_t>(0, fStream.Read(fWin, want));
      } catch (...) {
        fWinLen = 0;
      }
    }
    fBudget -= fWinLen;
    if (fWinLen == 0) {
      // Spent budget or a failing stream: from here on the stream has ended.
      fPos = fSize;
      return false;
    }
    return true;
  }

  TStream& fStream;
  int64_t fStart;
  int64_t fSize;
  int64_t fPos = 0;
  int64_t fBudget = kReadBudget;
  uint8_t fWin[4096];
  int64_t fWinStart = 0, fWinLen = 0;
};

// The decoder object is large (about 750 KB) and the system hands a fresh
// block of that size back zeroed page by page, which costs far more than the
// identification itself. One object per thread is kept and recycled.
LibRaw& Decoder() {
  thread_local std::unique_ptr<LibRaw> decoder = [] {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(nullptr, nullptr);
    return raw;
  }();
  return *decoder;
}

// Lets go of the stream and everything identification allocated, whatever
// way the block ends.
class TDecoderSession {
public:
  explicit TDecoderSession(LibRaw& raw) : fRaw(raw) {}
  ~TDecoderSession() { fRaw.recycle(); }
  TDecoderSession(const TDecoderSession&) = delete;
  TDecoderSession& operator=(const TDecoderSession&) = delete;

private:
  LibRaw& fRaw;
};

}  // namespace

bool DetectRAW(TStream& Stream) {
  int64_t start = 0;
  try {
    start = Stream.Position();
  } catch (...) {
    return false;
  }
  bool known = false;
  try {
    const int64_t size = std::max<int64_t>(0, Stream.Size() - start);
    TRawProbeStream probe(Stream, start, size);
    LibRaw& raw = Decoder();
    // Made after the probe stream, so the decoder lets go of it first.
    TDecoderSession session(raw);
    known = raw.open_datastream(&probe) == LIBRAW_SUCCESS;
  } catch (...) {
    known = false;
  }
  try {
    Stream.Seek(start, soBeginning);
  } catch (...) {
  }
  return known;
}

namespace {
bool TestRAW(TIEDetectInput& in) {
  in.Stream.Seek(in.Start, soBeginning);
  return DetectRAW(in.Stream);
}
}  // namespace

// Last in detection: the decoder's identification is the slowest test.
const TIEFormatDescriptor IERAWFormat = {
    .FileType = ftRAW, .FullName = "Camera RAW", .ShortName = "camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", .SuitableExtension = "raw",
    .Detect = {{28, TestRAW}}};
