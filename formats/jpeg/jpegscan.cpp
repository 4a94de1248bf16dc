// The stream routines of the JPEG unit that walk marker segments without
// libjpeg: the search for the start of the data, the ICC profile collector and
// the measuring of a datastream's length. Each leaves the stream where it found
// it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "iestreams.h"
#include "jpeg/jpegreader.h"

namespace {

// How many positions the start search tries.
// The marker scans read through a buffer of this size and test byte by byte.
constexpr int64_t kScanBufferSize = 8192;

// Forward-only byte reader over a stream through a small buffer.
class TMarkerScanner {
public:
  explicit TMarkerScanner(TStream& s) : fStream(s), fBufPos(s.Position()), fBuffer(kScanBufferSize) {}

  // The next byte; false at the end of the stream.
  bool Next(uint8_t& b) {
    if (fIndex >= fCount && !Refill()) return false;
    b = fBuffer[size_t(fIndex++)];
    return true;
  }
  bool NextU16(uint16_t& v) {
    uint8_t hi, lo;
    if (!Next(hi) || !Next(lo)) return false;
    v = uint16_t((hi << 8) | lo);
    return true;
  }
  // Copies n bytes; false when the stream ends first.
  bool Read(uint8_t* dst, int64_t n) {
    while (n > 0) {
      if (fIndex >= fCount && !Refill()) return false;
      const int64_t take = std::min(n, fCount - fIndex);
      std::memcpy(dst, fBuffer.data() + fIndex, size_t(take));
      fIndex += take;
      dst += take;
      n -= take;
    }
    return true;
  }
  // Passes over n bytes (nothing for n <= 0, so a bogus length never moves back).
  void Skip(int64_t n) {
    if (n <= 0) return;
    const int64_t inBuffer = fCount - fIndex;
    if (n <= inBuffer) {
      fIndex += n;
      return;
    }
    fBufPos = Position() + n;
    fIndex = fCount = 0;
    fAtEnd = false;
  }
  // The logical position in the stream.
  int64_t Position() const { return fBufPos + fIndex; }

private:
  bool Refill() {
    if (fAtEnd) return false;
    fBufPos += fCount;
    fIndex = fCount = 0;
    if (fStream.Seek(fBufPos, soBeginning) != fBufPos) {
      fAtEnd = true;
      return false;
    }
    const int64_t got = fStream.Read(fBuffer.data(), kScanBufferSize);
    if (got <= 0) {
      fAtEnd = true;
      return false;
    }
    fCount = got;
    return true;
  }

  TStream& fStream;
  int64_t fBufPos;  // stream position of fBuffer[0]
  int64_t fIndex = 0, fCount = 0;
  bool fAtEnd = false;
  std::vector<uint8_t> fBuffer;
};

bool IsStartOfFrame(uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The APP2 payload signature of an embedded ICC profile, NUL included.
constexpr char kICCSignature[] = "ICC_PROFILE";
// Signature (12 bytes) + sequence number + number of chunks.
constexpr int64_t kICCChunkHeader = 14;

}  // namespace

std::vector<uint8_t> CollectJPEGICCProfile(TStream& Stream) {
  TIEStreamPositionGuard guard(Stream);
  TMarkerScanner scan(Stream);
  std::vector<std::vector<uint8_t>> slots;
  int32_t chunksRead = 0;
  uint8_t b, code;
  while (scan.Next(b)) {
    if (b != 0xFF) continue;
    if (!scan.Next(code)) break;
    if (code < 0xC0 || (code >= 0xD0 && code <= 0xD8) || code == 0xFF) continue;
    if (IsStartOfFrame(code) || code == 0xD9) break;
    uint16_t len;
    if (!scan.NextU16(len)) break;
    if (code != 0xE2) {
      scan.Skip(int64_t(len) - 2);
      continue;
    }
    std::vector<uint8_t> payload(len >= 2 ? len - 2 : 0);
    if (!scan.Read(payload.data(), int64_t(payload.size()))) break;
    // A chunk needs its whole 14-byte header; a sequence number of 0 names no slot.
    if (int64_t(payload.size()) < kICCChunkHeader ||
        std::memcmp(payload.data(), kICCSignature, sizeof kICCSignature) != 0 || payload[12] == 0)
      continue;
    const size_t slot = payload[12] - 1u;
    const uint8_t chunkCount = payload[13];
    if (slots.size() <= slot) slots.resize(slot + 1);
    // A repeated sequence number replaces its slot rather than adding bytes.
    slots[slot].assign(payload.begin() + kICCChunkHeader, payload.end());
    if (++chunksRead == chunkCount) break;
  }
  std::vector<uint8_t> profile;
  for (const auto& s : slots) profile.insert(profile.end(), s.begin(), s.end());
  return profile;
}

int64_t MeasureJPEGStream(TStream& Stream) {
  TIEStreamPositionGuard guard(Stream);
  const int64_t size = Stream.Size();
  TMarkerScanner scan(Stream);
  uint8_t b, code;
  while (scan.Next(b)) {
    if (b != 0xFF) continue;
    if (!scan.Next(code)) break;
    if (code == 0xD9) break;
    if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
      uint16_t len;
      if (!scan.NextU16(len)) break;
      scan.Skip(int64_t(len) - 2);
    }
  }
  return std::max<int64_t>(0, std::min(scan.Position(), size) - guard.Start());
}
