// Arbitrary bytes as an EXIF APP1 payload, as a TIFF file's EXIF directories,
// or as IPTC records. The first byte picks the reader:
//   0  the APP1 payload as given (the signature test included)
//   1  "Exif", zero, pad, then the bytes as the TIFF structure of the block
//   2  the bytes as a TIFF file whose IFD0 is handed to the EXIF walk
//   3  the bytes as a bare IPTC record stream
//   4  the bytes behind a Photoshop resource header with the IPTC resource
// What comes out is checked for consistency: a maker note written back reads
// back the same directory, and an IPTC list saved and loaded is the same list.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exif.h"
#include "fuzz_reader.h"
#include "iebytereader.h"
#include "ieiptc.h"
#include "ieparams.h"
#include "iestreams.h"
#include "tiff/tiffreader.h"

namespace {

void CheckMakerNote(const TIETagsHandler& h, size_t inputSize) {
  FuzzCheck(h.UnparsedData().size() <= inputSize);
  if (h.Data().empty()) return;
  TMemoryStream out;
  const int64_t written = h.WriteToStream(out);
  FuzzCheck(written > 0 && written == out.Size());
  out.Seek(0, soBeginning);
  TIETagsHandler again;
  FuzzCheck(again.ReadFromStream(out, written, h.LittleEndian(), 0));
  FuzzCheck(again.Data() == h.Data());
  FuzzCheck(again.LittleEndian() == h.LittleEndian());
}

void CheckRecord(const TIOParamsVals& p, size_t inputSize) {
  FuzzCheck(p.fEXIF_UserComment.size() <= inputSize);
  FuzzCheck(p.fEXIF_Make.size() <= inputSize);
  FuzzCheck(p.fEXIF_GPSVersionID.size() <= 15);
  CheckMakerNote(p.fEXIF_MakerNote, inputSize);
}

void App1(const uint8_t* data, size_t size) {
  TIOParamsVals p;
  const bool accepted = ReadEXIFFromAPP1(data, int64_t(size), p, &ReadEXIFTIFFCore);
  FuzzCheck(accepted == (size >= 5 && std::memcmp(data, "Exif\0", 5) == 0));
  FuzzCheck(accepted || p.EXIF_Bitmap() == nullptr);
  CheckRecord(p, size);
  // A second block into the same record replaces everything.
  if (accepted) {
    FuzzCheck(ReadEXIFFromAPP1(data, int64_t(size), p, &ReadEXIFTIFFCore));
    CheckRecord(p, size);
  }
}

void TiffFile(const uint8_t* data, size_t size) {
  if (size < 8) return;
  TIEMemoryViewStream s(data, size);
  TTIFFEnv ifd0;
  ifd0.Intel = !(data[0] == 'M' && data[1] == 'M');
  ifd0.Stream = &s;
  int32_t count;
  if (!ReadIFD(0, TIEByteReader::Load32(data + 4, !ifd0.Intel), ifd0, count)) return;
  TIOParamsVals p;
  IEReadEXIFDirectories(ifd0, false, p);
  CheckRecord(p, size);
}

void Iptc(const uint8_t* data, size_t size) {
  TIEIPTCInfoList list;
  const bool found = list.LoadFromStandardBuffer(data, int64_t(size));
  FuzzCheck(found == (list.Count() > 0));
  int64_t total = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    FuzzCheck(list.GetItemLength(i) >= 0);
    total += list.GetItemLength(i) + 5;
  }
  FuzzCheck(total <= int64_t(size));
  TMemoryStream s;
  list.SaveToStream(s);
  s.Seek(0, soBeginning);
  TIEIPTCInfoList back;
  FuzzCheck(back.LoadFromStream(s));
  FuzzCheck(back.Count() == list.Count());
  for (int32_t i = 0; i < list.Count(); ++i) {
    FuzzCheck(back.RecordNumber(i) == list.RecordNumber(i) && back.DataSet(i) == list.DataSet(i));
    FuzzCheck(back.StringItem(i) == list.StringItem(i));
  }
}

std::vector<uint8_t> Prefixed(const char* prefix, size_t n, const uint8_t* data, size_t size) {
  std::vector<uint8_t> v(prefix, prefix + n);
  v.insert(v.end(), data, data + size);
  return v;
}

}  // namespace

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 5;
  ++data;
  --size;
  switch (mode) {
    case 0: App1(data, size); break;
    case 1: {
      const auto v = Prefixed("Exif\0\0", 6, data, size);
      App1(v.data(), v.size());
      break;
    }
    case 2: TiffFile(data, size); break;
    case 3: Iptc(data, size); break;
    default: {
      const auto v = Prefixed("Photoshop 3.0\0008BIM\004\004\0\0\0\0\0\0", 26, data, size);
      Iptc(v.data(), v.size());
      break;
    }
  }
  return 0;
}
