#pragma once
// Internals shared by the units of the TIFF reader: formats/tiff/tiffreader.cpp (header,
// directory, tags, parameters, strip and tile layout), formats/tiff/tiffconv.cpp (rows of
// samples into bitmap rows) and formats/tiff/tiffjpeg.cpp (JPEG-compressed data).
#include <cstddef>
#include <cstdint>
#include <climits>
#include <string>
#include <vector>

#include "iereaderbase.h"
#include "iesettings.h"
#include "tiff/tiffvars.h"

class TIEMask;
class TIEBitmap;

// EXIF thumbnails larger than this in either direction are refused.
constexpr int32_t kTIFFMaxExifThumbSide = 400;

// TIFF photometric interpretation codes.
enum : uint16_t {
  kPhotoWhiteIsZero = 0, kPhotoBlackIsZero = 1, kPhotoRGB = 2, kPhotoPalette = 3, kPhotoMask = 4,
  kPhotoCMYK = 5, kPhotoYCbCr = 6, kPhotoCIELab = 8
};

inline bool TIFFIsGrey(const TTIFFVars& v) {
  return v.PhotometricInterpretation == kPhotoWhiteIsZero || v.PhotometricInterpretation == kPhotoBlackIsZero;
}

// YCbCr samples stored in 2 x 1 data units (two luma samples, then Cb and Cr).
inline bool TIFFIsYCbCr21(const TTIFFVars& v) {
  return v.PhotometricInterpretation == kPhotoYCbCr && v.SamplesPerPixel == 3 && v.BitsPerSample == 8 &&
         v.YCbCrSubSampling[0] == 2 && v.YCbCrSubSampling[1] == 1;
}

// Stored bytes of one row of Pixels pixels. Subsampled YCbCr rows are made of
// 4-byte data units of two pixels each; every other layout packs its samples
// without gaps. -1 when the size is not a sane row (negative values, more than
// INT32_MAX bytes).
int64_t TIFFRowBytes(const TTIFFVars& Vars, int64_t Pixels);

// What a row conversion needs besides the row itself; fixed for one image.
struct TTIFFConvContext {
  const TTIFFVars* Vars = nullptr;
  TIEMask* Mask = nullptr;  // receives alpha; nullptr when alpha is not wanted
  const TRGB* ColorMap = nullptr;
  int32_t ColorMapCount = 0;
  TIEConvertColorFunction Convert = nullptr;
  TIOParamsVals* Params = nullptr;  // passed on to Convert; may be nullptr
  bool BigEndian = false;
  int32_t Grey16Shift = 8;   // 4 for the 12-bit-in-16 writer quirk
  uint8_t* Scratch = nullptr;  // TIFFConvScratchSize bytes for staging
};

// Converts Pixels decoded pixels of Src into Dst, the bitmap row at the target
// column; Y and X place those pixels in the image (for the alpha mask). Src
// may be modified. Writes exactly the bytes of Pixels pixels of the pixel
// format it was chosen for, never more.
using TTIFFRowConv = void (*)(const TTIFFConvContext& C, uint8_t* Src, uint8_t* Dst, int32_t Pixels, int32_t Y,
                              int32_t X);

// The conversion for this sample layout into PixelFormat, chosen once per
// image; nullptr when the layout is not decoded into that pixel format.
TTIFFRowConv TIFFSelectRowConverter(const TTIFFVars& Vars, TIEPixelFormat PixelFormat, bool AlphaWanted);

// Whether Conv copies bilevel rows as they are (Invert: complemented), so
// that such rows can be decoded straight into the bitmap.
bool TIFFIsBilevelCopy(TTIFFRowConv Conv, bool& Invert);

// Whether Conv is 8-bit RGB handed to the colour conversion routine as it
// stands (which, without colour management, only swaps red and blue).
bool TIFFIsRGB8Swap(TTIFFRowConv Conv);

// The bitmap's pixel format for this layout; Native: keep grey, palette,
// 16-bit and CMYK data in their own formats instead of 24-bit colour.
TIEPixelFormat TIFFChoosePixelFormat(const TTIFFVars& Vars, bool Native);

// Bytes of staging room (TTIFFConvContext::Scratch) Conv needs for Pixels
// pixels; 0 for the routines that write straight into the bitmap.
size_t TIFFConvScratchSize(TTIFFRowConv Conv, int32_t Pixels);

// Planar 8-bit data: one decoded row per plane (Planes[0..2] red, green, blue,
// or Planes[0..3] cyan, magenta, yellow, black) into one bitmap row. CMYK
// into 24-bit colour stages 4 bytes per pixel in C.Scratch.
void TIFFConvertPlanarRGB8(const uint8_t* const* Planes, uint8_t* Dst, int32_t Pixels);
void TIFFConvertPlanarCMYK8(const TTIFFConvContext& C, const uint8_t* const* Planes, uint8_t* Dst, int32_t Pixels,
                            bool ToCMYK);

// --------------------------------------------------------- reader state
class TStream;
struct TProgressRec;

// One call's reading context, shared by the layout code and the JPEG paths.
struct TTIFFReadState : TIEReaderBase {
  explicit TTIFFReadState(TProgressRec& Progress) : TIEReaderBase("TIFF", Progress), Progress(&Progress) {}

  TTIFFVars Vars;
  TStream* Stream = nullptr;
  int64_t Base = 0;        // absolute position every offset is relative to
  int64_t StreamSize = 0;  // Stream->Size(), read once
  TIEBitmap* Bitmap = nullptr;
  TIOParamsVals* Params = nullptr;
  TProgressRec* Progress;
  TIEPixelFormat PixelFormat = ienull;
  bool IsExifThumb = false;
  int32_t LastPercent = 0;  // the last whole percentage reported

  // Where the image's strips or tiles start (relative to Base), sorted.
  std::vector<uint32_t> BlockStarts;

  // Up to Count bytes at Offset (relative to Base) into Out; Count 0 means up
  // to the start of the next block (BlockStarts) or else the end of the
  // stream. Never more than the stream holds there.
  // Limit: the most bytes the block's rows can need (BlockLimit).
  void ReadBlock(uint32_t Offset, int64_t Count, std::vector<uint8_t>& Out,
                 int64_t Limit = INT64_MAX) const;
  // One more row (of Progress->per1) or block (of Progress->per2) done:
  // reports the percentage when its whole part changes.
  void RowDone();
  void BlockDone();
  // The caller's flag only: without one, a failure leaves the other blocks
  // to be read.
  bool Aborting() const;

private:
  void Advance(double Per);
};

// JPEG-compressed data (formats/tiff/tiffjpeg.cpp). A block of Compression 7, stored as
// BlockWidth x BlockLength pixels: Rows rows of Pixels pixels of it are placed
// at column X (pixels) and row Y of the bitmap; SingleBlock when the image is
// this one strip or tile.
void TIFFConvertJPEGBlock(TTIFFReadState& R, const uint8_t* Data, int64_t Size, int32_t BlockWidth,
                          int32_t BlockLength, int32_t Rows, int32_t Pixels, int32_t Y, int32_t X, bool SingleBlock);
// The old-style JPEG paths (Compression 6, or a JPEG interchange pointer):
// allocates and fills the bitmap itself.
void TIFFReadOldJPEG(TTIFFReadState& R);
