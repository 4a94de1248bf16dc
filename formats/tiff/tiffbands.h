#pragma once
// The bottom band of a TIFF image's strips or tiles, decoded on a second
// thread while the reader decodes the top band: each block read (under the
// reader's lock on the stream), decoded, its predictor undone and its rows
// converted into the bitmap, exactly as the reader does it. The band stops
// at the first block it cannot decode cleanly; the reader then decodes from
// that block on itself, so that failures and their reasons are those of a
// one-thread read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "tiff/tiffint.h"

class TIEBitmap;

struct TTIFFStripBand {
  // A strip, or a tile: DecodePixels decoded per row, OutPixels of them
  // written from column X.
  struct TStrip {
    uint32_t Offset = 0;
    int64_t Count = 0, Limit = 0;
    int32_t Y = 0, Rows = 0;
    int32_t X = 0, DecodePixels = 0, OutPixels = 0;
  };
  // Set by the reader before Run.
  const TTIFFVars* Vars = nullptr;
  TTIFFRowConv RowConv = nullptr;
  TTIFFConvContext Conv;  // a copy of the reader's; its Scratch is this band's
  TIEBitmap* Bitmap = nullptr;
  std::vector<TStrip> Strips;
  int64_t RowSize = 0;  // of DecodePixels pixels, the same for every block
  int32_t BitsPerPixel = 0;  // of the bitmap
  // Reads a block as the reader would (the caller serialises stream access).
  std::function<void(const TStrip&, std::vector<uint8_t>&)> ReadBlock;

  std::atomic<bool> Stop{false};
  std::atomic<int32_t> StripsDone{0};  // strips decoded whole, from the first of the band

  void Run() noexcept;

private:
  bool DecodeStrip(const TStrip& S, std::vector<uint8_t>& Block, std::vector<uint8_t>& RowBuffer);

  std::vector<uint8_t> fScratch;
};
