#pragma once
// The camera maker note kept with an image: the bytes as found in the EXIF
// block and a rebuilt tag directory held in memory, with the byte order the
// maker note uses. Owned by the parameter record; cleared and refilled by every
// EXIF read and copied when EXIF fields are copied between records.
#include <cstdint>
#include <vector>

#include "iestreams.h"

class TIETagsHandler {
public:
  TIETagsHandler() = default;
  TIETagsHandler(const TIETagsHandler&) = delete;
  TIETagsHandler& operator=(const TIETagsHandler&) = delete;

  // Forgets everything; the byte order returns to little-endian.
  void Clear();
  // Copies the rebuilt directory, the raw bytes and the byte order.
  void Assign(const TIETagsHandler& Source);

  bool IsEmpty() const { return fUnparsedData.empty() && fData.Data().empty(); }
  // The maker note's bytes as found.
  const std::vector<uint8_t>& UnparsedData() const { return fUnparsedData; }
  int32_t UnparsedDataLength() const { return int32_t(fUnparsedData.size()); }
  bool LittleEndian() const { return fLittleEndian; }

protected:
  std::vector<uint8_t> fUnparsedData;
  TMemoryStream fData;  // entry count, entries, then their out-of-line values
  bool fLittleEndian = true;
};
