#pragma once
// The default TIFF LZW row decoder, installed into the settings at start-up
// as DefTIFF_LZWDECOMPFUNC.
#include <cstdint>
#include <type_traits>

#include "ietypes.h"

// Decodes the next LineSize bytes of the LZW block CompBuf/CompLen (codes most
// significant bit first, 9 to 12 bits wide, the width growing one code early).
// Id is the decoder state: nullptr before the first call of a block; a call
// with CompBuf nullptr frees it and answers nullptr. Answers a buffer whose
// first LineSize bytes are the row (valid until the next call), or nullptr
// when the codes are corrupt. When the codes run out before the row is full
// (end of the block, end-of-information, or a code beyond the next free one)
// the rest of the row is zero. FillOrder 2: each byte's bits are stored least
// significant first.
uint8_t* TIFFLZWDecompress(const uint8_t* CompBuf, int64_t CompLen, int32_t LineSize, void*& Id,
                           int32_t FillOrder);
static_assert(std::is_same_v<decltype(&TIFFLZWDecompress), TTIFFLZWDecompFunc>);
