#pragma once
// Reading TIFF-structured blocks: the directory chain and typed queries by tag
// number. Used for TIFF files, EXIF blocks and maker notes. Queries never fail:
// an absent or malformed tag gives the default, and nothing outside the stream
// is ever read.
#include <cstdint>
#include <string>
#include <vector>

class TStream;

enum TIETagType : uint16_t {
  ttUnknown = 0, ttByte = 1, ttAscii = 2, ttShort = 3, ttLong = 4, ttRational = 5, ttSByte = 6,
  ttUndefined = 7, ttSShort = 8, ttSLong = 9, ttSRational = 10, ttFloat = 11, ttDouble = 12,
  ttLongOffset = 13
};

#pragma pack(push, 1)
struct TTIFFHeader {
  uint16_t Id;      // 0x4949 "II" little-endian, 0x4D4D "MM" big-endian
  uint16_t Ver;     // 42 in a standard TIFF (not checked)
  uint32_t PosIFD;  // offset of the first directory
};
struct TTIFFTAG {
  uint16_t IdTag;
  uint16_t DataType;
  int32_t DataNum;
  uint32_t DataPos;  // the value itself when it fits in 4 bytes, else its offset
};
#pragma pack(pop)
static_assert(sizeof(TTIFFHeader) == 8 && sizeof(TTIFFTAG) == 12);

// The reading context of one directory.
struct TTIFFEnv {
  bool Intel = true;           // little-endian structure
  TStream* Stream = nullptr;   // not owned
  std::vector<TTIFFTAG> IFD;   // loaded entries, host byte order, stored order
  uint16_t NumTags = 0;
  int64_t StreamBase = 0;      // absolute position every offset is relative to
};

// The 8 bytes of a TIFF header, parsed: "II" (little-endian) or "MM"
// (big-endian), the version word (42; 43 announces BigTIFF's 8-byte offsets),
// and the first directory's offset. False for any other byte-order mark.
struct TTIFFHeaderInfo {
  bool Intel = true;
  uint16_t Version = 0;
  uint32_t FirstIFD = 0;
};
bool ParseTIFFHeader(const uint8_t* Bytes8, TTIFFHeaderInfo& Out);
// The header at absolute position Pos of a stream; false when the stream
// does not hold 8 bytes there or they are no TIFF header.
bool ReadTIFFHeader(TStream& Stream, int64_t Pos, TTIFFHeaderInfo& Out);

// The longest directory chain walked; real files stay far below it, so a
// chain that goes on (a loop through fresh offsets, a forged file) ends here.
constexpr int32_t IEMaxIFDChain = 65536;

// Walks the chain from Offset (relative to StreamBase) and loads directory
// Index into Env; Count gets the number of directories in the chain. The walk
// ends at a directory already walked. Only the entries the stream really holds
// are loaded (NumTags says how many).
bool ReadIFD(int32_t Index, uint32_t Offset, TTIFFEnv& Env, int32_t& Count);
// Loads the one directory at Offset (relative to StreamBase) into Env without
// walking the chain; Next gets its link to the next directory (0 when it has
// none or the link is cut off). False when no entry could be read.
bool ReadSingleIFD(uint32_t Offset, TTIFFEnv& Env, uint32_t& Next);

// The header and first directory of a TIFF-structured block, as content
// detection looks at them (TIFF files, camera files, HD Photo).
struct TTIFFProbe {
  bool Intel = true;
  uint32_t IFDOffset = 0;
  bool Byte8IsBA = false;  // marks some big-endian files that are no TIFF
  bool Loaded = false;     // the first directory was read
  TTIFFEnv Env;
};
// Probes Avail bytes at absolute position Start; answers Loaded.
bool ProbeTIFF(TStream& Stream, int64_t Start, int64_t Avail, TTIFFProbe& Probe);

int32_t FindTagIndex(const TTIFFEnv& Env, int32_t Tag);
bool TagExists(const TTIFFEnv& Env, int32_t Tag);
int32_t TagLength(const TTIFFEnv& Env, int32_t Tag);
int32_t GetInteger(const TTIFFEnv& Env, int32_t Tag, int32_t Default);
int32_t GetIntegerIndexed(const TTIFFEnv& Env, int32_t Tag, int32_t Index, int32_t Default);
// Number of elements; Array receives them (empty when absent).
int32_t GetIntegerArray(const TTIFFEnv& Env, int32_t Tag, std::vector<int32_t>& Array);
// Numerator / denominator, signed only for an SRATIONAL entry; a zero
// denominator counts as 1.
double GetRational(const TTIFFEnv& Env, int32_t Tag, double Default);
double GetRationalIndexed(const TTIFFEnv& Env, int32_t Tag, int32_t Index, double Default);
// The DataNum bytes at the entry's offset (fewer when the stream ends first).
std::vector<uint8_t> GetRawBytes(const TTIFFEnv& Env, int32_t Tag);
std::string GetString(const TTIFFEnv& Env, int32_t Tag, bool cutAtNul);
std::string GetMiniString(const TTIFFEnv& Env, int32_t Tag, bool cutAtNul);
std::u16string GetWideString(const TTIFFEnv& Env, int32_t Tag);
