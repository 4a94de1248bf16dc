#pragma once
// The TIFF row decoder: turns the stored bytes of one block (a strip or a
// tile) into rows of samples, one row per call, for compressions none,
// CCITT (2, 3, 4), LZW, Deflate (8, 32946) and PackBits; then splits 4-bit
// samples, unpacks 2/3/5/6/7-bit samples to one byte each and stretches grey
// samples to 8 bits. And the undoing of the horizontal-differencing predictor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ieexceptions.h"
#include "tiff/tiffvars.h"

// A Deflate block that zlib reports as corrupt.
class EIEZLibException : public EIEException {
public:
  explicit EIEZLibException(const std::string& msg) : EIEException(msg) {}
};

// What the row decoder keeps from row to row within one block. BeginBlock
// starts a block; EndBlock (also run by the destructor) releases the LZW
// state and the inflated data.
struct TTIFFRowState {
  // The block's bytes. Not owned. Uncompressed rows of 8 or more bits per
  // sample are handed out as pointers into it, and FillOrder 2 reverses
  // those rows in place.
  uint8_t* Input = nullptr;
  int64_t InputSize = 0;
  int64_t Position = 0;  // read position in Input, in bytes
  int64_t Consumed = 0;  // bytes consumed by PackBits

  // The caller's row buffer (not owned); see TIFFRowBufferSize.
  uint8_t* RowBuffer = nullptr;
  size_t RowBufferSize = 0;
  // Rows in the block: what the Deflate output is bounded by (0: unknown).
  int32_t BlockRows = 0;

  // Deflate: the inflated block, made on the first row that needs it.
  struct TFree {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, TFree> DeflateOutput;
  size_t DeflateSize = 0;
  bool DeflateDone = false;

  // CCITT: bit position in Input and the reference row (all white at first).
  int64_t CCITTBitPos = 0;
  std::vector<uint8_t> CCITTRefRow;

  // LZW: the routine's state and the routine that owns it.
  void* LZWId = nullptr;
  TTIFFLZWDecompFunc LZWFunc = nullptr;

  TTIFFRowState() = default;
  TTIFFRowState(const TTIFFRowState&) = delete;
  TTIFFRowState& operator=(const TTIFFRowState&) = delete;
  ~TTIFFRowState() { EndBlock(); }

  void BeginBlock(uint8_t* input, int64_t inputSize, uint8_t* rowBuffer, size_t rowBufferSize, int32_t blockRows);
  void EndBlock();
};

// Bytes the row buffer must hold for rows of RowSize bytes and PixelsPerRow
// pixels (room for the 4-bit split, the sub-byte unpacking and CCITT rows).
size_t TIFFRowBufferSize(const TTIFFVars& Vars, int32_t RowSize, int32_t PixelsPerRow);

// Decodes row RowIndex of the block into State.RowBuffer and sets Row to it,
// or, for uncompressed and Deflate rows of 8 or more bits per sample, to the
// row inside the block's (or the inflated) bytes. False when the row cannot
// be decoded (corrupt LZW codes, no LZW routine). Nothing is read outside the
// block and nothing written outside the row buffer. Deflate errors raise
// EIEZLibException.
bool DecodeTIFFRow(int32_t RowIndex, uint8_t*& Row, TTIFFRowState& State, int32_t RowSize, int32_t PixelsPerRow,
                   const TTIFFVars& Vars);

// Undoes horizontal differencing in place (Predictor 2 with LZW or Deflate
// code 8). 16-bit samples are taken as little-endian words. SingleSample: the
// row holds one sample per pixel whatever SamplesPerPixel says (planar rows).
void UndoTIFFPredictor(const TTIFFVars& Vars, uint8_t* Row, int32_t PixelsPerRow, bool SingleSample);
