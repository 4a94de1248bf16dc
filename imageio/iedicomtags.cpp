#include "iedicomtags.h"

#include <algorithm>
#include <climits>

void TIEDICOMTags::SetData(TIEDICOMTag& Tag, const void* Data, size_t DataLen) {
  // DataLen is a 32-bit quantity in every DICOM encoding; larger buffers are
  // cut rather than wrapped.
  DataLen = std::min<size_t>(DataLen, size_t(INT32_MAX));
  if (!Data) DataLen = 0;
  const auto* p = static_cast<const uint8_t*>(Data);
  Tag.Data.assign(p, p + DataLen);
  Tag.Data.push_back(0);
  Tag.DataLen = int32_t(DataLen);
}

void TIEDICOMTags::Assign(const TIEDICOMTags& Source) {
  if (&Source == this) return;
  fTags.clear();
  fTags.reserve(Source.fTags.size());
  for (const auto& s : Source.fTags) {
    auto t = std::make_unique<TIEDICOMTag>();
    t->Group = s->Group;
    t->Element = s->Element;
    t->DataType[0] = s->DataType[0];
    t->DataType[1] = s->DataType[1];
    t->Data = s->Data;
    t->DataLen = s->DataLen;
    if (s->Childs) {
      t->Childs = std::make_unique<TIEDICOMTags>();
      t->Childs->Assign(*s->Childs);
    }
    fTags.push_back(std::move(t));
  }
}

int32_t TIEDICOMTags::AddTag(uint16_t Group, uint16_t Element, const std::string& DataType, const void* Data,
                             size_t DataLen, std::unique_ptr<TIEDICOMTags> Childs) {
  auto t = std::make_unique<TIEDICOMTag>();
  t->Group = Group;
  t->Element = Element;
  for (size_t i = 0; i < 2; ++i) t->DataType[i] = i < DataType.size() ? DataType[i] : ' ';
  SetData(*t, Data, DataLen);
  t->Childs = std::move(Childs);
  const uint32_t key = (uint32_t(Group) << 16) | Element;
  auto pos = std::upper_bound(fTags.begin(), fTags.end(), key, [](uint32_t k, const std::unique_ptr<TIEDICOMTag>& e) {
    return k < ((uint32_t(e->Group) << 16) | e->Element);
  });
  pos = fTags.insert(pos, std::move(t));
  return int32_t(pos - fTags.begin());
}

void TIEDICOMTags::DeleteTag(int32_t Index) {
  if (Index >= 0 && size_t(Index) < fTags.size()) fTags.erase(fTags.begin() + Index);
}

int32_t TIEDICOMTags::IndexOf(uint16_t Group, uint16_t Element) const {
  for (size_t i = 0; i < fTags.size(); ++i)
    if (fTags[i]->Group == Group && fTags[i]->Element == Element) return int32_t(i);
  return -1;
}

const TIEDICOMTag* TIEDICOMTags::GetTag(int32_t Index) const {
  return Index >= 0 && size_t(Index) < fTags.size() ? fTags[Index].get() : nullptr;
}

std::string TIEDICOMTags::GetTagString(uint16_t Group, uint16_t Element) const {
  const TIEDICOMTag* t = GetTag(IndexOf(Group, Element));
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t->Data.data()), size_t(t->DataLen));
}

void TIEDICOMTags::SetTagString(uint16_t Group, uint16_t Element, const std::string& Value,
                                const std::string& DataType) {
  int32_t i = IndexOf(Group, Element);
  if (i >= 0)
    SetData(*fTags[i], Value.data(), Value.size());
  else
    AddTag(Group, Element, DataType, Value.data(), Value.size());
}
