#pragma once
// What the core knows of one image format, in one record: the registry row's
// fields, the content tests with their place in detection, the read entries
// and how the load pipeline drives them. Each reader keeps its format's
// descriptor in its own source file; the ordered list in formats/ registers
// them at start-up. The core never names a reader: it only walks descriptors.
#include <cstdint>
#include <memory>

#include <string>

#include "iemedia.h"
#include "ietypes.h"
#include "tiffdir.h"

class TIEMask;
class TStream;

// ------------------------------------------------------------ content tests

// What a content test sees: the stream, the absolute position where the data
// starts, the bytes from there to the end, and the first bytes already read.
// A test may move the stream freely and may raise; detection puts the
// position back and takes an error for "no".
class TIEDetectInput {
public:
  TIEDetectInput(TStream& Stream, int64_t Start, int64_t Avail);
  ~TIEDetectInput();
  TIEDetectInput(const TIEDetectInput&) = delete;
  TIEDetectInput& operator=(const TIEDetectInput&) = delete;

  TStream& Stream;
  const int64_t Start;
  const int64_t Avail;
  // The first kHeadSize bytes (fewer when the stream is shorter: HeadLen).
  static constexpr int32_t kHeadSize = 32;
  uint8_t Head[kHeadSize] = {};
  int32_t HeadLen = 0;

  // Whether the first n bytes are held and equal Bytes.
  bool HeadIs(const void* Bytes, int32_t n) const;
  // Whether the data starts with a 12-byte stream header of that name.
  bool StreamHeaderIs(const char* Name) const;
  // Exactly n bytes at Offset from the start, or false.
  bool ReadAt(int64_t Offset, void* Buffer, int64_t n);
  // The header and first directory of a TIFF-structured block at the start,
  // read once and shared by every test that looks at TIFF structures.
  const TTIFFProbe& TIFF();

private:
  std::unique_ptr<TTIFFProbe> fTIFF;
};

using TIEContentTest = bool (*)(TIEDetectInput& In);

// How many content tests one format may offer.
constexpr int32_t kIEMaxDetectSteps = 3;

// Runs one content test from the stream's current position: the position is
// restored and an error is "no". The formats' named tests (IsTIFFStream,
// DetectPNG, ...) are this over their own test.
bool IERunContentTest(TStream& Stream, TIEContentTest Test);

// A step of detection as the registry keeps it: the test, the id it gives and
// the test's index in its descriptor's Detect list.
struct TIEFormatDetectStep {
  TIEContentTest Test = nullptr;
  int32_t FileType = 0;
  int32_t Step = 0;
};

// ------------------------------------------------------------ reading

// One reader call of the pipeline: what a format's reader receives and hands back.
struct TIEReaderCall {
  TImageIO* IO;                        // the image object, nullptr outside the pipeline
  TStream& Stream;
  TIEBitmap* Bitmap;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  bool Preview;                        // parameters only: the bitmap is left as it was
  bool FromFile;
  int64_t ByteBudget;                  // bytes of image data available (stream size, or a header's size field)
  std::unique_ptr<TIEMask> AlphaMask;  // set by readers that collect transparency
  int32_t ImageCount = 0;              // set by multi-image readers
};
using TIEFormatReadFunc = void (*)(TIEReaderCall& Call);

// The 12-byte header that may stand before the image in a stream.
enum TIEStreamHeaderKind : uint8_t { ishNone = 0, ishJFIF = 1, ishTIFF = 2, ishPCX = 3 };

// How the pipeline's wrappers drive a format: their differences from the
// common steps.
struct TIEPipelineRules {
  int32_t FileBufferSize = 0;        // file loads read through a buffered stream of this size
  bool FileBufferRelative = false;   // that buffered stream always counts relative
  TIEStreamHeaderKind StreamHeader = ishNone;
  bool ReturnsImageCount = false;    // the wrappers answer an image count (-1 when aborted)
  bool FixDpi = true;                // a resolution below 2 becomes the default
  bool AutoAdjustDpi = true;         // square pixels when AutoAdjustDPI is on
  bool PushDpiFile = true;           // file loads push the resolution to the view
  bool PushDpiStream = true;         // stream loads push the resolution to the view
  bool FileNameAfterFinish = false;  // file loads set FileName after the finish step
  bool ViewLoader = false;           // the attached view's own loaders read it, never a reader
  // The image carries a background colour (PNG_Background): file loads hand
  // the object's background to the reader first, and after the read the
  // object's background follows the record's.
  bool BackgroundFromImage = false;
  // A picture drawn at the size the caller asks for (a metafile): the import
  // entry points take it, and a stream load of it goes through detection.
  bool Rendered = false;
  // A video file: a file load opens it as the video entry points of
  // VideoContainer do and reads frame ImageIndex. The registry has no row
  // for it; its extensions are the descriptor's.
  bool VideoFile = false;
  TIEVideoContainer VideoContainer = ievcAVI;
  // The extension decides a file load even when the caller names a format.
  bool ExtensionDecides = false;
};

// ------------------------------------------------------------ descriptor

struct TIEFormatDescriptor {
  int32_t FileType = ftUnknown;
  // The registry row. A format without a row (Registered false) can still be
  // detected by content.
  const char* FullName = "";
  const char* ShortName = "";      // names the format in failure messages
  const char* Extensions = "";     // ";"-separated, upper case
  const char* SuitableExtension = "";
  TPreviewParams DialogPage = 0;
  bool Readable = true;            // the row marks the format readable
  bool Writable = false;           // the row marks the format writable
  bool Registered = true;
  bool (*Available)() = nullptr;   // the row is registered only when this answers true
  // Content tests; where each runs is the detection order's business
  // (IESetDetectionOrder), not the descriptor's.
  TIEContentTest Detect[kIEMaxDetectSteps] = {};
  // The reader: Read fills bitmap and record; ReadParams fills the record only
  // (nullptr: Read with Preview set). A readable format without a reader yet
  // fails its loads with an "unsupported" reason.
  TIEFormatReadFunc Read = nullptr;
  TIEFormatReadFunc ReadParams = nullptr;
  TIEPipelineRules Pipeline = {};
  // What the record's file type text adds after the name (the compression,
  // colour space, version or camera the record holds); nullptr adds nothing.
  std::string (*TypeDetail)(const TIOParamsVals& Params) = nullptr;
  // How long one frame stays on show, in milliseconds, as the record holds
  // it; nullptr: the format has no frame timing (0).
  int32_t (*FrameDelay)(const TIOParamsVals& Params) = nullptr;
  // Detection by file name: a file whose extension names this format but
  // whose content reads as ContentOnOutside is this format (camera files
  // that are plain TIFF on the outside).
  int32_t ContentOnOutside = ftUnknown;
  // When the extension is verified, content of this format is accepted
  // under whatever format the name gives (icons and cursors share one
  // layout; the name tells which is meant).
  bool NameDecides = false;
  // The open dialog: the entry's caption ("JPEG Bitmap"), its patterns when
  // they are not the extensions ("*.mpeg;*.mpg"), and what the format adds to
  // the entry of common files ("*.jpg"); no caption, no entry.
  struct TDialogEntry {
    const char* Caption = nullptr;
    const char* Patterns = nullptr;
    const char* Common = nullptr;
  } Dialog = {};
};

// The entry of a text table at an enumeration's value; "" beyond its end.
template <size_t N, typename E>
std::string IETableText(const char* const (&Table)[N], E Value) {
  const auto i = static_cast<size_t>(Value);
  return i < N ? Table[i] : "";
}

// Registers a format: its registry row (when it has one), its content tests
// and its reader. A format registered again under the same id keeps its row
// and place but uses the new descriptor; the one it replaces is answered
// (nullptr when the id was new). The descriptor must outlive its registration.
const TIEFormatDescriptor* IERegisterFormat(const TIEFormatDescriptor& Format);
// One place in the detection order: test Step of Format's Detect list. A place
// without a format marks where the formats added at run time are tried (the
// registry rows with their own TryFunction, and the tests of descriptors
// registered later that the order does not place).
struct TIEDetectPlace {
  const TIEFormatDescriptor* Format = nullptr;
  int32_t Step = 0;
};
// Sets the order in which detection runs the content tests, first to last.
// Tests of registered formats that the order leaves out run at the run-time
// place, in registration order.
void IESetDetectionOrder(const TIEDetectPlace* Order, size_t Count);

// The registered descriptor of an id, or nullptr.
const TIEFormatDescriptor* IEFindFormat(int32_t FileType);
// The short name of an id for messages ("TIFF"); "image" when unknown.
const char* IEFormatShortName(int32_t FileType);
// The registered video file format whose extensions hold Extension (with or
// without its dot, any case), or nullptr.
const TIEFormatDescriptor* IEFindVideoFormat(const std::string& Extension);

// Runs a descriptor's reader (or its parameters-only entry) on a prepared
// call, then the record's finishing step; a format without a reader fails
// the call with a reason.
void IERunFormatReader(const TIEFormatDescriptor& Format, TIEReaderCall& Call);

// What completes a record after every reader, whatever the format: the
// metadata layer installs it when the formats are registered (a position
// kept only in XMP, taken when the EXIF block held none). Only then is it
// known whether the reader's EXIF block held a position of its own.
using TIERecordFinisher = void (*)(TIOParamsVals& Params);
void IESetRecordFinisher(TIERecordFinisher Finisher);
