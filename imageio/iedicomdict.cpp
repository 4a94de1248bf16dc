#include "iedicomdict.h"

#include <algorithm>
#include <iterator>
#include <vector>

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

bool Matches(const TDICOMDictRange& r, uint16_t Group, uint16_t Element) {
  return InRange(Group, r.GroupLow, r.GroupHigh, r.GroupParity) &&
         InRange(Element, r.ElementLow, r.ElementHigh, r.ElementParity);
}

// The ranges in two sets: the few that span most groups (group lengths,
// private creators), tried on every miss, and the repeating groups, tried
// only for the groups they cover; a miss then costs a handful of compares.
struct TRangeIndex {
  std::vector<const TDICOMDictRange*> Wide, Narrow;
  std::vector<bool> NarrowGroups = std::vector<bool>(65536, false);
  TRangeIndex() {
    for (const TDICOMDictRange& r : kDICOMDictionaryRanges) {
      if (r.GroupHigh - r.GroupLow > 0x100) {
        Wide.push_back(&r);
        continue;
      }
      Narrow.push_back(&r);
      for (uint32_t g = r.GroupLow; g <= r.GroupHigh; ++g) NarrowGroups[g] = true;
    }
  }
};

const TRangeIndex& Ranges() {
  static const TRangeIndex index;
  return index;
}

}  // namespace

TIEDICOMDictEntry IEDICOMLookup(uint16_t Group, uint16_t Element) {
  const uint32_t key = uint32_t(Group) << 16 | Element;
  const auto* end = std::end(kDICOMDictionary);
  const auto* it = std::lower_bound(std::begin(kDICOMDictionary), end, key,
                                    [](const TDICOMDictEntry& e, uint32_t k) { return e.Key < k; });
  if (it != end && it->Key == key) return {it->VR, it->Keyword};
  const TRangeIndex& index = Ranges();
  for (const TDICOMDictRange* r : index.Wide)
    if (Matches(*r, Group, Element)) return {r->VR, r->Keyword};
  if (index.NarrowGroups[Group])
    for (const TDICOMDictRange* r : index.Narrow)
      if (Matches(*r, Group, Element)) return {r->VR, r->Keyword};
  return {"xs", ""};
}

int32_t IEDICOMDictionarySize() { return int32_t(std::size(kDICOMDictionary)); }
