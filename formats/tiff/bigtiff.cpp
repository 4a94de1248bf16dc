/*
 * Turns the directory structure of a BigTIFF file into classic TIFF directories and serves them
 * through a stream laid out like a classic file. IEOpenBigTIFFAsClassic checks the 16-byte header,
 * runs a TTranslator over the chain of directories from the first offset, and wraps the result in
 * a TClassicView. The translator converts each 20-byte entry to a 12-byte one, follows pointer
 * tags into sub-directories, and appends directories and narrowed or moved values to one buffer
 * placed right after the file's bytes. Every offset it writes is therefore relative to the header,
 * just like the file's own offsets. The view answers reads from a synthetic header, the source's
 * bytes, a zero pad and that buffer, in that order.
 */
#include "tiff/bigtiff.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "iebytereader.h"
#include "iestreams.h"

namespace {

// Real files have a handful of directories of a few dozen entries; a forged
// structure stops here.
constexpr int32_t kMaxDirectories = 4096;
// Entries allowed per directory; a larger count fails the whole translation.
constexpr uint64_t kMaxEntries = 4096;
// Nesting allowed for pointer tags; the main chain has Depth 0.
constexpr int32_t kMaxDepth = 4;
// Budget for all appended bytes together.
constexpr int64_t kMaxTranslated = int64_t(256) << 20;
// First offset that a classic 4-byte field cannot hold.
constexpr int64_t kClassicLimit = int64_t(1) << 32;

// Only these field types are handled by name: the 8-byte ones are narrowed to their 4-byte
// counterparts, and kLong or kIFD matter only for pointer tags.
enum : uint16_t { kLong = 4, kSLong = 9, kIFD = 13, kLong8 = 16, kSLong8 = 17, kIFD8 = 18 };

// Bytes per value of a field type. An unknown type answers 0, which makes Entry drop the entry.
int TypeSize(uint16_t Type) {
  switch (Type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case kLong8: case kSLong8: case kIFD8: return 8;
    default: return 0;
  }
}

// Entries whose values are directory offsets: the directories they point to
// are translated too.
bool IsPointerTag(uint16_t Tag) { return Tag == 330 || Tag == 34665 || Tag == 34853 || Tag == 40965; }

// Builds the appended classic directories in fOut. fDone maps each BigTIFF directory offset
// already visited to its classic offset, with 0 while it is still being translated, so a directory
// reached twice is shared and loops stop. Appended and AppendAt give the result after Run.
class TTranslator {
public:
  // fAppendAt rounds the size up to even, so the first appended directory lies on a word boundary;
  // for example, 1001 bytes become 1002, and the view fills the gap with a zero byte.
  TTranslator(TStream& Source, int64_t Start, bool Big, int64_t Size)
      : fSrc(Source), fStart(Start), fBigEndian(Big), fSize(Size), fAppendAt((Size + 1) & ~int64_t(1)) {}

  // Fails at once when even the first appended byte would lie at 4 GB or above, since appended
  // offsets are 32-bit. ClassicFirst can be 0 even on success when no directory was readable.
  bool Run(uint64_t FirstIFD, uint32_t& ClassicFirst) {
    if (fAppendAt >= kClassicLimit) return Fail("BigTIFF files of 4 GB or more are not supported");
    ClassicFirst = Chain(FirstIFD, 0);
    return fWhy.empty();
  }
  const std::string& Why() const { return fWhy; }
  std::vector<uint8_t>& Appended() { return fOut; }
  int64_t AppendAt() const { return fAppendAt; }

private:
  // Only the first reason is kept. A non-empty fWhy also ends every Chain loop.
  bool Fail(const std::string& Why) {
    if (fWhy.empty()) fWhy = Why;
    return false;
  }
  uint16_t U16(const uint8_t* p) const { return TIEByteReader::Load16(p, fBigEndian); }
  // Built from two 32-bit halves: in big-endian order the first half is the high one, in
  // little-endian order the second half is.
  uint64_t U64(const uint8_t* p) const {
    const uint64_t a = TIEByteReader::Load32(p, fBigEndian), b = TIEByteReader::Load32(p + 4, fBigEndian);
    return fBigEndian ? (a << 32) | b : (b << 32) | a;
  }
  // Writes in the file's own byte order, so translated directories read like the rest of the file.
  void Put16(uint8_t* p, uint16_t v) const {
    p[fBigEndian ? 1 : 0] = uint8_t(v);
    p[fBigEndian ? 0 : 1] = uint8_t(v >> 8);
  }
  void Put32(uint8_t* p, uint32_t v) const {
    for (int i = 0; i < 4; ++i) p[fBigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
  }
  // Rel is relative to the header. A start at or past the end fails before any read, and a short
  // read also fails.
  bool Read(uint64_t Rel, void* Out, int64_t Count) {
    return Rel < uint64_t(fSize) && fSrc.ReadAt(fStart + int64_t(Rel), Out, Count) == Count;
  }
  // Answers the classic offset of the bytes, which is fAppendAt plus what is already appended. The
  // odd-length pad keeps every block on an even offset; for example, 5 bytes appended at 1002
  // leave the next block at 1008.
  uint32_t Append(const std::vector<uint8_t>& Bytes) {
    const uint32_t at = uint32_t(fAppendAt + int64_t(fOut.size()));
    fOut.insert(fOut.end(), Bytes.begin(), Bytes.end());
    if (fOut.size() % 2) fOut.push_back(0);
    return at;
  }

  // Translates the chain of directories from Offset; answers the classic
  // offset of its first directory (0 for none).
  uint32_t Chain(uint64_t Offset, int32_t Depth) {
    uint32_t first = 0;
    // Index into fOut of the 4-byte next link of the directory appended last. It is an index
    // rather than a pointer because appending sub-directories may reallocate fOut.
    size_t previousLink = SIZE_MAX;
    while (Offset != 0 && fWhy.empty()) {
      if (auto it = fDone.find(Offset); it != fDone.end()) {
        // A chain that comes back to a directory ends there.
        if (previousLink == SIZE_MAX) first = it->second;
        break;
      }
      uint64_t next = 0;
      const uint32_t at = Directory(Offset, Depth, next);
      // An unreadable or empty directory ends the chain, and the previous link stays 0.
      if (at == 0) break;
      if (previousLink == SIZE_MAX)
        first = at;
      else
        Put32(fOut.data() + previousLink, at);
      // The link follows the kept entries. The directory's place in fOut is at minus fAppendAt,
      // and the count stored in its first two bytes gives the link position 2 + 12 × count; for
      // example, 10 kept entries put the link 122 bytes in.
      previousLink = size_t(at - uint32_t(fAppendAt)) + 2 + 12 * size_t(U16(fOut.data() + (at - uint32_t(fAppendAt))));
      // Sub-directories are single ones; only main chains go on.
      Offset = Depth == 0 ? next : 0;
    }
    return first;
  }

  uint32_t Directory(uint64_t Offset, int32_t Depth, uint64_t& Next) {
    // Past kMaxDirectories, further directories are dropped without failing.
    if (int32_t(fDone.size()) >= kMaxDirectories) return 0;
    uint8_t n8[8];
    if (!Read(Offset, n8, 8)) return 0;
    const uint64_t n = U64(n8);
    if (n == 0 || n > kMaxEntries) {
      Fail("a BigTIFF directory of " + std::to_string(n) + " entries is not plausible");
      return 0;
    }
    // Holds n entries of 20 bytes plus the 8-byte link that follows them.
    std::vector<uint8_t> raw(size_t(n) * 20 + 8);
    if (!Read(Offset + 8, raw.data(), int64_t(raw.size()))) {
      // The link to the next directory may be cut off; the entries may not.
      raw.resize(size_t(n) * 20);
      if (!Read(Offset + 8, raw.data(), int64_t(raw.size()))) return 0;
      raw.resize(raw.size() + 8, 0);
    }
    Next = U64(raw.data() + size_t(n) * 20);
    fDone[Offset] = 0;  // being translated: a loop back to it ends there

    // Sized for every entry. Entries that Entry rejects are left out and kept counts the rest, so
    // the buffer is cut to the kept entries plus a 4-byte link, which stays 0 until Chain fills
    // it.
    std::vector<uint8_t> dir(2 + size_t(n) * 12 + 4, 0);
    uint16_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = raw.data() + size_t(i) * 20;
      uint8_t classic[12];
      // FieldPos is the file position of this entry's 8-byte value field: 8 bytes of count, 20
      // bytes per earlier entry, then 12 bytes of tag, type and count.
      if (Entry(e, Offset + 8 + i * 20 + 12, Depth, classic)) std::memcpy(dir.data() + 2 + 12 * size_t(kept++), classic, 12);
    }
    // A directory with nothing kept counts as unreadable, and fDone keeps 0 for it.
    if (kept == 0) return 0;
    Put16(dir.data(), kept);
    dir.resize(2 + size_t(kept) * 12 + 4);
    // Sub-directories appended while the entries were translated already sit in fOut ahead of this
    // one.
    if (int64_t(fOut.size()) + int64_t(dir.size()) > kMaxTranslated) {
      Fail("the BigTIFF directories are too large");
      return 0;
    }
    const uint32_t at = Append(dir);
    // Recorded only now, so a pointer back to this directory from inside it resolved to 0.
    fDone[Offset] = at;
    return at;
  }

  // One 20-byte entry as a 12-byte one; false when it cannot be kept.
  bool Entry(const uint8_t* E, uint64_t FieldPos, int32_t Depth, uint8_t* Classic) {
    const uint16_t tag = U16(E), type = U16(E + 2);
    const uint64_t count = U64(E + 4);
    const int size = TypeSize(type);
    // The count cap keeps bytes below 2^31 and lets the count fit the 32-bit classic field.
    if (size == 0 || count == 0 || count > uint64_t(INT32_MAX) / 8) return false;
    const uint64_t bytes = count * uint64_t(size);
    // Values of up to 8 bytes sit in the entry itself; otherwise the field holds their offset.
    const uint64_t dataAt = bytes <= 8 ? FieldPos : U64(E + 12);
    // Values that would run past the end of the file drop the entry. The subtraction form cannot
    // overflow.
    if (dataAt >= uint64_t(fSize) || bytes > uint64_t(fSize) - dataAt) return false;
    const bool wide = type == kLong8 || type == kSLong8 || type == kIFD8;
    // A pointer tag counts only with a 4- or 8-byte unsigned or directory type; each of its values
    // then names a directory to translate.
    const bool pointers = IsPointerTag(tag) && (type == kLong || type == kIFD || type == kLong8 || type == kIFD8);

    uint16_t newType = type;
    std::vector<uint8_t> data;
    // Values are read and rewritten when they must be narrowed or re-pointed, or when they were
    // inline in 8 bytes, which may not fit the 4-byte classic field. Larger plain arrays stay in
    // the file, and only their offset is written.
    if (wide || pointers || bytes <= 8) {
      if (bytes > uint64_t(kMaxTranslated)) return false;
      std::vector<uint8_t> src(static_cast<size_t>(bytes));
      if (!Read(dataAt, src.data(), int64_t(bytes))) return false;
      if (wide || pointers) {
        // SLong8 becomes SLong, IFD8 and IFD become IFD, and everything else here becomes Long.
        newType = type == kSLong8 ? kSLong : type == kIFD8 || type == kIFD ? kIFD : kLong;
        data.resize(size_t(count) * 4);
        for (uint64_t k = 0; k < count; ++k) {
          // Pointer tags of a 4-byte type still read 4-byte values.
          uint64_t v = size == 8 ? U64(src.data() + 8 * k) : TIEByteReader::Load32(src.data() + 4 * k, fBigEndian);
          if (pointers) {
            if (Depth >= kMaxDepth) return false;
            // The value becomes the classic offset of the translated sub-directory, or 0 when none
            // could be read.
            v = Chain(v, Depth + 1);
          } else if (type == kSLong8 ? int64_t(v) < INT32_MIN || int64_t(v) > INT32_MAX
                                     : v >= uint64_t(kClassicLimit)) {
            // Offsets there lie past the end of any file shown this way.
            return Fail("BigTIFF tag " + std::to_string(tag) + " holds a value beyond 32 bits");
          }
          Put32(data.data() + 4 * k, uint32_t(v));
        }
      } else {
        data = std::move(src);
      }
    } else if (dataAt >= uint64_t(kClassicLimit)) {
      return false;
    }
    std::memset(Classic, 0, 12);
    Put16(Classic, tag);
    Put16(Classic + 2, newType);
    Put32(Classic + 4, uint32_t(count));
    if (data.empty()) {
      Put32(Classic + 8, uint32_t(dataAt));  // the values stay where the file has them
    } else if (data.size() <= 4) {
      std::memcpy(Classic + 8, data.data(), data.size());
    } else {
      // Exceeding the budget here drops only this entry, whereas Directory's own check fails the
      // whole translation.
      if (int64_t(fOut.size()) + int64_t(data.size()) > kMaxTranslated) return false;
      Put32(Classic + 8, Append(data));
    }
    return true;
  }

  TStream& fSrc;
  const int64_t fStart;
  const bool fBigEndian;
  const int64_t fSize;  // bytes from the header to the end of the source
  const int64_t fAppendAt;
  std::vector<uint8_t> fOut;
  std::unordered_map<uint64_t, uint32_t> fDone;
  std::string fWhy;
};

// The file from its header on, with a classic header in front and the
// translated directories behind.
class TClassicView final : public TStream {
public:
  // Size is the source's length from Start. TailAt is where Tail begins, which is Size rounded up
  // to even.
  TClassicView(TStream& Source, int64_t Start, int64_t Size, const uint8_t (&Header)[8], std::vector<uint8_t> Tail,
               int64_t TailAt)
      : fSrc(Source), fStart(Start), fSize(Size), fTail(std::move(Tail)), fTailAt(TailAt) {
    std::memcpy(fHeader, Header, 8);
  }

  // Walks four regions in order, clipping each step to the region's end, until Count bytes are
  // done or Size is reached: the 8-byte classic header, the source's bytes from 8 to fSize, zeros
  // up to fTailAt, then the appended directories. A failed source read ends early with what was
  // read.
  int64_t Read(void* Buffer, int64_t Count) override {
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count && fPos < Size()) {
      int64_t n = 0;
      if (fPos < 8) {
        n = std::min<int64_t>(Count - done, 8 - fPos);
        std::memcpy(out + done, fHeader + fPos, size_t(n));
      } else if (fPos < fSize) {
        // The source position is fStart + fPos, so stream positions equal the file's own
        // header-relative offsets.
        n = fSrc.ReadAt(fStart + fPos, out + done, std::min(Count - done, fSize - fPos));
        if (n <= 0) break;
      } else if (fPos < fTailAt) {
        n = std::min(Count - done, fTailAt - fPos);
        std::memset(out + done, 0, size_t(n));
      } else {
        n = std::min<int64_t>(Count - done, fTailAt + int64_t(fTail.size()) - fPos);
        std::memcpy(out + done, fTail.data() + (fPos - fTailAt), size_t(n));
      }
      done += n;
      fPos += n;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Clamped at 0. Positions past Size are kept, and Read then returns 0.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : Size();
    fPos = std::max<int64_t>(0, base + Offset);
    return fPos;
  }
  int64_t Size() override { return fTailAt + int64_t(fTail.size()); }
  // Strips and tiles lie in the file's own bytes: lent from the source.
  const uint8_t* View(int64_t Offset, int64_t Count) override {
    // Only the source's own bytes can be lent; ranges touching the header or the tail answer
    // nullptr. Writing Offset > fSize - Count avoids overflow.
    if (Offset < 8 || Count < 0 || Offset > fSize - Count) return nullptr;
    return fSrc.View(fStart + Offset, Count);
  }
  void ReleaseView() override { fSrc.ReleaseView(); }

private:
  TStream& fSrc;
  const int64_t fStart, fSize;
  uint8_t fHeader[8];
  std::vector<uint8_t> fTail;
  const int64_t fTailAt;
  int64_t fPos = 0;
};

}  // namespace

// mm selects big-endian reading of the three 16-bit fields that follow the mark.
bool IEIsBigTIFFHeader(const uint8_t* b) {
  const bool ii = b[0] == 'I' && b[1] == 'I', mm = b[0] == 'M' && b[1] == 'M';
  if (!ii && !mm) return false;
  return TIEByteReader::Load16(b + 2, mm) == 43 && TIEByteReader::Load16(b + 4, mm) == 8 &&
         TIEByteReader::Load16(b + 6, mm) == 0;
}

std::unique_ptr<TStream> IEOpenBigTIFFAsClassic(TStream& Source, int64_t Start, std::string& Why) {
  uint8_t h[16];
  if (Source.ReadAt(Start, h, 16) != 16) {
    Why = "the file ends inside its 16-byte BigTIFF header";
    return nullptr;
  }
  if (!IEIsBigTIFFHeader(h)) {
    Why = "the BigTIFF header is not valid";
    return nullptr;
  }
  // "MM" means big-endian.
  const bool big = h[0] == 'M';
  const int64_t size = Source.Size() - Start;
  TTranslator t(Source, Start, big, size);
  // The first directory offset fills bytes 8-15 and is assembled from two 32-bit halves in the
  // file's byte order.
  const uint64_t first = big ? (uint64_t(TIEByteReader::Load32(h + 8, true)) << 32) | TIEByteReader::Load32(h + 12, true)
                             : (uint64_t(TIEByteReader::Load32(h + 12, false)) << 32) | TIEByteReader::Load32(h + 8, false);
  uint32_t classicFirst = 0;
  if (!t.Run(first, classicFirst)) {
    Why = t.Why();
    return nullptr;
  }
  // Translation can succeed yet yield nothing when the first directory is unreadable or has no
  // keepable entry.
  if (classicFirst == 0) {
    Why = "no BigTIFF directory can be read at offset " + std::to_string(first);
    return nullptr;
  }
  // The classic header has the same mark, 42 as a 16-bit value in the file's byte order (low byte
  // first for "II"), and the first classic directory offset in bytes 4-7.
  uint8_t header[8] = {h[0], h[1], 0, 0, 0, 0, 0, 0};
  header[big ? 3 : 2] = 42;
  for (int i = 0; i < 4; ++i) header[4 + (big ? 3 - i : i)] = uint8_t(classicFirst >> (8 * i));
  return std::make_unique<TClassicView>(Source, Start, size, header, std::move(t.Appended()), t.AppendAt());
}
