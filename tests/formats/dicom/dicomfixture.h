#pragma once
// DICOM data sets written element by element for the tests: explicit or
// implicit VR, either byte order, sequences, native and encapsulated pixel
// data.
#include <cstdint>
#include <string>
#include <vector>

namespace dicomtest {

using Bytes = std::vector<uint8_t>;

inline bool LongVR(const std::string& vr) {
  for (const char* v : {"OB", "OW", "OF", "SQ", "UN", "UT", "OD", "OL", "UC", "UR"})
    if (vr == v) return true;
  return false;
}

class Writer {
public:
  bool big = false;  // byte order of the elements outside group 2

  Writer& Preamble() {
    b.assign(128, 0);
    Append("DICM");
    return *this;
  }
  // The file meta group with its transfer syntax.
  Writer& Meta(const std::string& syntax) { return Text(0x0002, 0x0010, "UI", syntax, true); }

  void Put16(uint16_t v, bool bigEndian) {
    if (bigEndian) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  }
  void Put32(uint32_t v, bool bigEndian) {
    if (bigEndian) {
      Put16(uint16_t(v >> 16), true);
      Put16(uint16_t(v), true);
    } else {
      Put16(uint16_t(v), false);
      Put16(uint16_t(v >> 16), false);
    }
  }
  void Append(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  void Append(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }

  // The tag, VR and length; Length 0xFFFFFFFF for undefined.
  Writer& Header(uint16_t g, uint16_t e, const std::string& vr, uint32_t length, bool explicitVR = true) {
    const bool be = big && g != 0x0002;
    Put16(g, be);
    Put16(e, be);
    if (explicitVR || g == 0x0002) {
      Append(vr);
      if (LongVR(vr)) {
        Put16(0, be);
        Put32(length, be);
      } else {
        Put16(uint16_t(length), be);
      }
    } else {
      Put32(length, be);
    }
    return *this;
  }
  Writer& Raw(uint16_t g, uint16_t e, const std::string& vr, const Bytes& value, bool explicitVR = true) {
    Header(g, e, vr, uint32_t(value.size()), explicitVR);
    Append(value);
    return *this;
  }
  // Text padded to an even length with a blank (a zero for UI).
  Writer& Text(uint16_t g, uint16_t e, const std::string& vr, std::string value, bool explicitVR = true) {
    if (value.size() % 2) value += vr == "UI" ? '\0' : ' ';
    return Raw(g, e, vr, Bytes(value.begin(), value.end()), explicitVR);
  }
  Writer& US(uint16_t g, uint16_t e, uint16_t v, bool explicitVR = true) {
    Header(g, e, "US", 2, explicitVR);
    Put16(v, big && g != 0x0002);
    return *this;
  }
  // The usual image attributes.
  Writer& Image(int w, int h, int samples, int bitsAllocated, int bitsStored, const std::string& photometric,
                int pixelRepresentation = 0, bool explicitVR = true) {
    US(0x0028, 0x0002, uint16_t(samples), explicitVR);
    Text(0x0028, 0x0004, "CS", photometric, explicitVR);
    US(0x0028, 0x0010, uint16_t(h), explicitVR);
    US(0x0028, 0x0011, uint16_t(w), explicitVR);
    US(0x0028, 0x0100, uint16_t(bitsAllocated), explicitVR);
    US(0x0028, 0x0101, uint16_t(bitsStored), explicitVR);
    US(0x0028, 0x0102, uint16_t(bitsStored - 1), explicitVR);
    US(0x0028, 0x0103, uint16_t(pixelRepresentation), explicitVR);
    return *this;
  }
  // Native pixel data; 16-bit samples are written in the writer's order.
  Writer& Pixels8(const Bytes& v, bool explicitVR = true) { return Raw(0x7FE0, 0x0010, "OB", v, explicitVR); }
  Writer& Pixels16(const std::vector<uint16_t>& v, bool explicitVR = true) {
    Header(0x7FE0, 0x0010, "OW", uint32_t(v.size() * 2), explicitVR);
    for (uint16_t s : v) Put16(s, big);
    return *this;
  }
  // Encapsulated pixel data: the offset table (empty when Offsets is), the
  // fragments, the sequence delimiter.
  Writer& Encapsulated(const std::vector<Bytes>& Fragments, bool OffsetTable) {
    Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    Item(OffsetTable ? uint32_t(Fragments.size() * 4) : 0);
    uint32_t offset = 0;
    for (const Bytes& f : Fragments) {
      if (OffsetTable) Put32(offset, big);
      offset += uint32_t(8 + f.size());
    }
    for (const Bytes& f : Fragments) {
      Item(uint32_t(f.size()));
      Append(f);
    }
    Put16(0xFFFE, big);
    Put16(0xE0DD, big);
    Put32(0, big);
    return *this;
  }
  Writer& Item(uint32_t length) {
    Put16(0xFFFE, big);
    Put16(0xE000, big);
    Put32(length, big);
    return *this;
  }
  Writer& ItemEnd() {
    Put16(0xFFFE, big);
    Put16(0xE00D, big);
    Put32(0, big);
    return *this;
  }
  Writer& SequenceEnd() {
    Put16(0xFFFE, big);
    Put16(0xE0DD, big);
    Put32(0, big);
    return *this;
  }

  Bytes b;
};

// An RLE frame: the 64-byte header, then each segment as literal runs.
inline Bytes RLEFrame(const std::vector<Bytes>& Segments) {
  Bytes out(64, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put32(0, uint32_t(Segments.size()));
  for (size_t s = 0; s < Segments.size(); ++s) {
    put32(4 + 4 * s, uint32_t(out.size()));
    const Bytes& seg = Segments[s];
    for (size_t i = 0; i < seg.size();) {
      // a run where three or more bytes repeat, else a literal
      size_t run = 1;
      while (i + run < seg.size() && run < 128 && seg[i + run] == seg[i]) ++run;
      if (run >= 3) {
        out.push_back(uint8_t(257 - run));
        out.push_back(seg[i]);
        i += run;
      } else {
        const size_t n = std::min<size_t>(seg.size() - i, 100);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), seg.begin() + std::ptrdiff_t(i), seg.begin() + std::ptrdiff_t(i + n));
        i += n;
      }
    }
    if (out.size() % 2) out.push_back(0x80);  // a no-op keeps segments even
  }
  return out;
}

}  // namespace dicomtest
