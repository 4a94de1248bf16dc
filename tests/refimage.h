#pragma once
// Reference renderings of the corpus (8-bit RGBA PNG, read with libpng) and
// the comparison of a loaded bitmap with them.
#include <cstdint>
#include <string>
#include <vector>

class TIEBitmap;

namespace testutil {

struct RGBAImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // RGBA, rows top-down
  bool hasAlpha = false;        // the source had an alpha channel
};

// Reads any PNG as 8-bit RGBA; false when it cannot be read.
bool ReadPNG(const std::string& path, RGBAImage& out);
// The bitmap's pixels as RGBA (any pixel format; alpha from its alpha channel or 255).
RGBAImage BitmapToRGBA(const TIEBitmap& bitmap);

struct CompareResult {
  bool sizeMatches = false;
  int worstColour = 0;  // largest per-channel RGB difference where the reference alpha > 0
  int worstAlpha = 0;   // largest alpha difference (only when the image has alpha)
  int worstX = -1, worstY = -1;
};
CompareResult CompareWithReference(const RGBAImage& image, const RGBAImage& ref, bool compareAlpha);

}  // namespace testutil
