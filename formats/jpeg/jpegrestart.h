#pragma once
// Starting a second decoder part-way down a sequential Huffman-coded JPEG.
// A decoder can only begin a scan at its start or after a restart marker:
// the entropy-coded data is one bit stream, and each component's DC value is
// coded as a difference from the block before. These routines make, from the
// data in memory, a datastream whose scan begins at a chosen MCU row: at a
// restart marker that ends the row above, or, without markers, at the bit
// where the row begins, found by reading only the Huffman codes of the rows
// above (much cheaper than decoding them), behind one made-up MCU row that
// leaves each DC predictor at its value there and ends where the bit stream
// goes on.
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <vector>

#include <jpeglib.h>

// A datastream made of Head followed by the original data from Rest on.
struct TJpegRestart {
  std::vector<uint8_t> Head;
  size_t Rest = 0;
  // MCU rows the datastream decodes before the original's rows: the
  // made-up one.
  int32_t LeadRows = 0;
};

// Where the headers of a datastream starting at Data put the frame height
// (HeightField, two bytes) and where the first scan's data begins
// (ScanData). False when the headers are cut short or not markers.
bool JpegHeaderSpan(const uint8_t* Data, size_t Size, size_t& HeightField, size_t& ScanData);

// The data from the restart marker that ends MCU row StartRow - 1 on, as a
// datastream of its own: the headers with the frame's height cut to the
// rows left, then the entropy-coded data after that marker, its later
// restart markers renumbered from RST0 as a decoder expects them. With
// restart markers at the ends of MCU rows, a second decoder starts there
// without decoding anything above. StartRow is lowered to the nearest MCU
// row a marker ends; false when the data does not have the markers its
// restart interval promises (the band then passes over the rows instead).
bool JpegRestartAtMarker(const uint8_t* Data, size_t n, const jpeg_decompress_struct& Info, int32_t& StartRow,
                         std::vector<uint8_t>& Out);

// From the bit where MCU row McuRow begins, behind one made-up MCU row.
// Info is after decompression started (tables and MCU layout known); only
// for single-scan Huffman-coded data without restart markers. False when the
// rows above cannot be read cleanly (damage, a marker, a code not in the
// tables) or the tables cannot code the made-up row: the caller then decodes
// as it would have without.
bool JpegRestartAtBit(const uint8_t* Data, size_t Size, const jpeg_decompress_struct& Info, int32_t McuRow,
                      TJpegRestart& Out);
