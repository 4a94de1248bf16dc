#pragma once
// Builds EXIF blocks for tests: IFD0 with the EXIF, GPS and interoperability
// directories hanging off it, in either byte order, as the TIFF structure
// alone or as a JPEG APP1 payload ("Exif", a zero byte, a pad byte, then the
// TIFF structure). Make the entries through b (their long values are appended
// as each entry is made), list them in the directories, then call Tiff() or
// App1() once.
#include <cstdint>
#include <vector>

#include "metadata/tiffbuilder.h"

namespace testutil {

class ExifBuilder {
public:
  using Entry = TiffBuilder::Entry;

  // Prefix bytes of filler before the header: the structure then starts at
  // that stream position.
  explicit ExifBuilder(bool intel, size_t prefix = 0) : b(intel, prefix) {}

  TiffBuilder b;
  std::vector<Entry> ifd0, exif, gps, interop, ifd1;

  // The TIFF structure: the directories are written, then their pointers.
  const std::vector<uint8_t>& Tiff() {
    if (!interop.empty()) exif.push_back(b.Longs(40965, {b.AddIFD(interop)}));
    if (!exif.empty()) ifd0.push_back(b.Longs(34665, {b.AddIFD(exif)}));
    if (!gps.empty()) ifd0.push_back(b.Longs(34853, {b.AddIFD(gps)}));
    const uint32_t next = ifd1.empty() ? 0 : b.AddIFD(ifd1);
    b.SetFirstIFD(b.AddIFD(ifd0, next));
    return b.Bytes();
  }

  std::vector<uint8_t> App1() {
    std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
    const auto& t = Tiff();
    p.insert(p.end(), t.begin(), t.end());
    return p;
  }
};

}  // namespace testutil
