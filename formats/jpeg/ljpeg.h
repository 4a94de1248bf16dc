#pragma once
// Our lossless JPEG decoder (ITU-T T.81 process 14: Huffman-coded
// differences from one of seven predictors, 2 to 16 bits, restart
// intervals), as DICOM stores it. Every component must be sampled 1 x 1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TLJPEGFrame {
  int32_t Width = 0, Height = 0;
  int32_t Components = 0;
  int32_t Precision = 0;  // bits per sample, 2 to 16
};

// The frame header of a lossless JPEG datastream (SOI first). False, with
// the reason in Error, for data that is not one this decoder reads.
bool LJPEGReadHeader(const uint8_t* Data, size_t Size, TLJPEGFrame& Frame, std::string& Error);

// Decodes the whole datastream into Samples: Height rows of Width pixels of
// Components interleaved samples each, rows top down, the point transform
// undone. Frame is what LJPEGReadHeader answered for the same data. False,
// with the reason in Error, on damaged data (Samples then holds what was
// decoded, the rest zero).
bool LJPEGDecode(const uint8_t* Data, size_t Size, const TLJPEGFrame& Frame, std::vector<uint16_t>& Samples,
                 std::string& Error);
