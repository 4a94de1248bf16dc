#include "tiffdir.h"

#include <algorithm>
#include <unordered_set>

#include "iebytereader.h"
#include "iestreams.h"

namespace {

constexpr int32_t kMaxStringLength = 1 << 20;  // longer texts are never read

// The absolute stream position of an offset relative to StreamBase; false
// when it lies before the stream or does not fit.
bool AbsolutePos(const TTIFFEnv& Env, int64_t Rel, int64_t& Pos) {
  return !__builtin_add_overflow(Env.StreamBase, Rel, &Pos) && Pos >= 0;
}

// Reads up to Count bytes at StreamBase + Rel; returns how many it got.
int64_t ReadAt(const TTIFFEnv& Env, int64_t Rel, void* Buffer, int64_t Count) {
  int64_t pos;
  if (!Env.Stream || !AbsolutePos(Env, Rel, pos)) return 0;
  return Env.Stream->ReadAt(pos, Buffer, Count);
}

// Up to Count bytes at StreamBase + Rel. The buffer is sized by what the
// stream really holds there, never by Count alone.
std::vector<uint8_t> ReadBlock(const TTIFFEnv& Env, int64_t Rel, int64_t Count) {
  std::vector<uint8_t> out;
  int64_t pos;
  if (!Env.Stream || Count <= 0 || !AbsolutePos(Env, Rel, pos)) return out;
  int64_t avail = Env.Stream->Size() - pos;
  if (avail <= 0) return out;
  out.resize(size_t(std::min(Count, avail)));
  out.resize(size_t(ReadAt(Env, Rel, out.data(), int64_t(out.size()))));
  return out;
}

bool ReadU16At(const TTIFFEnv& Env, int64_t Rel, uint16_t& v) {
  uint8_t b[2];
  if (ReadAt(Env, Rel, b, 2) != 2) return false;
  v = TIEByteReader::Load16(b, !Env.Intel);
  return true;
}

bool ReadU32At(const TTIFFEnv& Env, int64_t Rel, uint32_t& v) {
  uint8_t b[4];
  if (ReadAt(Env, Rel, b, 4) != 4) return false;
  v = TIEByteReader::Load32(b, !Env.Intel);
  return true;
}

const TTIFFTAG* FindTag(const TTIFFEnv& Env, int32_t Tag) {
  int32_t i = FindTagIndex(Env, Tag);
  return i < 0 ? nullptr : &Env.IFD[size_t(i)];
}

// An inline value's 4 field bytes were read as one 32-bit word in the
// structure's byte order, so the first stored value sits in the low bits of a
// little-endian entry and in the high bits of a big-endian one.
uint32_t FirstByte(const TTIFFEnv& Env, uint32_t DataPos) { return Env.Intel ? DataPos & 0xFF : DataPos >> 24; }
uint32_t FirstShort(const TTIFFEnv& Env, uint32_t DataPos) { return Env.Intel ? DataPos & 0xFFFF : DataPos >> 16; }
uint32_t SecondShort(const TTIFFEnv& Env, uint32_t DataPos) { return Env.Intel ? DataPos >> 16 : DataPos & 0xFFFF; }

// The 4 field bytes of an entry in their stored order.
void FieldBytes(const TTIFFEnv& Env, uint32_t DataPos, uint8_t Out[4]) {
  for (int i = 0; i < 4; ++i) {
    int shift = Env.Intel ? 8 * i : 8 * (3 - i);
    Out[i] = uint8_t(DataPos >> shift);
  }
}

void CutAtNul(std::string& s) {
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
}

// RATIONAL is two unsigned numbers (resolutions such as 4294967295/113653537
// and GPS seconds with a large denominator use the top bit); only SRATIONAL
// is signed.
double Ratio(uint32_t Num, uint32_t Den, bool Signed) {
  if (Den == 0) Den = 1;
  return Signed ? double(int32_t(Num)) / double(int32_t(Den)) : double(Num) / double(Den);
}

bool ReadRationalAt(const TTIFFEnv& Env, const TTIFFTAG& t, int64_t Rel, double& v) {
  uint8_t b[8];
  if (ReadAt(Env, Rel, b, 8) != 8) return false;
  v = Ratio(TIEByteReader::Load32(b, !Env.Intel), TIEByteReader::Load32(b + 4, !Env.Intel),
            t.DataType == ttSRational);
  return true;
}

// Loads the N entries at Rel into Env. Only the entries the stream really
// holds: a count that claims more than that allocates nothing for the
// missing part.
bool LoadEntries(TTIFFEnv& Env, int64_t Rel, uint16_t N, int64_t Size) {
  const bool bigEndian = !Env.Intel;
  int64_t avail = 0;
  if (int64_t abs; AbsolutePos(Env, Rel, abs)) avail = std::max<int64_t>(Size - abs, 0);
  const int64_t want = std::min<int64_t>(N, avail / 12);
  std::vector<uint8_t> raw(size_t(want) * 12);
  const int64_t got = ReadAt(Env, Rel, raw.data(), int64_t(raw.size())) / 12;
  Env.IFD.resize(size_t(got));
  for (int64_t i = 0; i < got; ++i) {
    const uint8_t* p = raw.data() + 12 * i;
    TTIFFTAG& t = Env.IFD[size_t(i)];
    t.IdTag = TIEByteReader::Load16(p, bigEndian);
    t.DataType = TIEByteReader::Load16(p + 2, bigEndian);
    t.DataNum = int32_t(TIEByteReader::Load32(p + 4, bigEndian));
    t.DataPos = TIEByteReader::Load32(p + 8, bigEndian);
  }
  Env.NumTags = uint16_t(got);
  return got > 0;
}

}  // namespace

bool ReadSingleIFD(uint32_t Offset, TTIFFEnv& Env, uint32_t& Next) {
  Env.IFD.clear();
  Env.NumTags = 0;
  Next = 0;
  uint16_t n;
  if (!Env.Stream || !ReadU16At(Env, Offset, n) || n == 0) return false;
  const int64_t entries = int64_t(Offset) + 2;
  if (!LoadEntries(Env, entries, n, Env.Stream->Size())) return false;
  if (!ReadU32At(Env, entries + 12 * int64_t(n), Next)) Next = 0;
  return true;
}

bool ParseTIFFHeader(const uint8_t* Bytes8, TTIFFHeaderInfo& Out) {
  if (Bytes8[0] == 'I' && Bytes8[1] == 'I')
    Out.Intel = true;
  else if (Bytes8[0] == 'M' && Bytes8[1] == 'M')
    Out.Intel = false;
  else
    return false;
  Out.Version = TIEByteReader::Load16(Bytes8 + 2, !Out.Intel);
  Out.FirstIFD = TIEByteReader::Load32(Bytes8 + 4, !Out.Intel);
  return true;
}

bool ReadTIFFHeader(TStream& Stream, int64_t Pos, TTIFFHeaderInfo& Out) {
  uint8_t h[8];
  return Stream.ReadAt(Pos, h, 8) == 8 && ParseTIFFHeader(h, Out);
}

bool ProbeTIFF(TStream& Stream, int64_t Start, int64_t Avail, TTIFFProbe& Probe) {
  uint8_t h[9];
  TTIFFHeaderInfo header;
  if (Avail < 8) return false;
  const int64_t n = Stream.ReadAt(Start, h, Avail > 8 ? 9 : 8);
  if (n < 8 || !ParseTIFFHeader(h, header)) return false;
  Probe.Intel = header.Intel;
  Probe.IFDOffset = header.FirstIFD;
  Probe.Byte8IsBA = n == 9 && h[8] == 0xBA;
  Probe.Env.Intel = header.Intel;
  Probe.Env.Stream = &Stream;
  Probe.Env.StreamBase = Start;
  int32_t count = 0;
  Probe.Loaded = ReadIFD(0, header.FirstIFD, Probe.Env, count);
  return Probe.Loaded;
}

bool ReadIFD(int32_t Index, uint32_t Offset, TTIFFEnv& Env, int32_t& Count) {
  Env.IFD.clear();
  Env.NumTags = 0;
  Count = 0;
  if (!Env.Stream) return false;
  const int64_t size = Env.Stream->Size();
  bool loaded = false;
  // Chains that come back to a directory already walked end there, whatever
  // the length of the loop.
  std::unordered_set<uint32_t> walked;

  for (;;) {
    walked.insert(Offset);
    uint16_t n;
    if (!ReadU16At(Env, Offset, n) || n == 0) break;
    const int64_t entries = int64_t(Offset) + 2;
    const int64_t linkPos = entries + 12 * int64_t(n);
    if (Count == Index) loaded = LoadEntries(Env, entries, n, size);
    // A directory without a complete link to the next one is not counted.
    uint32_t next;
    if (!ReadU32At(Env, linkPos, next)) break;
    int64_t nextAbs;
    if (next < 8 || walked.count(next) || !AbsolutePos(Env, next, nextAbs) || nextAbs >= size) next = 0;
    ++Count;
    if (next == 0 || Count >= IEMaxIFDChain) break;
    Offset = next;
  }
  return loaded;
}

int32_t FindTagIndex(const TTIFFEnv& Env, int32_t Tag) {
  const uint16_t id = uint16_t(Tag);
  for (size_t i = 0; i < Env.IFD.size(); ++i)
    if (Env.IFD[i].IdTag == id) return int32_t(i);
  return -1;
}

bool TagExists(const TTIFFEnv& Env, int32_t Tag) { return FindTagIndex(Env, Tag) >= 0; }

int32_t TagLength(const TTIFFEnv& Env, int32_t Tag) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  return t ? t->DataNum : 0;
}

int32_t GetInteger(const TTIFFEnv& Env, int32_t Tag, int32_t Default) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t) return Default;
  switch (t->DataType) {
    case ttByte: return int32_t(FirstByte(Env, t->DataPos));
    case ttShort: return int32_t(FirstShort(Env, t->DataPos));
    default: return int32_t(t->DataPos);
  }
}

int32_t GetIntegerIndexed(const TTIFFEnv& Env, int32_t Tag, int32_t Index, int32_t Default) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t || Index < 0 || Index >= t->DataNum) return Default;
  if (t->DataType == ttLong) {
    if (t->DataNum == 1) return int32_t(t->DataPos);
    uint32_t v;
    return ReadU32At(Env, int64_t(t->DataPos) + 4 * int64_t(Index), v) ? int32_t(v) : Default;
  }
  if (t->DataType == ttShort) {
    if (t->DataNum <= 2) return int32_t(Index == 0 ? FirstShort(Env, t->DataPos) : SecondShort(Env, t->DataPos));
    uint16_t v;
    return ReadU16At(Env, int64_t(t->DataPos) + 2 * int64_t(Index), v) ? int32_t(v) : Default;
  }
  return Default;
}

int32_t GetIntegerArray(const TTIFFEnv& Env, int32_t Tag, std::vector<int32_t>& Array) {
  Array.clear();
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t || t->DataNum <= 0 || !Env.Stream || t->DataNum > Env.Stream->Size()) return 0;
  const int32_t n = t->DataNum;
  Array.assign(size_t(n), 0);
  if (n == 1) {
    Array[0] = int32_t(t->DataType == ttShort ? FirstShort(Env, t->DataPos) : t->DataPos);
  } else if (t->DataType == ttShort && n == 2) {
    Array[0] = int32_t(FirstShort(Env, t->DataPos));
    Array[1] = int32_t(SecondShort(Env, t->DataPos));
  } else if (t->DataType == ttShort || t->DataType == ttLong) {
    // One read for the whole array; elements past the end of the stream stay 0.
    const int64_t width = t->DataType == ttShort ? 2 : 4;
    std::vector<uint8_t> raw = ReadBlock(Env, t->DataPos, width * n);
    const size_t have = raw.size() / size_t(width);
    for (size_t i = 0; i < have; ++i) {
      const uint8_t* p = raw.data() + i * size_t(width);
      Array[i] = width == 2 ? int32_t(TIEByteReader::Load16(p, !Env.Intel))
                            : int32_t(TIEByteReader::Load32(p, !Env.Intel));
    }
  }
  return n;
}

double GetRational(const TTIFFEnv& Env, int32_t Tag, double Default) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  double v;
  return t && ReadRationalAt(Env, *t, t->DataPos, v) ? v : Default;
}

double GetRationalIndexed(const TTIFFEnv& Env, int32_t Tag, int32_t Index, double Default) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t || Index < 0 || Index >= t->DataNum) return Default;
  double v;
  return ReadRationalAt(Env, *t, int64_t(t->DataPos) + 8 * int64_t(Index), v) ? v : Default;
}

std::vector<uint8_t> GetRawBytes(const TTIFFEnv& Env, int32_t Tag) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t) return {};
  return ReadBlock(Env, t->DataPos, t->DataNum);
}

std::string GetMiniString(const TTIFFEnv& Env, int32_t Tag, bool cutAtNul) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  // Only up to 4 bytes live inside an entry; a longer count has nothing here to copy.
  if (!t || t->DataNum <= 0 || t->DataNum > 4) return {};
  uint8_t b[4];
  FieldBytes(Env, t->DataPos, b);
  std::string s(reinterpret_cast<const char*>(b), size_t(t->DataNum));
  if (cutAtNul) CutAtNul(s);
  return s;
}

std::string GetString(const TTIFFEnv& Env, int32_t Tag, bool cutAtNul) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t) return {};
  if (t->DataNum < 5) return GetMiniString(Env, Tag, cutAtNul);
  if (t->DataNum >= kMaxStringLength) return {};
  std::vector<uint8_t> raw = ReadBlock(Env, t->DataPos, t->DataNum);
  std::string s(raw.begin(), raw.end());
  if (cutAtNul) CutAtNul(s);
  return s;
}

std::u16string GetWideString(const TTIFFEnv& Env, int32_t Tag) {
  const TTIFFTAG* t = FindTag(Env, Tag);
  if (!t || t->DataNum >= kMaxStringLength) return {};
  // The text is UTF-16 little-endian whatever the structure's byte order.
  if (t->DataNum <= 4) return std::u16string(1, char16_t(t->DataPos & 0xFFFF));
  std::vector<uint8_t> raw = ReadBlock(Env, t->DataPos, (int64_t(t->DataNum) - 2) / 2 * 2);
  std::u16string s(raw.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(TIEByteReader::Load16(raw.data() + 2 * i, false));
  return s;
}
