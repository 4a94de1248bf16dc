// Arbitrary bytes through the TIFF row decoders: LZW, PackBits, Deflate,
// uncompressed and the three fax decoders, with the row geometry, fill order
// and options taken from the first bytes. Nothing may be read outside the
// block or written outside the row buffer, and every loop must end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_reader.h"
#include "iesettings.h"
#include "tiff/ccitt.h"
#include "tiff/tiffrow.h"

MARVOLIN_FUZZ_REGISTER_FORMATS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const uint16_t kCompressions[] = {1, 2, 3, 4, 5, 8, 32946, 32773};
  static const int32_t kBits[] = {1, 2, 3, 4, 5, 6, 7, 8, 16};
  const uint16_t compression = kCompressions[data[0] % 8];
  const int32_t bits = kBits[data[1] % 9];
  const int32_t spp = 1 + (data[1] >> 4) % 4;
  const int32_t width = 1 + ((data[2] | (data[3] << 8)) % 3000);
  const int32_t rows = 1 + data[4] % 16;
  TTIFFVars v;
  v.Compression = compression;
  v.BitsPerSample = bits;
  v.SamplesPerPixel = (compression >= 2 && compression <= 4) ? 1 : spp;
  v.PhotometricInterpretation = data[5] & 1;
  v.FillOrder = (data[5] & 2) ? 2 : 1;
  v.T4Options = (data[5] >> 2) & 7;
  v.Predictor = (data[5] & 32) ? 2 : 1;
  v.LZWDecompFunc = IEGlobalSettings().DefTIFF_LZWDECOMPFUNC;

  // The block is an exact-size copy, so that any read past it is caught.
  std::vector<uint8_t> block(data + 6, data + size);
  const int32_t rowSize = int32_t((int64_t(width) * v.SamplesPerPixel * bits + 7) / 8);
  const size_t bufSize = TIFFRowBufferSize(v, rowSize, width);
  std::vector<uint8_t> buffer(bufSize);
  {
    TTIFFRowState st;
    st.BeginBlock(block.empty() ? nullptr : block.data(), int64_t(block.size()), buffer.data(), bufSize, rows);
    try {
      for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = nullptr;
        if (!DecodeTIFFRow(r, row, st, rowSize, width, v)) break;
        UndoTIFFPredictor(v, row, width, false);
      }
    } catch (const EIEZLibException&) {
    }
  }

  // The fax decoders directly, on the same bytes.
  const size_t rowBytes = (size_t(width) + 7) / 8;
  std::vector<uint8_t> row(rowBytes), ref(rowBytes, 0xFF);
  int64_t pos = 0;
  for (int32_t r = 0; r < rows; ++r) {
    pos = DecodeFaxRow2D(row.data(), block.data(), int64_t(block.size()), r & 1, v.FillOrder, pos, ref.data(), width);
    pos = DecodeFaxRow1D(row.data(), block.data(), int64_t(block.size()), v.FillOrder, pos, width);
  }
  DecodeFaxRowMH(row.data(), block.data(), int64_t(block.size()), v.FillOrder, width);
  return 0;
}
