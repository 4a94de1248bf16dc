#include "iedicomdict.h"

#include <algorithm>
#include <iterator>

namespace {

struct TDICOMDictEntry {
  uint32_t Key;  // group << 16 | element
  char VR[3];
  const char* Keyword;
};

// Parity: 0 even numbers only, 1 odd ones, 2 all.
struct TDICOMDictRange {
  uint16_t GroupLow, GroupHigh;
  uint8_t GroupParity;
  uint16_t ElementLow, ElementHigh;
  uint8_t ElementParity;
  char VR[3];
  const char* Keyword;
};

#include "dicomdict.inc"

bool InRange(uint16_t v, uint16_t lo, uint16_t hi, uint8_t parity) {
  return v >= lo && v <= hi && (parity == 2 || (v & 1) == parity);
}

}  // namespace

TIEDICOMDictEntry IEDICOMLookup(uint16_t Group, uint16_t Element) {
  const uint32_t key = uint32_t(Group) << 16 | Element;
  const auto* end = std::end(kDICOMDictionary);
  const auto* it = std::lower_bound(std::begin(kDICOMDictionary), end, key,
                                    [](const TDICOMDictEntry& e, uint32_t k) { return e.Key < k; });
  if (it != end && it->Key == key) return {it->VR, it->Keyword};
  for (const TDICOMDictRange& r : kDICOMDictionaryRanges)
    if (InRange(Group, r.GroupLow, r.GroupHigh, r.GroupParity) &&
        InRange(Element, r.ElementLow, r.ElementHigh, r.ElementParity))
      return {r.VR, r.Keyword};
  return {"xs", ""};
}

int32_t IEDICOMDictionarySize() { return int32_t(std::size(kDICOMDictionary)); }
