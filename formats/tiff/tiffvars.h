#pragma once
// The TIFF reader's working record for one directory: what the tags said,
// in the order the reader fills it. One per reader call, zeroed at entry; the
// owned arrays are vectors, so nothing has to be freed by hand.
#include <cstdint>
#include <string>
#include <vector>

#include "ietypes.h"

class TIOParamsVals;
class TIEMask;

#pragma pack(push, 1)
struct TTIFFColor {
  uint16_t R, G, B;
};
#pragma pack(pop)

struct TTIFFVars {
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t SamplesPerPixel = 0;
  int32_t BitsPerSample = 0;
  int32_t RowsPerStrip = 0;
  int32_t TileWidth = 0;
  int32_t TileLength = 0;

  uint16_t PhotometricInterpretation = 0;
  uint16_t PlanarConfiguration = 0;
  uint16_t Orientation = 0;
  uint16_t Compression = 0;

  std::vector<uint32_t> StripOffsets;
  std::vector<uint32_t> StripByteCounts;
  std::vector<uint32_t> TileOffsets;
  std::vector<uint32_t> TileByteCounts;
  int32_t StripOffsets_Num() const { return int32_t(StripOffsets.size()); }
  int32_t StripByteCounts_Num() const { return int32_t(StripByteCounts.size()); }
  int32_t TileOffsets_Num() const { return int32_t(TileOffsets.size()); }
  int32_t TileByteCounts_Num() const { return int32_t(TileByteCounts.size()); }

  std::vector<TRGB> ColorMap;
  std::vector<TTIFFColor> TransferFunction;
  int32_t ColorMap_Num() const { return int32_t(ColorMap.size()); }
  int32_t Transferfunction_Num() const { return int32_t(TransferFunction.size()); }

  int32_t ResolutionUnit = 0;
  double XResolution = 0;
  double YResolution = 0;
  int32_t Predictor = 0;

  std::vector<uint8_t> JPEGTables;
  int32_t JPEGTablesSize() const { return int32_t(JPEGTables.size()); }

  int32_t T4Options = 0;
  int32_t T6Options = 0;
  int32_t FillOrder = 0;
  double XPosition = 0;
  double YPosition = 0;

  std::string DocumentName;
  std::string ImageDescription;
  std::string PageName;
  int32_t PageNumber = 0;
  int32_t PageCount = 0;
  std::string Software;
  int32_t InkSet = 0;
  int32_t NumberOfInks = 0;
  int32_t DotRange[8] = {};
  std::string Artist;
  int32_t YCbCrSubSampling[2] = {};

  int32_t JPEGProc = 0;
  int32_t JPEGInterchangeFormat = 0;
  int32_t JPEGInterchangeFormatLength = 0;
  int32_t JPEGRestartInterval = 0;
  // One value per sample, for at most 7 samples.
  int32_t JPEGLosslessPredictors[7] = {};
  int32_t JPEGPointTransforms[7] = {};
  int32_t JPEGQTables[7] = {};
  int32_t JPEGDCTables[7] = {};
  int32_t JPEGACTables[7] = {};

  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  bool intel = false;                  // little-endian file
  TIOParamsVals* RefParams = nullptr;  // the record being filled, not owned
  TIEMask* AlphaChannel = nullptr;     // not owned
  bool IgnoreAlpha = false;
  int32_t ExtraSamples = 0;            // the first ExtraSamples value
  int32_t ExtraSamplesCount = 0;       // at most 10
  int32_t ExtraSamplesVal[10] = {};
};
