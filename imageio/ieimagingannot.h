#pragma once
// The imaging annotations of a TIFF page (tag 32932), kept as the bytes found
// so that they travel with the image; owned by the parameter record.
#include <cstddef>
#include <cstdint>
#include <vector>

class TIEImagingAnnot {
public:
  void Clear() { fData.clear(); }
  void Assign(const TIEImagingAnnot& Source) {
    if (&Source != this) fData = Source.fData;
  }
  // Replaces the content with a copy of BufferLength bytes.
  void LoadFromStandardBuffer(const void* Buffer, size_t BufferLength) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    if (p)
      fData.assign(p, p + BufferLength);
    else
      fData.clear();
  }
  const std::vector<uint8_t>& Data() const { return fData; }
  bool IsEmpty() const { return fData.empty(); }

private:
  std::vector<uint8_t> fData;
};
