#pragma once
// What the DICOM reader's parts share: the image attributes the data set
// gave, and the pixel stages (native rows, RLE, the range and photometry
// step) that the parser's frame selection hands a frame to.
#include <cstdint>
#include <string>
#include <vector>

#include "ietypes.h"

class TIEBitmap;
class TStream;

// A window centre or width that the data set does not give.
constexpr double kDICOMNoWindow = 10000000.0;

struct TDICOMImage {
  int32_t SamplesPerPixel = 1;
  std::string PhotometricInterpretation;  // trimmed, upper case
  int32_t PlanarConfiguration = 0;
  int64_t FrameCount = 1;
  int32_t PixelRepresentation = 0;  // 1: signed samples
  int32_t Width = 0, Height = 0;
  int32_t BitsAllocated = 0, BitsStored = 0, BytesPerChannel = 0;
  bool LittleEndian = true;
  // Palette tables (red, green, blue) and, from their descriptors, the first
  // stored value they map.
  std::vector<uint16_t> Map[3];
  int32_t MapFirst[3] = {0, 0, 0};
  double WindowCenter = kDICOMNoWindow, WindowWidth = kDICOMNoWindow;
  double RescaleIntercept = 0, RescaleSlope = 1;

  bool Palette() const { return PhotometricInterpretation == "PALETTE COLOR"; }
  bool Monochrome1() const { return PhotometricInterpretation == "MONOCHROME1"; }
  bool YBRFull() const { return PhotometricInterpretation == "YBR_FULL"; }
  bool WindowGiven() const { return WindowCenter != kDICOMNoWindow && WindowWidth != kDICOMNoWindow; }
};

// Whole percentages of rows, each sent once.
class TDICOMProgress {
public:
  TDICOMProgress(TProgressRec& Progress, int32_t Rows) : fProgress(Progress), fRows(Rows > 0 ? Rows : 1) {}
  void Row(int32_t Done) {
    if (!fProgress.fOnProgress) return;
    const int32_t per = int32_t(int64_t(Done) * 100 / fRows);
    if (per != fLast) {
      fLast = per;
      fProgress.Report(per);
    }
  }
  bool Aborting() const { return fProgress.IsAborting(); }

private:
  TProgressRec& fProgress;
  int32_t fRows;
  int32_t fLast = -1;
};

// A failed stage: the kind and what was wrong (without the "DICOM: " prefix).
struct TDICOMFault {
  TIEReadErrorKind Kind = iereNone;
  std::string Message;
  bool Set(TIEReadErrorKind k, std::string m) {
    Kind = k;
    Message = std::move(m);
    return false;
  }
};

// The bytes one native frame takes, or -1 for a layout that has no native
// decoding.
int64_t DICOMNativeFrameBytes(const TDICOMImage& Img);
// What a decoder did beyond the pixels: Native, the frame was native data;
// RangeDone, the range step already ran (samples of more than 16 bits),
// giving Offset.
struct TDICOMResult {
  bool Native = false;
  bool RangeDone = false;
  double Offset = 0;
};

// Decodes native frame Index whose pixel data value starts at ValueStart;
// Range is the record's DICOM_Range.
bool DICOMDecodeNative(const TDICOMImage& Img, TStream& Stream, int64_t ValueStart, int64_t Index, TIEBitmap& Bitmap,
                       TProgressRec& Progress, int32_t Range, TDICOMResult& Result, TDICOMFault& Fault);
// Decodes one RLE fragment (its 64-byte header and segments).
bool DICOMDecodeRLE(const TDICOMImage& Img, const uint8_t* Data, size_t Size, TIEBitmap& Bitmap,
                    TProgressRec& Progress, TDICOMFault& Fault);
// Decodes one lossless JPEG frame.
bool DICOMDecodeLosslessJPEG(const TDICOMImage& Img, const uint8_t* Data, size_t Size, TIEBitmap& Bitmap,
                             TProgressRec& Progress, TDICOMFault& Fault);
// The range and photometry step on a grey bitmap (ie8g or ie16g) whose
// samples are the stored values; Range is the record's DICOM_Range. Answers
// the offset for DICOM_WindowCenterOffset.
double DICOMAdjustRange(const TDICOMImage& Img, TIEBitmap& Bitmap, int32_t Range);
// Samples of more than 16 bits (held in Wide, one per pixel, rows top down)
// through the same step into an ie16g bitmap.
double DICOMAdjustRangeWide(const TDICOMImage& Img, const std::vector<uint32_t>& Wide, TIEBitmap& Bitmap,
                            int32_t Range);
