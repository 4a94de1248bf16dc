// Camera RAW detection through LibRaw's identification: the decoder is shown
// the stream through a small read-only adapter and asked whether it knows the
// camera. Nothing is unpacked.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "iedetect.h"
#include "formats.h"
#include "raw/rawguard.h"
#include "raw/rawstream.h"
#include "iestreams.h"

namespace {

// Identification reads headers and directories only.
constexpr int64_t kDetectReadBudget = int64_t(4) << 20;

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
    if (IERawStructureFault(Stream, start).empty()) {
      TIERawStream probe(Stream, start, size, kDetectReadBudget);
      LibRaw& raw = Decoder();
      // Made after the probe stream, so the decoder lets go of it first.
      TDecoderSession session(raw);
      known = raw.open_datastream(&probe) == LIBRAW_SUCCESS;
    }
  } catch (...) {
    known = false;
  }
  try {
    Stream.Seek(start, soBeginning);
  } catch (...) {
  }
  return known;
}
