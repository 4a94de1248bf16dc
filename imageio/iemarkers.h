#pragma once
// The JPEG marker segments that a JPEG reader keeps raw (APPn, COM), in file
// order: one entry per segment with its marker code byte and its payload (the
// bytes behind the 2-byte length field). Owned by the parameter record.
#include <cstddef>
#include <cstdint>
#include <vector>

class TIEMarkerList {
public:
  void Clear() { fItems.clear(); }
  // Appends one segment (a copy of DataLen bytes at Data; Data may be nullptr
  // when DataLen is 0). Returns its index.
  int32_t AddMarker(uint8_t MarkerType, const void* Data, size_t DataLen);
  // Removes every segment of that type.
  void DeleteMarkerInstances(uint8_t MarkerType);
  // Removes the entry at Index; an index outside the list is ignored.
  void Delete(int32_t Index);
  // Index of the first entry of that type, or -1.
  int32_t IndexOf(uint8_t MarkerType) const;

  int32_t Count() const { return int32_t(fItems.size()); }
  // For an index outside the list: type 0, length 0, data nullptr.
  uint8_t MarkerType(int32_t Index) const;
  size_t MarkerLength(int32_t Index) const;
  const uint8_t* MarkerData(int32_t Index) const;
  const std::vector<uint8_t>& MarkerBytes(int32_t Index) const;

  void Assign(const TIEMarkerList& Source);

private:
  struct Item {
    uint8_t Type = 0;
    std::vector<uint8_t> Data;
  };
  bool Valid(int32_t Index) const { return Index >= 0 && size_t(Index) < fItems.size(); }
  std::vector<Item> fItems;
};
