/*
 * Keeps marker segments as type-and-bytes entries in a vector. Every accessor that takes an index
 * checks it first and answers a neutral value rather than failing.
 */
#include "iemarkers.h"

#include <algorithm>

int32_t TIEMarkerList::AddMarker(uint8_t MarkerType, const void* Data, size_t DataLen) {
  Item it;
  it.Type = MarkerType;
  // A null Data or a zero length stores an empty payload, for which MarkerData then answers
  // nullptr.
  if (Data && DataLen) {
    const auto* p = static_cast<const uint8_t*>(Data);
    it.Data.assign(p, p + DataLen);
  }
  fItems.push_back(std::move(it));
  return int32_t(fItems.size() - 1);
}

void TIEMarkerList::DeleteMarkerInstances(uint8_t MarkerType) {
  // Removes the entries in one pass and keeps the order of the rest. Indexes taken before the call
  // may then name other entries.
  std::erase_if(fItems, [MarkerType](const Item& it) { return it.Type == MarkerType; });
}

void TIEMarkerList::Delete(int32_t Index) {
  if (Valid(Index)) fItems.erase(fItems.begin() + Index);
}

int32_t TIEMarkerList::IndexOf(uint8_t MarkerType) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].Type == MarkerType) return int32_t(i);
  return -1;
}

uint8_t TIEMarkerList::MarkerType(int32_t Index) const { return Valid(Index) ? fItems[Index].Type : 0; }

size_t TIEMarkerList::MarkerLength(int32_t Index) const { return Valid(Index) ? fItems[Index].Data.size() : 0; }

const uint8_t* TIEMarkerList::MarkerData(int32_t Index) const {
  if (!Valid(Index) || fItems[Index].Data.empty()) return nullptr;
  return fItems[Index].Data.data();
}

const std::vector<uint8_t>& TIEMarkerList::MarkerBytes(int32_t Index) const {
  // A shared empty vector lets an out-of-range index still return a reference that outlives the
  // call.
  static const std::vector<uint8_t> none;
  return Valid(Index) ? fItems[Index].Data : none;
}

void TIEMarkerList::Assign(const TIEMarkerList& Source) {
  if (&Source != this) fItems = Source.fItems;
}
