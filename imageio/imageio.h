#pragma once
// TImageIO: turns a file name, a stream or a web address into a loaded image.
// It chooses the format (extension, content or explicit id), resets the
// parameter record, runs the format's reader, tidies the result and reports
// progress and the end of the work. It writes into its own bitmap, or into the
// bitmap of the view it is attached to.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ieformat.h"
#include "ietypes.h"

class TIEBitmap;
class TIEMask;
class TIOParamsVals;
class TStream;
class TFileStream;
class TIEVideoSource;

// What an attached view offers the image object (the Qt view implements it).
class IIEImageView {
public:
  virtual ~IIEImageView() = default;
  virtual TIEBitmap* ViewBitmap() = 0;                      // target of every load
  virtual void ViewSetDpi(int32_t DpiX, int32_t DpiY) = 0;  // one locked update
  virtual void ViewSetBackground(TRGB Color) = 0;
  virtual void ViewImageChanged() = 0;                      // repaint with the new image
};

using TIENotifyEvent = std::function<void(TImageIO* Sender)>;

// Whether LoadFromFile with ImageFormat -1 knows by the name's extension what
// to run (a registered format or a video container); when not, it loads nothing.
bool IEExtensionNamesFormat(const std::u16string& FileName);

// The size a vector picture (a metafile) is drawn at: a side below 1 follows
// the other in the picture's proportions, neither given: its own size.
// WithAlpha makes what was never drawn on transparent.
struct TIERenderRequest {
  int32_t Width = -1, Height = -1;
  bool WithAlpha = true;
};

class TImageIO {
public:
  TImageIO();                             // stand-alone, with its own bitmap
  explicit TImageIO(IIEImageView* View);  // attached: loads go into the view's bitmap
  virtual ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  TIOParamsVals& Params() { return *fParams; }
  TIEBitmap* IEBitmap() { return fIEBitmap; }
  IIEImageView* ImageView() const { return fImageView; }

  bool Aborting() const { return fAborting; }
  // Setting the flag during a load asks the reader to stop: the load then
  // fails as cancelled.
  void SetAborting(bool Value) {
    fAborting = Value;
    if (Value && !fLastError.Failed()) fLastError = {iereCancelled, "the load was cancelled"};
  }
  // Why the last operation failed (Kind iereNone when it did not).
  const TIEReadError& LastError() const { return fLastError; }
  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;

  bool StreamHeaders() const { return fStreamHeaders; }
  void SetStreamHeaders(bool v) { fStreamHeaders = v; }
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  bool ChangeBackground() const { return fChangeBackground; }
  void SetChangeBackground(bool v) { fChangeBackground = v; }
  TRGB Background() const { return fBackground; }
  // Changes the attached view's background only when ChangeBackground is on.
  void SetBackground(TRGB v);
  const std::u16string& ProxyAddress() const { return fProxyAddress; }
  void SetProxyAddress(const std::u16string& v) { fProxyAddress = v; }
  const std::u16string& ProxyUser() const { return fProxyUser; }
  void SetProxyUser(const std::u16string& v) { fProxyUser = v; }
  const std::u16string& ProxyPassword() const { return fProxyPassword; }
  void SetProxyPassword(const std::u16string& v) { fProxyPassword = v; }

  // File names are UTF-16 as everywhere in the record. The overloads taking
  // bytes carry a name that is not UTF-8 through unchanged (ie::FileNameFromBytes).
  virtual bool LoadFromFile(const std::u16string& FileName, int32_t ImageFormat = -1);
  bool LoadFromFile(const std::string& FileNameUtf8, int32_t ImageFormat = -1);
  bool LoadFromFile(const char* FileNameUtf8, int32_t ImageFormat = -1) {
    return LoadFromFile(std::string(FileNameUtf8), ImageFormat);
  }
  virtual bool LoadFromFileFormat(const std::u16string& FileName, int32_t FileFormat);
  bool LoadFromFileAuto(const std::u16string& FileName);
  virtual bool LoadFromStream(TStream& Stream);
  virtual bool LoadFromStreamFormat(TStream& Stream, int32_t FileFormat);
  bool LoadFromURL(const std::u16string& URL);

  virtual void ParamsFromFile(const std::u16string& FileName);
  void ParamsFromFile(const std::string& FileNameUtf8);
  virtual void ParamsFromFileFormat(const std::u16string& FileName, int32_t FileFormat);
  virtual void ParamsFromStream(TStream& Stream);
  virtual void ParamsFromStreamFormat(TStream& Stream, int32_t FileFormat);

  // Per-format loads. TIFF and GIF answer the image count, -1 when aborted.
  int32_t LoadFromFileTIFF(const std::u16string& FileName);
  int32_t LoadFromStreamTIFF(TStream& Stream);
  int32_t LoadFromFileGIF(const std::u16string& FileName);
  int32_t LoadFromStreamGIF(TStream& Stream);
  bool LoadFromFileJpeg(const std::u16string& FileName);
  bool LoadFromStreamJpeg(TStream& Stream);
  bool LoadFromFilePCX(const std::u16string& FileName);
  bool LoadFromStreamPCX(TStream& Stream);
  bool LoadFromFileBMP(const std::u16string& FileName);
  bool LoadFromStreamBMP(TStream& Stream);
  bool LoadFromFileICO(const std::u16string& FileName);
  bool LoadFromStreamICO(TStream& Stream);
  bool LoadFromFileCUR(const std::u16string& FileName);
  bool LoadFromStreamCUR(TStream& Stream);
  bool LoadFromFilePNG(const std::u16string& FileName);
  bool LoadFromStreamPNG(TStream& Stream);
  bool LoadFromFileTGA(const std::u16string& FileName);
  bool LoadFromStreamTGA(TStream& Stream);
  bool LoadFromFilePXM(const std::u16string& FileName);
  bool LoadFromStreamPXM(TStream& Stream);
  bool LoadFromFileWBMP(const std::u16string& FileName);
  bool LoadFromStreamWBMP(TStream& Stream);
  bool LoadFromFileDCX(const std::u16string& FileName);
  bool LoadFromStreamDCX(TStream& Stream);
  bool LoadFromFilePSD(const std::u16string& FileName);
  bool LoadFromStreamPSD(TStream& Stream);
  bool LoadFromFileDICOM(const std::u16string& FileName);
  bool LoadFromStreamDICOM(TStream& Stream);
  bool LoadFromFileJP2(const std::u16string& FileName);
  bool LoadFromStreamJP2(TStream& Stream);
  bool LoadFromFileJ2K(const std::u16string& FileName);
  bool LoadFromStreamJ2K(TStream& Stream);
  bool LoadFromFileHDP(const std::u16string& FileName);
  bool LoadFromStreamHDP(TStream& Stream);
  // Camera RAW; when the extension "RAW" belongs to another registered
  // format, that format's load runs instead.
  bool LoadFromFileRAW(const std::u16string& FileName);
  bool LoadFromStreamRAW(TStream& Stream);
  // HEIF (HEIC), AVIF and WebP photographs.
  bool LoadFromFileHEIF(const std::u16string& FileName);
  bool LoadFromStreamHEIF(TStream& Stream);
  bool LoadFromFileAVIF(const std::u16string& FileName);
  bool LoadFromStreamAVIF(TStream& Stream);
  bool LoadFromFileWEBP(const std::u16string& FileName);
  bool LoadFromStreamWEBP(TStream& Stream);

  // Draws a Windows metafile (WMF or EMF) into the bitmap at the requested
  // size; LoadFromFile draws it at its own size with transparency.
  bool ImportMetafile(const std::u16string& FileName, int32_t Width, int32_t Height, bool WithAlpha);
  bool ImportMetafile(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha);
  // What the running metafile import asked for (the defaults otherwise).
  const TIERenderRequest& RenderRequest() const { return fRenderRequest; }

  // Video frames. An open file stays open until its close or the next open
  // of the same kind; LoadFromFile opens, loads frame ImageIndex and closes.
  // The opens answer the frame count (0 when the file cannot be opened, with
  // Aborting set); a frame load answers false for an index outside 0 ..
  // count - 1 or a frame that cannot be decoded, and leaves the bitmap as it
  // was then.
  int32_t OpenAVIFile(const std::u16string& FileName);
  bool LoadFromAVI(int32_t FrameIndex);
  void CloseAVIFile();
  // MPEG program streams (.mpe, .mpg, .mpeg) and Windows Media (.wmv).
  int32_t OpenMediaFile(const std::u16string& FileName);
  bool LoadFromMediaFile(int32_t FrameIndex);
  void CloseMediaFile();

  // Pushes the loaded image to the attached view.
  void Update();
  // The progress step handed to readers.
  void DoProgress(int32_t Percent);

private:
  bool FileWrapper(const std::u16string& FileName, int32_t FileType, int32_t* ImageCount = nullptr);
  // The reader of a format on a prepared call, its failure given a reason.
  void RunReader(const TIEFormatDescriptor& Format, TIEReaderCall& Call);
  // Inside a catch block: aborts with the reason the exception tells, a
  // failed allocation told apart from bad data.
  void FailFromCurrentException(const std::string& Name);
  std::unique_ptr<TFileStream> OpenFile(const std::u16string& FileName);
  // Records why an operation failed unless a reason is already known.
  void NoteFailure(TIEReadErrorKind Kind, std::string Message);
  void NoteFailure(TIEReadError Error) { NoteFailure(Error.Kind, std::move(Error.Message)); }
  bool StreamWrapper(TStream& Stream, int32_t FileType, int32_t* ImageCount = nullptr);
  bool NonInternalLoad(TIEFileFormatInfo Row, TStream* Stream, const std::u16string& FileName);
  // The common end of the two stream loads once the format's row is known.
  bool LoadStreamByRow(TStream& Stream, const TIEFileFormatInfo& Row, int32_t FileType);
  void FinishStep();
  // A load that cannot go on: aborted, finish step run; answers false.
  bool Failed();
  bool Failed(TIEReadErrorKind Kind, std::string Message) {
    NoteFailure(Kind, std::move(Message));
    return Failed();
  }
  // The same for a parameters-only read, which also forgets the file type.
  void ParamsFailed();
  void FillProgress(TProgressRec& Progress);
  void FixDpi();
  void PushDpiToView();
  void AdjustDpi();
  bool MediaLoad(const std::u16string& FileName, const TIEFormatDescriptor& Format);
  // Opens a video file for one of the two kinds of entry point.
  std::unique_ptr<TIEVideoSource> OpenVideo(const std::u16string& FileName, bool AVI);
  bool LoadVideoFrame(TIEVideoSource* Video, bool AVI, int32_t FrameIndex);

  IIEImageView* fImageView = nullptr;
  std::unique_ptr<TIEBitmap> fOwnBitmap;
  TIEBitmap* fIEBitmap = nullptr;
  TRGB fBackground{0, 0, 0};
  TIERenderRequest fRenderRequest;
  bool fChangeBackground = false;
  bool fStreamHeaders = false;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  std::unique_ptr<TIOParamsVals> fParams;
  bool fAborting = false;
  TIEReadError fLastError;
  std::u16string fProxyAddress, fProxyUser, fProxyPassword;
  std::unique_ptr<TIEVideoSource> fAVIFile, fMediaFile;
};
