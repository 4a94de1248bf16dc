#pragma once
// The data elements of a DICOM data set, kept as raw value bytes and
// interpreted on access. Records stay sorted by group, then element; a record
// with the same group and element as an existing one goes after it
// (duplicates are kept).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TIEDICOMTags;

struct TIEDICOMTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  char DataType[2] = {' ', ' '};  // the value representation (VR)
  // The value bytes followed by one zero byte, so that a text value can be
  // read up to its end without a length check. DataLen excludes that byte.
  std::vector<uint8_t> Data;
  int32_t DataLen = 0;
  std::unique_ptr<TIEDICOMTags> Childs;  // items of a sequence, else nullptr

  std::string VR() const { return std::string(DataType, 2); }
};

class TIEDICOMTags {
public:
  TIEDICOMTags() = default;
  TIEDICOMTags(const TIEDICOMTags&) = delete;
  TIEDICOMTags& operator=(const TIEDICOMTags&) = delete;

  void Clear() { fTags.clear(); }
  // Deep copy, children included.
  void Assign(const TIEDICOMTags& Source);

  // Inserts a copy of DataLen bytes at Data with the two-character VR in
  // DataType (a shorter text is padded with blanks). Returns the new index.
  int32_t AddTag(uint16_t Group, uint16_t Element, const std::string& DataType, const void* Data, size_t DataLen,
                 std::unique_ptr<TIEDICOMTags> Childs = nullptr);
  void DeleteTag(int32_t Index);

  int32_t Count() const { return int32_t(fTags.size()); }
  // Index of the first record with that group and element, or -1.
  int32_t IndexOf(uint16_t Group, uint16_t Element) const;
  // nullptr for an index outside the list.
  const TIEDICOMTag* GetTag(int32_t Index) const;

  // The value of the first matching record as stored (all DataLen bytes,
  // padding included); empty when there is none. Binary value representations
  // are returned as their raw bytes: their decimal formatting belongs with the
  // DICOM reader.
  std::string GetTagString(uint16_t Group, uint16_t Element) const;
  // Replaces the value of the first matching record, keeping its VR, or adds
  // a record with the VR DataType.
  void SetTagString(uint16_t Group, uint16_t Element, const std::string& Value, const std::string& DataType);

private:
  static void SetData(TIEDICOMTag& Tag, const void* Data, size_t DataLen);
  std::vector<std::unique_ptr<TIEDICOMTag>> fTags;
};
