// The DICOM reader. The data set is read element by element, each in its own
// encoding (explicit or implicit VR, judged per element), into DICOM_Tags;
// the image attributes come from the top-level elements; at the top-level
// pixel data the frame is selected and handed to its decoder: native rows,
// RLE and lossless JPEG here (formats/dicom/dicompixels.cpp, formats/jpeg/ljpeg.cpp), baseline and
// extended JPEG and JPEG 2000 to those formats' readers through the registry.
#include "dicom/dicomreader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "dicom/dicomint.h"
#include "iebitmap.h"
#include "iestrings.h"
#include "iebytereader.h"
#include "iedicomdict.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iestreams.h"

namespace {

constexpr int64_t kPreambleSize = 128;
constexpr int32_t kReadBufferSize = 65536;
// Nesting of sequences that real data sets never come near; deeper input is
// refused rather than followed down the stack.
constexpr int kMaxDepth = 64;
// Records kept for one data set: far above real files, and a bound on the
// memory forged element streams can take.
constexpr int64_t kMaxRecords = int64_t(1) << 20;
// A value length that means "up to the matching delimiter".
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000, kItemDelimiter = 0xE00D, kSequenceDelimiter = 0xE0DD;

// Transfer syntaxes and what decodes them.
enum TDICOMCoding : uint8_t { dcNative, dcDeflated, dcRLE, dcJPEG, dcLosslessJPEG, dcJPEG2000, dcMPEG };
struct TSyntaxRow {
  const char* Uid;
  TDICOMCoding Coding;
};
const TSyntaxRow kSyntaxes[] = {
    {"1.2.840.10008.1.2.1.99", dcDeflated}, {"1.2.840.10008.1.2.5", dcRLE},
    {"1.2.840.10008.1.2.4.50", dcJPEG},     {"1.2.840.10008.1.2.4.51", dcJPEG},
    {"1.2.840.10008.1.2.4.57", dcLosslessJPEG}, {"1.2.840.10008.1.2.4.70", dcLosslessJPEG},
    {"1.2.840.10008.1.2.4.90", dcJPEG2000}, {"1.2.840.10008.1.2.4.91", dcJPEG2000},
    {"1.2.840.10008.1.2.4.100", dcMPEG},    {"1.2.840.10008.1.2.4.101", dcMPEG},
    {"1.2.840.10008.1.2.4.102", dcMPEG},    {"1.2.840.10008.1.2.4.103", dcMPEG},
};

TDICOMCoding CodingOf(const std::string& Uid) {
  for (const TSyntaxRow& r : kSyntaxes)
    if (Uid == r.Uid) return r.Coding;
  return dcNative;
}

// Explicit VRs followed by two reserved bytes and a 4-byte length.
bool LongLengthVR(const char* vr) {
  static constexpr char kLong[][3] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const auto& v : kLong)
    if (vr[0] == v[0] && vr[1] == v[1]) return true;
  return false;
}

// The two bytes after a tag spell a VR of the standard: taking only those
// keeps an implicit length such as 0x4D4F ("OM") from passing for one.
bool KnownVR(const uint8_t* b) {
  static constexpr char kVRs[][3] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                     "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                     "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
  for (const auto& v : kVRs)
    if (b[0] == uint8_t(v[0]) && b[1] == uint8_t(v[1])) return true;
  return false;
}

// Bytes per value of the VRs whose values are numbers; 1 for the others.
int32_t ValueUnit(const char* vr) {
  if ((vr[0] == 'S' || vr[0] == 'U') && vr[1] == 'S') return 2;
  if ((vr[0] == 'U' || vr[0] == 'S') && vr[1] == 'L') return 4;
  if (vr[0] == 'F' && vr[1] == 'L') return 4;
  if (vr[0] == 'F' && vr[1] == 'D') return 8;
  return 1;
}

// The unit in which a big-endian value is turned round (binary numbers and
// the word-valued OW, OF, OD, OL, AT); 1 for bytes and text.
int32_t SwapUnit(const char* vr) {
  const int32_t u = ValueUnit(vr);
  if (u > 1) return u;
  if (vr[0] == 'O' && vr[1] == 'W') return 2;
  if (vr[0] == 'x' && vr[1] == 's') return 2;
  if ((vr[0] == 'O' && (vr[1] == 'F' || vr[1] == 'L')) || (vr[0] == 'A' && vr[1] == 'T')) return vr[1] == 'T' ? 2 : 4;
  if (vr[0] == 'O' && vr[1] == 'D') return 8;
  return 1;
}

std::string Trim(const uint8_t* p, size_t n) {
  size_t a = 0, b = n;
  while (a < b && (p[a] <= ' ')) ++a;
  while (b > a && (p[b - 1] <= ' ')) --b;
  return std::string(reinterpret_cast<const char*>(p + a), b - a);
}

// The first value of a decimal string (before a backslash), with a point or
// a comma as the decimal separator; Default when it is not a number.
double DecimalValue(const std::string& Text, double Default) {
  std::string t = Text.substr(0, Text.find('\\'));
  std::replace(t.begin(), t.end(), ',', '.');
  t = Trim(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  if (t.empty()) return Default;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (!end || *end != 0 || !std::isfinite(v)) return Default;
  return v;
}

int64_t IntegerValue(const std::string& Text, int64_t Default) {
  const double v = DecimalValue(Text, std::nan(""));
  if (std::isnan(v) || v != std::trunc(v) || std::fabs(v) > 9e15) return Default;
  return int64_t(v);
}

// ------------------------------------------------------------------ reader

struct TElement {
  uint16_t Group = 0, Element = 0;
  char VR[3] = {};
  uint32_t Length = 0;
  int64_t ValuePos = 0;
};

class TDICOMReader : TIEReaderBase {
public:
  TDICOMReader(TStream& Stream, TIOParamsVals& Params, TIEBitmap* Bitmap, bool Preview, TProgressRec& Progress)
      : TIEReaderBase("DICOM", Progress, Bitmap), fOuter(Stream), fParams(Params), fPreview(Preview || !Bitmap) {}

  void Run();

private:
  // A refusal sets the abort flag; fFailed also ends a walk that a stop or
  // a faulted read cut short.
  bool Failed() const { return fFailed || Aborted(); }

  bool ReadAt(int64_t Pos, void* Out, int64_t n) { return fIn->ReadExactAt(Pos, Out, n); }
  bool ReadHeader(int64_t& Pos, TElement& E);
  bool ParseList(TIEDICOMTags* List, int64_t Pos, int64_t End, bool ToDelimiter, int Depth, bool TopLevel,
                 int64_t& Next);
  bool ParseSequence(TElement& E, int Depth, std::unique_ptr<TIEDICOMTags>& First, int64_t& Next);
  bool SkipFragments(int64_t Pos, int64_t& Next);
  void TakeAttribute(const TElement& E, const uint8_t* Value);
  bool SwitchToDeflated(int64_t Pos);

  void FillParams();
  void DecodePixelData(const TElement& E);
  bool CollectFrame(const TElement& E, int64_t Index, std::vector<uint8_t>& Frame);
  bool DecodeFrame(TIEBitmap& Target, const TElement& E);
  bool ThroughReader(int32_t FileType, const char* What, std::vector<uint8_t>& Frame, TIEBitmap& Target);

  TStream& fOuter;
  TIOParamsVals& fParams;
  const bool fPreview;
  bool fFailed = false;

  std::unique_ptr<TIEBufferedReadStream> fBuffered;
  std::unique_ptr<TMemoryStream> fInflated;
  TStream* fIn = nullptr;
  int64_t fSize = 0;
  bool fImplicit = false;
  std::string fTransferSyntax;
  TDICOMCoding fCoding = dcNative;
  int64_t fThumbPos = -1, fImagePos = -1;
  int64_t fRecords = 0;
  bool fPixelDataSeen = false;
  TElement fPixelData;
  TDICOMImage fImg;
  TDICOMResult fResult;
};

// The tag, VR and length of the element at Pos; Pos moves to its value.
bool TDICOMReader::ReadHeader(int64_t& Pos, TElement& E) {
  uint8_t h[8];
  if (!ReadAt(Pos, h, 8)) return false;
  E.Group = TIEByteReader::Load16(h, false);
  E.Element = TIEByteReader::Load16(h + 2, false);
  if (E.Group != 0x0002 && !fImg.LittleEndian) {
    E.Group = TIEByteReader::Load16(h, true);
    E.Element = TIEByteReader::Load16(h + 2, true);
  }
  const bool big = E.Group != 0x0002 && !fImg.LittleEndian;
  const TIEDICOMDictEntry d = IEDICOMLookup(E.Group, E.Element);
  std::memcpy(E.VR, d.VR, 2);
  const bool letters = KnownVR(h + 4);
  const bool delimiter = d.VR[0] == '!';
  const bool explicitVR = !delimiter && (E.Group == 0x0002 || letters);
  if (explicitVR) {
    // The written VR stands for a tag whose VR the dictionary leaves open.
    if (E.VR[0] == 'x' || !letters || E.Group == 0x0002 || (h[4] == 'S' && h[5] == 'Q')) {
      E.VR[0] = char(h[4]);
      E.VR[1] = char(h[5]);
    }
    if (LongLengthVR(reinterpret_cast<const char*>(h + 4))) {
      uint8_t l[4];
      if (!ReadAt(Pos + 8, l, 4)) return false;
      E.Length = TIEByteReader::Load32(l, big);
      Pos += 12;
    } else {
      E.Length = TIEByteReader::Load16(h + 6, big);
      Pos += 8;
    }
  } else {
    E.Length = TIEByteReader::Load32(h + 4, big);
    Pos += 8;
  }
  E.ValuePos = Pos;
  return true;
}

// Elements from Pos until End, or (ToDelimiter) until an item delimiter,
// which is consumed. Records go to List (nullptr: parsed and dropped). Next
// is where parsing stopped. False only for a refusal (Fail was called).
bool TDICOMReader::ParseList(TIEDICOMTags* List, int64_t Pos, int64_t End, bool ToDelimiter, int Depth,
                             bool TopLevel, int64_t& Next) {
  if (Depth > kMaxDepth)
    return Refuse(iereUnsupported, "sequences are nested more than " + std::to_string(kMaxDepth) + " deep");
  std::vector<uint8_t> value;
  while (Pos < End && !Failed()) {
    TElement e;
    int64_t at = Pos;
    if (TopLevel && fImg.LittleEndian && fCoding == dcDeflated && !fInflated) {
      // The first element after the file meta group starts the deflated part.
      uint8_t g[2];
      if (ReadAt(at, g, 2) && TIEByteReader::Load16(g, false) != 0x0002) {
        if (!SwitchToDeflated(at)) return false;
        Pos = at = 0;
        End = fSize;
        continue;
      }
    }
    if (!ReadHeader(at, e)) break;
    Pos = at;
    if (e.Group == kItemGroup) {
      if (ToDelimiter && e.Element == kItemDelimiter) {
        Next = Pos;
        return true;
      }
      if (e.Element == kSequenceDelimiter || e.Element == kItemDelimiter) continue;  // stray delimiter
    }
    const int64_t left = End - Pos;

    // The image's own pixel data ends the element loop; a JPEG with a JFIF
    // header stored as plain pixel data is kept in mind as a stand-in.
    if (TopLevel && e.Group == 0x7FE0 && e.Element == 0x0010) {
      uint8_t peek[4] = {};
      const bool jfif = e.Length != kUndefinedLength && ReadAt(Pos, peek, 4) &&
                        ((peek[0] == 0xFF && peek[1] == 0xD8 && peek[2] == 0xFF && peek[3] == 0xE0) ||
                         (peek[0] == 0xD8 && peek[1] == 0xFF && peek[2] == 0xE0 && peek[3] == 0xFF));
      if (!jfif) {
        fImagePos = Pos;
        fPixelData = e;
        fPixelDataSeen = true;
        Next = Pos;
        return true;
      }
      fThumbPos = Pos;
      fPixelData = e;
    }

    if (++fRecords > kMaxRecords) return Refuse(iereUnsupported, "the data set holds more elements than are read");
    std::unique_ptr<TIEDICOMTags> childs;
    const bool sequence = (e.VR[0] == 'S' && e.VR[1] == 'Q') ||
                          (e.Length == kUndefinedLength && !(e.Group == 0x7FE0 && e.Element == 0x0010));
    if (sequence) {
      int64_t after = Pos;
      if (!ParseSequence(e, Depth + 1, childs, after)) return false;
      if (List) List->AddTag(e.Group, e.Element, e.VR, nullptr, 0, std::move(childs));
      Pos = after;
      continue;
    }
    if (e.Length == kUndefinedLength) {
      // Encapsulated pixel data inside an item (an icon): its fragments are skipped.
      int64_t after = Pos;
      if (!SkipFragments(Pos, after)) break;
      if (List) List->AddTag(e.Group, e.Element, e.VR, nullptr, 0);
      Pos = after;
      continue;
    }
    const bool readable = e.Length > 0 && int64_t(e.Length) <= left;
    const uint8_t* data = nullptr;
    if (readable && (List || TopLevel)) {
      try {
        value.resize(e.Length);
      } catch (const std::bad_alloc&) {
        return Refuse(iereOutOfMemory, "not enough memory for an element's value");
      }
      if (!ReadAt(Pos, value.data(), e.Length)) break;
      if (e.Group != 0x0002 && !fImg.LittleEndian) {
        const int32_t unit = SwapUnit(e.VR);
        for (size_t i = 0; unit > 1 && i + size_t(unit) <= value.size(); i += size_t(unit))
          std::reverse(value.begin() + std::ptrdiff_t(i), value.begin() + std::ptrdiff_t(i) + unit);
      }
      data = value.data();
    }
    if (List) List->AddTag(e.Group, e.Element, e.VR, data, data ? e.Length : 0);
    if (TopLevel) TakeAttribute(e, data);
    Pos += int64_t(e.Length);
  }
  Next = Pos;
  return !Failed();
}

// A sequence: its first item parsed into First, the other items parsed
// (to find their ends) and dropped.
bool TDICOMReader::ParseSequence(TElement& E, int Depth, std::unique_ptr<TIEDICOMTags>& First, int64_t& Next) {
  const bool undefined = E.Length == kUndefinedLength;
  const int64_t end = undefined ? fSize : std::min<int64_t>(fSize, E.ValuePos + int64_t(E.Length));
  int64_t pos = E.ValuePos;
  bool first = true;
  while (pos < end && !Failed()) {
    uint8_t h[8];
    if (!ReadAt(pos, h, 8)) break;
    const bool big = !fImg.LittleEndian;
    const uint16_t g = TIEByteReader::Load16(h, big), el = TIEByteReader::Load16(h + 2, big);
    const uint32_t len = TIEByteReader::Load32(h + 4, big);
    pos += 8;
    if (g != kItemGroup || el == kSequenceDelimiter) break;
    if (el != kItem) continue;
    if (Depth > kMaxDepth)
      return Refuse(iereUnsupported, "sequences are nested more than " + std::to_string(kMaxDepth) + " deep");
    std::unique_ptr<TIEDICOMTags> items = first ? std::make_unique<TIEDICOMTags>() : nullptr;
    const bool itemUndefined = len == kUndefinedLength;
    const int64_t itemEnd = itemUndefined ? end : std::min<int64_t>(end, pos + int64_t(len));
    int64_t after = itemEnd;
    if (!ParseList(items.get(), pos, itemEnd, itemUndefined, Depth, false, after)) return false;
    pos = itemUndefined ? after : itemEnd;
    if (first) First = std::move(items);
    first = false;
  }
  Next = undefined ? std::min(pos, fSize) : end;
  return true;
}

// Past the items of encapsulated data up to the sequence delimiter.
bool TDICOMReader::SkipFragments(int64_t Pos, int64_t& Next) {
  uint8_t h[8];
  while (ReadAt(Pos, h, 8)) {
    const bool big = !fImg.LittleEndian;
    const uint16_t g = TIEByteReader::Load16(h, big), el = TIEByteReader::Load16(h + 2, big);
    const uint32_t len = TIEByteReader::Load32(h + 4, big);
    Pos += 8;
    if (g != kItemGroup || el != kItem || len == kUndefinedLength) break;
    Pos += int64_t(len);
  }
  Next = std::min(Pos, fSize);
  return true;
}

void TDICOMReader::TakeAttribute(const TElement& E, const uint8_t* Value) {
  const size_t n = Value ? E.Length : 0;
  auto text = [&] { return Value ? Trim(Value, n) : std::string(); };
  // A single binary number, else the value read as decimal text.
  auto integer = [&](int64_t Default) -> int64_t {
    const int32_t unit = ValueUnit(E.VR);
    if (unit > 1 && E.VR[0] != 'F') {
      if (n != size_t(unit)) return Default;
      const uint32_t raw = unit == 2 ? TIEByteReader::Load16(Value, false) : TIEByteReader::Load32(Value, false);
      return E.VR[0] == 'S' ? (unit == 2 ? int64_t(int16_t(raw)) : int64_t(int32_t(raw))) : int64_t(raw);
    }
    return IntegerValue(text(), Default);
  };
  auto clampInt = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  auto bits = [&](int32_t& Field, int32_t& Other) {
    Field = clampInt(integer(0));
    if (Other == 0) Other = Field;
    fImg.BytesPerChannel = std::max(fImg.BytesPerChannel, (std::max(Field, Other) + 7) / 8);
  };
  const uint32_t tag = uint32_t(E.Group) << 16 | E.Element;
  switch (tag) {
    case 0x00020010:
      fTransferSyntax = text();
      while (!fTransferSyntax.empty() && fTransferSyntax.back() == 0) fTransferSyntax.pop_back();
      fCoding = CodingOf(fTransferSyntax);
      if (fTransferSyntax == "1.2.840.10008.1.2.2") fImg.LittleEndian = false;
      break;
    case 0x00280002: fImg.SamplesPerPixel = clampInt(integer(1)); break;
    case 0x00280004: {
      std::string p = text();
      for (char& c : p) c = char(std::toupper(uint8_t(c)));
      fImg.PhotometricInterpretation = p;
      break;
    }
    case 0x00280006: fImg.PlanarConfiguration = clampInt(integer(0)); break;
    case 0x00280008: fImg.FrameCount = std::max<int64_t>(1, integer(1)); break;
    case 0x00280010: fImg.Height = clampInt(integer(0)); break;
    case 0x00280011: fImg.Width = clampInt(integer(0)); break;
    case 0x00280100: bits(fImg.BitsAllocated, fImg.BitsStored); break;
    case 0x00280101: bits(fImg.BitsStored, fImg.BitsAllocated); break;
    case 0x00280103: fImg.PixelRepresentation = clampInt(integer(0)); break;
    case 0x00281050: fImg.WindowCenter = DecimalValue(text(), kDICOMNoWindow); break;
    case 0x00281051: fImg.WindowWidth = DecimalValue(text(), kDICOMNoWindow); break;
    case 0x00281052: fImg.RescaleIntercept = DecimalValue(text(), 0); break;
    case 0x00281053: fImg.RescaleSlope = DecimalValue(text(), 1); break;
    case 0x00281101:
    case 0x00281102:
    case 0x00281103:
      // entries, first mapped value, bits per entry; the first mapped value
      // is signed when the samples are
      if (n >= 6 && ValueUnit(E.VR) == 2) {
        const uint16_t first = TIEByteReader::Load16(Value + 2, false);
        fImg.MapFirst[E.Element - 0x1101] = fImg.PixelRepresentation ? int16_t(first) : first;
      }
      break;
    case 0x00281201:
    case 0x00281202:
    case 0x00281203: {
      // At most 2^BitsAllocated entries count; the value's words are little-endian by now.
      const size_t cap = size_t(1) << std::clamp(fImg.BitsAllocated, 1, 16);
      std::vector<uint16_t>& map = fImg.Map[E.Element - 0x1201];
      map.assign(std::min(n / 2, cap), 0);
      for (size_t i = 0; i < map.size(); ++i) map[i] = TIEByteReader::Load16(Value + 2 * i, false);
      break;
    }
    default: break;
  }
}

// The rest of the stream is deflate data (without a zlib header); it is
// inflated into memory and the parse goes on there.
bool TDICOMReader::SwitchToDeflated(int64_t Pos) {
  const int64_t stored = fSize - Pos;
  std::vector<uint8_t> in(size_t(std::max<int64_t>(stored, 0)));
  if (stored > 0 && !ReadAt(Pos, in.data(), stored))
    return Refuse(iereTruncated, "the deflated data set cannot be read");
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Refuse(iereOutOfMemory, "the inflater cannot be set up");
  auto out = std::make_unique<TMemoryStream>();
  std::vector<uint8_t>& o = out->Data();
  z.next_in = in.data();
  z.avail_in = uInt(in.size());
  int rc = Z_OK;
  // deflate's best case is about 1032 to 1
  while (rc == Z_OK) {
    if (!IEPlausibleWork(double(o.size()) + 65536, double(stored), 1032.0)) {
      inflateEnd(&z);
      return Refuse(iereInvalid, "the deflated data set expands beyond what its size allows");
    }
    const size_t had = o.size();
    o.resize(had + 65536);
    z.next_out = o.data() + had;
    z.avail_out = 65536;
    rc = inflate(&z, Z_NO_FLUSH);
    o.resize(o.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && o.empty())
    return Refuse(iereInvalid, "the deflated data set is damaged");
  fInflated = std::move(out);
  fIn = fInflated.get();
  fSize = fIn->Size();
  return true;
}

void TDICOMReader::Run() {
  fParams.DICOM_Tags().Clear();
  fBuffered = std::make_unique<TIEBufferedReadStream>(&fOuter, kReadBufferSize, true);
  fIn = fBuffered.get();
  fSize = fIn->Size();
  uint8_t magic[4] = {};
  int64_t start = 0;
  if (fIn->ReadExactAt(kPreambleSize, magic, 4) && std::memcmp(magic, "DICM", 4) == 0)
    start = kPreambleSize + 4;
  else
    fImplicit = true;

  int64_t next = 0;
  ParseList(&fParams.DICOM_Tags(), start, fSize, false, 0, true, next);
  if (Failed()) return;
  if (!fPixelDataSeen && fThumbPos >= 0) {
    fImagePos = fThumbPos;
    fPixelDataSeen = true;
  }
  FillParams();
  if (fPreview) return;
  // A load that gives no picture is a failed load, not an empty success.
  if (!fPixelDataSeen) {
    Fail(iereInvalid, "the data set holds no pixel data");
    return;
  }
  if (fCoding == dcMPEG) {
    Fail(iereUnsupported, "MPEG video transfer syntaxes are not read");
    return;
  }
  DecodePixelData(fPixelData);
}

void TDICOMReader::FillParams() {
  TIOParamsVals& p = fParams;
  p.SetBitsPerSample(fImg.BitsStored);
  p.SetSamplesPerPixel(fImg.SamplesPerPixel);
  p.SetWidth(fImg.Width);
  p.SetOriginalWidth(fImg.Width);
  p.SetHeight(fImg.Height);
  p.SetOriginalHeight(fImg.Height);
  p.SetImageCount(int32_t(std::min<int64_t>(fImg.FrameCount, INT32_MAX)));
}

// The frame's bytes from encapsulated pixel data: with an offset table,
// every fragment from the frame's offset up to the next frame's; without
// one, fragment Index (all fragments when there is one frame only, which
// may span several).
bool TDICOMReader::CollectFrame(const TElement& E, int64_t Index, std::vector<uint8_t>& Frame) {
  const bool big = !fImg.LittleEndian;
  auto item = [&](int64_t Pos, uint32_t& Len) {
    uint8_t h[8];
    if (!ReadAt(Pos, h, 8)) return false;
    Len = TIEByteReader::Load32(h + 4, big);
    return TIEByteReader::Load16(h, big) == kItemGroup && TIEByteReader::Load16(h + 2, big) == kItem;
  };
  int64_t pos = E.ValuePos;
  uint32_t tableLen = 0;
  if (!item(pos, tableLen) || tableLen == kUndefinedLength || int64_t(tableLen) > fSize - pos - 8)
    return Refuse(iereInvalid, "the encapsulated pixel data has no offset table item");
  const int64_t first = pos + 8 + int64_t(tableLen);
  const int64_t entries = tableLen / 4;
  int64_t frameStart = -1, frameEnd = fSize;
  bool wholeItems = false;
  if (entries > Index) {
    uint8_t b[8] = {};
    if (!ReadAt(pos + 8 + Index * 4, b, Index + 1 < entries ? 8 : 4))
      return Refuse(iereTruncated, "the offset table is cut short");
    frameStart = first + TIEByteReader::Load32(b, big);
    if (Index + 1 < entries) frameEnd = first + TIEByteReader::Load32(b + 4, big);
  } else {
    // skip Index items
    int64_t p = first;
    for (int64_t i = 0; i < Index; ++i) {
      uint32_t len = 0;
      if (!item(p, len) || len == kUndefinedLength)
        return Refuse(iereInvalid, "frame " + std::to_string(Index + 1) + " has no item of its own");
      p += 8 + int64_t(len);
    }
    frameStart = p;
    wholeItems = fImg.FrameCount > 1;
  }
  int64_t p = frameStart;
  for (int32_t n = 0; p < frameEnd; ++n) {
    uint32_t len = 0;
    const bool isItem = item(p, len);
    if (!isItem) {
      if (n == 0) return Refuse(iereInvalid, "the frame does not start with an item tag");
      break;
    }
    int64_t take = int64_t(len);
    // A lossless JPEG fragment of length 0 (or undefined) runs to the end of the stream.
    if (len == kUndefinedLength || (len == 0 && fCoding == dcLosslessJPEG && n == 0)) take = fSize - (p + 8);
    if (take > fSize - (p + 8)) return Refuse(iereTruncated, "the frame's data ends beyond the end of the file");
    const size_t had = Frame.size();
    Frame.resize(had + size_t(take));
    if (take > 0 && !ReadAt(p + 8, Frame.data() + had, take)) return Refuse(iereTruncated, "the frame cannot be read");
    p += 8 + take;
    if (wholeItems || fCoding == dcRLE || len == kUndefinedLength || take != int64_t(len)) break;
  }
  return true;
}

// A frame through another format's reader, on a copy of its bytes and a
// fresh record that allows native pixel formats.
bool TDICOMReader::ThroughReader(int32_t FileType, const char* What, std::vector<uint8_t>& Frame, TIEBitmap& Target) {
  const TIEFormatDescriptor* format = IEFindFormat(FileType);
  if (!format || !format->Read)
    return Refuse(iereUnsupported, std::string(What) + " frames need the " + What + " reader");
  TIEMemoryViewStream s(Frame.data(), Frame.size());
  TIOParamsVals params;
  params.IsNativePixelFormat = true;
  TIEReaderCall call{nullptr, s, &Target, params, fProgress, false, false, int64_t(Frame.size()), nullptr, 0};
  IERunFormatReader(*format, call);
  if (fProgress.IsAborting()) {
    fFailed = true;
    return false;
  }
  if (Target.IsEmpty()) return Refuse(iereInvalid, std::string("the ") + What + " frame gave no image");
  // The JPEG 2000 reader moves signed 16-bit samples into the unsigned range
  // (v + 32768); the range step expects them as stored, in two's complement.
  if ((FileType == ftJ2K || FileType == ftJP2) && fImg.PixelRepresentation == 1 && Target.PixelFormat() == ie16g &&
      fImg.BitsStored == 16)
    for (int32_t y = 0; y < Target.Height(); ++y)
      if (uint16_t* row = reinterpret_cast<uint16_t*>(Target.GetScanLine(y)))
        for (int32_t x = 0; x < Target.Width(); ++x) row[x] ^= 0x8000;
  return true;
}

bool TDICOMReader::DecodeFrame(TIEBitmap& Target, const TElement& E) {
  const int64_t index = std::clamp<int64_t>(fParams.ImageIndex(), 0, fImg.FrameCount - 1);
  fParams.SetImageIndex(int32_t(std::min<int64_t>(index, INT32_MAX)));
  TDICOMFault fault;
  auto failed = [&] { return fault.Kind != iereNone ? Refuse(fault.Kind, fault.Message) : (fFailed = true, false); };

  if (fImagePos == fThumbPos) {
    // JPEG data stored as plain pixel data; a byte-swapped one is turned round.
    std::vector<uint8_t> frame(std::min<int64_t>(E.Length, fSize - E.ValuePos));
    if (!ReadAt(E.ValuePos, frame.data(), int64_t(frame.size())))
      return Refuse(iereTruncated, "the JPEG data cannot be read");
    if (frame.size() >= 2 && frame[0] == 0xD8)
      for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
    return ThroughReader(ftJPEG, "JPEG", frame, Target);
  }

  uint8_t first[4] = {};
  const bool encapsulated = ReadAt(E.ValuePos, first, 4) &&
                            TIEByteReader::Load16(first, !fImg.LittleEndian) == kItemGroup &&
                            TIEByteReader::Load16(first + 2, !fImg.LittleEndian) == kItem;
  if (!encapsulated || fCoding == dcNative || fCoding == dcDeflated) {
    if (E.Length == kUndefinedLength && !encapsulated) return Refuse(iereInvalid, "the pixel data has no length");
    return DICOMDecodeNative(fImg, *fIn, E.ValuePos, index, Target, fProgress, fParams.DICOM_Range(), fResult,
                             fault) ||
           failed();
  }
  std::vector<uint8_t> frame;
  if (!CollectFrame(E, index, frame)) return false;
  switch (fCoding) {
    case dcRLE: return DICOMDecodeRLE(fImg, frame.data(), frame.size(), Target, fProgress, fault) || failed();
    case dcLosslessJPEG:
      return DICOMDecodeLosslessJPEG(fImg, frame.data(), frame.size(), Target, fProgress, fault) || failed();
    case dcJPEG: return ThroughReader(ftJPEG, "JPEG", frame, Target);
    case dcJPEG2000: {
      static constexpr uint8_t kJP2[4] = {0x00, 0x00, 0x00, 0x0C};
      const bool jp2 = frame.size() >= 4 && std::memcmp(frame.data(), kJP2, 4) == 0;
      return ThroughReader(jp2 ? ftJP2 : ftJ2K, "JPEG 2000", frame, Target);
    }
    default: return Refuse(iereUnsupported, "the transfer syntax is not read");
  }
}

void TDICOMReader::DecodePixelData(const TElement& E) {
  fParams.SetDICOM_WindowCenterOffset(0);
  // A drawable bitmap cannot hold every format the decoders give: they
  // write into a memory bitmap, which is handed over at the end.
  std::unique_ptr<TIEBitmap> work;
  TIEBitmap* target = fBitmap;
  if (fBitmap->Location() == ieTBitmap) {
    work = std::make_unique<TIEBitmap>();
    work->SetLocation(ieMemory);
    target = work.get();
  }
  try {
    if (!DecodeFrame(*target, E)) return;
  } catch (const std::bad_alloc&) {
    Fail(iereOutOfMemory, "not enough memory for the image");
    return;
  } catch (const EIEException& e) {
    Fail(iereInvalid, e.what());
    return;
  }
  // Grey results through the range step: all but native 8-bit data, which
  // only inverts MONOCHROME1.
  const TIEPixelFormat f = target->PixelFormat();
  if (fResult.RangeDone) {
    fParams.SetDICOM_WindowCenterOffset(fResult.Offset);
  } else if ((f == ie8g || f == ie16g) && !fImg.Palette()) {
    const bool native8 = f == ie8g && fResult.Native;
    if (!native8)
      fParams.SetDICOM_WindowCenterOffset(DICOMAdjustRange(fImg, *target, fParams.DICOM_Range()));
    else if (fImg.Monochrome1())
      for (int32_t y = 0; y < target->Height(); ++y) {
        uint8_t* row = target->GetScanLine(y);
        for (int32_t x = 0; x < target->Width(); ++x) row[x] = uint8_t(~row[x]);
      }
  }
  if (work) {
    if (work->PixelFormat() != ie1g && work->PixelFormat() != ie24RGB) work->SetPixelFormat(ie24RGB);
    fBitmap->Assign(*work);
  }
}

// ------------------------------------------------------------ entries

void ReadDICOMCall(TIEReaderCall& c) { ReadStreamDICOM(c.Stream, c.Params, c.Bitmap, c.Preview, c.Progress); }

bool TestDICOM(TIEDetectInput& in) {
  uint8_t b[4];
  return in.ReadAt(kPreambleSize, b, 4) && std::memcmp(b, "DICM", 4) == 0;
}

}  // namespace

void ReadStreamDICOM(TStream& Stream, TIOParamsVals& Params, TIEBitmap* Bitmap, bool Preview, TProgressRec& Progress) {
  TDICOMReader reader(Stream, Params, Bitmap, Preview, Progress);
  reader.Run();
}

int32_t IEDICOMFrameCount(TStream& Stream) {
  TIEStreamPositionGuard keep(Stream);
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    ReadStreamDICOM(Stream, params, nullptr, true, progress);
  } catch (const std::exception&) {
    return 0;
  }
  return aborting ? 0 : params.ImageCount();
}

bool DetectDICOM(TStream& Stream) { return IERunContentTest(Stream, TestDICOM); }

// No DPI fix, no square pixels, no DPI push.
namespace {
// 1000 / a rate given as an integer string, 0 when the element is missing,
// not an integer or not positive.
int32_t DICOMRateDelay(const TIEDICOMTags& Tags, uint16_t Group, uint16_t Element) {
  auto rate = ie::ParseInteger(ie::TrimControls(Tags.GetTagString(Group, Element)));
  if (!rate || *rate <= 0) return 0;
  return ie::RoundToInt32(1000.0 / double(*rate));
}

int32_t DICOMFrameDelay(const TIOParamsVals& p) {
  int32_t r = DICOMRateDelay(p.DICOM_Tags(), 0x0018, 0x0040);                // cine rate
  if (r == 0) r = DICOMRateDelay(p.DICOM_Tags(), 0x0008, 0x2144);            // recommended display frame rate
  if (r == 0) {
    auto frameTime = ie::ParseDecimal(ie::TrimControls(p.DICOM_Tags().GetTagString(0x0018, 0x1063)));
    if (frameTime) r = ie::TruncToInt32(*frameTime);
  }
  return r;
}
}  // namespace

const TIEFormatDescriptor IEDICOMFormat = {
    .FileType = ftDICOM,
    .FullName = "DICOM Bitmap",
    .ShortName = "DICOM",
    .Extensions = "DCM;DIC;DICOM;V2",
    .SuitableExtension = "dicom",
    .Writable = true,
    .Detect = {TestDICOM},
    .Read = ReadDICOMCall,
    .Pipeline = {.FixDpi = false, .AutoAdjustDpi = false, .PushDpiFile = false, .PushDpiStream = false},
    .FrameDelay = DICOMFrameDelay,
    .Dialog = {.Caption = "DICOM Bitmap", .Common = "*.dcm"}};
