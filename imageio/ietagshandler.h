#pragma once
// The camera maker note kept with an image: the bytes as found in the EXIF
// block, and the maker note's tag directory rebuilt in memory so that it can
// be queried like any TIFF directory. Owned by the parameter record; cleared
// and refilled by every EXIF read and copied when EXIF fields are copied
// between records.
//
// Maker notes are TIFF directories with vendor quirks: a signature in front,
// sometimes a TIFF header of their own, and value offsets counted from
// different origins. The device table says, per signature, where the
// directory starts, how its offsets count and which byte order it uses.
#include <cstdint>
#include <string_view>
#include <vector>

#include "iestreams.h"
#include "tiffdir.h"

// How the value offsets of a maker note are counted.
enum TIEMakerNoteOffsetBase : uint8_t {
  iemnAbsolute = 0,     // from the TIFF header of the EXIF block
  iemnTIFFHeader = 1,   // from the maker note's own header (its start when it has none)
  iemnEXIFSegment = 2,  // from the stream position at which the maker note begins
};
// What follows the signature.
enum TIEMakerNoteHeaderType : uint8_t {
  iemnNONE = 0,       // the directory
  iemnTIFF = 1,       // an 8-byte TIFF header, then the directory
  iemnIFDOFFSET = 2,  // a 32-bit little-endian offset of the directory from the maker note's start
};
enum TIEMakerNoteByteOrder : uint8_t {
  ieboFromEXIF = 0,
  ieboFromTIFFHeader = 1,
  ieboLittleEndian = 2,
  ieboBigEndian = 3,
};

struct TIEEXIFMakerNoteDeviceInfo {
  std::string_view signature;  // points into the static device table
  TIEMakerNoteOffsetBase base = iemnAbsolute;
  TIEMakerNoteHeaderType headerType = iemnNONE;
  TTIFFHeader TIFFHeader{};  // filled from the maker note when headerType is iemnTIFF
  TIEMakerNoteByteOrder byteOrder = ieboFromEXIF;
};

// The default row first, then the known devices in the order they are tried.
const std::vector<TIEEXIFMakerNoteDeviceInfo>& IEMakerNoteDevices();

class TIETagsHandler {
public:
  TIETagsHandler();
  TIETagsHandler(const TIETagsHandler&) = delete;
  TIETagsHandler& operator=(const TIETagsHandler&) = delete;

  // Forgets everything: no entries, no raw bytes, the default device, and
  // little-endian byte order.
  void Clear();
  // Copies the rebuilt directory, the byte order, the raw bytes and the device
  // description, then rebuilds the entries.
  void Assign(const TIETagsHandler& Source);
  // Reloads the entries from the rebuilt directory.
  void Update();

  // Parses Size maker-note bytes at the stream's position. LittleEndian is
  // the byte order of the EXIF block; ExifSegmentPos the stream position at
  // which the maker-note bytes begin. TIFFBase is the stream position of the
  // EXIF block's TIFF header, which offsets counted "from the block" are
  // relative to (0 when the block starts the stream). A maker note that
  // cannot be parsed leaves the handler empty (false).
  bool ReadFromStream(TStream& Stream, int64_t Size, bool LittleEndian, int64_t ExifSegmentPos,
                      int64_t TIFFBase = 0);
  // Writes the maker note as a maker note of its device: the signature, the
  // device's header, the directory in the maker note's byte order and the
  // values, with offsets counted as the device counts them from the stream
  // position at which writing starts. ReadFromStream with that position as
  // ExifSegmentPos reads back the same directory. Returns the bytes written
  // (0 for an empty handler).
  int64_t WriteToStream(TStream& Stream) const;

  bool IsEmpty() const { return fUnparsedData.empty() && fData.Data().empty(); }
  // The maker note's bytes as found.
  const std::vector<uint8_t>& UnparsedData() const { return fUnparsedData; }
  int32_t UnparsedDataLength() const { return int32_t(fUnparsedData.size()); }
  const TIEEXIFMakerNoteDeviceInfo& EXIFMakerInfo() const { return fEXIFMakerInfo; }
  // Byte order of the maker note's values.
  bool LittleEndian() const { return fTIFFEnv.Intel; }
  // The rebuilt directory: a 16-bit little-endian entry count, the entries
  // (12 bytes each, little-endian fields, value offsets into this block),
  // then the values longer than 4 bytes, copied unchanged.
  const std::vector<uint8_t>& Data() const { return fData.Data(); }
  const TTIFFEnv& TIFFEnv() const { return fTIFFEnv; }

  // The TIFF directory queries, on the rebuilt directory.
  bool TagExists(int32_t Tag) const { return ::TagExists(fTIFFEnv, Tag); }
  int32_t TagLength(int32_t Tag) const { return ::TagLength(fTIFFEnv, Tag); }
  int32_t GetInteger(int32_t Tag, int32_t Default) const { return ::GetInteger(fTIFFEnv, Tag, Default); }
  int32_t GetIntegerIndexed(int32_t Tag, int32_t Index, int32_t Default) const {
    return ::GetIntegerIndexed(fTIFFEnv, Tag, Index, Default);
  }
  double GetRational(int32_t Tag, double Default) const { return ::GetRational(fTIFFEnv, Tag, Default); }
  double GetRationalIndexed(int32_t Tag, int32_t Index, double Default) const {
    return ::GetRationalIndexed(fTIFFEnv, Tag, Index, Default);
  }
  int32_t GetIntegerArray(int32_t Tag, std::vector<int32_t>& Array) const {
    return ::GetIntegerArray(fTIFFEnv, Tag, Array);
  }
  std::vector<uint8_t> GetRawData(int32_t Tag) const { return ::GetRawBytes(fTIFFEnv, Tag); }
  std::string GetString(int32_t Tag, bool cutAtNul) const { return ::GetString(fTIFFEnv, Tag, cutAtNul); }
  std::string GetMiniString(int32_t Tag, bool cutAtNul) const { return ::GetMiniString(fTIFFEnv, Tag, cutAtNul); }

private:
  std::vector<uint8_t> fUnparsedData;
  TIEEXIFMakerNoteDeviceInfo fEXIFMakerInfo;
  // Queries seek in it; mutable because a query changes nothing but the position.
  mutable TMemoryStream fData;
  TTIFFEnv fTIFFEnv;  // over fData, StreamBase 0
};
