#pragma once
// Small TIFF files for the reader's tests: one image description per page,
// built into either byte order with the directory builder. Strip (or tile)
// data come first, then the values and the directory of each page.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "metadata/tiffbuilder.h"

namespace testutil {

struct TiffPage {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> bits = {8};  // BitsPerSample values; empty: no tag
  int32_t samples = 1;               // < 0: no tag
  int32_t photometric = 1;           // < 0: no tag
  int32_t compression = 1;           // < 0: no tag
  int64_t rowsPerStrip = -1;         // < 0: no tag (written as a LONG)
  int32_t planar = 0;                // 0: no tag
  uint32_t tileWidth = 0, tileLength = 0;  // both 0: strips
  std::vector<std::vector<uint8_t>> blocks;  // strips or tiles, in order
  bool writeByteCounts = true;
  // Further entries, built after the blocks (values land in the data area).
  std::function<std::vector<TiffBuilder::Entry>(TiffBuilder&)> extra;
};

// Builds the pages into one chain; prefix bytes precede the header.
inline std::vector<uint8_t> BuildTiff(bool intel, const std::vector<TiffPage>& pages, size_t prefix = 0) {
  TiffBuilder b(intel, prefix);
  uint32_t previous = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    const TiffPage& pg = pages[p];
    std::vector<uint32_t> offsets, counts;
    for (const auto& blk : pg.blocks) {
      offsets.push_back(b.AddData(blk));
      counts.push_back(uint32_t(blk.size()));
    }
    std::vector<TiffBuilder::Entry> e;
    auto longs = [&b](uint16_t tag, const std::vector<uint32_t>& v) {
      std::vector<uint8_t> s;
      for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) s.push_back(uint8_t(x >> (b.Intel() ? 8 * i : 8 * (3 - i))));
      return b.Values(tag, 4, uint32_t(v.size()), s);
    };
    e.push_back(b.Longs(256, {pg.width}));
    e.push_back(b.Longs(257, {pg.height}));
    if (!pg.bits.empty()) {
      std::vector<uint8_t> s;
      for (uint16_t x : pg.bits) {
        s.push_back(uint8_t(intel ? x : x >> 8));
        s.push_back(uint8_t(intel ? x >> 8 : x));
      }
      e.push_back(b.Values(258, 3, uint32_t(pg.bits.size()), s));
    }
    if (pg.compression >= 0) e.push_back(b.Shorts(259, {uint16_t(pg.compression)}));
    if (pg.photometric >= 0) e.push_back(b.Shorts(262, {uint16_t(pg.photometric)}));
    const bool tiled = pg.tileWidth || pg.tileLength;
    if (!tiled && !offsets.empty()) e.push_back(longs(273, offsets));
    if (pg.samples >= 0) e.push_back(b.Shorts(277, {uint16_t(pg.samples)}));
    if (pg.rowsPerStrip >= 0) e.push_back(b.Longs(278, {uint32_t(pg.rowsPerStrip)}));
    if (!tiled && !offsets.empty() && pg.writeByteCounts) e.push_back(longs(279, counts));
    if (pg.planar) e.push_back(b.Shorts(284, {uint16_t(pg.planar)}));
    if (tiled) {
      e.push_back(b.Longs(322, {pg.tileWidth}));
      e.push_back(b.Longs(323, {pg.tileLength}));
      if (!offsets.empty()) e.push_back(longs(324, offsets));
      if (!offsets.empty() && pg.writeByteCounts) e.push_back(longs(325, counts));
    }
    if (pg.extra)
      for (const auto& x : pg.extra(b)) e.push_back(x);
    const uint32_t ifd = b.AddIFD(e);
    if (p == 0)
      b.SetFirstIFD(ifd);
    else
      b.SetNext(previous, ifd);
    previous = ifd;
  }
  return b.Bytes();
}

inline std::vector<uint8_t> BuildTiff(bool intel, const TiffPage& page) { return BuildTiff(intel, std::vector<TiffPage>{page}); }

}  // namespace testutil
