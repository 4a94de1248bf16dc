/*
 * Holds items as a record number, a data set and an owned copy of their bytes, in insertion order,
 * beside a flag that edits set. Readers give 0, an empty string or nullptr for an index Valid
 * rejects, and edits with such an index change nothing.
 */
#include "ieiptc.h"

void TIEIPTCInfoList::Clear() {
  fItems.clear();
  fUserChanged = false;
}

// A null source or the list itself changes nothing; the changed flag is copied too, so a copy of
// an unedited list stays unedited.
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
  // A valid item holding no bytes also gives nullptr, with GetItemLength 0.
  if (!Valid(Index) || fItems[Index].Data.empty()) return nullptr;
  return fItems[Index].Data.data();
}

std::string TIEIPTCInfoList::StringItem(int32_t Index) const {
  if (!Valid(Index)) return {};
  const auto& d = fItems[Index].Data;
  return std::string(d.begin(), d.end());
}

// Returns the first match only, so a later duplicate pair is reachable by index alone.
int32_t TIEIPTCInfoList::IndexOf(int32_t ARecordNumber, int32_t ADataSet) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].RecordNumber == ARecordNumber && fItems[i].DataSet == ADataSet) return int32_t(i);
  return -1;
}

// Unlike AddStringItem this leaves fUserChanged as it was; a null buffer or zero length adds an
// item with no bytes, and the result is the new last index.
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
  // An Index equal to the size appends; beyond it nothing changes, the flag included.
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
