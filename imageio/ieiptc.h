#pragma once
// The IPTC-IIM data sets of an image, in the order in which they were found.
// Each item keeps its record number, data set number and bytes as found; the
// list does not interpret them. The same record and data set may occur several
// times (repeatable data sets such as keywords).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TStream;

class TIEIPTCInfoList {
public:
  // Replaces the content with the data sets found in Buffer: a bare IIM record
  // stream (TIFF tag 33723), or one behind a "Photoshop 3.0" header in its
  // "8BIM" resource 0x0404 (JPEG APP13). True when at least one was found.
  bool LoadFromStandardBuffer(const void* Buffer, int64_t BufferLength);

  // The list's own persistence: a 32-bit zero, the item count, then per item
  // record number, data set number, length and the data bytes (32-bit values
  // little-endian). LoadFromStream replaces the content; on a stream that
  // ends early or does not hold such a list it keeps the items read in full
  // and answers false.
  void SaveToStream(TStream& Stream) const;
  bool LoadFromStream(TStream& Stream);

  void Clear();
  // A copy of every item of Source; nothing happens when Source is nullptr.
  void Assign(const TIEIPTCInfoList* Source);

  int32_t Count() const { return int32_t(fItems.size()); }
  // For an index outside the list: record and data set 0, length 0, data
  // nullptr, empty text.
  int32_t RecordNumber(int32_t Index) const;
  int32_t DataSet(int32_t Index) const;
  int32_t GetItemLength(int32_t Index) const;
  const uint8_t* GetItemData(int32_t Index) const;
  // The item's bytes as text (8-bit, as stored).
  std::string StringItem(int32_t Index) const;
  // Index of the first item with that record and data set, or -1.
  int32_t IndexOf(int32_t ARecordNumber, int32_t ADataSet) const;

  // Appends an item; returns its index. Does not mark the list as changed:
  // parsers fill the list through it.
  int32_t AddBufferItem(int32_t ARecordNumber, int32_t ADataSet, const void* Buffer, size_t BufferLength);

  // Editing operations: each sets UserChanged. Indexes outside the list are
  // ignored (InsertStringItem accepts Count() and appends).
  int32_t AddStringItem(int32_t ARecordNumber, int32_t ADataSet, const std::string& Value);
  void InsertStringItem(int32_t Index, int32_t ARecordNumber, int32_t ADataSet, const std::string& Value);
  void DeleteItem(int32_t Index);
  void SetStringItem(int32_t Index, const std::string& Value);
  void SetRecordNumber(int32_t Index, int32_t Value);
  void SetDataSet(int32_t Index, int32_t Value);

  // The list was changed through an editing operation since it was loaded.
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool Value) { fUserChanged = Value; }

private:
  struct Item {
    int32_t RecordNumber = 0;
    int32_t DataSet = 0;
    std::vector<uint8_t> Data;
  };
  bool Valid(int32_t Index) const { return Index >= 0 && size_t(Index) < fItems.size(); }
  std::vector<Item> fItems;
  bool fUserChanged = false;
};
