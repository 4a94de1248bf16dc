/*
 * Loads images into a bitmap for TImageIO from files, streams, web addresses and video files, and
 * can also read just the parameters. The public loaders pick a format by id, extension or detected
 * content, then go through one of three paths: FileWrapper or StreamWrapper for built-in formats,
 * NonInternalLoad for formats registered with their own read function, or OpenVideo and
 * LoadVideoFrame for media. These paths share fAborting (the failure flag readers set through
 * TProgressRec), fLastError (where NoteFailure keeps only the first reason) and fParams. Each path
 * ends in FinishStep, which reports 100 percent and then the finish event. After a read, the code
 * fixes the DPI, applies any alpha mask, tells the view, and returns !fAborting.
 */
#include "imageio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "iebitmap.h"
#include "iedetect.h"
#include "iemedia.h"
#include "ieexceptions.h"
#include "ieformat.h"
#include "ieparams.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"
#include "ieresample.h"
#include "ieurl.h"

namespace {

// Runs the finish step when a wrapper is left, also by an exception.
class FinishGuard {
public:
  // A null function makes the guard do nothing.
  explicit FinishGuard(std::function<void()> f) : f_(std::move(f)) {}
  // Runs the step when it is still set, so a wrapper that leaves by an early return or an
  // exception still reports its finish.
  ~FinishGuard() {
    if (f_) f_();
  }
  void Dismiss() { f_ = nullptr; }
  // The step is moved out before it is called. The destructor then finds f_ empty, so the step
  // runs at most once.
  void RunNow() {
    auto f = std::move(f_);
    f_ = nullptr;
    if (f) f();
  }

private:
  std::function<void()> f_;
};

// The 12-byte stream header: a zero-terminated name in 5 bytes, 3 unused,
// then the little-endian count of image bytes that follow.
struct StreamHeader {
  // Five header bytes plus a terminator at index 5, so strcmp and strncmp on the name stop inside
  // the array.
  char name[6] = {};
  // Stays 0 unless all 12 bytes were read.
  int32_t size = 0;
};

// Sets consumed to the number of bytes actually read. It returns false below 4, and callers that
// need the size also check consumed == 12.
bool ReadStreamHeader(TStream& s, StreamHeader& h, int64_t& consumed) {
  uint8_t b[12];
  int64_t got = s.Read(b, 12);
  consumed = got;
  if (got < 4) return false;
  std::memcpy(h.name, b, 5);
  h.name[5] = 0;
  // The four bytes are assembled low byte first. For example, bytes 10 27 00 00 (hex) give 0x2710
  // = 10000 image bytes.
  if (got == 12) h.size = int32_t(uint32_t(b[8]) | (uint32_t(b[9]) << 8) | (uint32_t(b[10]) << 16) | (uint32_t(b[11]) << 24));
  return true;
}

// Takes the text from the last dot on, dot included, in lowercase ASCII and UTF-8: "photo.JPG"
// gives ".jpg", and a name with no dot gives "".
std::string Extension(const std::u16string& FileName) {
  size_t dot = FileName.rfind(u'.');
  if (dot == std::u16string::npos) return std::string();
  return ie::ToUTF8(ie::LowerASCII(FileName.substr(dot)));
}

// A picture drawn at the size the caller asks for (a metafile).
bool IsRendered(int32_t FileType) {
  // False when no descriptor is found for the id, for example an undetected file.
  const TIEFormatDescriptor* format = IEFindFormat(FileType);
  return format && format->Pipeline.Rendered;
}

bool StartsWithLower(const std::u16string& s, const char* prefix) {
  std::u16string lower = ie::LowerASCII(s.substr(0, std::strlen(prefix)));
  return ie::ToUTF8(lower) == prefix;
}

}  // namespace

// ---------------------------------------------------------------- object

TImageIO::TImageIO() : fOwnBitmap(std::make_unique<TIEBitmap>()) {
  // fIEBitmap points into fOwnBitmap, which lives as long as this object.
  fIEBitmap = fOwnBitmap.get();
  TIOParamsOwnerHooks hooks;
  fParams = std::make_unique<TIOParamsVals>(this, hooks);
}

TImageIO::TImageIO(IIEImageView* View) : fImageView(View) {
  // The view's bitmap is used when there is one. A null view, or a view that returns no bitmap,
  // falls back to an owned bitmap.
  fIEBitmap = View ? View->ViewBitmap() : nullptr;
  if (!fIEBitmap) {
    fOwnBitmap = std::make_unique<TIEBitmap>();
    fIEBitmap = fOwnBitmap.get();
  }
  TIOParamsOwnerHooks hooks;
  // Resolution changes in the parameters are forwarded to the view. The lambda holds the raw View
  // pointer, so the view must outlive fParams.
  if (View) hooks.ResolutionChanged = [View](int32_t x, int32_t y) { View->ViewSetDpi(x, y); };
  fParams = std::make_unique<TIOParamsVals>(this, hooks);
}

TImageIO::~TImageIO() = default;

void TImageIO::SetBackground(TRGB v) {
  fBackground = v;
  // The view gets the colour only when fChangeBackground is set; the field changes either way.
  if (fImageView && fChangeBackground) fImageView->ViewSetBackground(v);
}

void TImageIO::DoProgress(int32_t Percent) {
  if (OnProgress) OnProgress(this, Percent);
}

// Reports 100 percent before the finish event, on success and on failure alike.
void TImageIO::FinishStep() {
  DoProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

// Returns false so that callers can end with "return Failed();".
bool TImageIO::Failed() {
  fAborting = true;
  FinishStep();
  return false;
}

void TImageIO::ParamsFailed() {
  // A file type of ftUnknown marks the parameters as belonging to no known format.
  fParams->SetFileType(ftUnknown);
  Failed();
}

// Readers get fAborting and fLastError by pointer, so a failure they set is visible here once they
// return. Progress is routed through DoProgress to OnProgress.
void TImageIO::FillProgress(TProgressRec& p) {
  p = TProgressRec();
  p.fOnProgress = [this](TImageIO*, int32_t per) { DoProgress(per); };
  p.Sender = this;
  p.Aborting = &fAborting;
  p.Error = &fLastError;
}

void TImageIO::NoteFailure(TIEReadErrorKind Kind, std::string Message) {
  // Only the first reason is kept. The generic "could not be read" added after a reader therefore
  // never overwrites the reader's own, more precise reason.
  if (!fLastError.Failed()) fLastError = {Kind, std::move(Message)};
}

// Errors a reader lets escape reach the caller, as they always did; the
// reason is kept first, and a failed allocation is told apart from bad data.
void TImageIO::RunReader(const TIEFormatDescriptor& Format, TIEReaderCall& Call) {
  const std::string name = Format.ShortName;
  try {
    IERunFormatReader(Format, Call);
  } catch (...) {
    // The reason is recorded and then the same exception is rethrown to the caller.
    FailFromCurrentException(name);
    throw;
  }
  // Covers readers that fail by setting the flag without throwing. If the reader already gave a
  // reason, this one is dropped.
  if (fAborting) NoteFailure(iereInvalid, name + ": the data could not be read");
}

// The open error ("Cannot open file ...") still reaches the caller; its
// reason is kept first.
std::unique_ptr<TFileStream> TImageIO::OpenFile(const std::u16string& FileName) {
  try {
    return std::make_unique<TFileStream>(FileName);
  } catch (const EFOpenError& e) {
    // The open error is recorded first and still rethrown.
    NoteFailure(iereIOError, e.what());
    throw;
  }
}

// Must only be called inside a catch handler: the bare "throw;" rethrows the exception being
// handled so that it can be sorted by type, and outside a handler it would call std::terminate.
void TImageIO::FailFromCurrentException(const std::string& Name) {
  fAborting = true;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    NoteFailure(iereOutOfMemory, Name + ": not enough memory for the image");
  } catch (const std::exception& e) {
    NoteFailure(iereInvalid, Name + ": " + e.what());
  } catch (...) {
    NoteFailure(iereInvalid, Name + ": the data could not be read");
  }
}

void TImageIO::FixDpi() {
  auto& s = IEGlobalSettings();
  // A resolution below 2 (0 or 1) counts as unknown and is replaced by the global default.
  if (fParams->DpiX() < 2) fParams->fDpiX = s.DefaultDPIX;
  if (fParams->DpiY() < 2) fParams->fDpiY = s.DefaultDPIY;
}

void TImageIO::PushDpiToView() {
  if (fImageView) fImageView->ViewSetDpi(fParams->DpiX(), fParams->DpiY());
}

void TImageIO::Update() {
  if (fImageView) fImageView->ViewImageChanged();
}

// Resamples to square pixels: the dimension of the smaller resolution grows.
void TImageIO::AdjustDpi() {
  TIOParamsVals& p = *fParams;
  TIEBitmap* bmp = fIEBitmap;
  // The flag is tested here, so the callers' pipeline rules only decide whether this method is
  // tried at all.
  if (!fAutoAdjustDPI || !bmp || bmp->IsEmpty()) return;
  int32_t dx = p.DpiX(), dy = p.DpiY();
  // Non-positive or equal resolutions leave the image as it is.
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  int32_t w = bmp->Width(), h = bmp->Height();
  int32_t nw = w, nh = h;
  // The branch is chosen by comparing the parameters' height and width, not the two resolutions.
  // For example, w=200, h=100 at 300x150 dpi: Height < Width, so nh = trunc(100 / 150 * 300) =
  // 200, DpiY becomes 300, and the result is 200x200.
  if (p.Height() < p.Width()) {
    nh = int32_t(std::trunc(double(h) / dy * dx));
    p.fDpiY = dx;
    p.SetHeight(nh);
  } else {
    nw = int32_t(std::trunc(double(w) / dx * dy));
    p.fDpiX = dy;
    p.SetWidth(nw);
  }
  // The new DPI and size stay in the parameters even when the resampled size rounds to zero or
  // matches the old one.
  if (nw <= 0 || nh <= 0 || (nw == w && nh == h)) return;
  // Filtered resampling works on 24-bit RGB, so the image is converted first.
  if (fFilteredAdjustDPI && bmp->PixelFormat() != ie24RGB) bmp->SetPixelFormat(ie24RGB);
  IEResampleBitmap(*bmp, nw, nh, fFilteredAdjustDPI);
  // The alpha channel is resampled to the same size so that it stays aligned with the pixels.
  if (bmp->HasAlphaChannel()) IEResampleBitmap(*bmp->AlphaChannel(), nw, nh, fFilteredAdjustDPI);
}

// ------------------------------------------------------------- wrappers

bool TImageIO::FileWrapper(const std::u16string& FileName, int32_t FileType, int32_t* ImageCount) {
  const TIEFormatDescriptor* format = IEFindFormat(FileType);
  // Stays -1 unless the load succeeds.
  if (ImageCount) *ImageCount = -1;
  fLastError.Clear();
  // The flag stays true until the file is open. If OpenFile throws, the guard's FinishStep runs
  // with the load marked as failed.
  fAborting = true;
  FinishGuard finish([this] { FinishStep(); });
  if (!format) {
    NoteFailure(iereUnsupported, "no reader is known for this format");
    return false;
  }
  const TIEPipelineRules& rules = format->Pipeline;
  TIEBitmap* bmp = fIEBitmap;
  // With no bitmap the result is false, with no reason noted.
  if (!bmp) return false;
  fParams->ResetInfo();
  std::unique_ptr<TFileStream> file = OpenFile(FileName);
  fAborting = false;
  TProgressRec progress;
  FillProgress(progress);
  // Drops any alpha channel left from the previous image before the new one is read.
  bmp->RemoveAlphaChannel(false, TRGB{255, 255, 255});

  std::unique_ptr<TIEBufferedReadStream> buffered;
  TStream* input = file.get();
  if (rules.FileBufferSize > 0) {
    // Relative mode is used when either the format's rules or the global setting ask for it.
    bool relative = rules.FileBufferRelative || IEGlobalSettings().UseRelativeStreams;
    buffered = std::make_unique<TIEBufferedReadStream>(file.get(), rules.FileBufferSize, relative);
    input = buffered.get();
  }
  if (rules.BackgroundFromImage) fParams->fPNG_Background = fBackground;
  // The byte budget is what remains of the input from its current position.
  TIEReaderCall call{this, *input, bmp, *fParams, progress, false, true, input->Size() - input->Position(), nullptr, 0};
  RunReader(*format, call);
  // The buffer wraps the file by raw pointer, so it is released before the file.
  buffered.reset();
  // The reader may have replaced PNG_Background in the parameters; that value becomes the new
  // background.
  if (rules.BackgroundFromImage) SetBackground(fParams->PNG_Background());

  if (rules.FixDpi) FixDpi();
  // An alpha mask produced by the reader becomes the bitmap's alpha channel.
  if (call.AlphaMask) bmp->AlphaChannel()->CopyFromTIEMask(call.AlphaMask.get());
  // DPI adjustment runs only after a successful read.
  if (rules.AutoAdjustDpi && !fAborting) AdjustDpi();
  if (!rules.FileNameAfterFinish) fParams->SetFileName(FileName);
  fParams->SetFileType(FileType);
  if (rules.PushDpiFile) PushDpiToView();
  Update();
  file.reset();
  // Runs the finish step now, before the late file name and the result are set; the guard then has
  // nothing left to run.
  finish.RunNow();
  // Formats with this rule set the file name only after the finish event, so its handlers still
  // see the earlier name.
  if (rules.FileNameAfterFinish) fParams->SetFileName(FileName);
  if (ImageCount) *ImageCount = fAborting ? -1 : call.ImageCount;
  return !fAborting;
}

bool TImageIO::StreamWrapper(TStream& Stream, int32_t FileType, int32_t* ImageCount) {
  const TIEFormatDescriptor* format = IEFindFormat(FileType);
  if (ImageCount) *ImageCount = -1;
  fLastError.Clear();
  // Starts false, unlike FileWrapper, because there is no file to open.
  fAborting = false;
  FinishGuard finish([this] { FinishStep(); });
  TIEBitmap* bmp = fIEBitmap;
  if (!format || !bmp) {
    fAborting = true;
    NoteFailure(iereUnsupported, "no reader is known for this format");
    return false;
  }
  const TIEPipelineRules& rules = format->Pipeline;
  fParams->ResetInfo();
  TProgressRec progress;
  FillProgress(progress);
  bmp->RemoveAlphaChannel(false, TRGB{255, 255, 255});

  // Stream headers: where the image starts, how many bytes it has, and where
  // the stream is left afterwards (-1: wherever the reader left it).
  const int64_t start = Stream.Position();
  // Without a header the reader may use everything from the start position to the end.
  int64_t budget = Stream.Size() - start;
  int64_t leaveAt = -1;
  bool refused = false;
  switch (rules.StreamHeader) {
    // The JFIF header is optional. Without it the stream is rewound and later returned to start.
    // With it, for example start=100 and size=5000, the image occupies 112 to 5111 and the stream
    // is left at 5112.
    case ishJFIF: {
      StreamHeader h;
      int64_t n = 0;
      if (ReadStreamHeader(Stream, h, n) && n == 12 && std::strcmp(h.name, "JFIF") == 0) {
        budget = h.size;
        leaveAt = start + 12 + int64_t(h.size);
      } else {
        Stream.Seek(start, soBeginning);
        leaveAt = start;
      }
      break;
    }
    case ishTIFF:
      // TIFF and PCX headers are read only when fStreamHeaders is set. Otherwise nothing is
      // consumed and the budget is the rest of the stream.
      if (fStreamHeaders) {
        StreamHeader h;
        int64_t n = 0;
        if (ReadStreamHeader(Stream, h, n) && n == 12 && std::strcmp(h.name, "TIFF") == 0) {
          budget = h.size;
          leaveAt = start + 12 + int64_t(h.size);
        } else {
          refused = true;
        }
      }
      break;
    case ishPCX:
      if (fStreamHeaders) {
        StreamHeader h;
        int64_t n = 0;
        // Any name beginning with "PCX" is accepted. Only a full 12-byte "PCX2" header carries a
        // size and an end position.
        if (ReadStreamHeader(Stream, h, n) && std::strncmp(h.name, "PCX", 3) == 0) {
          if (n == 12 && std::strcmp(h.name, "PCX2") == 0) {
            budget = h.size;
            leaveAt = start + 12 + int64_t(h.size);
          } else {
            // the older 4-byte form
            Stream.Seek(start + 4, soBeginning);
            // The old form skips its 4 bytes and leaves leaveAt at -1, so the stream stays
            // wherever the reader stops.
            budget = Stream.Size() - (start + 4);
          }
        } else {
          refused = true;
        }
      }
      break;
    case ishNone:
      break;
  }
  // No reader runs, and the stream is not rewound past the header bytes already read.
  if (refused) {
    fAborting = true;
    NoteFailure(iereInvalid, std::string(format->ShortName) + ": the stream has no " + format->ShortName +
                                 " stream header");
    return false;
  }

  std::unique_ptr<TIEBufferedReadStream> buffered;
  TStream* input = &Stream;
  // In this path buffering applies only to formats with TIFF stream headers.
  if (rules.FileBufferSize > 0 && rules.StreamHeader == ishTIFF) {
    buffered = std::make_unique<TIEBufferedReadStream>(&Stream, rules.FileBufferSize,
                                                       IEGlobalSettings().UseRelativeStreams);
    input = buffered.get();
  }
  TIEReaderCall call{this, *input, bmp, *fParams, progress, false, false, budget, nullptr, 0};
  RunReader(*format, call);
  buffered.reset();
  if (rules.BackgroundFromImage) SetBackground(fParams->PNG_Background());
  // After a header that declared a size, the stream is placed just past the image, whatever the
  // reader consumed.
  if (leaveAt >= 0) Stream.Seek(leaveAt, soBeginning);

  if (rules.FixDpi) FixDpi();
  if (call.AlphaMask) bmp->AlphaChannel()->CopyFromTIEMask(call.AlphaMask.get());
  if (rules.AutoAdjustDpi && !fAborting) AdjustDpi();
  // A stream load leaves no file name behind.
  fParams->SetFileName(std::u16string());
  fParams->SetFileType(FileType);
  if (rules.PushDpiStream) PushDpiToView();
  Update();
  finish.RunNow();
  if (ImageCount) *ImageCount = fAborting ? -1 : call.ImageCount;
  return !fAborting;
}

// A format registered at run time with its own routines.
// The row is taken by value: a read function may change the registry that
// the caller's row lives in.
bool TImageIO::NonInternalLoad(TIEFileFormatInfo Row, TStream* Stream, const std::u16string& FileName) {
  FinishGuard finish([this] { FinishStep(); });
  // The parameters are reset before the read function is checked, so a failure also leaves them as
  // ftUnknown.
  fParams->SetFileName(std::u16string());
  fParams->SetFileType(ftUnknown);
  fParams->ResetInfo();
  fLastError.Clear();
  if (!Row.ReadFunction || !fIEBitmap) {
    fAborting = true;
    NoteFailure(iereUnsupported, Row.FullName + ": the format cannot be read");
    return false;
  }
  // True across OpenFile, so an exception from opening leaves the load marked as failed.
  fAborting = true;
  std::unique_ptr<TFileStream> file;
  if (!Stream) {
    file = OpenFile(FileName);
    // A stream given by the caller is read from its current position. Otherwise the file opened
    // here is read, and it is owned here.
    Stream = file.get();
  }
  fAborting = false;
  fParams->SetFileName(FileName);
  fParams->SetFileType(Row.FileType);
  TProgressRec progress;
  FillProgress(progress);
  try {
    // Unlike RunReader, any exception is turned into a recorded failure and not rethrown.
    Row.ReadFunction(*Stream, fIEBitmap, *fParams, progress, false);
  } catch (...) {
    FailFromCurrentException(Row.FullName);
  }
  if (fAborting) NoteFailure(iereInvalid, Row.FullName + ": the data could not be read");
  if (!fAborting) {
    // Registered formats carry no pipeline rules, so DPI adjustment and the push to the view
    // always follow a successful read.
    AdjustDpi();
    PushDpiToView();
  }
  Update();
  file.reset();
  finish.RunNow();
  return !fAborting;
}

// ------------------------------------------------------------- video

std::unique_ptr<TIEVideoSource> TImageIO::OpenVideo(const std::u16string& FileName, bool AVI) {
  // The file name is set before opening, and the type stays ftUnknown; on success the count and
  // delay are filled in.
  fAborting = false;
  fLastError.Clear();
  fParams->ResetInfo();
  fParams->SetImageCount(0);
  fParams->SetFileName(FileName);
  fParams->SetFileType(ftUnknown);
  TProgressRec progress;
  FillProgress(progress);
  std::unique_ptr<TIEVideoSource> video;
  try {
    auto file = std::make_unique<TFileStream>(FileName);
    // The reference is taken before the move, because file is null once ownership passes to
    // IEOpenVideo.
    TStream& stream = *file;
    video = IEOpenVideo(stream, std::move(file), AVI ? ievcAVI : ievcMedia, progress);
  } catch (const EFOpenError& e) {
    // As the video services answer: no file, no frames (nothing raised).
    NoteFailure(iereIOError, e.what());
  } catch (...) {
    // Any other exception is recorded, not rethrown, and the path falls through to the null check
    // below.
    FailFromCurrentException(AVI ? "AVI" : "video");
  }
  if (!video) {
    fAborting = true;
    // Added only when no earlier reason was kept, such as the open error.
    NoteFailure(iereInvalid, std::string(AVI ? "AVI" : "video") + ": the file could not be opened");
    return nullptr;
  }
  fParams->SetImageCount(video->FrameCount());
  // AVI gets only the frame delay here. Other media get their parameters from IEApplyVideoParams,
  // without a bitmap.
  if (AVI)
    fParams->SetAVI_FrameDelayTime(video->FrameDelayTime());
  else
    IEApplyVideoParams(*video, *fParams, ievcMedia, nullptr);
  return video;
}

int32_t TImageIO::OpenAVIFile(const std::u16string& FileName) {
  // Any open AVI is closed first. The result is 0 when opening fails.
  CloseAVIFile();
  fAVIFile = OpenVideo(FileName, true);
  return fAVIFile ? fAVIFile->FrameCount() : 0;
}

int32_t TImageIO::OpenMediaFile(const std::u16string& FileName) {
  // The same as OpenAVIFile, for the media slot.
  CloseMediaFile();
  fMediaFile = OpenVideo(FileName, false);
  return fMediaFile ? fMediaFile->FrameCount() : 0;
}

void TImageIO::CloseAVIFile() { fAVIFile.reset(); }
void TImageIO::CloseMediaFile() { fMediaFile.reset(); }

bool TImageIO::LoadVideoFrame(TIEVideoSource* Video, bool AVI, int32_t FrameIndex) {
  fLastError.Clear();
  if (!Video) {
    NoteFailure(iereUnsupported, AVI ? "AVI: no file is open" : "video: no file is open");
    return false;
  }
  // Only media record the frame index in the parameters before decoding.
  if (!AVI) fParams->SetImageIndex(FrameIndex);
  // With no bitmap the result is false, and no reason is noted.
  if (!fIEBitmap) return false;
  TProgressRec progress;
  FillProgress(progress);
  // The abort flag is the frame's own here: a failed frame leaves the open
  // file usable for the next one.
  bool failed = false;
  progress.Aborting = &failed;
  bool ok = false;
  try {
    ok = Video->DecodeFrame(FrameIndex, *fIEBitmap, progress);
  } catch (...) {
    // An exception still sets fAborting and records its reason, unlike a decoder that only sets
    // the local flag.
    FailFromCurrentException(AVI ? "AVI" : "video");
  }
  // ok stays false when the decoder refuses the frame or throws.
  if (!ok) return false;
  fIEBitmap->RemoveAlphaChannel(false, TRGB{255, 255, 255});
  IEApplyVideoParams(*Video, *fParams, AVI ? ievcAVI : ievcMedia, fIEBitmap);
  Update();
  return true;
}

bool TImageIO::LoadFromAVI(int32_t FrameIndex) { return LoadVideoFrame(fAVIFile.get(), true, FrameIndex); }
bool TImageIO::LoadFromMediaFile(int32_t FrameIndex) { return LoadVideoFrame(fMediaFile.get(), false, FrameIndex); }

// The LoadFromFile path of both kinds: open, frame ImageIndex, close. A
// frame that cannot be had fails the load (false, Aborting set, the reason
// kept) rather than leaving the previous picture on show as if loaded.
bool TImageIO::MediaLoad(const std::u16string& FileName, const TIEFormatDescriptor& Format) {
  const bool avi = Format.Pipeline.VideoContainer == ievcAVI;
  std::unique_ptr<TIEVideoSource> video = OpenVideo(FileName, avi);
  if (!video) return false;
  // The frame to show is the one the parameters already name in ImageIndex.
  const bool ok = LoadVideoFrame(video.get(), avi, fParams->ImageIndex());
  video.reset();
  // The file name and type are set even when the frame failed.
  fParams->SetFileName(FileName);
  fParams->SetFileType(Format.FileType);
  // A decoder failure touched only LoadVideoFrame's local flag, so the load is marked failed here.
  if (!ok) fAborting = true;
  return ok;
}

// ------------------------------------------------------------- file loads

bool IEExtensionNamesFormat(const std::u16string& FileName) {
  // True when the extension names a registered image format or a video format.
  const std::string ext = Extension(FileName);
  return FormatInfoByExtension(ext) != nullptr || IEFindVideoFormat(ext) != nullptr;
}

bool TImageIO::LoadFromFile(const std::string& FileNameUtf8, int32_t ImageFormat) {
  return LoadFromFile(ie::FileNameFromBytes(FileNameUtf8), ImageFormat);
}

bool TImageIO::LoadFromFile(const std::u16string& FileName, int32_t ImageFormat) {
  if (!fIEBitmap) return false;
  fLastError.Clear();
  // An empty name fails before any lookup.
  if (FileName.empty()) {
    return Failed(iereIOError, "no file name was given");
  }
  // Addresses are recognised case-insensitively and handed to LoadFromURL, whatever ImageFormat
  // says.
  if (StartsWithLower(FileName, "http://") || StartsWithLower(FileName, "https://") ||
      StartsWithLower(FileName, "ftp://"))
    return LoadFromURL(FileName);
  const std::string ext = Extension(FileName);
  const TIEFormatDescriptor* video = IEFindVideoFormat(ext);
  // Video formats whose extension decides are loaded as video even when ImageFormat is given.
  // MediaLoad has no finish guard, so FinishStep is called here.
  if (video && video->Pipeline.ExtensionDecides) {
    bool ok = MediaLoad(FileName, *video);
    FinishStep();
    return ok;
  }
  // A positive ImageFormat overrides the extension for image formats.
  if (ImageFormat > 0) return LoadFromFileFormat(FileName, ImageFormat);
  const TIEFileFormatInfo* row = FormatInfoByExtension(ext);
  // An extension with no image row but a video format is tried as video. If that fails, the load
  // ends in the unsupported-extension failure below.
  if (!row && video) {
    if (MediaLoad(FileName, *video)) {
      FinishStep();
      return true;
    }
  }
  if (!row) {
    // For example, "photo" has no dot, so ext is "".
    if (ext.empty()) return Failed(iereUnsupported, "the file name has no extension that names an image format");
    return Failed(iereUnsupported, "no image format is known by the extension \"" + ext + "\"");
  }
  // Built-in formats go through FileWrapper; formats registered with their own routines go through
  // NonInternalLoad.
  if (row->InternalFormat) return FileWrapper(FileName, row->FileType);
  return NonInternalLoad(*row, nullptr, FileName);
}

bool TImageIO::LoadFromFileFormat(const std::u16string& FileName, int32_t FileFormat) {
  const TIEFileFormatInfo* row = FormatInfoById(FileFormat);
  fLastError.Clear();
  if (!row) {
    NoteFailure(iereUnsupported, "no image format has the id " + std::to_string(FileFormat));
    return false;
  }
  if (!row->InternalFormat) return NonInternalLoad(*row, nullptr, FileName);
  const TIEFormatDescriptor* format = IEFindFormat(FileFormat);
  // Formats whose rules set ViewLoader are refused here and never read.
  if (format && format->Pipeline.ViewLoader) {
    // Vector objects and layers belong to a view that can hold them; ours cannot.
    return Failed(iereUnsupported, std::string(format->ShortName) + ": only an image view with layers can load it");
  }
  // Formats that cannot be read at all (write-only) go by the extension instead.
  if (!format || !format->Readable) return LoadFromFile(FileName, -1);
  return FileWrapper(FileName, FileFormat);
}

bool TImageIO::LoadFromFileAuto(const std::u16string& FileName) {
  // Detection by content comes first; only an undetected file falls back to its extension.
  int32_t id = DetectFileFormat(FileName, false);
  if (id != ftUnknown) return LoadFromFileFormat(FileName, id);
  return LoadFromFile(FileName, -1);
}

// ----------------------------------------------------------- stream loads

bool TImageIO::LoadFromStream(TStream& Stream) {
  // Detection may move the stream, so the position is saved. It is restored only once a row is
  // found.
  int64_t pos = Stream.Position();
  int32_t id = DetectStreamFormat(Stream);
  const TIEFileFormatInfo* row = FormatInfoById(id);
  fLastError.Clear();
  if (!row) {
    fAborting = true;
    NoteFailure(iereUnsupported, id == ftUnknown ? "the data is in no known image format"
                                                 : std::string(IEFormatShortName(id)) + " images are not supported");
    return false;
  }
  Stream.Seek(pos, soBeginning);
  // The row decides between a registered read function and the built-in wrapper.
  return LoadStreamByRow(Stream, *row, id);
}

// ------------------------------------------------------------- metafiles

bool TImageIO::ImportMetafile(const std::u16string& FileName, int32_t Width, int32_t Height, bool WithAlpha) {
  fLastError.Clear();
  const int32_t id = DetectFileFormat(FileName, false);
  // Only rendered formats (metafiles) are accepted.
  if (!IsRendered(id)) {
    fAborting = true;
    return Failed(iereInvalid, "the file is not a Windows metafile");
  }
  // The render request is held only for this one load. It is reset afterwards, even when the load
  // returns false, so later loads do not render at this size.
  fRenderRequest = {Width, Height, WithAlpha};
  const bool ok = FileWrapper(FileName, id);
  fRenderRequest = TIERenderRequest();
  return ok;
}

bool TImageIO::ImportMetafile(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha) {
  fLastError.Clear();
  const int64_t pos = Stream.Position();
  const int32_t id = DetectStreamFormat(Stream);
  // The stream is rewound before the check, so it is back at its start even when the data is
  // refused.
  Stream.Seek(pos, soBeginning);
  if (!IsRendered(id)) {
    fAborting = true;
    return Failed(iereInvalid, "the data is not a Windows metafile");
  }
  fRenderRequest = {Width, Height, WithAlpha};
  const bool ok = StreamWrapper(Stream, id);
  fRenderRequest = TIERenderRequest();
  return ok;
}

bool TImageIO::LoadFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  // ftUnknown means the format is detected from the content.
  if (FileFormat == ftUnknown) return LoadFromStream(Stream);
  const TIEFileFormatInfo* row = FormatInfoById(FileFormat);
  fLastError.Clear();
  if (!row) {
    NoteFailure(iereUnsupported, "no image format has the id " + std::to_string(FileFormat));
    return false;
  }
  // A rendered format is not loaded by the given id but through detection, which leads to the same
  // wrapper.
  if (IsRendered(FileFormat)) return LoadFromStream(Stream);
  return LoadStreamByRow(Stream, *row, FileFormat);
}

bool TImageIO::LoadStreamByRow(TStream& Stream, const TIEFileFormatInfo& Row, int32_t FileType) {
  // Registered formats get no file name, since a stream has none.
  if (!Row.InternalFormat) return NonInternalLoad(Row, &Stream, std::u16string());
  const TIEFormatDescriptor* format = IEFindFormat(FileType);
  // Formats whose rules set ViewLoader are refused before anything is read.
  if (format && format->Pipeline.ViewLoader)
    return Failed(iereUnsupported, std::string(format->ShortName) + ": only an image view with layers can load it");
  return StreamWrapper(Stream, FileType);
}

// ------------------------------------------------------------- web loads

bool TImageIO::LoadFromURL(const std::u16string& URL) {
  fAborting = false;
  fLastError.Clear();
  TIEURLParts parts;
  TMemoryStream data;
  bool limitHit = false;
  // When parsing fails, ok is false and no download is attempted.
  bool ok = IEParseURL(ie::ToUTF8(URL), parts);
  if (ok) {
    TIEDownloadOptions o;
    o.ProxyAddress = ie::ToUTF8(fProxyAddress);
    o.ProxyUser = ie::ToUTF8(fProxyUser);
    o.ProxyPassword = ie::ToUTF8(fProxyPassword);
    o.OnProgress = [this](int32_t per) { DoProgress(per); };
    o.Aborting = &fAborting;
    // The size limit comes from the global settings.
    o.MaxBytes = IEGlobalSettings().MaxDownloadSize;
    o.LimitHit = &limitHit;
    ok = IEDownloadURL(parts, o, data);
  }
  if (!ok) {
    // NoteFailure keeps the first reason, so a size-limit stop is reported ahead of a cancellation
    // when both occur.
    if (limitHit)
      NoteFailure(iereUnsupported, "the download is larger than " + std::to_string(IEGlobalSettings().MaxDownloadSize) +
                                       " bytes, the most a web load keeps");
    if (fAborting) NoteFailure(iereCancelled, "the download was cancelled");
    return Failed(iereIOError, "the address could not be downloaded");
  }
  // The downloaded bytes are rewound before detection, which then saves and restores position 0.
  data.SetPosition(0);
  return LoadFromStream(data);
}

// -------------------------------------------------------- parameters only

void TImageIO::ParamsFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  FinishGuard finish([this] { FinishStep(); });
  fParams->SetFileType(FileFormat);
  fParams->ResetInfo();
  fAborting = false;
  fLastError.Clear();
  const TIEFileFormatInfo* info = FormatInfoById(FileFormat);
  const TIEFormatDescriptor* format = IEFindFormat(FileFormat);
  // Unlike FillProgress, no progress callback is set, so a parameter read sends no percent
  // updates; the guard's FinishStep still reports 100.
  TProgressRec progress;
  progress.Sender = this;
  progress.Aborting = &fAborting;
  progress.Error = &fLastError;
  // Messages use the registered row's full name, or else the format's short name.
  const std::string name = info ? info->FullName : IEFormatShortName(FileFormat);
  try {
    // The 8192-byte buffer wraps Stream by pointer and lives only inside the try block.
    TIEBufferedReadStream buffered(&Stream, 8192, IEGlobalSettings().UseRelativeStreams);
    // A registered read function takes precedence over a built-in descriptor with the same id.
    if (info && !info->InternalFormat && info->ReadFunction) {
      info->ReadFunction(buffered, fIEBitmap, *fParams, progress, true);
    } else if (format) {
      TIEReaderCall call{this, buffered, fIEBitmap, *fParams, progress, true, false,
                         buffered.Size() - buffered.Position(), nullptr, 0};
      IERunFormatReader(*format, call);
    } else {
      // The failure goes through the progress record, whose Aborting and Error point at this
      // object's fields.
      progress.Fail(iereUnsupported, "no reader is known for this format");
    }
  } catch (...) {
    FailFromCurrentException(name);
  }
  if (fAborting) {
    NoteFailure(iereInvalid, name + ": the data could not be read");
    // A failed parameter read sets the file type back to ftUnknown.
    fParams->SetFileType(ftUnknown);
  }
}

void TImageIO::ParamsFromStream(TStream& Stream) {
  int64_t pos = Stream.Position();
  int32_t id = DetectStreamFormat(Stream);
  // The stream is rewound after detection and before any failure handling.
  Stream.Seek(pos, soBeginning);
  fLastError.Clear();
  if (id == ftUnknown) {
    NoteFailure(iereUnsupported, "the data is in no known image format");
    ParamsFailed();
    return;
  }
  ParamsFromStreamFormat(Stream, id);
}

void TImageIO::ParamsFromFileFormat(const std::u16string& FileName, int32_t FileFormat) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(FileName);
  } catch (const EIEException& e) {
    // The previous error is cleared so that the open error becomes the kept reason.
    fLastError.Clear();
    NoteFailure(iereIOError, e.what());
    ParamsFailed();
    return;
  }
  ParamsFromStreamFormat(*file, FileFormat);
}

void TImageIO::ParamsFromFile(const std::string& FileNameUtf8) { ParamsFromFile(ie::FileNameFromBytes(FileNameUtf8)); }

void TImageIO::ParamsFromFile(const std::u16string& FileName) {
  // Detection runs first, and an undetected file is given the reason IEWhyNotDetected reports for
  // it.
  int32_t id = DetectFileFormat(FileName, true);
  fLastError.Clear();
  if (id == ftUnknown) {
    NoteFailure(IEWhyNotDetected(FileName));
    ParamsFailed();
    return;
  }
  ParamsFromFileFormat(FileName, id);
}

// ------------------------------------------------------- per-format loads

int32_t TImageIO::LoadFromFileTIFF(const std::u16string& f) { int32_t n = -1; FileWrapper(f, ftTIFF, &n); return n; }
// Like the TIFF file form above, these return the image count the reader reported, or -1 on
// failure, instead of a bool.
int32_t TImageIO::LoadFromStreamTIFF(TStream& s) { int32_t n = -1; StreamWrapper(s, ftTIFF, &n); return n; }
int32_t TImageIO::LoadFromFileGIF(const std::u16string& f) { int32_t n = -1; FileWrapper(f, ftGIF, &n); return n; }
int32_t TImageIO::LoadFromStreamGIF(TStream& s) { int32_t n = -1; StreamWrapper(s, ftGIF, &n); return n; }
// The remaining loaders return FileWrapper's or StreamWrapper's result for a fixed built-in format
// id.
bool TImageIO::LoadFromFileJpeg(const std::u16string& f) { return FileWrapper(f, ftJPEG); }
bool TImageIO::LoadFromStreamJpeg(TStream& s) { return StreamWrapper(s, ftJPEG); }
bool TImageIO::LoadFromFilePCX(const std::u16string& f) { return FileWrapper(f, ftPCX); }
bool TImageIO::LoadFromStreamPCX(TStream& s) { return StreamWrapper(s, ftPCX); }
bool TImageIO::LoadFromFileBMP(const std::u16string& f) { return FileWrapper(f, ftBMP); }
bool TImageIO::LoadFromStreamBMP(TStream& s) { return StreamWrapper(s, ftBMP); }
bool TImageIO::LoadFromFileICO(const std::u16string& f) { return FileWrapper(f, ftICO); }
bool TImageIO::LoadFromStreamICO(TStream& s) { return StreamWrapper(s, ftICO); }
bool TImageIO::LoadFromFileCUR(const std::u16string& f) { return FileWrapper(f, ftCUR); }
bool TImageIO::LoadFromStreamCUR(TStream& s) { return StreamWrapper(s, ftCUR); }
bool TImageIO::LoadFromFilePNG(const std::u16string& f) { return FileWrapper(f, ftPNG); }
bool TImageIO::LoadFromStreamPNG(TStream& s) { return StreamWrapper(s, ftPNG); }
bool TImageIO::LoadFromFileTGA(const std::u16string& f) { return FileWrapper(f, ftTGA); }
bool TImageIO::LoadFromStreamTGA(TStream& s) { return StreamWrapper(s, ftTGA); }
bool TImageIO::LoadFromFilePXM(const std::u16string& f) { return FileWrapper(f, ftPXM); }
bool TImageIO::LoadFromStreamPXM(TStream& s) { return StreamWrapper(s, ftPXM); }
bool TImageIO::LoadFromFileWBMP(const std::u16string& f) { return FileWrapper(f, ftWBMP); }
bool TImageIO::LoadFromStreamWBMP(TStream& s) { return StreamWrapper(s, ftWBMP); }
bool TImageIO::LoadFromFileDCX(const std::u16string& f) { return FileWrapper(f, ftDCX); }
bool TImageIO::LoadFromStreamDCX(TStream& s) { return StreamWrapper(s, ftDCX); }
bool TImageIO::LoadFromFilePSD(const std::u16string& f) { return FileWrapper(f, ftPSD); }
bool TImageIO::LoadFromStreamPSD(TStream& s) { return StreamWrapper(s, ftPSD); }
bool TImageIO::LoadFromFileDICOM(const std::u16string& f) { return FileWrapper(f, ftDICOM); }
bool TImageIO::LoadFromStreamDICOM(TStream& s) { return StreamWrapper(s, ftDICOM); }
bool TImageIO::LoadFromFileJP2(const std::u16string& f) { return FileWrapper(f, ftJP2); }
bool TImageIO::LoadFromStreamJP2(TStream& s) { return StreamWrapper(s, ftJP2); }
bool TImageIO::LoadFromFileJ2K(const std::u16string& f) { return FileWrapper(f, ftJ2K); }
bool TImageIO::LoadFromStreamJ2K(TStream& s) { return StreamWrapper(s, ftJ2K); }
bool TImageIO::LoadFromFileHDP(const std::u16string& f) { return FileWrapper(f, ftHDP); }
bool TImageIO::LoadFromStreamHDP(TStream& s) { return StreamWrapper(s, ftHDP); }

bool TImageIO::LoadFromFileRAW(const std::u16string& f) {
  const TIEFileFormatInfo* row = FormatInfoByExtension("RAW");
  // When the extension row for RAW names a different file type, that format is loaded by its id.
  // Otherwise the built-in RAW reader is used.
  if (row && row->FileType != ftRAW) return LoadFromFileFormat(f, row->FileType);
  return FileWrapper(f, ftRAW);
}

bool TImageIO::LoadFromStreamRAW(TStream& s) {
  const TIEFileFormatInfo* row = FormatInfoByExtension("RAW");
  // The stream form makes the same choice, going through LoadFromStreamFormat.
  if (row && row->FileType != ftRAW) return LoadFromStreamFormat(s, row->FileType);
  return StreamWrapper(s, ftRAW);
}

bool TImageIO::LoadFromFileHEIF(const std::u16string& f) { return FileWrapper(f, ftHEIF); }
bool TImageIO::LoadFromStreamHEIF(TStream& s) { return StreamWrapper(s, ftHEIF); }
bool TImageIO::LoadFromFileAVIF(const std::u16string& f) { return FileWrapper(f, ftAVIF); }
bool TImageIO::LoadFromStreamAVIF(TStream& s) { return StreamWrapper(s, ftAVIF); }
// WEBP, like HEIF and AVIF, goes straight to the built-in wrappers by its id.
bool TImageIO::LoadFromFileWEBP(const std::u16string& f) { return FileWrapper(f, ftWEBP); }
bool TImageIO::LoadFromStreamWEBP(TStream& s) { return StreamWrapper(s, ftWEBP); }
