/*
 * Reads a camera maker note from an EXIF block into a normalized form and writes it back out.
 * ReadFromStream recognises the maker by a leading signature, finds the note's directory and byte
 * order, and rebuilds the directory in fData: a little-endian count, 12-byte entries, then every
 * value longer than 4 bytes copied behind them, with DataPos pointing at the copy. Update parses
 * fData into fTIFFEnv.IFD. WriteToStream walks that IFD to emit the signature, any header, a
 * directory in the remembered byte order and the values, with offsets recomputed for where it
 * writes.
 */
#include "ietagshandler.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "iebytereader.h"
#include "ieexceptions.h"

using namespace std::string_view_literals;

namespace {

// A maker note claiming more entries than this is not a directory.
constexpr uint16_t kMaxMakerNoteEntries = 256;

int64_t TypeSize(uint16_t Type) {
  static constexpr uint8_t kSizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  // Type codes past the table count as 1 byte per value.
  return Type < 13 ? kSizes[Type] : 1;
}

void Store16(uint8_t* p, uint16_t v, bool bigEndian) {
  if (bigEndian) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}

void Store32(uint8_t* p, uint32_t v, bool bigEndian) {
  // Example: 0x11223344 is stored as 11 22 33 44 big-endian and 44 33 22 11 little-endian.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (bigEndian ? 8 * (3 - i) : 8 * i));
}

void StoreEntry(uint8_t* p, const TTIFFTAG& t, bool bigEndian) {
  Store16(p, t.IdTag, bigEndian);
  Store16(p + 2, t.DataType, bigEndian);
  Store32(p + 4, uint32_t(t.DataNum), bigEndian);
  // Entry layout: tag 2 bytes, type 2, count 4, value or offset 4.
  Store32(p + 8, t.DataPos, bigEndian);
}

TTIFFTAG LoadEntry(const uint8_t* p, bool bigEndian) {
  TTIFFTAG t;
  t.IdTag = TIEByteReader::Load16(p, bigEndian);
  t.DataType = TIEByteReader::Load16(p + 2, bigEndian);
  t.DataNum = int32_t(TIEByteReader::Load32(p + 4, bigEndian));
  t.DataPos = TIEByteReader::Load32(p + 8, bigEndian);
  return t;
}

// Byte length of an entry's values; 0 for a negative count.
int64_t ValueLength(const TTIFFTAG& t) { return t.DataNum > 0 ? int64_t(t.DataNum) * TypeSize(t.DataType) : 0; }

}  // namespace

const std::vector<TIEEXIFMakerNoteDeviceInfo>& IEMakerNoteDevices() {
  // The first entry, with its empty signature, is only the fallback: matching starts at the second
  // entry and the first match wins, so the order of entries matters.
  static const std::vector<TIEEXIFMakerNoteDeviceInfo> devices = {
      {""sv, iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {"SONY CAM \0\0\0"sv, iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {"SONY DSC \0\0\0"sv, iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {"Nikon\0\x02\x10\0\0"sv, iemnTIFFHeader, iemnTIFF, {}, ieboFromTIFFHeader},
      {"QVC\0\0\0"sv, iemnAbsolute, iemnNONE, {}, ieboBigEndian},
      {"EPSON\0\x01\0"sv, iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {"Nikon\0\x01\0"sv, iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {"Panasonic\0\0\0"sv, iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {"FUJIFILM"sv, iemnTIFFHeader, iemnIFDOFFSET, {}, ieboLittleEndian},
      {"LEICA\0\0\0"sv, iemnTIFFHeader, iemnNONE, {}, ieboFromEXIF},
      {"OLYMP\0\x02\0"sv, iemnEXIFSegment, iemnNONE, {}, ieboFromEXIF},
  };
  return devices;
}

TIETagsHandler::TIETagsHandler() { Clear(); }

void TIETagsHandler::Clear() {
  fUnparsedData.clear();
  fUnparsedData.shrink_to_fit();
  fData.Clear();
  fEXIFMakerInfo = IEMakerNoteDevices().front();
  fTIFFEnv = TTIFFEnv{};
  fTIFFEnv.Intel = true;
  // The environment reads from fData, little-endian, until ReadFromStream sets the note's own byte
  // order.
  fTIFFEnv.Stream = &fData;
}

void TIETagsHandler::Assign(const TIETagsHandler& Source) {
  if (&Source == this) return;
  fData.Clear();
  // Copies the bytes but not the source's environment, so Update rebuilds the IFD over this
  // object's own fData.
  fData.Data() = Source.fData.Data();
  fTIFFEnv.Intel = Source.fTIFFEnv.Intel;
  fUnparsedData = Source.fUnparsedData;
  fEXIFMakerInfo = Source.fEXIFMakerInfo;
  Update();
}

void TIETagsHandler::Update() {
  fTIFFEnv.Stream = &fData;
  fTIFFEnv.StreamBase = 0;
  fTIFFEnv.IFD.clear();
  fTIFFEnv.NumTags = 0;
  const std::vector<uint8_t>& d = fData.Data();
  // Fewer than 2 bytes hold no count and leave the IFD empty.
  if (d.size() < 2) return;
  // fData is always little-endian, and the count is capped by the whole entries present. Example:
  // 26 bytes claiming 5 entries yield 2.
  const size_t n = std::min<size_t>(TIEByteReader::Load16(d.data(), false), (d.size() - 2) / 12);
  fTIFFEnv.IFD.reserve(n);
  for (size_t i = 0; i < n; ++i) fTIFFEnv.IFD.push_back(LoadEntry(d.data() + 2 + 12 * i, false));
  fTIFFEnv.NumTags = uint16_t(n);
}

bool TIETagsHandler::ReadFromStream(TStream& Stream, int64_t Size, bool LittleEndian, int64_t ExifSegmentPos,
                                    int64_t TIFFBase) {
  Clear();
  if (Size < 2) return false;
  const int64_t start = Stream.Position();
  // Size comes from the file: never allocate more than the stream still holds.
  if (start < 0 || Size > Stream.Size() - start) return false;
  fUnparsedData.resize(size_t(Size));
  // A short read empties everything again.
  if (!Stream.ReadExact(fUnparsedData.data(), Size)) {
    Clear();
    return false;
  }
  // Every access below is checked against the note's own bytes.
  TIEByteReader note(fUnparsedData);
  const int64_t size = Size;

  const auto& devices = IEMakerNoteDevices();
  TIEEXIFMakerNoteDeviceInfo info = devices.front();
  for (size_t d = 1; d < devices.size(); ++d) {
    const std::string_view sig = devices[d].signature;
    if (std::memcmp(note.Data(), sig.data(), size_t(std::min<int64_t>(size, int64_t(sig.size())))) == 0) {
      info = devices[d];
      break;
    }
  }

  // Parsing starts right after the signature.
  int64_t p = int64_t(info.signature.size());
  int64_t h = 0;  // where iemnTIFFHeader offsets count from
  bool fail = false;
  if (info.headerType == iemnTIFF) {
    if (!note.HasAt(size_t(p), 8)) {
      fail = true;
    } else {
      // The 8-byte header is kept for writing back; h marks its start, the base for iemnTIFFHeader
      // offsets.
      std::memcpy(&info.TIFFHeader, note.Data() + p, 8);
      h = p;
      p += 8;
    }
  } else if (info.headerType == iemnIFDOFFSET) {
    if (!note.HasAt(size_t(p), 4))
      fail = true;
    else
      p = note.U32At(size_t(p));
  }
  // A directory position outside the note makes the read fail.
  if (fail || p >= size) {
    Clear();
    return false;
  }

  bool intel = LittleEndian;
  switch (info.byteOrder) {
    // ieboFromTIFFHeader reads "II" at h as little-endian and anything else as big-endian;
    // ieboFromEXIF keeps the caller's LittleEndian.
    case ieboFromTIFFHeader: intel = note.U8At(size_t(h)) == 'I' && note.U8At(size_t(h) + 1) == 'I'; break;
    case ieboLittleEndian: intel = true; break;
    case ieboBigEndian: intel = false; break;
    case ieboFromEXIF: break;
  }
  note.SetBigEndian(!intel);

  if (!note.HasAt(size_t(p), 2)) {
    Clear();
    return false;
  }
  const uint16_t n = note.U16At(size_t(p));
  // More than 256 entries, or more entry bytes than the note holds, is not taken as a directory.
  if (n > kMaxMakerNoteEntries || int64_t(n) * 12 > size) {
    Clear();
    return false;
  }

  // Count and entries first (entries the maker note does not hold stay zero),
  // then the values, each copied once and pointed at from its entry. An
  // entry must end before the note does.
  std::vector<uint8_t> out(2 + 12 * size_t(n), 0);
  Store16(out.data(), n, false);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t entry = p + 2 + 12 * i;
    // Entries stop where the note ends; any slots after that stay zero.
    if (entry + 12 >= size) break;
    TIEByteReader e = note.Sub(size_t(entry), 12);
    TTIFFTAG t;
    t.IdTag = e.U16();
    t.DataType = e.U16();
    t.DataNum = int32_t(e.U32());
    t.DataPos = e.U32();
    const int64_t len = ValueLength(t);
    // Values of up to 4 bytes sit in DataPos itself and are copied unchanged.
    if (len > 4) {
      int64_t s;
      switch (info.base) {
        // Absolute offsets count from TIFFBase, and the note starts at start. Example: TIFFBase
        // 12, start 1000, DataPos 1200 gives s = 212 within the note. The default case counts from
        // ExifSegmentPos in the same way.
        case iemnAbsolute: s = int64_t(t.DataPos) - (start - TIFFBase); break;
        case iemnTIFFHeader: s = int64_t(t.DataPos) + h; break;
        default: s = int64_t(t.DataPos) - (ExifSegmentPos - TIFFBase); break;
      }
      // The rebuilt directory addresses its values with 32-bit offsets.
      if (s < 0 || !note.HasAt(size_t(s), size_t(len)) ||
          int64_t(out.size()) + len > int64_t(std::numeric_limits<uint32_t>::max())) {
        // A value that lies outside the note, or whose copy would need an offset beyond 32 bits,
        // is dropped by setting its count and offset to 0.
        t.DataNum = 0;
        t.DataPos = 0;
      } else {
        // DataPos now points into out, behind the directory.
        t.DataPos = uint32_t(out.size());
        out.insert(out.end(), note.Data() + s, note.Data() + s + len);
      }
    }
    StoreEntry(out.data() + 2 + 12 * i, t, false);
  }

  fData.Data() = std::move(out);
  fEXIFMakerInfo = info;
  fTIFFEnv.Intel = intel;
  Update();
  return true;
}

int64_t TIETagsHandler::WriteToStream(TStream& Stream) const {
  // With nothing parsed, nothing is written and the answer is 0.
  if (fData.Data().size() < 2) return 0;
  const bool bigEndian = !fTIFFEnv.Intel;
  const int64_t start = Stream.Position();
  const std::string_view sig = fEXIFMakerInfo.signature;

  std::vector<uint8_t> out(sig.begin(), sig.end());
  int64_t h = 0;
  if (fEXIFMakerInfo.headerType == iemnTIFF) {
    h = int64_t(out.size());
    const auto* hdr = reinterpret_cast<const uint8_t*>(&fEXIFMakerInfo.TIFFHeader);
    out.insert(out.end(), hdr, hdr + 8);
  } else if (fEXIFMakerInfo.headerType == iemnIFDOFFSET) {
    out.resize(out.size() + 4);
    // The stored offset is the position just after these 4 bytes, so the directory follows at
    // once.
    Store32(out.data() + out.size() - 4, uint32_t(out.size()), false);
  }

  const std::vector<TTIFFTAG>& entries = fTIFFEnv.IFD;
  const size_t dir = out.size();
  out.resize(dir + 2 + 12 * entries.size() + 4, 0);  // count, entries, a zero link
  // The directory is written in the byte order that was read, taken from fTIFFEnv.Intel.
  Store16(out.data() + dir, uint16_t(entries.size()), bigEndian);
  const std::vector<uint8_t>& data = fData.Data();
  for (size_t i = 0; i < entries.size(); ++i) {
    TTIFFTAG t = entries[i];
    const int64_t len = ValueLength(t);
    if (len > 4) {
      // A value not wholly inside fData is written with count and offset 0.
      if (int64_t(t.DataPos) + len > int64_t(data.size())) {
        t.DataNum = 0;
        t.DataPos = 0;
      } else {
        const int64_t q = int64_t(out.size());  // position inside the maker note
        // iemnTIFFHeader offsets count from the header; every other base gets start + q, the
        // position in the stream being written. Example: start 500, q 120 gives 620.
        const int64_t pos = fEXIFMakerInfo.base == iemnTIFFHeader ? q - h : start + q;
        if (pos < 0 || pos > int64_t(std::numeric_limits<uint32_t>::max()))
          throw EIEException("The maker note does not fit a 32-bit offset");
        out.insert(out.end(), data.begin() + t.DataPos, data.begin() + t.DataPos + len);
        t.DataPos = uint32_t(pos);
      }
    }
    StoreEntry(out.data() + dir + 2 + 12 * i, t, bigEndian);
  }
  // WriteBuffer throws on a short write; the answer is the number of bytes written.
  Stream.WriteBuffer(out.data(), int64_t(out.size()));
  return int64_t(out.size());
}
