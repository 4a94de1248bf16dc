#pragma once
// The Windows and OS/2 bitmap reader, and the pieces of device-independent
// bitmaps that the icon reader shares with it.
#include <cstdint>
#include <memory>

#include "ietypes.h"

class TIEMask;

// Reads one bitmap from the stream's position: the 14-byte file header
// (unless NoFileHeader or Params.IsResource), the information header, the
// colour table and the pixels. BlockSize: the bytes that belong to the
// bitmap from the start (0 or less: unknown). AlphaChannel receives the
// transparency of 32-bit pixels unless IgnoreAlpha. Failure is reported
// through Progress (the abort flag and a reason).
void ReadStreamBMP(TStream& Stream, TIEBitmap* Bitmap, int64_t BlockSize, TIOParamsVals& IOParams,
                   TProgressRec& Progress, bool Preview, bool NoFileHeader, std::unique_ptr<TIEMask>& AlphaChannel,
                   bool IgnoreAlpha);

// Resolution in dots per inch from pixels per metre (rounded half to even);
// 0 when it rounds to 0.
int32_t BMPDpiFromPelsPerMeter(int32_t PelsPerMeter);

// Bytes of one stored row of Width pixels of Bits bits, padded to 4 bytes.
int64_t BMPRowBytes(int64_t Width, int32_t Bits);

// A colour table as a full 256-entry lookup: indices the file's table does
// not cover are black.
struct TBMPPalette {
  TRGB Entry[256] = {};
  uint32_t Lut[256] = {};  // the same for the shared index row routine

  void Assign(const TRGB* Colours, int32_t Count);
};

// Width pixel indices of Bits (1, 2, 4 or 8) bits each, leftmost in the high
// bits of a byte: one byte per index (Dst8), or the table's colour (Dst24).
void BMPUnpackIndices(const uint8_t* Src, int32_t Bits, int32_t Width, uint8_t* Dst8);
void BMPExpandIndices(const uint8_t* Src, int32_t Bits, int32_t Width, const TBMPPalette& Palette, uint8_t* Dst24);
