#pragma once
// LibRaw's view of our stream, shared by the camera RAW detection and reader.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "iestreams.h"

// LibRaw's view of our stream from the detection start. Positions are
// relative to that start and clamped to [0, size] as LibRaw's own memory
// stream does, so the parsers see the behaviour they are written for.
// The bytes fetched from the stream may be limited (identification only
// needs headers and directories): once the budget is spent the stream reads as
// ended, so a hostile file cannot make detection read a large stream. A
// failing stream also reads as ended: nothing unwinds through LibRaw.
class TIERawStream final : public LibRaw_abstract_datastream {
public:
  static constexpr int64_t kUnlimited = INT64_MAX;

  TIERawStream(TStream& Stream, int64_t Start, int64_t Size, int64_t Budget = kUnlimited)
      : fStream(Stream), fStart(Start), fSize(Size), fBudget(Budget) {}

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
  // Reads of a window's size or more (rows of sensor data) go straight into
  // the caller's buffer.
  int64_t Copy(uint8_t* dst, int64_t n) {
    int64_t done = 0;
    while (done < n && fPos < fSize) {
      const bool inWindow = fPos >= fWinStart && fPos < fWinStart + fWinLen;
      if (!inWindow && n - done >= int64_t(sizeof fWin)) {
        const int64_t got = Direct(dst + done, std::min({n - done, fSize - fPos, fBudget}));
        if (got <= 0) break;
        done += got;
        fPos += got;
        continue;
      }
      if (!inWindow && !Fill()) break;
      const int64_t k = std::min(n - done, fWinStart + fWinLen - fPos);
      std::memcpy(dst + done, fWin + (fPos - fWinStart), size_t(k));
      done += k;
      fPos += k;
    }
    return done;
  }

  int64_t Direct(uint8_t* dst, int64_t n) {
    int64_t got = 0;
    if (n > 0) {
      try {
        const int64_t at = fStart + fPos;
        if (fStream.Seek(at, soBeginning) == at) got = std::max<int64_t>(0, fStream.Read(dst, n));
      } catch (...) {
        got = 0;
      }
    }
    fBudget -= got;
    if (got == 0) fPos = fSize;  // a failing stream or a spent budget: the stream has ended
    return got;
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
  int64_t fBudget;
  uint8_t fWin[8192];
  int64_t fWinStart = 0, fWinLen = 0;
};

