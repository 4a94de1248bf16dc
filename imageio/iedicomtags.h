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
class TStream;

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

  // The value of the first matching record; empty when there is none. Text
  // VRs are returned as stored (all DataLen bytes, padding included); the
  // binary numbers FL, FD, SL, SS, UL, US, AT and "xs" as decimal text, one
  // value after another separated by backslashes (FL and FD with 6
  // decimals). Numbers are held little-endian: the reader turns big-endian
  // values round.
  std::string GetTagString(uint16_t Group, uint16_t Element) const;
  // The first value of a binary number (FL, FD, SL, UL, SS, US), or Default
  // for another VR, an empty value or a missing record.
  double GetTagNumeric(uint16_t Group, uint16_t Element, double Default) const;
  // The items of a sequence record (nullptr when it has none or the index is
  // outside the list).
  TIEDICOMTags* GetTagChilds(int32_t Index) const;
  // The dictionary keyword of a record's tag ("PatientName"); empty for a
  // tag the dictionary does not know or an index outside the list.
  std::string GetTagDescription(int32_t Index) const;
  // The first record with that group and element in this list or, depth
  // first, in the items of its sequences; nullptr when none.
  const TIEDICOMTag* FindNestedTag(uint16_t Group, uint16_t Element) const;

  // Replaces the value of the first matching record, keeping its VR, or adds
  // a record with the VR DataType.
  void SetTagString(uint16_t Group, uint16_t Element, const std::string& Value, const std::string& DataType);
  // Writes Value as one binary number in the record's VR (DataType for a new
  // record): US, SS, UL, SL, FL or FD; text VRs get its decimal text.
  void SetTagNumeric(uint16_t Group, uint16_t Element, double Value, const std::string& DataType);
  void SetTagByteBuffer(uint16_t Group, uint16_t Element, const void* Data, size_t DataLen,
                        const std::string& DataType);
  // Deletes every record of a group.
  void DeleteGroup(uint16_t Group);

  // The list in a private binary layout (records with their items), and back.
  // LoadFromStream replaces the list; it answers false, leaving the list
  // empty, when the bytes are not such a list.
  void SaveToStream(TStream& Stream) const;
  bool LoadFromStream(TStream& Stream);

private:
  static void SetData(TIEDICOMTag& Tag, const void* Data, size_t DataLen);
  std::vector<std::unique_ptr<TIEDICOMTag>> fTags;
};
