#pragma once
// CCITT fax row decoders for bilevel TIFF: ITU-T T.4 one-dimensional
// (modified Huffman), T.4 two-dimensional and T.6 (Group 4).
//
// A decoded row holds one bit per pixel, most significant bit first, 1 white
// and 0 black; it starts all white and only its first Width bits are touched
// (bits past the width in the last byte stay 1). Input is read at most up to
// InSize bytes; bits past the end read as zeros. The decoders never fail:
// meaningless words are skipped and a row whose data runs out stays white
// where nothing was decoded.
#include <cstdint>

// One entry of a run-length code table.
struct TFaxCode {
  uint8_t Len;    // code length in bits
  uint32_t Code;  // the code, right-aligned
  int32_t Run;    // run length; -3 for an EOL, -1 for a word without meaning
};

// For each colour, 128 entries: terminating codes 0-63, make-up codes
// 64-1728 (64-90), extended make-up codes 1792-2560 (91-103), the EOL (104),
// the 9-, 10- and 11-bit words of zeros and a final one (105-107, ignored),
// and the EOL preceded by 1 to 20 extra zeros (108-127).
constexpr int kFaxCodeCount = 128;
extern const TFaxCode FaxWhiteCodes[kFaxCodeCount];
extern const TFaxCode FaxBlackCodes[kFaxCodeCount];

// Builds the lookup tables (they are also built on first use).
void BuildFaxCodeTrees();
// The tables live in static storage until the program ends; kept for the
// start/end pairing of callers.
void FreeFaxCodeTrees();

// Decodes one T.4 one-dimensional row starting at BitPos; answers the bit
// position after it. Fill bits and an EOL before the row are consumed; an EOL
// ends a short row (painting it black to the end when the row was in a black
// run).
int64_t DecodeFaxRow1D(uint8_t* Row, const uint8_t* In, int64_t InSize, int32_t FillOrder, int64_t BitPos,
                       int32_t Width);

// Modified Huffman row (TIFF compression 2): DecodeFaxRow1D from bit 0;
// answers the number of bytes the row touched (at most InSize).
int64_t DecodeFaxRowMH(uint8_t* Row, const uint8_t* In, int64_t InSize, int32_t FillOrder, int32_t Width);

// Decodes one T.4 two-dimensional or T.6 row against RefRow (the previous row,
// all white before the first row of a block), then copies the row into RefRow.
// EOLTag: every row may begin with an EOL and a tag bit (1: the row is coded
// one-dimensionally). Answers the bit position after the row; an EOL met
// inside a row is left unread for the next row.
int64_t DecodeFaxRow2D(uint8_t* Row, const uint8_t* In, int64_t InSize, bool EOLTag, int32_t FillOrder,
                       int64_t BitPos, uint8_t* RefRow, int32_t Width);
