// The readers the pipeline drives, one row per format with the differences of
// its wrappers from the common steps.
#include "imageio.h"
#include "ieparams.h"
#include "jpegfilt.h"
#include "tiffilt.h"

namespace {

void ReadJPEG(TIEReaderCall& c) {
  ReadStreamJPEG(c.Stream, nullptr, c.Bitmap, c.Params, c.Progress, c.Preview, /*RawYCbCr*/ false,
                 /*ReadMetaTags*/ true, /*InvertCMYK*/ false, /*DiscardAppliedProfile*/ true,
                 /*LoadICCProfile*/ true, /*MaxRows*/ -1, c.Params.IsNativePixelFormat);
}

void ReadTIFF(TIEReaderCall& c) {
  int32_t count = c.ImageCount;
  // A parameters-only read needs no transparency.
  ReadTIFFStream(c.Bitmap, c.Stream, count, &c.Params, c.Progress, c.Preview, c.AlphaMask,
                 /*TranslateBase*/ true, /*IgnoreAlpha*/ c.Preview, /*IsExifThumb*/ false, /*IsEXIF*/ false,
                 /*Header*/ nullptr);
  c.ImageCount = count;
}

}  // namespace

std::vector<TIEFormatReader> IEBuiltInFormatReaders() {
  std::vector<TIEFormatReader> rows;

  TIEFormatReader jpeg;
  jpeg.FileType = ftJPEG;
  jpeg.Read = ReadJPEG;
  jpeg.FileBufferSize = 65536;
  jpeg.FileBufferRelative = true;
  jpeg.StreamHeader = ishJFIF;
  rows.push_back(jpeg);

  TIEFormatReader tiff;
  tiff.FileType = ftTIFF;
  tiff.Read = ReadTIFF;
  tiff.FileBufferSize = 8192;
  tiff.StreamHeader = ishTIFF;
  tiff.ReturnsImageCount = true;
  tiff.FileNameAfterFinish = true;
  rows.push_back(tiff);

  return rows;
}
