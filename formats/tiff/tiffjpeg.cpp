// JPEG-compressed TIFF data, decoded by the JPEG reader: the strips and tiles
// of Compression 7 (each a JPEG datastream, with the tables of the JPEGTables
// tag read first), and the old-style JPEG of Compression 6 (an interchange
// datastream the strips belong to, or one whole JPEG image).
#include <algorithm>
#include <string>
#include <memory>

#include "iebitmap.h"
#include "ieparams.h"
#include "iestreams.h"
#include "jpeg/jpegreader.h"
#include "tiff/tiffint.h"

namespace {

// The JPEG reader writes the size, resolution and image count of what it
// decodes into the record it is given; a TIFF page keeps its own.
class TSavedImageFields {
public:
  explicit TSavedImageFields(TIOParamsVals& p)
      : fP(p), fDpiX(p.fDpiX), fDpiY(p.fDpiY), fWidth(p.fWidth), fHeight(p.fHeight),
        fOriginalWidth(p.fOriginalWidth), fOriginalHeight(p.fOriginalHeight), fImageCount(p.fImageCount) {}
  ~TSavedImageFields() {
    fP.fDpiX = fDpiX;
    fP.fDpiY = fDpiY;
    fP.fWidth = fWidth;
    fP.fHeight = fHeight;
    fP.fOriginalWidth = fOriginalWidth;
    fP.fOriginalHeight = fOriginalHeight;
    fP.SetImageCount(fImageCount);
  }
  TSavedImageFields(const TSavedImageFields&) = delete;
  TSavedImageFields& operator=(const TSavedImageFields&) = delete;

private:
  TIOParamsVals& fP;
  int32_t fDpiX, fDpiY, fWidth, fHeight, fOriginalWidth, fOriginalHeight, fImageCount;
};

// A progress record without handler that shares the load's abort flag.
TProgressRec Silent(const TProgressRec& p) {
  TProgressRec s;
  s.Aborting = p.Aborting;
  s.Error = p.Error;
  return s;
}

// Reads only the datastream's header into P, then rewinds. False, with the
// load aborted, when the header claims more than MaxWidth x MaxHeight: the
// size is checked before anything of that size is allocated.
bool HeaderWithin(TTIFFReadState& R, TIEMemoryViewStream& Jpeg, TIOParamsVals& P, bool DiscardProfile, bool Native,
                  int32_t MaxWidth, int32_t MaxHeight) {
  TProgressRec silent = Silent(*R.Progress);
  ReadJPEG(Jpeg, nullptr, P, silent,
           {.Preview = true, .ReadMetaTags = false, .DiscardAppliedProfile = DiscardProfile, .LoadICCProfile = false,
            .NativePixelFormat = Native, .Metadata = {}});
  if (R.Aborting()) return false;
  if (P.fWidth > MaxWidth || P.fHeight > MaxHeight) {
    R.Fail(iereInvalid, "JPEG data declares " + std::to_string(P.fWidth) + " x " + std::to_string(P.fHeight) +
                            " pixels, more than its place in the image (" + std::to_string(MaxWidth) + " x " +
                            std::to_string(MaxHeight) + ")");
    return false;
  }
  Jpeg.SetPosition(0);
  return true;
}

// Copies Rows x Pixels from Src to the target at (X, Y), in the target's
// pixel format.
void Place(TTIFFReadState& R, TIEBitmap& Src, int32_t Pixels, int32_t Rows, int32_t X, int32_t Y) {
  if (Src.IsEmpty()) return;
  if (Src.PixelFormat() != R.Bitmap->PixelFormat() &&
      !(Src.PixelFormat() == ie1g && R.Bitmap->PixelFormat() == ie24RGB))
    Src.SetPixelFormat(R.Bitmap->PixelFormat());
  Src.CopyRectTo(*R.Bitmap, 0, 0, X, Y, std::min(Pixels, Src.Width()), std::min(Rows, Src.Height()));
}

}  // namespace

void TIFFConvertJPEGBlock(TTIFFReadState& R, const uint8_t* Data, int64_t Size, int32_t BlockWidth,
                          int32_t BlockLength, int32_t Rows, int32_t Pixels, int32_t Y, int32_t X, bool SingleBlock) {
  const TTIFFVars& v = R.Vars;
  TIEMemoryViewStream block(Data, size_t(std::max<int64_t>(Size, 0)));
  std::unique_ptr<TIEMemoryViewStream> tables;
  if (!v.JPEGTables.empty()) tables = std::make_unique<TIEMemoryViewStream>(v.JPEGTables.data(), v.JPEGTables.size());

  TIOParamsVals own;
  TIOParamsVals& p = R.Params ? *R.Params : own;
  TIEBitmap temp;
  TProgressRec silent = Silent(*R.Progress);
  {
    TSavedImageFields saved(p);
    // A strip or tile holds no more than the block's own size, whatever its
    // header claims.
    if (!HeaderWithin(R, block, p, false, false, BlockWidth, BlockLength)) return;
    // RGB data whose datastream does not say so reads as YCbCr to the JPEG
    // library: ask for the samples as stored then. A datastream marked as
    // RGB (an Adobe marker) is delivered unconverted anyway, and the library
    // has no conversion from it to YCbCr.
    const bool raw = tables && v.PhotometricInterpretation == kPhotoRGB && p.JPEG_ColorSpace() == ioJPEG_YCbCr;
    temp.Allocate(std::max(Pixels, 1), std::max(Rows, 1), R.PixelFormat);
    ReadJPEG(block, &temp, p, SingleBlock ? *R.Progress : silent,
             {.TableStream = tables.get(), .RawYCbCr = raw, .ReadMetaTags = false, .InvertCMYK = true,
              .DiscardAppliedProfile = false, .NativePixelFormat = p.IsNativePixelFormat, .Metadata = {}});
    if (raw && temp.PixelFormat() == ie24RGB)
      for (int32_t y = 0; y < temp.Height(); ++y) {
        uint8_t* row = temp.ScanLine(y);
        for (int32_t x = 0; x < temp.Width(); ++x) std::swap(row[3 * x], row[3 * x + 2]);
      }
  }
  if (!SingleBlock) R.BlockDone();
  if (R.Aborting()) return;
  Place(R, temp, Pixels, Rows, X, Y);
}

void TIFFReadOldJPEG(TTIFFReadState& R) {
  const TTIFFVars& v = R.Vars;
  TIOParamsVals params;
  const bool native = R.Params && R.Params->IsNativePixelFormat;
  params.IsNativePixelFormat = native;

  if (v.StripByteCounts.empty()) {
    // One whole JPEG image, measured up to its end-of-image marker.
    const bool fromPointer = v.JPEGInterchangeFormat != 0 || v.StripOffsets.empty();
    const int64_t pos = R.Base + (fromPointer ? int64_t(uint32_t(v.JPEGInterchangeFormat)) : int64_t(v.StripOffsets[0]));
    if (pos < 0 || pos >= R.StreamSize || R.Stream->Seek(pos, soBeginning) != pos) {
      R.Fail(iereInvalid, "the JPEG interchange data starts outside the file");
      return;
    }
    const int64_t length = MeasureJPEGStream(*R.Stream);
    if (length <= 0 || length > R.StreamSize - pos) return;
    std::vector<uint8_t> bytes;
    R.ReadBlock(uint32_t(pos - R.Base), length, bytes);
    TIEMemoryViewStream jpeg(bytes.data(), bytes.size());
    if (R.IsExifThumb) {
      // A thumbnail's size is in its JPEG header only: look before decoding.
      if (!HeaderWithin(R, jpeg, params, true, native, kTIFFMaxExifThumbSide, kTIFFMaxExifThumbSide)) return;
    }
    ReadJPEG(jpeg, R.Bitmap, params, *R.Progress,
             {.ReadMetaTags = false, .LoadICCProfile = false, .NativePixelFormat = native, .Metadata = {}});
    return;
  }

  // Strips: each one is the interchange tables, the first marker segment of
  // strip 0 (for the strips after it) and the strip's own bytes.
  const int32_t W = v.ImageWidth, H = v.ImageHeight, rps = v.RowsPerStrip;
  if (W <= 0 || H <= 0 || rps <= 0) {
    R.Fail(iereInvalid, "the image size or rows per strip are not valid");
    return;
  }
  if (!R.Bitmap->Allocate(W, H, ie24RGB)) {
    R.Fail(iereOutOfMemory, "not enough memory for a bitmap of " + std::to_string(W) + " x " + std::to_string(H) +
                                " pixels");
    return;
  }
  R.PixelFormat = ie24RGB;
  std::vector<uint8_t> tables, first, strip, stream;
  if (v.JPEGInterchangeFormatLength > 0)
    R.ReadBlock(uint32_t(v.JPEGInterchangeFormat), v.JPEGInterchangeFormatLength, tables);
  const int32_t strips = v.StripOffsets_Num();
  if (strips > 1) {
    std::vector<uint8_t> head;
    R.ReadBlock(v.StripOffsets[0], 4, head);
    if (head.size() == 4) {
      const int64_t segment = 2 + ((int64_t(head[2]) << 8) | head[3]);
      R.ReadBlock(v.StripOffsets[0], segment, first);
    }
  }
  TProgressRec silent = Silent(*R.Progress);
  for (int32_t r = 0; r < strips && !R.Aborting(); ++r) {
    const int64_t y = int64_t(r) * rps;
    if (y >= H) break;
    const int64_t count = r < v.StripByteCounts_Num() ? int64_t(v.StripByteCounts[size_t(r)]) : 0;
    R.ReadBlock(v.StripOffsets[size_t(r)], count, strip);
    stream.assign(tables.begin(), tables.end());
    if (r > 0) stream.insert(stream.end(), first.begin(), first.end());
    stream.insert(stream.end(), strip.begin(), strip.end());
    TIEMemoryViewStream jpeg(stream.data(), stream.size());
    // The datastream covers the page: a header claiming more is refused.
    if (!HeaderWithin(R, jpeg, params, true, native, W, H)) break;
    TIEBitmap temp;
    const int32_t rows = ReadJPEG(jpeg, &temp, params, strips >= 2 ? silent : *R.Progress,
                                  {.ReadMetaTags = false, .LoadICCProfile = false, .MaxRows = rps,
                                   .NativePixelFormat = native, .Metadata = {}});
    // A strip that ends early still gives its rows when most of them came.
    if (R.Aborting() && rows > rps / 2) R.Progress->ClearFailure();
    if (R.Aborting()) break;
    Place(R, temp, W, rows, 0, int32_t(y));
    R.Progress->Report(int32_t(int64_t(r) * 100 / strips));
  }
}
