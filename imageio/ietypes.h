#pragma once
// Types shared by every part of the image library: pixel records and formats,
// file type ids, the progress record, the reader and content-test shapes, one
// row of the format registry, and the replaceable LZW routine types.
#include <cstdint>
#include <functional>
#include <string>

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TImageIO;
struct TIEFormatDescriptor;

// ------------------------------------------------------------ pixel records
#pragma pack(push, 1)
struct TRGB { uint8_t b, g, r; };
struct TRGBA { uint8_t b, g, r, a; };
struct TRGB48 { uint16_t r, g, b; };
struct TCMYK { uint8_t c, m, y, k; };
struct TCIELab { uint8_t l; int8_t a, b; };
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);

inline bool operator==(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

enum TIEPixelFormat : uint8_t {
  ienull = 0, ie1g = 1, ie8p = 2, ie8g = 3, ie16g = 4, ie24RGB = 5,
  ie32f = 6, ieCMYK = 7, ie48RGB = 8, ieCIELab = 9, ie32RGB = 10
};

// Row layouts known to the colour converter.
enum TIEColorSpace : uint8_t {
  iecmsRGB = 0, iecmsBGR = 1, iecmsCMYK = 2, iecmsCMYK6 = 3, iecmsCIELab = 4,
  iecmsGray8 = 5, iecmsRGB48 = 6, iecmsRGB48_SE = 7, iecmsYCBCR = 8
};

// --------------------------------------------------------------- file types
enum : int32_t {
  ftUnknown = 0, ftTIFF = 1, ftGIF = 2, ftJPEG = 3, ftPCX = 4, ftBMP = 5, ftICO = 6, ftCUR = 7,
  ftPNG = 8, ftWMF = 9, ftEMF = 10, ftTGA = 11, ftPXM = 12, ftJP2 = 13, ftJ2K = 14, ftAVI = 15,
  ftWBMP = 16, ftPS = 17, ftPDF = 18, ftDCX = 19, ftRAW = 20, ftBMPRAW = 21, ftWMV = 22,
  ftMPEG = 23, ftPSD = 24, ftIEV = 25, ftLYR = 26, ftALL = 27, ftDICOM = 28, ftHDP = 29,
  // Beyond the original formats: HEIF photographs, AVIF and WebP.
  ftHEIF = 30, ftAVIF = 31, ftWEBP = 32
};

// ------------------------------------------------------------------ failures
// Why a read failed. The message is short, names the format and what was
// wrong ("TIFF: strip 3 ends beyond the end of the file").
enum TIEReadErrorKind : uint8_t {
  iereNone = 0,
  iereTruncated = 1,    // the data ends before the image does
  iereInvalid = 2,      // the data breaks the format's rules
  iereUnsupported = 3,  // a valid variant, or a format, that this library does not read
  iereCancelled = 4,    // the caller asked the read to stop
  iereOutOfMemory = 5,
  iereIOError = 6,      // the file or device failed (not the data)
};

struct TIEReadError {
  TIEReadErrorKind Kind = iereNone;
  std::string Message;
  bool Failed() const { return Kind != iereNone; }
  void Clear() {
    Kind = iereNone;
    Message.clear();
  }
};

// A short word for a kind ("truncated", "invalid data", ...).
const char* IEReadErrorKindText(TIEReadErrorKind Kind);

// ------------------------------------------------------------------ progress
// Called with the sender and a whole percentage.
using TIEProgressEvent = std::function<void(TImageIO* Sender, int32_t per)>;

struct TProgressRec {
  TIEProgressEvent fOnProgress;
  TImageIO* Sender = nullptr;
  int32_t val = 0;
  int32_t tot = 0;
  double per1 = 0;
  double per2 = 0;
  bool* Aborting = nullptr;
  // Where a failing reader leaves its reason (nullptr: nobody asks).
  TIEReadError* Error = nullptr;

  void Report(int32_t per) const {
    if (fOnProgress) fOnProgress(Sender, per);
  }
  bool IsAborting() const { return Aborting && *Aborting; }
  void Abort() const {
    if (Aborting) *Aborting = true;
  }
  // Sets the abort flag with a reason; the first reason given is kept, so a
  // read stopped by its caller stays "cancelled".
  void Fail(TIEReadErrorKind Kind, std::string Message) const {
    Abort();
    if (Error && !Error->Failed()) {
      Error->Kind = Kind;
      Error->Message = std::move(Message);
    }
  }
  // Takes a failure back (a reader that decides to keep what it decoded).
  void ClearFailure() const {
    if (Aborting) *Aborting = false;
    if (Error) Error->Clear();
  }
};

// ------------------------------------------------------- reader shapes, rows
using TIEReadImageStream =
    std::function<void(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview)>;
using TIEWriteImageStream =
    std::function<void(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress)>;
// Content test: the stream at the start of the data and the format id being tried.
using TIETryImageStream = std::function<bool(TStream& Stream, int32_t TryingFormat)>;

enum TPreviewParam : uint16_t {
  ppALL = 1 << 0, ppAUTO = 1 << 1, ppJPEG = 1 << 2, ppTIFF = 1 << 3, ppGIF = 1 << 4,
  ppBMP = 1 << 5, ppPCX = 1 << 6, ppPNG = 1 << 7, ppTGA = 1 << 8, ppJ2000 = 1 << 9
};
using TPreviewParams = uint16_t;  // a set of TPreviewParam bits

// One row of the format registry.
struct TIEFileFormatInfo {
  int32_t FileType = ftUnknown;
  std::string FullName;
  std::string Extensions;         // without dots, ";"-separated, upper case as registered
  std::string SuitableExtension;  // proposed when writing
  bool InternalFormat = true;
  TPreviewParams DialogPage = 0;
  TIEReadImageStream ReadFunction;
  TIEWriteImageStream WriteFunction;
  TIETryImageStream TryFunction;
  // The format's own descriptor for the library's built-in formats; nullptr
  // for rows added at run time with their own routines.
  const TIEFormatDescriptor* Descriptor = nullptr;
};

// ------------------------------------------------------ replaceable routines
// TIFF LZW row decoder: CompBuf/CompLen is the block's compressed bytes (nullptr
// to release the state), LineSize the row size, Id the decoder state (nullptr
// before the first call of a block). Answers a buffer starting with the next
// LineSize decoded bytes, or nullptr on error. CompLen bounds every read.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* CompBuf, int64_t CompLen, int32_t LineSize, void*& Id,
                                        int32_t FillOrder);
using TTIFFLZWCompFunc = void (*)();  // writers are not part of this system
// GIF LZW decoder: reads the minimum code size and the data sub-blocks from the
// stream and writes Width x Height indices into FData.
using TGIFLZWDecompFunc = void (*)(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData);
using TGIFLZWCompFunc = void (*)();
