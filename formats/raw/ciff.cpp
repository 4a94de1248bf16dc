// Canon's CIFF heap: a header ("II" or "MM", its length, "HEAPCCDR"), then a
// heap whose last four bytes give the offset of its record table; each
// record is a tag, a size and an offset within its heap, or up to eight
// bytes of data held in the record itself. Tags of the sub-heap types hold
// further heaps.
#include "raw/ciff.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "iebytereader.h"
#include "ieformat.h"
#include "ieparams.h"
#include "iestreams.h"

namespace {

// These values are compared with a record's tag after its top two bits, which say where the data
// is stored, are masked off.
constexpr uint16_t kTagDescription = 0x0805, kTagMakeModel = 0x080A, kTagFirmware = 0x080B, kTagOwner = 0x0810,
                   kTagCapturedTime = 0x180E, kTagJpgFromRaw = 0x2007, kTagThumbnail = 0x2008;
// Heaps nest a few levels in real files; records per heap are a few dozen.
constexpr int kMaxDepth = 4;
constexpr uint32_t kMaxRecords = 1024;

// Filled by one walk over all heaps; a later record with the same text tag overwrites an earlier
// one, and -1 marks a value not found.
struct TCIFFFound {
  std::string Description, Make, Model, Firmware, Owner;
  int64_t CapturedTime = -1;
  int64_t ThumbnailAt = -1, ThumbnailSize = 0;  // absolute position and size of the preferred JPEG
  bool ThumbnailIsSmall = false;
};

// Reads every record at an absolute stream position and recurses into sub-heaps, filling one
// TCIFFFound; fIntel chooses the byte order and is passed inverted as the big-endian flag of
// TIEByteReader.
class TCIFFWalk {
public:
  TCIFFWalk(TStream& Stream, bool Intel) : fStream(Stream), fIntel(Intel) {}

  // A heap needs at least its 2-byte record count and 4-byte table offset. Example: Start 26,
  // Length 100; the last four bytes, at 122, give 80, so the count is at 106 and records start at
  // 108; only the first fits, because a second would end at 128, past 126.
  void Heap(int64_t Start, int64_t Length, int Depth, TCIFFFound& Found) {
    if (Depth > kMaxDepth || Length < 6) return;
    uint8_t b[10];
    if (!fStream.ReadExactAt(Start + Length - 4, b, 4)) return;
    const int64_t table = Start + int64_t(TIEByteReader::Load32(b, !fIntel));
    // The table and its count must lie inside this heap.
    if (table < Start || table + 2 > Start + Length || !fStream.ReadExactAt(table, b, 2)) return;
    const uint32_t count = std::min<uint32_t>(TIEByteReader::Load16(b, !fIntel), kMaxRecords);
    for (uint32_t i = 0; i < count; ++i) {
      const int64_t at = table + 2 + int64_t(i) * 10;
      // The first record that runs past the heap or cannot be read ends the walk of this heap.
      if (at + 10 > Start + Length || !fStream.ReadExactAt(at, b, 10)) return;
      const uint16_t tag = TIEByteReader::Load16(b, !fIntel);
      const uint32_t size = TIEByteReader::Load32(b + 2, !fIntel), offset = TIEByteReader::Load32(b + 6, !fIntel);
      // Location bits 01 mean the data is the record's own eight bytes after the tag, where size
      // and offset would otherwise be.
      const bool inRecord = ((tag >> 14) & 3) == 1;
      const int64_t dataAt = inRecord ? at + 2 : Start + int64_t(offset);
      const int64_t dataSize = inRecord ? 8 : int64_t(size);
      // Out-of-heap data is skipped; the subtraction form keeps the check within int64_t when size
      // is large.
      if (!inRecord && (dataAt < Start || dataSize > Start + Length - dataAt)) continue;
      const uint16_t type = tag & 0x3800, id = tag & 0x3FFF;
      if (type == 0x2800 || type == 0x3000) {
        // Depth rises by one per nesting level, so recursion stops past kMaxDepth.
        Heap(dataAt, dataSize, Depth + 1, Found);
        continue;
      }
      switch (id) {
        case kTagDescription: Found.Description = Text(dataAt, dataSize); break;
        case kTagFirmware: Found.Firmware = Text(dataAt, dataSize); break;
        case kTagOwner: Found.Owner = Text(dataAt, dataSize); break;
        case kTagMakeModel: {
          // The make and the model, each ended by a zero byte.
          const std::string both = Bytes(dataAt, std::min<int64_t>(dataSize, 256));
          // Example: "AB\0CD\0" gives Make "AB" and Model "CD"; with no zero byte the whole text
          // is the make and Model keeps its earlier value.
          const size_t end = both.find('\0');
          Found.Make = both.substr(0, end);
          if (end != std::string::npos) Found.Model = std::string(both.c_str() + end + 1);
          break;
        }
        case kTagCapturedTime:
          // Load32 is unsigned, so a read value is never negative and always marks the time as
          // found.
          if (dataSize >= 4 && fStream.ReadExactAt(dataAt, b, 4)) Found.CapturedTime = TIEByteReader::Load32(b, !fIntel);
          break;
        case kTagThumbnail:
        case kTagJpgFromRaw:
          // The small thumbnail is preferred to the large preview.
          if (dataSize > 0 && !inRecord && (Found.ThumbnailAt < 0 || (id == kTagThumbnail && !Found.ThumbnailIsSmall))) {
            Found.ThumbnailAt = dataAt;
            Found.ThumbnailSize = dataSize;
            Found.ThumbnailIsSmall = id == kTagThumbnail;
          }
          break;
        default: break;
      }
    }
  }

private:
  std::string Bytes(int64_t At, int64_t Size) {
    std::string s(size_t(std::max<int64_t>(0, Size)), '\0');
    // A failed read yields an empty string rather than a partial one.
    if (Size > 0 && !fStream.ReadExactAt(At, s.data(), Size)) s.clear();
    return s;
  }
  std::string Text(int64_t At, int64_t Size) {
    // Text is cut at 1024 bytes and at its first zero byte.
    std::string s = Bytes(At, std::min<int64_t>(Size, 1024));
    return s.substr(0, s.find('\0'));
  }

  TStream& fStream;
  bool fIntel;
};

std::string EXIFTime(int64_t Seconds) {
  const std::time_t t = std::time_t(Seconds);
  std::tm tm{};
  // The seconds are taken as UTC; a time gmtime_r rejects gives an empty string.
  if (!gmtime_r(&t, &tm)) return std::string();
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
  return text;
}

// Does nothing when no JPEG reader is registered or no thumbnail was found; the JPEG's own
// metadata goes to temp, so Params keeps the CIFF fields.
void DecodeThumbnail(TStream& Stream, const TCIFFFound& Found, TIOParamsVals& Params) {
  const TIEFormatDescriptor* jpeg = IEFindFormat(ftJPEG);
  if (!jpeg || Found.ThumbnailAt < 0) return;
  std::vector<uint8_t> data(size_t(Found.ThumbnailSize));
  if (!Stream.ReadExactAt(Found.ThumbnailAt, data.data(), int64_t(data.size()))) return;
  if (!Params.fEXIF_Bitmap) Params.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  TIEBitmap& thumbnail = *Params.fEXIF_Bitmap;
  TMemoryStream stream(data.data(), data.size());
  TIOParamsVals temp;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIEReaderCall call{nullptr, stream, &thumbnail, temp, progress, false, false, int64_t(data.size()), nullptr, 0};
  try {
    IERunFormatReader(*jpeg, call);
  } catch (const std::exception&) {
    aborting = true;
  }
  // The flag is set either through progress by the JPEG reader or by the catch above; a failed
  // decode leaves the thumbnail empty.
  if (aborting) thumbnail.FreeImage();
}

}  // namespace

bool IEReadCIFFMetadata(TStream& Stream, TIOParamsVals& Params, bool Thumbnail) {
  int64_t start = 0;
  try {
    start = Stream.Position();
    uint8_t h[14];
    if (!Stream.ReadExactAt(start, h, 14) || std::memcmp(h + 6, "HEAPCCDR", 8) != 0) return false;
    const bool intel = h[0] == 'I' && h[1] == 'I';
    if (!intel && !(h[0] == 'M' && h[1] == 'M')) return false;
    const int64_t headerLength = TIEByteReader::Load32(h + 2, !intel);
    const int64_t size = Stream.Size() - start;
    // Example: start 0, a stream of 1000 bytes and a header length of 26 give a heap from 26 with
    // length 974.
    if (headerLength < 14 || headerLength >= size) return false;
    TCIFFFound found;
    TCIFFWalk(Stream, intel).Heap(start + headerLength, size - headerLength, 0, found);
    // Assigned even when empty, so values from an earlier read are cleared.
    Params.fEXIF_ImageDescription = found.Description;
    Params.fEXIF_Make = found.Make;
    Params.fEXIF_Model = found.Model;
    Params.fEXIF_Software = found.Firmware;
    Params.fEXIF_Artist = found.Owner;
    if (found.CapturedTime >= 0) {
      Params.fEXIF_DateTime = EXIFTime(found.CapturedTime);
      Params.fEXIF_DateTimeOriginal = Params.fEXIF_DateTime;
    }
    Params.fEXIF_HasEXIFData = !found.Make.empty() || !found.Model.empty();
    if (Thumbnail) DecodeThumbnail(Stream, found, Params);
    Stream.SetPosition(start);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}
