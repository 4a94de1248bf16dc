/*
 * Decodes a band's strips in order on its own thread. Run sizes the conversion scratch and row
 * buffer once, then hands each strip to DecodeStrip, which reads the block, decodes each row,
 * undoes its predictor and converts it into the bitmap. Stop is checked before each strip and each
 * row, and StripsDone counts only strips finished whole, published with release order.
 */
#include "tiff/tiffbands.h"

#include "iebitmap.h"
#include "tiff/tiffrow.h"

void TTIFFStripBand::Run() noexcept {
  try {
    // Sized from the first strip alone: RowSize is the same for every block, so each strip's rows
    // fit these buffers.
    const int32_t pixels = Strips.empty() ? 0 : Strips.front().DecodePixels;
    fScratch.resize(TIFFConvScratchSize(RowConv, pixels));
    Conv.Scratch = fScratch.data();
    std::vector<uint8_t> block, rowBuffer(TIFFRowBufferSize(*Vars, int32_t(RowSize), pixels));
    for (const TStrip& s : Strips) {
      if (Stop.load(std::memory_order_relaxed) || !DecodeStrip(s, block, rowBuffer)) break;
      StripsDone.fetch_add(1, std::memory_order_release);
    }
  } catch (...) {
    // A Deflate error or no memory: the reader meets it again on this strip.
  }
}

bool TTIFFStripBand::DecodeStrip(const TStrip& S, std::vector<uint8_t>& Block, std::vector<uint8_t>& RowBuffer) {
  ReadBlock(S, Block);
  TTIFFRowState st;
  st.BeginBlock(Block.data(), int64_t(Block.size()), RowBuffer.data(), RowBuffer.size(), S.Rows);
  // Byte offset of column X in a bitmap row, e.g. X = 16 at 24 bits per pixel gives 48.
  const int64_t colBytes = int64_t(S.X) * BitsPerPixel / 8;
  for (int32_t r = 0; r < S.Rows; ++r) {
    if (Stop.load(std::memory_order_relaxed)) return false;
    uint8_t* row = nullptr;
    if (!DecodeTIFFRow(r, row, st, int32_t(RowSize), S.DecodePixels, *Vars)) return false;
    UndoTIFFPredictor(*Vars, row, S.DecodePixels, false);
    if (uint8_t* dst = Bitmap->ScanLine(S.Y + r)) RowConv(Conv, row, dst + colBytes, S.OutPixels, S.Y + r, S.X);
  }
  return true;
}
