#pragma once
// The PackBits run-length scheme (TIFF compression 32773, Photoshop's RLE
// rows, Macintosh PICT): a header byte n, then n + 1 literal bytes when n is
// 0 to 127, one byte repeated 257 - n times when n is 129 to 255; 128 does
// nothing.
#include <cstddef>
#include <cstdint>

struct TIEPackBitsResult {
  size_t Consumed = 0;  // input bytes read, the tail of a literal cut by the output's end included
  size_t Produced = 0;  // output bytes written
};

// Decodes from In (InSize bytes) into Out until OutSize bytes are written or
// the input ends. Nothing is read outside In nor written outside Out; the
// bytes of Out from Produced on keep what they held.
TIEPackBitsResult IEUnpackBits(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize);
