#include "ieiptc.h"

#include <cstring>
#include <string_view>

#include "iebytereader.h"
#include "iestreams.h"

namespace {

constexpr uint8_t kTagMarker = 0x1C;

// The image resource that holds the IIM records in a Photoshop resource block.
constexpr std::string_view kPhotoshopSignature = "Photoshop 3.0";
constexpr std::string_view kIPTCResource = "8BIM\x04\x04";

// A persisted item: record number, data set number and length, then the data.
constexpr int64_t kItemHeaderSize = 12;

}  // namespace

bool TIEIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, int64_t BufferLength) {
  Clear();
  if (!Buffer || BufferLength <= 0) return false;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  const int64_t len = BufferLength;
  int64_t i = 0;

  // The resource's name and size fields are not decoded: the search for the
  // first tag marker below steps over them.
  if (len >= int64_t(kPhotoshopSignature.size()) &&
      std::memcmp(b, kPhotoshopSignature.data(), kPhotoshopSignature.size()) == 0) {
    const std::string_view all(reinterpret_cast<const char*>(b), size_t(len));
    const size_t at = all.find(kIPTCResource);
    i = at == std::string_view::npos ? len : int64_t(at + kIPTCResource.size());
  }

  // A run of tag markers counts as one; the last of the run starts the first
  // data set. This also steps off a resource size whose low byte is 0x1C.
  while (i < len && b[i] != kTagMarker) ++i;
  while (i + 1 < len && b[i + 1] == kTagMarker) ++i;

  // Each data set: marker, record, data set, then a 16-bit length or, with
  // its high bit set, a 32-bit length behind it. A header needs at least one
  // byte after it; a data set that runs past the block ends the list.
  TIEByteReader r(b, size_t(len), /*BigEndian*/ true);
  r.TrySeek(size_t(i));
  bool added = false;
  while (r.Remaining() > 5 && r.U8At(r.Pos()) == kTagMarker) {
    r.Skip(1);
    const uint8_t record = r.U8(), dataSet = r.U8();
    const uint16_t field = r.U16();
    int64_t length = field;
    if (field & 0x8000) {
      uint32_t extended = 0;
      if (!r.TryU32(extended)) break;
      length = int32_t(extended);
      if (length < 0) length = -length;
    }
    if (!r.Has(size_t(length))) break;
    AddBufferItem(record, dataSet, r.Take(size_t(length)), size_t(length));
    added = true;
  }
  fUserChanged = false;
  return added;
}

void TIEIPTCInfoList::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> out(8, 0);
  auto put32 = [&out](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  put32(4, uint32_t(fItems.size()));
  for (const Item& it : fItems) {
    const size_t at = out.size();
    out.resize(at + size_t(kItemHeaderSize));
    put32(at, uint32_t(it.RecordNumber));
    put32(at + 4, uint32_t(it.DataSet));
    put32(at + 8, uint32_t(it.Data.size()));
    out.insert(out.end(), it.Data.begin(), it.Data.end());
  }
  Stream.WriteBuffer(out.data(), int64_t(out.size()));
}

bool TIEIPTCInfoList::LoadFromStream(TStream& Stream) {
  Clear();
  uint32_t zero, count;
  if (!IEReadU32(Stream, zero, false) || !IEReadU32(Stream, count, false) || zero != 0) return false;
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t hdr[kItemHeaderSize];
    if (!Stream.ReadExact(hdr, kItemHeaderSize)) return false;
    const int32_t record = int32_t(TIEByteReader::Load32(hdr, false));
    const int32_t dataSet = int32_t(TIEByteReader::Load32(hdr + 4, false));
    const uint32_t length = TIEByteReader::Load32(hdr + 8, false);
    // The length is checked against what the stream holds before anything
    // is allocated for it.
    if (int64_t(length) > Stream.Size() - Stream.Position()) return false;
    Item it{record, dataSet, std::vector<uint8_t>(length)};
    if (!Stream.ReadExact(it.Data.data(), int64_t(length))) return false;
    fItems.push_back(std::move(it));
  }
  return true;
}

void TIEIPTCInfoList::Clear() {
  fItems.clear();
  fUserChanged = false;
}

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* Source) {
  if (!Source || Source == this) return;
  fItems = Source->fItems;
  fUserChanged = Source->fUserChanged;
}

int32_t TIEIPTCInfoList::RecordNumber(int32_t Index) const { return Valid(Index) ? fItems[Index].RecordNumber : 0; }

int32_t TIEIPTCInfoList::DataSet(int32_t Index) const { return Valid(Index) ? fItems[Index].DataSet : 0; }

int32_t TIEIPTCInfoList::GetItemLength(int32_t Index) const {
  return Valid(Index) ? int32_t(fItems[Index].Data.size()) : 0;
}

const uint8_t* TIEIPTCInfoList::GetItemData(int32_t Index) const {
  if (!Valid(Index) || fItems[Index].Data.empty()) return nullptr;
  return fItems[Index].Data.data();
}

std::string TIEIPTCInfoList::StringItem(int32_t Index) const {
  if (!Valid(Index)) return {};
  const auto& d = fItems[Index].Data;
  return std::string(d.begin(), d.end());
}

int32_t TIEIPTCInfoList::IndexOf(int32_t ARecordNumber, int32_t ADataSet) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].RecordNumber == ARecordNumber && fItems[i].DataSet == ADataSet) return int32_t(i);
  return -1;
}

int32_t TIEIPTCInfoList::AddBufferItem(int32_t ARecordNumber, int32_t ADataSet, const void* Buffer,
                                       size_t BufferLength) {
  Item it{ARecordNumber, ADataSet, {}};
  if (Buffer && BufferLength) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    it.Data.assign(p, p + BufferLength);
  }
  fItems.push_back(std::move(it));
  return int32_t(fItems.size() - 1);
}

int32_t TIEIPTCInfoList::AddStringItem(int32_t ARecordNumber, int32_t ADataSet, const std::string& Value) {
  fUserChanged = true;
  return AddBufferItem(ARecordNumber, ADataSet, Value.data(), Value.size());
}

void TIEIPTCInfoList::InsertStringItem(int32_t Index, int32_t ARecordNumber, int32_t ADataSet,
                                       const std::string& Value) {
  if (Index < 0 || size_t(Index) > fItems.size()) return;
  fItems.insert(fItems.begin() + Index, Item{ARecordNumber, ADataSet, {Value.begin(), Value.end()}});
  fUserChanged = true;
}

void TIEIPTCInfoList::DeleteItem(int32_t Index) {
  if (!Valid(Index)) return;
  fItems.erase(fItems.begin() + Index);
  fUserChanged = true;
}

void TIEIPTCInfoList::SetStringItem(int32_t Index, const std::string& Value) {
  if (!Valid(Index)) return;
  fItems[Index].Data.assign(Value.begin(), Value.end());
  fUserChanged = true;
}

void TIEIPTCInfoList::SetRecordNumber(int32_t Index, int32_t Value) {
  if (!Valid(Index)) return;
  fItems[Index].RecordNumber = Value;
  fUserChanged = true;
}

void TIEIPTCInfoList::SetDataSet(int32_t Index, int32_t Value) {
  if (!Valid(Index)) return;
  fItems[Index].DataSet = Value;
  fUserChanged = true;
}
