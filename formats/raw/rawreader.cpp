// The camera RAW reader. The file's own metadata is read first, by the TIFF
// reader over the TIFF structure that most camera files are (or hold near
// their start), or by the CIFF parser for Canon's older heap files; LibRaw
// then identifies the camera, unpacks, white-balances, demosaics and
// converts the sensor data to linear 16-bit RGB, and this file develops that
// into the bitmap with its own output curve.
//
// LibRaw catches its own exceptions and answers error codes; what could
// still escape it (a failed allocation) is caught here, and our stream never
// raises into it (see formats/raw/rawstream.h).
#include "raw/rawreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exif.h"
#include "iebitmap.h"
#include "iebytereader.h"
#include "formats.h"
#include "ieguards.h"
#include "ieparams.h"
#include "raw/ciff.h"
#include "raw/rawguard.h"
#include "raw/rawstream.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iereaderbase.h"
#include "iestreams.h"
#include "tiff/tiffreader.h"

namespace {

// Camera files put their TIFF header at the start or behind a short header
// of their own.
constexpr int64_t kHeaderSearchSpan = 131072;
// Decoding work per stored byte at most: a sample of losslessly coded raw
// data takes a bit or more, and costs about fifteen bytes of work (the raw
// plane, the four-channel image, the luminance and the bitmap).
constexpr double kRawMaxExpansion = 256;
// The TIFF versions of camera files: TIFF itself and Olympus' "RO" and "RS".
constexpr uint16_t kCameraTIFFVersions[] = {42, 0x4F52, 0x5352};

// LibRaw with the red and blue scales of the record applied on top of
// whatever white balance LibRaw chose.
class TIERawDecoder final : public LibRaw {
public:
  TIERawDecoder() : LibRaw(LIBRAW_OPTIONS_NONE) { set_dataerror_handler(nullptr, nullptr); }
  float RedScale = 1, BlueScale = 1;

protected:
  void scale_colors_loop(float scale_mul[4]) override {
    scale_mul[0] *= RedScale;
    scale_mul[2] *= BlueScale;
    LibRaw::scale_colors_loop(scale_mul);
  }
};

bool AllBlack(TIEBitmap& Bitmap) {
  const size_t bytes = (size_t(Bitmap.Width()) * size_t(Bitmap.BitCount()) + 7) / 8;
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    const uint8_t* row = Bitmap.GetScanLine(y);
    if (std::any_of(row, row + bytes, [](uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

class TRawRead : TIEStreamReaderBase {
public:
  TRawRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress)
      : TIEStreamReaderBase("camera RAW", Stream, Bitmap, Params, Preview, Progress) {}

  void Run();

private:
  void LibraryFailed(int Code, const char* What);
  bool ThumbnailInstead();
  int64_t FindTIFFHeader();
  void ReadMetadata();
  void ReadTIFFMetadata(int64_t Header);
  void ChooseThumbnail(TIEBitmap (&Candidates)[2]);
  void SetOptions(TIERawDecoder& Raw);
  bool Identify(TIERawDecoder& Raw);
  bool Plausible(TIERawDecoder& Raw);
  void Develop(TIERawDecoder& Raw);
  void MatchThumbnailColours();
  void Report(int32_t Percent) { fProgress.Report(Percent); }

  int64_t fStart = 0, fSize = 0;
  bool fHasThumbnail = false;
};

void TRawRead::LibraryFailed(int Code, const char* What) {
  if (*fAborting) return;
  switch (Code) {
    case LIBRAW_CANCELLED_BY_CALLBACK:
      return Fail(iereCancelled, "the read was cancelled");
    case LIBRAW_UNSUFFICIENT_MEMORY:
      return Fail(iereOutOfMemory, std::string(What) + ": " + libraw_strerror(Code));
    case LIBRAW_IO_ERROR:
      return Fail(iereTruncated, std::string(What) + ": the file ends before the image does");
    default:
      return Fail(iereInvalid, std::string(What) + ": " + libraw_strerror(Code));
  }
}

// The first offset within the search span where a TIFF header stands whose
// first directory lies within the stream; -1 when there is none.
int64_t TRawRead::FindTIFFHeader() {
  const int64_t span = std::min<int64_t>(fSize, kHeaderSearchSpan + 7);
  std::vector<uint8_t> head(size_t(std::max<int64_t>(span, 0)));
  const int64_t got = span > 0 ? fStream.ReadAt(fStart, head.data(), span) : 0;
  for (int64_t i = 0; i + 8 <= got && i < kHeaderSearchSpan; ++i) {
    const uint8_t* p = head.data() + i;
    const bool motorola = p[0] == 'M' && p[1] == 'M';
    if (!motorola && !(p[0] == 'I' && p[1] == 'I')) continue;
    const uint16_t version = TIEByteReader::Load16(p + 2, motorola);
    if (std::find(std::begin(kCameraTIFFVersions), std::end(kCameraTIFFVersions), version) ==
        std::end(kCameraTIFFVersions))
      continue;
    if (int64_t(TIEByteReader::Load32(p + 4, motorola)) < fSize) return i;
  }
  return -1;
}

// The EXIF and GPS fields through the TIFF reader, offsets counted from the
// header, then the first two directories as thumbnail candidates.
void TRawRead::ReadTIFFMetadata(int64_t Header) {
  TIOParamsVals temp(fParams.ImageIO());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int32_t count = 0;
  std::unique_ptr<TIEMask> alpha;
  try {
    fStream.SetPosition(fStart + Header);
    ReadTIFF(nullptr, fStream, count, &temp, progress, alpha,
             {.Preview = true, .TranslateBase = true, .IgnoreAlpha = true, .IsEXIF = true});
  } catch (const std::exception&) {
    // Metadata that cannot be read never stops the picture.
  }
  CopyEXIFFields(temp, fParams);
  fParams.fEXIF_HasEXIFData = true;
  fParams.fXMP_Info = temp.fXMP_Info;

  TIEBitmap candidates[2];
  for (int32_t k = 0; k < 2; ++k) {
    TIOParamsVals directory;
    directory.SetImageIndex(k);
    aborting = false;
    try {
      fStream.SetPosition(fStart + Header);
      ReadTIFF(&candidates[k], fStream, count, &directory, progress, alpha,
               {.Preview = false, .TranslateBase = true, .IgnoreAlpha = true, .IsExifThumb = true});
    } catch (const std::exception&) {
      aborting = true;
    }
    if (aborting) candidates[k].FreeImage();
  }
  ChooseThumbnail(candidates);
}

// The narrower of the two candidates, unless it is all black; none when both
// are equally wide.
void TRawRead::ChooseThumbnail(TIEBitmap (&Candidates)[2]) {
  TIEBitmap* a = Candidates[0].IsEmpty() ? nullptr : &Candidates[0];
  TIEBitmap* b = Candidates[1].IsEmpty() ? nullptr : &Candidates[1];
  TIEBitmap* narrower = nullptr;
  if (a && b)
    narrower = a->Width() == b->Width() ? nullptr : a->Width() < b->Width() ? a : b;
  else
    narrower = a ? a : b;
  if (!narrower || AllBlack(*narrower)) return;
  if (!fParams.fEXIF_Bitmap) fParams.fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  fParams.fEXIF_Bitmap->Assign(*narrower);
}

void TRawRead::ReadMetadata() {
  fParams.fEXIF_BitmapPending = nullptr;
  if (fParams.fEXIF_Bitmap) fParams.fEXIF_Bitmap->FreeImage();
  const int64_t header = FindTIFFHeader();
  if (header >= 0)
    ReadTIFFMetadata(header);
  else
    IEReadCIFFMetadata(fStream, fParams, /*Thumbnail*/ true);
  fStream.SetPosition(fStart);
  fHasThumbnail = fParams.fEXIF_Bitmap && !fParams.fEXIF_Bitmap->IsEmpty();
}

// The camera's own thumbnail in place of the developed picture, when asked
// for and present.
bool TRawRead::ThumbnailInstead() {
  if (!fParams.RAW_GetExifThumbnail() || fPreview || !fHasThumbnail) return false;
  try {
    fBitmap->Assign(*fParams.fEXIF_Bitmap);
  } catch (const std::exception& e) {
    // A format the target's location cannot hold.
    Fail(iereUnsupported, std::string("the thumbnail cannot be shown: ") + e.what());
    return true;
  }
  fParams.SetWidth(fBitmap->Width());
  fParams.SetHeight(fBitmap->Height());
  return true;
}

void TRawRead::SetOptions(TIERawDecoder& Raw) {
  libraw_output_params_t& o = Raw.imgdata.params;
  // LibRaw delivers linear 16-bit sRGB; the curve and brightness are ours.
  o.output_bps = 16;
  o.gamm[0] = o.gamm[1] = 1.0;
  o.no_auto_bright = 1;
  o.bright = 1.0f;
  o.output_color = 1;
  o.use_fuji_rotate = 1;
  o.half_size = fParams.RAW_HalfSize();
  o.four_color_rgb = fParams.RAW_FourColorRGB();
  o.user_qual = fParams.RAW_QuickInterpolate() ? 0 : 3;  // bilinear, or the adaptive homogeneity-directed one
  o.use_auto_wb = fParams.RAW_UseAutoWB();
  o.use_camera_wb = fParams.RAW_UseCameraWB();
  Raw.RedScale = float(fParams.RAW_RedScale());
  Raw.BlueScale = float(fParams.RAW_BlueScale());
  Raw.set_progress_handler(
      [](void* Data, LibRaw_progress, int, int) { return *static_cast<bool*>(Data) ? 1 : 0; }, fAborting);
}

bool TRawRead::Identify(TIERawDecoder& Raw) {
  std::string camera;
  for (const char* part : {Raw.imgdata.idata.make, Raw.imgdata.idata.model, Raw.imgdata.color.model2}) {
    const std::string text(part, strnlen(part, 64));
    if (text.empty()) continue;
    if (!camera.empty()) camera += ' ';
    camera += text;
  }
  fParams.fRAW_Camera = camera;
  const TIEGlobalSettings& s = IEGlobalSettings();
  fParams.fDpiX = s.DefaultDPIX;
  fParams.fDpiY = s.DefaultDPIY;
  // Demosaicing leaves the outermost pixels without all their neighbours:
  // the picture is one pixel smaller on every side.
  const int32_t w = std::max(0, int32_t(Raw.imgdata.sizes.width) - 2);
  const int32_t h = std::max(0, int32_t(Raw.imgdata.sizes.height) - 2);
  fParams.SetWidth(w);
  fParams.SetHeight(h);
  fParams.SetOriginalWidth(w);
  fParams.SetOriginalHeight(h);
  fParams.SetImageCount(1);
  fParams.SetSamplesPerPixel(3);
  return true;
}

// The sensor size the file declares against the bytes it holds.
bool TRawRead::Plausible(TIERawDecoder& Raw) {
  const libraw_image_sizes_t& z = Raw.imgdata.sizes;
  const double raw = double(z.raw_width) * z.raw_height, picture = double(z.width) * z.height;
  const double work = raw * 2 + picture * (8 + 2 + 6);
  if (IEPlausibleWork(work, double(fSize), kRawMaxExpansion)) return true;
  Fail(iereInvalid, "a sensor of " + std::to_string(z.raw_width) + " x " + std::to_string(z.raw_height) +
                        " pixels is more than the file's " + std::to_string(fSize) + " bytes can hold");
  return false;
}

// The output curve on LibRaw's linear result: each pixel's red, green and
// blue are multiplied by the curve's value at the pixel's luminance.
void TRawRead::Develop(TIERawDecoder& Raw) {
  const libraw_image_sizes_t& z = Raw.imgdata.sizes;
  const int32_t iw = z.iwidth, ih = z.iheight;
  const bool demosaiced = !Raw.imgdata.params.half_size && Raw.imgdata.idata.filters != 0;
  const int32_t trim = demosaiced && iw > 2 && ih > 2 ? 1 : 0;
  const int32_t w = iw - 2 * trim, h = ih - 2 * trim;
  if (!Raw.imgdata.image || w <= 0 || h <= 0) return Fail(iereInvalid, "the decoder delivered no picture");
  const auto pixel = [&](int32_t x, int32_t y) -> const uint16_t* {
    return Raw.imgdata.image[size_t(y + trim) * size_t(iw) + size_t(x + trim)];
  };

  std::vector<uint16_t> luminance(size_t(w) * size_t(h));
  uint32_t histogram[4096] = {};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* p = pixel(x, y);
      const float r = p[0], g = p[1], b = p[2];
      const uint16_t l = uint16_t(std::min(65535.0f, std::sqrt(r * r + g * g + b * b)));
      luminance[size_t(y) * size_t(w) + size_t(x)] = l;
      ++histogram[l >> 4];
    }
  const char* make = Raw.imgdata.idata.make;
  const bool fuji = strncasecmp(make, "FUJIFILM", 8) == 0;
  const int32_t white = IERawWhiteLevel(histogram, int64_t(w) * h, fuji ? 0.005 : 0.01);

  const bool wide = fParams.IsNativePixelFormat && fBitmap->Location() != ieTBitmap;
  const int32_t max = wide ? 65535 : 255;
  std::vector<float> lut(65536);
  // A picture whose colours are then matched to the thumbnail's starts darker.
  const double bright = fParams.RAW_AutoAdjustColors() && fHasThumbnail ? 0.5 : fParams.RAW_Bright();
  IERawOutputCurve(lut.data(), white, fParams.RAW_Gamma(), bright, max);
  Report(90);
  if (*fAborting) return;

  if (!fBitmap->Allocate(w, h, wide ? ie48RGB : ie24RGB))
    return Fail(iereOutOfMemory, "not enough memory for a picture of " + std::to_string(w) + " x " +
                                     std::to_string(h) + " pixels");
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = fBitmap->GetScanLine(y);
    const uint16_t* l = luminance.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* p = pixel(x, y);
      const float m = lut[l[x]];
      const auto value = [&](int c) { return int32_t(std::min(float(max), float(p[c]) * m)); };
      if (wide) {
        auto* o = reinterpret_cast<TRGB48*>(out) + x;
        o->r = uint16_t(value(0));
        o->g = uint16_t(value(1));
        o->b = uint16_t(value(2));
      } else {
        out[x * 3 + 0] = uint8_t(value(2));
        out[x * 3 + 1] = uint8_t(value(1));
        out[x * 3 + 2] = uint8_t(value(0));
      }
    }
  }
  fParams.SetWidth(w);
  fParams.SetHeight(h);
  fParams.SetBitsPerSample(wide ? 16 : 8);
  fParams.SetSamplesPerPixel(3);
  fParams.SetImageCount(1);
}

// The picture's channel means brought to the thumbnail's, which shows the
// camera's own rendering of the scene.
void TRawRead::MatchThumbnailColours() {
  TIEBitmap thumb;
  thumb.Assign(*fParams.fEXIF_Bitmap);
  if (thumb.PixelFormat() != ie24RGB) thumb.SetPixelFormat(ie24RGB);
  const auto means = [](TIEBitmap& b, double (&m)[3]) {
    const bool wide = b.PixelFormat() == ie48RGB;
    double sum[3] = {};
    for (int32_t y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.GetScanLine(y);
      for (int32_t x = 0; x < b.Width(); ++x)
        for (int c = 0; c < 3; ++c)
          sum[c] += wide ? reinterpret_cast<const uint16_t*>(row)[x * 3 + 2 - c] / 257.0 : row[x * 3 + c];
    }
    const double n = std::max(1.0, double(b.Width()) * b.Height());
    for (int c = 0; c < 3; ++c) m[c] = sum[c] / n;  // blue, green, red
  };
  double want[3], have[3];
  means(thumb, want);
  means(*fBitmap, have);
  const bool wide = fBitmap->PixelFormat() == ie48RGB;
  for (int32_t y = 0; y < fBitmap->Height(); ++y) {
    uint8_t* row = fBitmap->GetScanLine(y);
    for (int32_t x = 0; x < fBitmap->Width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const double k = have[c] > 0 ? want[c] / have[c] : 1.0;
        if (wide) {
          uint16_t& v = reinterpret_cast<uint16_t*>(row)[x * 3 + 2 - c];
          v = uint16_t(std::min(65535.0, v * k));
        } else {
          row[x * 3 + c] = uint8_t(std::min(255.0, row[x * 3 + c] * k));
        }
      }
  }
}

void TRawRead::Run() {
  fStart = fStream.Position();
  fSize = std::max<int64_t>(0, fStream.Size() - fStart);
  ReadMetadata();
  if (ThumbnailInstead()) return;

  if (std::string fault = IERawStructureFault(fStream, fStart); !fault.empty()) return Fail(iereInvalid, fault);
  TIERawStream data(fStream, fStart, fSize);
  // Made after the stream, so the decoder lets go of it first.
  auto raw = std::make_unique<TIERawDecoder>();
  SetOptions(*raw);
  int rc = raw->open_datastream(&data);
  if (rc != LIBRAW_SUCCESS) {
    if (rc == LIBRAW_FILE_UNSUPPORTED) return Fail(iereUnsupported, "the camera is not known");
    return LibraryFailed(rc, "the file cannot be identified");
  }
  Identify(*raw);
  if (fPreview) return;
  if (!Plausible(*raw)) return;

  rc = raw->unpack();
  if (rc != LIBRAW_SUCCESS) return LibraryFailed(rc, "the sensor data cannot be read");
  Report(70);
  rc = raw->dcraw_process();
  if (rc != LIBRAW_SUCCESS) return LibraryFailed(rc, "the sensor data cannot be developed");
  Report(85);
  Develop(*raw);
  if (*fAborting) return;
  if (fParams.RAW_AutoAdjustColors() && fHasThumbnail) MatchThumbnailColours();
  Report(100);
}

void ReadRAWCall(TIEReaderCall& c) { ReadRAWStream(c.Stream, c.Bitmap, c.Params, c.Preview, c.Progress); }

bool TestRAW(TIEDetectInput& in) {
  in.Stream.Seek(in.Start, soBeginning);
  return DetectRAW(in.Stream);
}

}  // namespace

int32_t IERawWhiteLevel(const uint32_t (&Histogram)[4096], int64_t Pixels, double Share) {
  const double limit = double(Pixels) * Share;
  double total = 0;
  int32_t level = 4096;
  while (--level > 0)
    if ((total += Histogram[level]) > limit) break;
  return level > 0 ? level * 16 : 1;
}

void IERawOutputCurve(float* Lut, int32_t White, double Gamma, double Bright, int32_t Max) {
  const double scale = Max / 255.0;
  Lut[0] = 0;
  for (int32_t i = 1; i < 65536; ++i)
    Lut[i] = float(std::pow(2.0 * i / White, Gamma - 1) * Bright * 442 / White * scale);
}

void ReadRAWStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview, TProgressRec& Progress) {
  TRawRead read(Stream, Bitmap, Params, Preview, Progress);
  try {
    read.Run();
  } catch (const std::bad_alloc&) {
    Progress.Fail(iereOutOfMemory, "camera RAW: not enough memory for the picture");
  }
}

// Last in detection: the decoder's identification is the slowest test.
const TIEFormatDescriptor IERAWFormat = {
    .FileType = ftRAW,
    .FullName = "Camera RAW",
    .ShortName = "camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;CR3;ARW;RW2;NRW;SRW;3FR;ERF;KDC;MOS;MEF;IIQ;RWL",
    .SuitableExtension = "raw",
    .Detect = {TestRAW},
    .Read = ReadRAWCall,
    .TypeDetail = [](const TIOParamsVals& p) { return " (" + p.RAW_Camera() + ")"; },
    .ContentOnOutside = ftTIFF,
    .Dialog = {.Caption = "Camera RAW", .Common = "*.crw"}};
