#pragma once
// The GIF image data decoder: the minimum code size byte and the data
// sub-blocks of one image, turned into one palette index per pixel.
// GIFLZWDecompress is the library's default TGIFLZWDecompFunc (installed as
// DefGIF_LZWDECOMPFUNC); the reader judges a routine's success by the stream
// position, so a failing decode leaves the stream where the image data began.
#include <cstddef>
#include <cstdint>

class TStream;

enum TGIFLZWResult : uint8_t {
  glzOK = 0,
  glzNoData,                 // the stream ends before the minimum code size byte
  glzBadCodeSize,            // a minimum code size outside 2 to 9
  glzCodePastTable,          // a code beyond the next free table entry
  glzEndAfterClear,          // an end code right after a clear code, with data left behind it
  glzNoClearAfterFullTable,  // a full table not followed by a clear code, with data left
};

// What went wrong, for failure reasons ("a code beyond the string table").
const char* GIFLZWResultText(TGIFLZWResult Result);

// Decodes the codes of Data (the sub-blocks' bytes joined, without their size
// bytes) with minimum code size MinCodeSize into Count indices at Out, in the
// order they are coded. Indices past Count are dropped; the ones the data do
// not reach, and literal codes above 255 (minimum code size 9), are written
// as 0, so every byte of Out is defined afterwards.
TGIFLZWResult GIFLZWDecodeCodes(const uint8_t* Data, size_t Size, int32_t MinCodeSize, uint8_t* Out, size_t Count);

// The whole routine with its reason: reads the minimum code size and the
// sub-blocks from Stream and writes Width x Height indices into FData, rows
// in picture order also for interlaced data. On glzOK the stream stands after
// the sub-blocks' terminator (or at its end); otherwise where it was.
TGIFLZWResult GIFLZWDecode(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData);

// The TGIFLZWDecompFunc shape of GIFLZWDecode.
void GIFLZWDecompress(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData);

// The rows of an interlaced image in the order its data codes them: the four
// passes (every 8th row from 0, every 8th from 4, every 4th from 2, every
// 2nd from 1), passes that hold no row of the image left out.
// Order must hold Height entries.
void GIFInterlacedRowOrder(int32_t Height, int32_t* Order);
