// The JPEG reader. libjpeg (through TIEJpegContext, formats/jpeg/jpegsrc.cpp) does the
// decoding; this file decides what is asked of it, keeps the markers, hands
// the metadata blocks to their readers and turns decoded rows into bitmap rows.
// The steps below follow the order in which a read runs.
#include "jpeg/jpegreader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "iebitmap.h"
#include "exif.h"
#include "iedetect.h"
#include "ieguards.h"
#include "formats.h"
#include "ieiptc.h"
#include "ieexceptions.h"
#include "ieicc.h"
#include "iemarkers.h"
#include "ieorientation.h"
#include "ieparams.h"
#include "iereaderbase.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iethreads.h"
#include "jpeg/jpegrestart.h"
#include "jpeg/jpegsrc.h"
#include "tiff/tiffreader.h"

namespace {

// ------------------------------------------------------ markers, metadata

constexpr uint8_t kAPP0 = JPEG_APP0;
constexpr uint8_t kAPP1 = JPEG_APP0 + 1;
constexpr uint8_t kAPP2 = JPEG_APP0 + 2;
constexpr uint8_t kAPP13 = JPEG_APP0 + 13;
// Every payload byte is kept: a segment holds at most 65533.
constexpr unsigned kSavedMarkerLimit = 65535;

// XMP in JPEG: APP1 whose payload starts with this namespace and its NUL.
constexpr char kXMPNamespace[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXMPComparedBytes = 24;
constexpr size_t kXMPMinPayload = 30;

// Resolution unit of EXIF meaning centimetres.
constexpr int32_t kEXIFUnitCentimetre = 3;

// The most rows handed to libjpeg in one call when the bitmap's rows stay
// addressable (one iMCU row of 4:2:0 data is 16).
constexpr int32_t kRowsPerCall = 16;

// Sequential pictures of this many output pixels or more are decoded in two
// bands on two threads (below it the second decoder's start-up and its pass
// over the top band cost more than they save).
constexpr int64_t kTwoBandMinPixels = 4'000'000;
// Without restart markers at row ends, the top band's share of the rows.
// The bottom band's decoder first finds the bit where its rows begin by
// reading the Huffman codes of the rows above: about a fifth of a decode's
// work (measured on 4:2:0 photographs at quality 90), so the top band is the
// larger. Where that is refused (restart markers elsewhere than at row ends,
// damage, tables that cannot code the made-up row) the decoder passes over
// the rows with the library instead, about two thirds of a decode's work.
constexpr double kTopBandShareReading = 0.58;
constexpr double kTopBandSharePassing = 0.66;

// ------------------------------------------------------------ colour layout

struct TColorLayout {
  J_COLOR_SPACE Jpeg;               // as libjpeg determined it
  TIOJPEGColorspace ColorSpace;     // JPEG_ColorSpace
  int32_t Samples;                  // SamplesPerPixel
  J_COLOR_SPACE Output;             // what the library is asked to deliver
};

// RGB output is asked in blue-green-red order, the layout of ie24RGB rows:
// YCbCr data is converted straight into it and RGB-coded data is reordered
// by the library, so neither needs a pass of its own.
constexpr TColorLayout kColorLayouts[] = {
    {JCS_GRAYSCALE, ioJPEG_GRAYLEV, 1, JCS_GRAYSCALE},
    {JCS_RGB, ioJPEG_RGB, 3, JCS_EXT_BGR},
    {JCS_YCbCr, ioJPEG_YCbCr, 3, JCS_EXT_BGR},
    {JCS_CMYK, ioJPEG_CMYK, 4, JCS_CMYK},
    {JCS_YCCK, ioJPEG_YCbCrK, 4, JCS_CMYK},
};

const TColorLayout* FindLayout(J_COLOR_SPACE Jpeg) {
  for (const TColorLayout& l : kColorLayouts)
    if (l.Jpeg == Jpeg) return &l;
  return nullptr;
}

struct TDCTMethodRow {
  TIOJPEGDctMethod Method;
  J_DCT_METHOD Library;
};
constexpr TDCTMethodRow kDCTMethods[] = {
    {ioJPEG_ISLOW, JDCT_ISLOW}, {ioJPEG_IFAST, JDCT_IFAST}, {ioJPEG_FLOAT, JDCT_FLOAT}};

struct TScaleRow {
  TIOJPEGScale Scale;
  unsigned Denominator;
};
constexpr TScaleRow kScales[] = {
    {ioJPEG_FULLSIZE, 1}, {ioJPEG_HALF, 2}, {ioJPEG_QUARTER, 4}, {ioJPEG_EIGHTH, 8}};

// How a decoded row reaches the bitmap.
enum TRowPath : uint8_t {
  rpDirect,        // the library writes the bitmap row itself
  rpConvertBGR,    // BGR row through the colour converter (colour management)
  rpConvertCMYK,   // CMYK row (optionally complemented) through the converter
  rpNone,          // a colour space that has no bitmap layout
};

// Trunc into int32 for values a file controls: NaN gives 0, anything beyond
// the range the nearest bound (a plain conversion would be undefined).
int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// The settings' converter, or the plain formulas for the pairs this reader
// uses while none is installed.
void ConvertRow(void* In, TIEColorSpace InSpace, void* Out, int32_t Width, TIOParamsVals& Params) {
  if (TIEConvertColorFunction f = IEGlobalSettings().ConvertColorFunction) {
    f(In, InSpace, Out, iecmsBGR, Width, &Params);
    return;
  }
  const auto* s = static_cast<const uint8_t*>(In);
  auto* d = static_cast<uint8_t*>(Out);
  if (InSpace == iecmsBGR) {
    std::memcpy(d, s, size_t(Width) * 3);
  } else if (InSpace == iecmsCMYK) {
    for (int32_t x = 0; x < Width; ++x, s += 4, d += 3) {
      d[2] = uint8_t(s[0] * s[3] / 255);
      d[1] = uint8_t(s[1] * s[3] / 255);
      d[0] = uint8_t(s[2] * s[3] / 255);
    }
  }
}

// ------------------------------------------------------------ bottom band

// Two pieces of memory read as one stream (a restarted datastream's own head
// and the original data after it), without copying the larger one.
class TIEJoinedMemoryStream : public TStream {
public:
  TIEJoinedMemoryStream(const uint8_t* First, size_t FirstSize, const uint8_t* Second, size_t SecondSize)
      : fFirst(First), fSecond(Second), fFirstSize(int64_t(FirstSize)), fSize(int64_t(FirstSize + SecondSize)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    auto* out = static_cast<uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count && fPos < fSize) {
      const bool first = fPos < fFirstSize;
      const int64_t n = std::min(Count - done, (first ? fFirstSize : fSize) - fPos);
      std::memcpy(out + done, first ? fFirst + fPos : fSecond + (fPos - fFirstSize), size_t(n));
      done += n;
      fPos += n;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : (Origin == soCurrent ? fPos : fSize);
    fPos = std::clamp<int64_t>(base + Offset, 0, fSize);
    return fPos;
  }
  int64_t Size() override { return fSize; }

private:
  const uint8_t* fFirst;
  const uint8_t* fSecond;
  int64_t fFirstSize, fSize, fPos = 0;
};

// The bottom band of a two-band decode: a second decompressor over a copy of
// the same data passes over the top band (entropy decoding only) and decodes
// the rest straight into the bitmap's rows. Clean only when it decoded every
// row of its band without a warning, an error or running out of data;
// otherwise the main decoder decodes the band itself, so that a damaged file
// gives exactly what a one-thread decode gives.
struct TBottomBand {
  // The JPEG data from its start to the stream's end (owned by the reader),
  // or from a restart marker on (owned here).
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  std::vector<uint8_t> Tail;
  J_COLOR_SPACE OutColorSpace = JCS_UNKNOWN;
  J_DCT_METHOD DctMethod = JDCT_ISLOW;
  unsigned ScaleNum = 1, ScaleDenom = 1;
  JDIMENSION Width = 0, Height = 0;
  int32_t From = 0, LeadIn = 0;
  std::vector<uint8_t*> Rows;  // the bitmap's rows From..Height-1
  size_t RowBytes = 0;
  // Without restart markers: first try to start at the bit where the band's
  // lead-in row begins (rows of ImcuRows output rows). The lead-in row's
  // lower half, decoded from there, must then equal the main decoder's, as
  // a check that the start was found right (Check, its rows from CheckFrom).
  bool StartAtBit = false;
  int32_t ImcuRows = 0;
  std::vector<uint8_t> Check;
  int32_t CheckFrom = 0;

  std::atomic<bool> Stop{false};
  std::atomic<int32_t> Done{0};  // rows of the band stored so far
  bool Clean = false;

  void Run() noexcept {
    try {
      Clean = Decode();
    } catch (...) {
      Clean = false;  // whatever it was, the main decoder does the band
    }
  }

private:
  // Starts decompressing Stream with the main decoder's output settings.
  void Start(TIEJpegContext& ctx, TStream& Stream) {
    ctx.AttachStream(Stream);
    ctx.ReadHeader(true);
    jpeg_decompress_struct& info = ctx.Info();
    info.out_color_space = OutColorSpace;
    info.dct_method = DctMethod;
    info.scale_num = ScaleNum;
    info.scale_denom = ScaleDenom;
    ctx.StartDecompress();
  }

  bool Decode() {
    bool aborting = false;
    TIEMemoryViewStream stream(Data, Size);
    TIEJpegContext ctx(&aborting);
    Start(ctx, stream);
    const jpeg_decompress_struct& info = ctx.Info();
    if (info.output_width != Width || info.output_height != Height || ctx.WarningCount() > 0) return false;
    if (StartAtBit && ImcuRows > 0) {
      TJpegRestart restart;
      if (JpegRestartAtBit(Data, Size, info, From / ImcuRows - 1, restart)) return DecodeRestarted(restart);
    }
    // Passing over all but the last iMCU row before the band, then decoding
    // that one, gives the band's first rows the same neighbours (for the
    // chroma upsampling) as a whole decode.
    const JDIMENSION skip = JDIMENSION(From - LeadIn);
    if (skip > 0 && ctx.SkipScanlines(skip) != skip) return false;
    return ReadBand(ctx, aborting, From, Height);
  }

  // Decodes the restarted datastream: the made-up row and the lead-in row
  // into scratch (keeping the lead-in's lower half to check), then the band.
  bool DecodeRestarted(const TJpegRestart& Restart) {
    bool aborting = false;
    TIEJoinedMemoryStream stream(Restart.Head.data(), Restart.Head.size(), Data + Restart.Rest,
                                 Size - Restart.Rest);
    TIEJpegContext ctx(&aborting);
    Start(ctx, stream);
    const jpeg_decompress_struct& info = ctx.Info();
    // Output row 0 of this datastream is row Offset of the picture.
    const int32_t lead = (Restart.LeadRows + 1) * ImcuRows, offset = From - lead;
    if (info.output_width != Width || int64_t(info.output_height) != int64_t(Height) - offset ||
        ctx.WarningCount() > 0)
      return false;
    CheckFrom = From - std::max(1, ImcuRows / 2);
    Check.resize(size_t(From - CheckFrom) * RowBytes);
    return ReadBand(ctx, aborting, lead, Height - JDIMENSION(offset));
  }

  // Rows up to BandFrom (in the decoder's numbering) into scratch, the rows
  // of CheckFrom.. among them kept in Check; then the band to BandEnd.
  bool ReadBand(TIEJpegContext& ctx, bool& aborting, int32_t BandFrom, JDIMENSION BandEnd) {
    jpeg_decompress_struct& info = ctx.Info();
    const int32_t offset = From - BandFrom;  // picture row of the decoder's row 0
    std::vector<uint8_t> scratch(RowBytes);
    JSAMPROW scratchRow = scratch.data();
    while (int32_t(info.output_scanline) < BandFrom) {
      const int32_t row = int32_t(info.output_scanline) + offset;
      JSAMPROW target = !Check.empty() && row >= CheckFrom ? Check.data() + size_t(row - CheckFrom) * RowBytes
                                                           : scratchRow;
      if (Stop.load(std::memory_order_relaxed) || ctx.ReadScanlines(&target, 1) != 1) return false;
    }
    JSAMPROW rows[kRowsPerCall];
    while (info.output_scanline < BandEnd) {
      if (Stop.load(std::memory_order_relaxed) || aborting || ctx.WarningCount() > 0) return false;
      const int32_t at = int32_t(info.output_scanline) - BandFrom;
      const int32_t want = std::min<int32_t>(kRowsPerCall, int32_t(BandEnd - info.output_scanline));
      for (int32_t i = 0; i < want; ++i) rows[i] = Rows[size_t(at + i)];
      const int32_t got = int32_t(ctx.ReadScanlines(rows, JDIMENSION(want)));
      if (got <= 0) return false;
      Done.store(at + got, std::memory_order_relaxed);
    }
    ctx.FinishDecompress();
    return !aborting && ctx.WarningCount() == 0 && !ctx.InputEnded();
  }
};

// ------------------------------------------------------------------ reader

// One call of ReadStreamJPEG once the start is found: the state its steps share.
class TJpegRead : TIEReaderBase {
public:
  TJpegRead(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
            const TIEJPEGReadOptions& Options)
      : TIEReaderBase("JPEG", Progress, Bitmap),
        fStream(Stream),
        fTableStream(Options.TableStream),
        fParams(Params),
        fPreview(Options.Preview),
        fRawYCbCr(Options.RawYCbCr),
        fReadMetaTags(Options.ReadMetaTags),
        fInvertCMYK(Options.InvertCMYK),
        fDiscardAppliedProfile(Options.DiscardAppliedProfile),
        fLoadICCProfile(Options.LoadICCProfile),
        fMaxRows(Options.MaxRows),
        fNativePixelFormat(Options.NativePixelFormat),
        fMetadata(Options.Metadata),
        fAskedWidth(Params.Width()),
        fAskedHeight(Params.Height()),
        fDataBytes(std::max<int64_t>(0, Stream.Size() - Stream.Position())) {}

  int32_t Run();

private:
  bool AttachStreams();
  void ReadHeader();
  void SetResolutionFromJFIF();
  void KeepMarkers();
  void ReadMetadata();
  void ApplyInteroperability();
  void ChooseColorLayout();
  void ChooseScale();
  bool Plausible();
  void Decode();
  // Rows up to StopAt (not past MaxRows); progress counts Other's rows too.
  void DecodeRows(int32_t StopAt, const std::atomic<int32_t>* Other = nullptr);
  bool TwoBandsPay() const;
  bool TakeDataIntoMemory();
  void DecodeInTwoBands();
  void ReportProgress(int32_t Rows);
  void CleanUp();

  TStream& fStream;
  TStream* fTableStream;
  TIOParamsVals& fParams;
  const bool fPreview, fRawYCbCr, fReadMetaTags, fInvertCMYK, fDiscardAppliedProfile, fLoadICCProfile;
  int32_t fMaxRows;
  const bool fNativePixelFormat;
  const TIEJPEGMetadataReaders fMetadata;
  const int32_t fAskedWidth, fAskedHeight;
  const int64_t fDataBytes;  // from the start of the JPEG data to the end of the stream

  // The JPEG data read into memory once, for decoders on two threads, and
  // the main decoder's stream over it from then on. Declared before the
  // context, which reads from it to its end.
  TIEAlignedBlock fData;
  std::unique_ptr<TIEMemoryViewStream> fDataStream;
  std::unique_ptr<TIEJpegContext> fContext;
  std::vector<uint8_t> fRowBuffer;
  TRowPath fRowPath = rpDirect;
  TIEPixelFormat fTargetFormat = ienull;  // ienull: leave the bitmap unallocated
  bool fColorManaged = false;
  bool fAdjustOrientation = false;
  int32_t fRowsStored = 0;
  int64_t fJpegStart = 0;    // where the JPEG data starts in the stream
  bool fMainDone = false;    // both bands decoded: the main decoder has nothing left to finish
  int32_t fLastPercent = -1;
  std::exception_ptr fTableError;
};

int32_t TJpegRead::Run() {
  try {
    // An embedded ICC profile, read ahead of the library.
    if (fLoadICCProfile) ReadJPEGICCProfile(fStream, fParams);
    // The context, its error manager pointing at the caller's flag.
    fContext = std::make_unique<TIEJpegContext>(fAborting);
    fJpegStart = fStream.Position();
    if (!Aborted() && AttachStreams() && !Aborted()) {
      ReadHeader();
      SetResolutionFromJFIF();
      KeepMarkers();
      if (fReadMetaTags) ReadMetadata();
      ApplyInteroperability();
      fColorManaged = fParams.InputICCProfileIfAny() != nullptr && IEGlobalSettings().EnableCMS;
      if (!Aborted()) {
        ChooseColorLayout();
        ChooseScale();
        if (fPreview) {
          fParams.SetWidth(int32_t(fContext->Info().image_width));
          fParams.SetHeight(int32_t(fContext->Info().image_height));
        } else {
          Decode();
        }
      }
    }
  } catch (const std::bad_alloc&) {
    Fail(iereOutOfMemory, "not enough memory to decode the image");
  } catch (const std::exception& e) {
    // A library error (or any other) ends the read; what was filled stays.
    // Most errors after the data ran out are that end's doing.
    if (fContext && fContext->ScanLimitHit())
      Fail(iereInvalid, "the data has more than " + std::to_string(TIEJpegLimits::kMaxScans) + " scans");
    else if (fContext && fContext->MemoryLimitHit())
      Fail(iereOutOfMemory, "decoding the image needs more memory than half the machine has");
    else if (fContext && fContext->InputEnded())
      Fail(iereTruncated, std::string("the file ends before the image does (") + e.what() + ")");
    else
      Fail(iereInvalid, e.what());
  }
  CleanUp();
  if (fTableError) std::rethrow_exception(fTableError);
  return fRowsStored;
}

// An abbreviated tables-only datastream first (JPEG-compressed TIFF), then
// the image. An error in the tables reaches the caller after the clean-up.
bool TJpegRead::AttachStreams() {
  if (fTableStream && fTableStream != &fStream && !fPreview) {
    fContext->AttachStream(*fTableStream);
    try {
      fContext->ReadHeader(false);
    } catch (const EIEJpegException& e) {
      Fail(iereInvalid, std::string("the tables datastream is damaged: ") + e.what());
      fTableError = std::current_exception();
      return false;
    }
  }
  fContext->AttachStream(fStream);
  return true;
}

// Header, keeping every APPn and COM payload whole.
void TJpegRead::ReadHeader() {
  fContext->SaveMarkers(JPEG_COM, kSavedMarkerLimit);
  for (int i = 0; i < 16; ++i) fContext->SaveMarkers(JPEG_APP0 + i, kSavedMarkerLimit);
  fContext->ReadHeader(true);
}

// Without a JFIF header the library reports unit 0 and density 1 x 1.
void TJpegRead::SetResolutionFromJFIF() {
  const jpeg_decompress_struct& info = fContext->Info();
  // The backing fields are written: the resolution setters would overwrite the
  // EXIF resolution with these values.
  switch (info.density_unit) {
    case 0:
    case 1:
      fParams.fDpiX = info.X_density;
      fParams.fDpiY = info.Y_density;
      break;
    case 2:
      fParams.fDpiX = TruncToInt32(info.X_density * 2.54);
      fParams.fDpiY = TruncToInt32(info.Y_density * 2.54);
      break;
    default:
      break;
  }
}

// Saved markers in file order, all but the first APP0 (the JFIF header).
void TJpegRead::KeepMarkers() {
  TIEMarkerList& list = fParams.JPEG_MarkerList();
  list.Clear();
  bool firstAPP0 = true;
  for (jpeg_saved_marker_ptr m = fContext->Info().marker_list; m; m = m->next) {
    if (m->marker == kAPP0 && firstAPP0) {
      firstAPP0 = false;
      continue;
    }
    list.AddMarker(m->marker, m->data, m->data_length);
  }
}

// IPTC from APP13, EXIF and XMP from APP1.
void TJpegRead::ReadMetadata() {
  const TIEMarkerList& list = fParams.JPEG_MarkerList();
  const TIEJPEGMetadataReaders& readers = fMetadata;
  if (readers.LoadIPTC) {
    for (int32_t i = 0; i < list.Count(); ++i) {
      if (list.MarkerType(i) != kAPP13) continue;
      const std::vector<uint8_t>& data = list.MarkerBytes(i);
      if (readers.LoadIPTC(fParams.IPTC_Info(), data.data(), int64_t(data.size()))) break;
    }
  }

  const int32_t jfifDpiX = fParams.fDpiX, jfifDpiY = fParams.fDpiY;
  if (readers.ReadEXIF) {
    for (int32_t i = 0; i < list.Count(); ++i) {
      if (list.MarkerType(i) != kAPP1) continue;
      // A copy: the EXIF reader may edit the marker list while it reads.
      const std::vector<uint8_t> data = list.MarkerBytes(i);
      if (data.empty() || !readers.ReadEXIF(data.data(), int64_t(data.size()), fParams)) continue;
      // JFIF's own density wins; only its 1 x 1 placeholder gives way to EXIF.
      if (jfifDpiX == 1 && jfifDpiY == 1) {
        const double f = fParams.EXIF_ResolutionUnit() == kEXIFUnitCentimetre ? 2.54 : 1.0;
        fParams.fDpiX = TruncToInt32(fParams.EXIF_XResolution() * f);
        fParams.fDpiY = TruncToInt32(fParams.EXIF_YResolution() * f);
      } else {
        fParams.fDpiX = jfifDpiX;
        fParams.fDpiY = jfifDpiY;
      }
      if (fParams.JPEG_EnableAdjustOrientation()) fAdjustOrientation = true;
      break;
    }
  }

  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != kAPP1) continue;
    const std::vector<uint8_t>& data = list.MarkerBytes(i);
    if (data.size() < kXMPMinPayload || std::memcmp(data.data(), kXMPNamespace, kXMPComparedBytes) != 0) continue;
    // The packet follows the namespace's NUL; a payload without one has no packet.
    const auto nul = std::find(data.begin(), data.end(), uint8_t(0));
    fParams.SetXMP_Info(nul == data.end() ? std::string() : std::string(nul + 1, data.end()));
    break;
  }
}

// An EXIF interoperability index "R03" declares Adobe RGB (1998).
void TJpegRead::ApplyInteroperability() {
  const TIEInteroperabilityIndexUsage usage = IEGlobalSettings().EXIFInteroperabilityIndexUsage;
  if (fParams.EXIF_InteropIndex() == "R03" && !fParams.InputICCProfileIfAny() &&
      (usage == ieiiApplyOnly || usage == ieiiApplyAndReset))
    fParams.InputICCProfile()->Assign_AdobeRGB1998();
}

// What the library delivers and how its rows reach the bitmap.
void TJpegRead::ChooseColorLayout() {
  jpeg_decompress_struct& info = fContext->Info();
  fParams.SetImageCount(1);
  fParams.SetBitsPerSample(8);
  info.out_color_space = info.jpeg_color_space;
  const TColorLayout* layout = FindLayout(info.jpeg_color_space);
  if (layout) {
    fParams.SetJPEG_ColorSpace(layout->ColorSpace);
    fParams.SetSamplesPerPixel(layout->Samples);
    info.out_color_space = layout->Output;
  }
  if (fRawYCbCr) info.out_color_space = JCS_YCbCr;

  for (const TDCTMethodRow& row : kDCTMethods)
    if (row.Method == fParams.JPEG_DCTMethod()) info.dct_method = row.Library;

  fParams.FreeColorMap();
  fParams.SetJPEG_Progressive(info.progressive_mode != FALSE);
  fParams.SetOriginalWidth(int32_t(info.image_width));
  fParams.SetOriginalHeight(int32_t(info.image_height));

  // The bitmap format and the row path. A view's bitmap (the drawable
  // location) cannot hold CMYK pixels, so they are converted there.
  const bool drawable = fBitmap && fBitmap->Location() == ieTBitmap;
  switch (info.out_color_space) {
    case JCS_GRAYSCALE:
      if (fNativePixelFormat) {
        fTargetFormat = ie8g;
      } else {
        // Grey into blue-green-red: the library widens each sample.
        info.out_color_space = JCS_EXT_BGR;
        fTargetFormat = ie24RGB;
      }
      fRowPath = rpDirect;
      break;
    case JCS_EXT_BGR:
      fTargetFormat = ie24RGB;
      fRowPath = fColorManaged ? rpConvertBGR : rpDirect;
      break;
    case JCS_YCbCr:
      fTargetFormat = ie24RGB;
      fRowPath = rpDirect;
      break;
    case JCS_CMYK:
      if (fNativePixelFormat && !drawable) {
        fTargetFormat = ieCMYK;
        fRowPath = rpDirect;
      } else {
        fTargetFormat = ie24RGB;
        fRowPath = rpConvertCMYK;
      }
      break;
    default:
      fTargetFormat = fNativePixelFormat ? ienull : ie24RGB;
      fRowPath = rpNone;
      break;
  }
}

// Scaling happens inside the library's inverse DCT.
void TJpegRead::ChooseScale() {
  jpeg_decompress_struct& info = fContext->Info();
  unsigned d = 1;
  if (fParams.JPEG_Scale() == ioJPEG_AUTOCALC) {
    // The smallest decode that still covers the size asked for.
    if (fAskedWidth > 0 && fAskedHeight > 0) {
      for (int n = 3; n >= 0; --n) {
        if (int64_t(info.image_width >> n) >= fAskedWidth && int64_t(info.image_height >> n) >= fAskedHeight) {
          d = 1u << n;
          break;
        }
      }
    }
  } else {
    for (const TScaleRow& row : kScales)
      if (row.Scale == fParams.JPEG_Scale()) d = row.Denominator;
  }
  info.scale_num = 1;
  info.scale_denom = d;
  fParams.SetJPEG_Scale_Used(int32_t(d));
}

// Whether the coded bytes could hold the image the header declares, before
// anything of its size is allocated: the bitmap, and for progressive or
// progressive data the library's whole-image coefficient buffer (two bytes
// a sample). Huffman coding needs at least a bit for each 8 x 8 block in some
// scan; arithmetic coding has no such floor, so its figure is far looser and
// the absolute allowance does the rest.
bool TJpegRead::Plausible() {
  const jpeg_decompress_struct& info = fContext->Info();
  const double d = info.scale_denom ? info.scale_denom : 1;
  const double bitmap = std::ceil(info.image_width / d) * std::ceil(info.image_height / d) * 4;
  const double coefficients =
      info.progressive_mode ? double(info.image_width) * info.image_height * info.num_components * 2 : 0;
  const double expansion = info.arith_code ? 65536 : 2048;
  if (IEPlausibleWork(std::max(bitmap, coefficients), double(fDataBytes), expansion)) return true;
  Fail(iereInvalid, "an image of " + std::to_string(info.image_width) + " x " + std::to_string(info.image_height) +
                        " pixels is more than the file's " + std::to_string(fDataBytes) + " bytes can hold");
  return false;
}

// Decompression into the bitmap.
void TJpegRead::Decode() {
  jpeg_decompress_struct& info = fContext->Info();
  if (!fBitmap) {
    Fail(iereInvalid, "no bitmap to decode into");
    return;
  }
  if (!Plausible()) return;
  fContext->StartDecompress();
  const int32_t width = int32_t(info.output_width), height = int32_t(info.output_height);
  fParams.SetWidth(width);
  fParams.SetHeight(height);
  fRowBuffer.assign(size_t(width) * size_t(std::max(4, info.output_components)), 0);

  if (fTargetFormat != ienull && !fBitmap->Allocate(width, height, fTargetFormat)) {
    // An image without a bitmap to hold it is a failed load.
    Fail(iereOutOfMemory, "not enough memory for a bitmap of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
    return;
  }
  if (fMaxRows < 0) fMaxRows = fBitmap->Height();

  if (fRowPath == rpNone) {
    // Two components, or more than four: no bitmap layout shows them.
    Fail(iereUnsupported, "images of " + std::to_string(info.num_components) + " components are not supported");
    return;
  }
  if (TwoBandsPay())
    DecodeInTwoBands();
  else
    DecodeRows(fMaxRows);
  if (fRowsStored < fMaxRows)
    Fail(iereInvalid, "only " + std::to_string(fRowsStored) + " of " + std::to_string(fMaxRows) + " rows could be decoded");
}

// Percentages only go up: a bottom band decoded again after a damaged
// second decode does not take the bar back.
void TJpegRead::ReportProgress(int32_t Rows) {
  fProgress.val = Rows;
  if (!fProgress.fOnProgress) return;
  const int32_t percent = int32_t(Rows * fProgress.per1);
  if (percent > fLastPercent) {
    fLastPercent = percent;
    fProgress.fOnProgress(fProgress.Sender, percent);
  }
}

void TJpegRead::DecodeRows(int32_t StopAt, const std::atomic<int32_t>* Other) {
  jpeg_decompress_struct& info = fContext->Info();
  const int32_t width = int32_t(info.output_width);
  const int32_t height = int32_t(info.output_height);
  StopAt = std::min(StopAt, fMaxRows);
  fProgress.per1 = 100.0 / height;
  // Rows of a bitmap kept in a temporary file are only valid one at a time.
  const int32_t rowsPerCall = fRowPath == rpDirect && fBitmap->TempFileName().empty() ? kRowsPerCall : 1;
  JSAMPROW rows[kRowsPerCall];
  JSAMPROW buffer = fRowBuffer.data();

  while (int32_t(info.output_scanline) < height && fRowsStored < StopAt) {
    int32_t got = 0;
    if (fRowPath == rpDirect) {
      const int32_t want = std::min({rowsPerCall, StopAt - fRowsStored, height - int32_t(info.output_scanline)});
      int32_t have = 0;
      while (have < want) {
        uint8_t* row = fBitmap->GetScanLine(fRowsStored + have);
        if (!row) break;
        rows[have++] = row;
      }
      if (have == 0) break;
      got = int32_t(fContext->ReadScanlines(rows, JDIMENSION(have)));
    } else {
      uint8_t* row = fBitmap->GetScanLine(fRowsStored);
      if (!row) break;
      got = int32_t(fContext->ReadScanlines(&buffer, 1));
      if (got > 0) {
        if (fRowPath == rpConvertCMYK) {
          if (Aborted()) break;
          if (fInvertCMYK)
            for (size_t i = 0; i < size_t(width) * 4; ++i) fRowBuffer[i] = uint8_t(255 - fRowBuffer[i]);
          ConvertRow(buffer, iecmsCMYK, row, width, fParams);
        } else {
          ConvertRow(buffer, iecmsBGR, row, width, fParams);
        }
      }
    }
    if (got <= 0) break;  // cannot happen with a source that never suspends

    for (int32_t i = 0; i < got; ++i) {
      ++fRowsStored;
      ReportProgress(fRowsStored + (Other ? Other->load(std::memory_order_relaxed) : 0));
      // A cancel stops after the row it came with; later rows of the same
      // call are in the bitmap but not counted.
      if (Aborted()) return;
    }
  }
}

// Two bands pay off for large sequential pictures whose rows the library
// writes straight into a bitmap in memory, on a machine with two cores.
bool TJpegRead::TwoBandsPay() const {
  const jpeg_decompress_struct& info = fContext->Info();
  // A reduced read still entropy decodes every block, the larger part of its
  // work; it is split by the coded picture's size where the second decoder
  // can start at its band without decoding the rows above (no restart
  // markers, or markers at row ends), else by the rows it outputs.
  const bool startsAtBand =
      info.restart_interval == 0 || (info.MCUs_per_row > 0 && info.restart_interval % info.MCUs_per_row == 0);
  const int64_t pixels = startsAtBand ? int64_t(info.image_width) * info.image_height
                                      : int64_t(info.output_width) * info.output_height;
  return fRowPath == rpDirect && !info.progressive_mode && !info.arith_code &&
         !jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info)) && !fTableStream &&
         fBitmap->RowsInPlace() && fMaxRows == int32_t(info.output_height) &&
         pixels >= IESplitMinPixels(kTwoBandMinPixels) && IEDecodeThreads() >= 2;
}

// Reads the JPEG data into memory (a single large read, into huge pages where
// the system has them) and moves the main decoder onto it at the point it has
// reached, so that the data comes from the file once for both decoders and
// the main one no longer calls the system for each buffer. False (nothing
// changed) when the memory or the read is refused.
bool TJpegRead::TakeDataIntoMemory() {
  TIEStreamPositionGuard keep(fStream);
  const int64_t reached = keep.Start() - fJpegStart;
  if (reached < 0 || reached > fDataBytes || !fData.Allocate(fDataBytes, iemaAuto)) return false;
  if (!fStream.ReadExactAt(fJpegStart, fData.Data(), fDataBytes)) {
    fData.Free();
    return false;
  }
  fDataStream = std::make_unique<TIEMemoryViewStream>(fData.Data(), size_t(fDataBytes));
  fDataStream->SetPosition(reached);
  fContext->SwitchStream(*fDataStream);
  return true;
}

// The top band on this thread, the bottom band on a second one; the
// result is the same as DecodeRows over the whole picture. Progress and
// cancelling are handled here, on the caller's thread, for both bands.
void TJpegRead::DecodeInTwoBands() {
  jpeg_decompress_struct& info = fContext->Info();
  const int32_t height = int32_t(info.output_height);
#if JPEG_LIB_VERSION >= 70
  const int32_t imcuRows = info.max_v_samp_factor * info.min_DCT_v_scaled_size;
#else
  const int32_t imcuRows = info.max_v_samp_factor * info.min_DCT_scaled_size;
#endif
  auto band = std::make_unique<TBottomBand>();
  if (imcuRows <= 0) {
    DecodeRows(fMaxRows);
    return;
  }
  band->Width = info.output_width;
  band->Height = info.output_height;
  band->OutColorSpace = info.out_color_space;
  band->DctMethod = info.dct_method;
  band->ScaleNum = info.scale_num;
  band->ScaleDenom = info.scale_denom;
  band->RowBytes = size_t(info.output_width) * size_t(std::max(1, info.output_components));
  // The data in memory for both decoders: the stream is not ours to share
  // between threads, and one read costs far less than the decode it saves —
  // unless the stream goes on far beyond any coding of this picture (a small
  // picture before a large tail); one thread then reads it as it is.
  const double codedBytes = double(info.image_width) * info.image_height * std::max(1, info.num_components);
  if (double(fDataBytes) > 8.0 * std::max(double(band->RowBytes) * height, codedBytes) + double(1 << 20) ||
      !TakeDataIntoMemory()) {
    DecodeRows(fMaxRows);
    return;
  }
  band->Data = fData.Data();
  band->Size = size_t(fDataBytes);
  // With restart markers at row ends the bands are halves: the second
  // decoder starts at a marker an iMCU row above its band (to give the
  // band's first rows their neighbours) and decodes nothing else above.
  // Without them it must entropy decode the top band to pass over it, so
  // the top band is the larger; passing over all but the last iMCU row
  // before the band, then decoding that one, gives the same neighbours.
  int32_t split = height / 2 / imcuRows * imcuRows;
  int32_t start = split / imcuRows - 1;
  std::vector<uint8_t> tail;
  if (split >= 2 * imcuRows && JpegRestartAtMarker(band->Data, band->Size, info, start, tail)) {
    band->Tail.swap(tail);
    band->Data = band->Tail.data();
    band->Size = band->Tail.size();
    const int32_t offset = start * imcuRows;
    band->Height = JDIMENSION(height - offset);
    band->From = split - offset;
    band->LeadIn = band->From;
  } else {
    const bool reading = info.restart_interval == 0;
    const double share = reading ? kTopBandShareReading : kTopBandSharePassing;
    split = std::max(imcuRows, int32_t(height * share) / imcuRows * imcuRows);
    band->From = split;
    band->LeadIn = std::min(split, imcuRows);
    band->StartAtBit = reading && split >= 2 * imcuRows;
    band->ImcuRows = imcuRows;
  }
  if (split >= height) {
    DecodeRows(fMaxRows);
    return;
  }
  band->Rows.reserve(size_t(height - split));
  for (int32_t y = split; y < height; ++y) {
    uint8_t* row = fBitmap->GetScanLine(y);
    if (!row) {
      DecodeRows(fMaxRows);
      return;
    }
    band->Rows.push_back(row);
  }

  TIEBandThread worker(band->Stop);
  if (!worker.Start([b = band.get()] { b->Run(); })) {
    DecodeRows(fMaxRows);  // no thread to be had: one thread does it all
    return;
  }

  // A one-thread decode that stops in the top band (a failure, a cancel, a
  // library error) never reaches the bottom band: its rows are not left
  // behind as if they had been decoded.
  auto undoBand = [&] {
    worker.Join();
    for (uint8_t* row : band->Rows) std::memset(row, 0, band->RowBytes);
  };
  try {
    DecodeRows(split, &band->Done);
  } catch (...) {
    undoBand();
    throw;
  }
  if (Aborted() || fRowsStored < split) {
    undoBand();
    return;
  }
  while (!worker.WaitFinished(10)) {
    ReportProgress(fRowsStored + band->Done.load(std::memory_order_relaxed));
    if (Aborted()) band->Stop = true;
  }
  worker.Join();
  if (Aborted()) return;
  // A band started at a bit found by reading the codes above must agree
  // with the main decoder on the rows both decoded.
  if (band->Clean && !band->Check.empty()) {
    for (int32_t y = band->CheckFrom; y < split && band->Clean; ++y) {
      const uint8_t* kept = band->Check.data() + size_t(y - band->CheckFrom) * band->RowBytes;
      band->Clean = std::memcmp(fBitmap->GetScanLine(y), kept, band->RowBytes) == 0;
    }
  }
  // Damage above the band may take a one-thread decoder's reading of the
  // data below out of step; the band is then decoded again as it would be.
  if (band->Clean && fContext->WarningCount() == 0) {
    fRowsStored = height;
    ReportProgress(fRowsStored);
    // The second decoder read the data to its end; this one stops here.
    fContext->AbortDecompress();
    fMainDone = true;
    return;
  }
  DecodeRows(fMaxRows);  // the bottom band again, as one thread does it
}

// Runs on every path once the context was asked for.
void TJpegRead::CleanUp() {
  if (fDiscardAppliedProfile && fColorManaged) {
    TIEICC* profile = fParams.InputICCProfileIfAny();
    if (profile && profile->IsTransforming()) {
      // The pixels are in the output space now; a later save must not carry
      // the old profile.
      profile->FreeTransform();
      fParams.JPEG_MarkerList().DeleteMarkerInstances(kAPP2);
      if (IEGlobalSettings().EXIFInteroperabilityIndexUsage == ieiiApplyAndReset) {
        fParams.SetEXIF_InteropIndex(std::string());
        fParams.SetEXIF_InteropVersion(std::string());
      }
    }
  }

  if (fContext && !Aborted() && !fPreview && !fMainDone) {
    // Without the pointer a read that stopped at MaxRows ends silently.
    fContext->SetAbortPointer(nullptr);
    try {
      fContext->FinishDecompress();
    } catch (const std::exception& e) {
      Fail(iereInvalid, e.what());
    }
  }

  int32_t warnings = 0, lastCode = 0;
  if (fContext) {
    warnings = fContext->WarningCount();
    lastCode = fContext->LastMessageCode();
  }
  fContext.reset();
  // The stream is left where the main decoder's reading reached, as when it
  // read the stream itself.
  if (fDataStream) {
    try {
      fStream.SetPosition(fJpegStart + fDataStream->Position());
    } catch (...) {
    }
    fDataStream.reset();
    fData.Free();
  }
  fRowBuffer = std::vector<uint8_t>();
  if (warnings > 0) {
    fParams.SetJPEG_WarningTot(warnings);
    fParams.SetJPEG_WarningCode(lastCode);
  }

  if (fAdjustOrientation && !fPreview && fRowsStored > 0 && fBitmap) {
    try {
      IEApplyOrientation(*fBitmap, fParams.EXIF_Orientation());
      fParams.SetEXIF_Orientation(1);
    } catch (const std::bad_alloc&) {
      Fail(iereOutOfMemory, "not enough memory to turn the image upright");
    } catch (const std::exception& e) {
      Fail(iereInvalid, e.what());
    }
  }
}

}  // namespace

// ------------------------------------------------------------ entry points

bool IEReadJPEGEXIF(const uint8_t* Data, int64_t Length, TIOParamsVals& Params) {
  return ReadEXIFFromAPP1(Data, Length, Params, &ReadEXIFTIFFCore);
}

bool IELoadJPEGIPTC(TIEIPTCInfoList& List, const uint8_t* Buffer, int64_t Length) {
  return List.LoadFromStandardBuffer(Buffer, Length);
}

void ReadJPEGICCProfile(TStream& Stream, TIOParamsVals& IOParams) {
  const std::vector<uint8_t> profile = CollectJPEGICCProfile(Stream);
  if (!profile.empty()) IOParams.InputICCProfile()->LoadFromBuffer(profile.data(), profile.size());
}

int32_t ReadJPEG(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                 const TIEJPEGReadOptions& Options) {
  // The EXIF thumbnail in place of the image, when the file carries one.
  if (IOParams.JPEG_GetExifThumbnail()) {
    // An earlier read's thumbnail is dropped as it is: asking for it would
    // decode it only to free it.
    IOParams.fEXIF_BitmapPending = nullptr;
    if (IOParams.fEXIF_Bitmap) IOParams.fEXIF_Bitmap->FreeImage();
    IOParams.SetJPEG_GetExifThumbnail(false);
    const int32_t askedWidth = IOParams.Width(), askedHeight = IOParams.Height();
    // Parameters only, so nothing here raises (the tables stream is not read).
    TIEJPEGReadOptions header = Options;
    header.Preview = true;
    header.ReadMetaTags = true;
    header.LoadICCProfile = false;
    header.MaxRows = -1;
    header.NativePixelFormat = IOParams.IsNativePixelFormat;
    ReadJPEG(Stream, Bitmap, IOParams, Progress, header);
    Stream.SetPosition(0);
    IOParams.SetJPEG_GetExifThumbnail(true);
    const TIEBitmap* thumb = IOParams.EXIF_Bitmap();
    if (thumb && !thumb->IsEmpty() && Bitmap) {
      try {
        Bitmap->Assign(*thumb);
      } catch (const std::exception& e) {
        // A format the target's location cannot hold.
        Progress.Fail(iereUnsupported, std::string("JPEG: the EXIF thumbnail cannot be shown: ") + e.what());
      }
      return 0;
    }
    Stream.SetPosition(0);
    IOParams.SetWidth(askedWidth);
    IOParams.SetHeight(askedHeight);
    IOParams.SetOriginalWidth(askedWidth);
    IOParams.SetOriginalHeight(askedHeight);
  }

  // The start of the data, within 150 bytes.
  IOParams.SetJPEG_WarningTot(0);
  IOParams.SetJPEG_WarningCode(0);
  const int64_t start = FindJPEGStart(Stream, true);
  if (start < 0) {
    Progress.Fail(iereInvalid, "JPEG: no JPEG data (FF D8 FF) within the first " +
                                   std::to_string(kJPEGStartSearchSpan) + " bytes");
    return 0;
  }
  Stream.SetPosition(start);

  TJpegRead read(Stream, Bitmap, IOParams, Progress, Options);
  return read.Run();
}

int32_t ReadStreamJPEG(TStream& Stream, TStream* TableStream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetaTags, bool InvertCMYK,
                       bool DiscardAppliedProfile, bool LoadICCProfile, int32_t MaxRows, bool NativePixelFormat) {
  return ReadJPEG(Stream, Bitmap, IOParams, Progress,
                  {.TableStream = TableStream, .Preview = Preview, .RawYCbCr = RawYCbCr, .ReadMetaTags = ReadMetaTags,
                   .InvertCMYK = InvertCMYK, .DiscardAppliedProfile = DiscardAppliedProfile,
                   .LoadICCProfile = LoadICCProfile, .MaxRows = MaxRows, .NativePixelFormat = NativePixelFormat,
                   .Metadata = {}});
}

// ------------------------------------------------------------ the format

namespace {

void ReadJPEGCall(TIEReaderCall& c) {
  ReadJPEG(c.Stream, c.Bitmap, c.Params, c.Progress,
           {.Preview = c.Preview, .NativePixelFormat = c.Params.IsNativePixelFormat, .Metadata = {}});
}

// A stream header named "JFIF" in front of the image.
bool TestJFIFHeader(TIEDetectInput& in) { return in.StreamHeaderIs("JFIF"); }

// Offset (from the start) of the first FF D8 FF among the first span positions.
int64_t FindJPEGAt(TStream& s, int64_t start, int32_t span) {
  uint8_t b[kJPEGStartSearchSpan + 2];
  const int64_t got = s.ReadAt(start, b, int64_t(span) + 2);
  for (int64_t k = 0; k < span && k + 3 <= got; ++k)
    if (b[k] == 0xFF && b[k + 1] == 0xD8 && b[k + 2] == 0xFF) return k;
  return -1;
}

bool TestJPEG(TIEDetectInput& in) { return FindJPEGAt(in.Stream, in.Start, kJPEGStartSearchSpan) >= 0; }

}  // namespace

namespace {
const char* const kJPEGColorSpaceDetail[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
std::string JPEGTypeDetail(const TIOParamsVals& p) { return IETableText(kJPEGColorSpaceDetail, p.JPEG_ColorSpace()); }
}  // namespace

const TIEFormatDescriptor IEJPEGFormat = {
    .FileType = ftJPEG,
    .FullName = "JPEG Bitmap",
    .ShortName = "JPEG",
    .Extensions = "JPG;JPEG;JPE;JIF",
    .SuitableExtension = "jpeg",
    .DialogPage = ppJPEG,
    .Writable = true,
    // The start search comes late: many formats may hold FF D8 FF early on.
    .Detect = {TestJFIFHeader, TestJPEG},
    .Read = ReadJPEGCall,
    .Pipeline = {.FileBufferSize = 65536, .FileBufferRelative = true, .StreamHeader = ishJFIF},
    .TypeDetail = JPEGTypeDetail,
    .Dialog = {.Caption = "JPEG Bitmap", .Common = "*.jpg"}};

int64_t FindJPEGStart(TStream& Stream, bool Search) {
  try {
    TIEStreamPositionGuard keep(Stream);
    const int64_t k = FindJPEGAt(Stream, keep.Start(), Search ? kJPEGStartSearchSpan : 1);
    if (k < 0) return -1;
    return Search ? keep.Start() + k : 0;
  } catch (...) {
    return -1;
  }
}
