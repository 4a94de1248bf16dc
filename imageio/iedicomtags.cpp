/*
 * Keeps a DICOM tag list in which each tag holds group, element, a two-character VR, its value
 * bytes and an optional nested list; AddTag inserts in group<<16|element order. Setters look up an
 * existing tag with IndexOf and replace its data, or else add a new one. Numeric getters and
 * setters convert between little-endian binary values and doubles according to the VR, and
 * GetTagString renders binary values as backslash-separated text. Nested lists form a tree that
 * Assign copies deeply, FindNestedTag searches depth first, and SaveToStream and LoadFromStream
 * write and read as a tagged binary layout.
 */
#include "iedicomtags.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "iedicomdict.h"
#include "iestreams.h"

void TIEDICOMTags::SetData(TIEDICOMTag& Tag, const void* Data, size_t DataLen) {
  // DataLen is a 32-bit quantity in every DICOM encoding; larger buffers are
  // cut rather than wrapped.
  DataLen = std::min<size_t>(DataLen, size_t(INT32_MAX));
  // A null pointer stores an empty value whatever length was given.
  if (!Data) DataLen = 0;
  const auto* p = static_cast<const uint8_t*>(Data);
  Tag.Data.assign(p, p + DataLen);
  // A zero byte follows the value, so Data holds DataLen+1 bytes and the value is also
  // zero-terminated; DataLen excludes it.
  Tag.Data.push_back(0);
  Tag.DataLen = int32_t(DataLen);
}

void TIEDICOMTags::Assign(const TIEDICOMTags& Source) {
  if (&Source == this) return;
  fTags.clear();
  fTags.reserve(Source.fTags.size());
  for (const auto& s : Source.fTags) {
    auto t = std::make_unique<TIEDICOMTag>();
    t->Group = s->Group;
    t->Element = s->Element;
    t->DataType[0] = s->DataType[0];
    t->DataType[1] = s->DataType[1];
    t->Data = s->Data;
    t->DataLen = s->DataLen;
    // Children are copied recursively, so the copy owns its own nested lists.
    if (s->Childs) {
      t->Childs = std::make_unique<TIEDICOMTags>();
      t->Childs->Assign(*s->Childs);
    }
    fTags.push_back(std::move(t));
  }
}

int32_t TIEDICOMTags::AddTag(uint16_t Group, uint16_t Element, const std::string& DataType, const void* Data,
                             size_t DataLen, std::unique_ptr<TIEDICOMTags> Childs) {
  auto t = std::make_unique<TIEDICOMTag>();
  t->Group = Group;
  t->Element = Element;
  // A VR shorter than two characters is padded with spaces; only the first two are kept.
  for (size_t i = 0; i < 2; ++i) t->DataType[i] = i < DataType.size() ? DataType[i] : ' ';
  SetData(*t, Data, DataLen);
  t->Childs = std::move(Childs);
  const uint32_t key = (uint32_t(Group) << 16) | Element;
  // upper_bound places a duplicate key after the equal ones, so AddTag never replaces a tag. The
  // result is the new tag's index.
  auto pos = std::upper_bound(fTags.begin(), fTags.end(), key, [](uint32_t k, const std::unique_ptr<TIEDICOMTag>& e) {
    return k < ((uint32_t(e->Group) << 16) | e->Element);
  });
  pos = fTags.insert(pos, std::move(t));
  return int32_t(pos - fTags.begin());
}

void TIEDICOMTags::DeleteTag(int32_t Index) {
  if (Index >= 0 && size_t(Index) < fTags.size()) fTags.erase(fTags.begin() + Index);
}

int32_t TIEDICOMTags::IndexOf(uint16_t Group, uint16_t Element) const {
  // Linear scan that returns the first of any duplicates, or -1, which GetTag turns into null.
  for (size_t i = 0; i < fTags.size(); ++i)
    if (fTags[i]->Group == Group && fTags[i]->Element == Element) return int32_t(i);
  return -1;
}

const TIEDICOMTag* TIEDICOMTags::GetTag(int32_t Index) const {
  return Index >= 0 && size_t(Index) < fTags.size() ? fTags[Index].get() : nullptr;
}

void TIEDICOMTags::SetTagString(uint16_t Group, uint16_t Element, const std::string& Value,
                                const std::string& DataType) {
  int32_t i = IndexOf(Group, Element);
  if (i >= 0)
    SetData(*fTags[i], Value.data(), Value.size());
  else
    AddTag(Group, Element, DataType, Value.data(), Value.size());
}

// ------------------------------------------------------------ numbers

namespace {

// Bytes per value of the binary number VRs; 0 for the others.
size_t NumberUnit(const char* vr) {
  struct Unit {
    char VR[3];
    size_t Bytes;
  };
  static constexpr Unit kUnits[] = {{"US", 2}, {"SS", 2}, {"xs", 2}, {"UL", 4}, {"SL", 4},
                                    {"AT", 4}, {"FL", 4}, {"FD", 8}};
  for (const Unit& u : kUnits)
    if (vr[0] == u.VR[0] && vr[1] == u.VR[1]) return u.Bytes;
  return 0;
}

uint64_t LoadLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  // Little-endian read from the highest byte down: bytes 34 12 give 0x1234.
  for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

void StoreLE(uint8_t* p, size_t n, uint64_t v) {
  for (size_t i = 0; i < n; ++i, v >>= 8) p[i] = uint8_t(v);
}

double NumberAt(const char* vr, const uint8_t* p) {
  const size_t n = NumberUnit(vr);
  const uint64_t raw = LoadLE(p, n);
  // SS and SL are sign-extended through the narrowing casts, so raw 0xFFFF as SS gives -1. FL and
  // FD reinterpret the bits, and US, UL, AT and xs fall to unsigned.
  switch (vr[0] << 8 | vr[1]) {
    case 'S' << 8 | 'S': return double(int16_t(raw));
    case 'S' << 8 | 'L': return double(int32_t(raw));
    case 'F' << 8 | 'L': { float f; uint32_t u = uint32_t(raw); std::memcpy(&f, &u, 4); return double(f); }
    case 'F' << 8 | 'D': { double d; std::memcpy(&d, &raw, 8); return d; }
    default: return double(raw);
  }
}

}  // namespace

std::string TIEDICOMTags::GetTagString(uint16_t Group, uint16_t Element) const {
  const TIEDICOMTag* t = GetTag(IndexOf(Group, Element));
  if (!t) return {};
  const size_t unit = NumberUnit(t->DataType);
  // A non-binary VR returns the raw bytes without the trailing zero.
  if (unit == 0) return std::string(reinterpret_cast<const char*>(t->Data.data()), size_t(t->DataLen));
  std::string out;
  char buf[64];
  const bool real = t->DataType[0] == 'F';
  // Each complete unit becomes one value, and leftover bytes are ignored. A US value 01 00 02 00
  // 03 00 gives "1\2\3"; FL and FD values print with six decimals.
  for (size_t off = 0; off + unit <= size_t(t->DataLen); off += unit) {
    const double v = NumberAt(t->DataType, t->Data.data() + off);
    if (real)
      std::snprintf(buf, sizeof buf, "%.6f", v);
    else
      std::snprintf(buf, sizeof buf, "%.0f", v);
    if (!out.empty()) out += '\\';
    out += buf;
  }
  return out;
}

double TIEDICOMTags::GetTagNumeric(uint16_t Group, uint16_t Element, double Default) const {
  const TIEDICOMTag* t = GetTag(IndexOf(Group, Element));
  if (!t) return Default;
  const size_t unit = NumberUnit(t->DataType);
  // AT and xs are not treated as numbers. Only the first value is read, and a value shorter than
  // one unit gives Default.
  const bool numeric = unit && !(t->DataType[0] == 'A' || t->DataType[0] == 'x');
  if (!numeric || size_t(t->DataLen) < unit) return Default;
  return NumberAt(t->DataType, t->Data.data());
}

TIEDICOMTags* TIEDICOMTags::GetTagChilds(int32_t Index) const {
  const TIEDICOMTag* t = GetTag(Index);
  return t ? t->Childs.get() : nullptr;
}

std::string TIEDICOMTags::GetTagDescription(int32_t Index) const {
  const TIEDICOMTag* t = GetTag(Index);
  return t ? IEDICOMLookup(t->Group, t->Element).Keyword : std::string();
}

const TIEDICOMTag* TIEDICOMTags::FindNestedTag(uint16_t Group, uint16_t Element) const {
  // Depth first without recursion: a list of any depth cannot exhaust the stack.
  std::vector<std::pair<const TIEDICOMTags*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    // The index advances before children are pushed, so after a nested list is exhausted the
    // search resumes at the next sibling; the first match in pre-order wins.
    auto& [list, i] = stack.back();
    if (i >= list->fTags.size()) {
      stack.pop_back();
      continue;
    }
    const TIEDICOMTag* t = list->fTags[i++].get();
    if (t->Group == Group && t->Element == Element) return t;
    if (t->Childs) stack.emplace_back(t->Childs.get(), 0);
  }
  return nullptr;
}

void TIEDICOMTags::SetTagNumeric(uint16_t Group, uint16_t Element, double Value, const std::string& DataType) {
  const int32_t i = IndexOf(Group, Element);
  char vr[2] = {DataType.size() > 0 ? DataType[0] : ' ', DataType.size() > 1 ? DataType[1] : ' '};
  // An existing tag keeps its own VR; DataType only applies to a new tag.
  if (i >= 0) std::memcpy(vr, fTags[size_t(i)]->DataType, 2);
  const char vrText[3] = {vr[0], vr[1], 0};
  const size_t unit = NumberUnit(vrText);
  uint8_t bytes[8] = {};
  std::string text;
  const void* data = bytes;
  size_t len = unit;
  if (vr[0] == 'F' && vr[1] == 'L') {
    const float f = float(Value);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    StoreLE(bytes, 4, u);
  } else if (vr[0] == 'F' && vr[1] == 'D') {
    uint64_t u;
    std::memcpy(&u, &Value, 8);
    StoreLE(bytes, 8, u);
  } else if (unit) {
    // Integer VRs store the value truncated and clamped, keeping only the low unit bytes: 70000
    // (0x11170) as US stores 0x1170, i.e. 4464, and -1 stores FFFF.
    const double clamped = std::clamp(std::trunc(Value), -2147483648.0, 4294967295.0);
    StoreLE(bytes, unit, uint64_t(int64_t(clamped)));
  } else {
    char buf[64];
    // A non-binary VR gets the number as text; 17 significant digits let a double read back
    // unchanged.
    std::snprintf(buf, sizeof buf, "%.17g", Value);
    text = buf;
    data = text.data();
    len = text.size();
  }
  if (i >= 0)
    SetData(*fTags[size_t(i)], data, len);
  else
    AddTag(Group, Element, std::string(vr, 2), data, len);
}

void TIEDICOMTags::SetTagByteBuffer(uint16_t Group, uint16_t Element, const void* Data, size_t DataLen,
                                    const std::string& DataType) {
  const int32_t i = IndexOf(Group, Element);
  if (i >= 0)
    SetData(*fTags[size_t(i)], Data, DataLen);
  else
    AddTag(Group, Element, DataType, Data, DataLen);
}

void TIEDICOMTags::DeleteGroup(uint16_t Group) {
  // Only the top-level list is affected; nested lists keep their tags of this group.
  std::erase_if(fTags, [Group](const std::unique_ptr<TIEDICOMTag>& t) { return t->Group == Group; });
}

// ------------------------------------------------------------ persistence

namespace {

constexpr char kListMagic[4] = {'I', 'E', 'D', 'T'};
// The depth limit is enforced only while loading.
constexpr int kMaxSavedDepth = 64;

void PutU32(TStream& s, uint32_t v) {
  uint8_t b[4];
  StoreLE(b, 4, v);
  s.WriteBuffer(b, 4);
}

bool GetU32(TStream& s, uint32_t& v) {
  uint8_t b[4];
  if (!s.ReadExact(b, 4)) return false;
  v = uint32_t(LoadLE(b, 4));
  return true;
}

}  // namespace

// Layout: "IEDT", record count, then per record group, element (2 bytes
// each), VR (2), value length (4), the value, and a byte saying whether a
// nested list follows (itself in the same layout).
void TIEDICOMTags::SaveToStream(TStream& Stream) const {
  Stream.WriteBuffer(kListMagic, 4);
  PutU32(Stream, uint32_t(fTags.size()));
  for (const auto& t : fTags) {
    uint8_t h[6];
    StoreLE(h, 2, t->Group);
    StoreLE(h + 2, 2, t->Element);
    std::memcpy(h + 4, t->DataType, 2);
    Stream.WriteBuffer(h, 6);
    PutU32(Stream, uint32_t(t->DataLen));
    // The trailing zero kept in Data is not written.
    if (t->DataLen) Stream.WriteBuffer(t->Data.data(), t->DataLen);
    const uint8_t nested = t->Childs ? 1 : 0;
    Stream.WriteBuffer(&nested, 1);
    if (t->Childs) t->Childs->SaveToStream(Stream);
  }
}

bool TIEDICOMTags::LoadFromStream(TStream& Stream) {
  // Lists are read with an explicit stack of the lists still being filled.
  struct Pending {
    TIEDICOMTags* List;
    uint32_t Left;
  };
  // Loading replaces the list rather than merging into it.
  Clear();
  const int64_t size = Stream.Size();
  auto header = [&](TIEDICOMTags* list, std::vector<Pending>& stack) {
    char magic[4];
    uint32_t count = 0;
    if (!Stream.ReadExact(magic, 4) || std::memcmp(magic, kListMagic, 4) != 0 || !GetU32(Stream, count)) return false;
    // every record takes at least 11 bytes
    if (int64_t(count) * 11 > size - Stream.Position()) return false;
    stack.push_back({list, count});
    return true;
  };
  std::vector<Pending> stack;
  bool ok = header(this, stack);
  while (ok && !stack.empty()) {
    if (stack.back().Left == 0) {
      stack.pop_back();
      continue;
    }
    --stack.back().Left;
    uint8_t h[6];
    uint32_t len = 0;
    // The value length is checked against the bytes left before the buffer is allocated.
    if (!Stream.ReadExact(h, 6) || !GetU32(Stream, len) || int64_t(len) > size - Stream.Position()) {
      ok = false;
      break;
    }
    std::vector<uint8_t> value(len);
    uint8_t nested = 0;
    if (!Stream.ReadExact(value.data(), len) || !Stream.ReadExact(&nested, 1) || nested > 1) {
      ok = false;
      break;
    }
    TIEDICOMTags* list = stack.back().List;
    // Records go through AddTag, so the loaded list is in key order whatever the file order; at is
    // the new tag's index, used for attaching children.
    const int32_t at = list->AddTag(uint16_t(LoadLE(h, 2)), uint16_t(LoadLE(h + 2, 2)),
                                    std::string(reinterpret_cast<char*>(h + 4), 2), value.data(), len);
    if (nested) {
      if (stack.size() >= size_t(kMaxSavedDepth)) {
        ok = false;
        break;
      }
      auto& tag = *list->fTags[size_t(at)];
      tag.Childs = std::make_unique<TIEDICOMTags>();
      // The child header is read right after its parent record and pushed on top, so its records
      // are read before the parent's remaining ones, matching how SaveToStream writes them.
      ok = header(tag.Childs.get(), stack);
    }
  }
  // Any failure clears everything, so a partial load never remains.
  if (!ok) Clear();
  return ok;
}
