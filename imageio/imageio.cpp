#include "imageio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "iebitmap.h"
#include "iedetect.h"
#include "ieexceptions.h"
#include "ieparams.h"
#include "ieregistry.h"
#include "iesettings.h"
#include "iestreams.h"
#include "iestrings.h"
#include "ieresample.h"
#include "ieurl.h"

// ------------------------------------------------------------ reader table
namespace {
std::vector<TIEFormatReader>& ReaderRows() {
  static std::vector<TIEFormatReader> rows = IEBuiltInFormatReaders();
  return rows;
}
}  // namespace

const TIEFormatReader* IEFindFormatReader(int32_t FileType) {
  for (const auto& r : ReaderRows())
    if (r.FileType == FileType) return &r;
  return nullptr;
}

TIEFormatReader IERegisterFormatReader(const TIEFormatReader& Row) {
  for (auto& r : ReaderRows()) {
    if (r.FileType == Row.FileType) {
      TIEFormatReader previous = r;
      r = Row;
      return previous;
    }
  }
  ReaderRows().push_back(Row);
  return TIEFormatReader{};
}

namespace {

// Runs the finish step when a wrapper is left, also by an exception.
class FinishGuard {
public:
  explicit FinishGuard(std::function<void()> f) : f_(std::move(f)) {}
  ~FinishGuard() {
    if (f_) f_();
  }
  void Dismiss() { f_ = nullptr; }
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
  char name[6] = {};
  int32_t size = 0;
};

bool ReadStreamHeader(TStream& s, StreamHeader& h, int64_t& consumed) {
  uint8_t b[12];
  int64_t got = s.Read(b, 12);
  consumed = got;
  if (got < 4) return false;
  std::memcpy(h.name, b, 5);
  h.name[5] = 0;
  if (got == 12) h.size = int32_t(uint32_t(b[8]) | (uint32_t(b[9]) << 8) | (uint32_t(b[10]) << 16) | (uint32_t(b[11]) << 24));
  return true;
}

std::string Extension(const std::u16string& FileName) {
  size_t dot = FileName.rfind(u'.');
  if (dot == std::u16string::npos) return std::string();
  return ie::ToUTF8(ie::LowerASCII(FileName.substr(dot)));
}

bool StartsWithLower(const std::u16string& s, const char* prefix) {
  std::u16string lower = ie::LowerASCII(s.substr(0, std::strlen(prefix)));
  return ie::ToUTF8(lower) == prefix;
}

}  // namespace

// ---------------------------------------------------------------- object

TImageIO::TImageIO() : fOwnBitmap(std::make_unique<TIEBitmap>()) {
  fIEBitmap = fOwnBitmap.get();
  TIOParamsOwnerHooks hooks;
  fParams = std::make_unique<TIOParamsVals>(this, hooks);
}

TImageIO::TImageIO(IIEImageView* View) : fImageView(View) {
  fIEBitmap = View ? View->ViewBitmap() : nullptr;
  if (!fIEBitmap) {
    fOwnBitmap = std::make_unique<TIEBitmap>();
    fIEBitmap = fOwnBitmap.get();
  }
  TIOParamsOwnerHooks hooks;
  if (View) hooks.ResolutionChanged = [View](int32_t x, int32_t y) { View->ViewSetDpi(x, y); };
  fParams = std::make_unique<TIOParamsVals>(this, hooks);
}

TImageIO::~TImageIO() = default;

void TImageIO::SetBackground(TRGB v) {
  fBackground = v;
  if (fImageView && fChangeBackground) fImageView->ViewSetBackground(v);
}

void TImageIO::DoProgress(int32_t Percent) {
  if (OnProgress) OnProgress(this, Percent);
}

void TImageIO::FinishStep() {
  DoProgress(100);
  if (OnFinishWork) OnFinishWork(this);
}

bool TImageIO::Failed() {
  fAborting = true;
  FinishStep();
  return false;
}

void TImageIO::ParamsFailed() {
  fParams->SetFileType(ftUnknown);
  Failed();
}

void TImageIO::FillProgress(TProgressRec& p) {
  p = TProgressRec();
  p.fOnProgress = [this](TImageIO*, int32_t per) { DoProgress(per); };
  p.Sender = this;
  p.Aborting = &fAborting;
}

void TImageIO::FixDpi() {
  auto& s = IEGlobalSettings();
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
  if (!fAutoAdjustDPI || !bmp || bmp->IsEmpty()) return;
  int32_t dx = p.DpiX(), dy = p.DpiY();
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  int32_t w = bmp->Width(), h = bmp->Height();
  int32_t nw = w, nh = h;
  if (p.Height() < p.Width()) {
    nh = int32_t(std::trunc(double(h) / dy * dx));
    p.fDpiY = dx;
    p.SetHeight(nh);
  } else {
    nw = int32_t(std::trunc(double(w) / dx * dy));
    p.fDpiX = dy;
    p.SetWidth(nw);
  }
  if (nw <= 0 || nh <= 0 || (nw == w && nh == h)) return;
  if (fFilteredAdjustDPI && bmp->PixelFormat() != ie24RGB) bmp->SetPixelFormat(ie24RGB);
  IEResampleBitmap(*bmp, nw, nh, fFilteredAdjustDPI);
  if (bmp->HasAlphaChannel()) IEResampleBitmap(*bmp->AlphaChannel(), nw, nh, fFilteredAdjustDPI);
}

// ------------------------------------------------------------- wrappers

bool TImageIO::FileWrapper(const std::u16string& FileName, int32_t FileType, int32_t* ImageCount) {
  const TIEFormatReader* row = IEFindFormatReader(FileType);
  if (ImageCount) *ImageCount = -1;
  fAborting = true;
  FinishGuard finish([this] { FinishStep(); });
  if (!row || !row->Read) return false;  // no reader for this format (yet)
  TIEBitmap* bmp = fIEBitmap;
  if (!bmp) return false;
  fParams->ResetInfo();
  std::unique_ptr<TFileStream> file(new TFileStream(FileName));  // raises "Cannot open file ..."
  fAborting = false;
  TProgressRec progress;
  FillProgress(progress);
  bmp->RemoveAlphaChannel(false, TRGB{255, 255, 255});

  std::unique_ptr<TIEBufferedReadStream> buffered;
  TStream* input = file.get();
  if (row->FileBufferSize > 0) {
    bool relative = row->FileBufferRelative || IEGlobalSettings().UseRelativeStreams;
    buffered = std::make_unique<TIEBufferedReadStream>(file.get(), row->FileBufferSize, relative);
    input = buffered.get();
  }
  TIEReaderCall call{*this, *input, bmp, *fParams, progress, false, true, input->Size() - input->Position(), nullptr, 0};
  row->Read(call);
  buffered.reset();

  if (row->FixDpi) FixDpi();
  if (call.AlphaMask) bmp->AlphaChannel()->CopyFromTIEMask(call.AlphaMask.get());
  if (row->AutoAdjustDpi && !fAborting) AdjustDpi();
  if (!row->FileNameAfterFinish) fParams->SetFileName(FileName);
  fParams->SetFileType(FileType);
  if (row->PushDpiFile) PushDpiToView();
  Update();
  file.reset();
  finish.RunNow();
  if (row->FileNameAfterFinish) fParams->SetFileName(FileName);
  if (ImageCount) *ImageCount = fAborting ? -1 : call.ImageCount;
  return !fAborting;
}

bool TImageIO::StreamWrapper(TStream& Stream, int32_t FileType, int32_t* ImageCount) {
  const TIEFormatReader* row = IEFindFormatReader(FileType);
  if (ImageCount) *ImageCount = -1;
  fAborting = false;
  FinishGuard finish([this] { FinishStep(); });
  TIEBitmap* bmp = fIEBitmap;
  if (!row || !row->Read || !bmp) {
    fAborting = true;
    return false;
  }
  fParams->ResetInfo();
  TProgressRec progress;
  FillProgress(progress);
  bmp->RemoveAlphaChannel(false, TRGB{255, 255, 255});

  // Stream headers: where the image starts, how many bytes it has, and where
  // the stream is left afterwards (-1: wherever the reader left it).
  const int64_t start = Stream.Position();
  int64_t budget = Stream.Size() - start;
  int64_t leaveAt = -1;
  bool refused = false;
  switch (row->StreamHeader) {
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
        if (ReadStreamHeader(Stream, h, n) && std::strncmp(h.name, "PCX", 3) == 0) {
          if (n == 12 && std::strcmp(h.name, "PCX2") == 0) {
            budget = h.size;
            leaveAt = start + 12 + int64_t(h.size);
          } else {
            // the older 4-byte form
            Stream.Seek(start + 4, soBeginning);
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
  if (refused) {
    fAborting = true;
    return false;
  }

  std::unique_ptr<TIEBufferedReadStream> buffered;
  TStream* input = &Stream;
  if (row->FileBufferSize > 0 && row->StreamHeader == ishTIFF) {
    buffered = std::make_unique<TIEBufferedReadStream>(&Stream, row->FileBufferSize,
                                                       IEGlobalSettings().UseRelativeStreams);
    input = buffered.get();
  }
  TIEReaderCall call{*this, *input, bmp, *fParams, progress, false, false, budget, nullptr, 0};
  row->Read(call);
  buffered.reset();
  if (leaveAt >= 0) Stream.Seek(leaveAt, soBeginning);

  if (row->FixDpi) FixDpi();
  if (call.AlphaMask) bmp->AlphaChannel()->CopyFromTIEMask(call.AlphaMask.get());
  if (row->AutoAdjustDpi && !fAborting) AdjustDpi();
  fParams->SetFileName(std::u16string());
  fParams->SetFileType(FileType);
  if (row->PushDpiStream) PushDpiToView();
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
  fParams->SetFileName(std::u16string());
  fParams->SetFileType(ftUnknown);
  fParams->ResetInfo();
  if (!Row.ReadFunction || !fIEBitmap) {
    fAborting = true;
    return false;
  }
  fAborting = true;
  std::unique_ptr<TFileStream> file;
  if (!Stream) {
    file = std::make_unique<TFileStream>(FileName);
    Stream = file.get();
  }
  fAborting = false;
  fParams->SetFileName(FileName);
  fParams->SetFileType(Row.FileType);
  TProgressRec progress;
  FillProgress(progress);
  try {
    Row.ReadFunction(*Stream, fIEBitmap, *fParams, progress, false);
  } catch (...) {
    fAborting = true;
  }
  if (!fAborting) {
    AdjustDpi();
    PushDpiToView();
  }
  Update();
  file.reset();
  finish.RunNow();
  return !fAborting;
}

bool TImageIO::MediaLoad(const std::u16string&, int32_t) {
  // Video frames come through their own decoder; none is linked in this build.
  fAborting = true;
  return false;
}

// ------------------------------------------------------------- file loads

bool TImageIO::LoadFromFile(const std::string& FileNameUtf8, int32_t ImageFormat) {
  return LoadFromFile(ie::FromUTF8(FileNameUtf8), ImageFormat);
}

bool TImageIO::LoadFromFile(const std::u16string& FileName, int32_t ImageFormat) {
  if (!fIEBitmap) return false;
  if (FileName.empty()) {
    return Failed();
  }
  if (StartsWithLower(FileName, "http://") || StartsWithLower(FileName, "https://") ||
      StartsWithLower(FileName, "ftp://"))
    return LoadFromURL(FileName);
  const std::string ext = Extension(FileName);
  if (ext == ".avi") {
    bool ok = MediaLoad(FileName, ftAVI);
    FinishStep();
    return ok;
  }
  if (ImageFormat > 0) return LoadFromFileFormat(FileName, ImageFormat);
  const TIEFileFormatInfo* row = FormatInfoByExtension(ext);
  if (!row && (ext == ".mpe" || ext == ".mpg" || ext == ".mpeg" || ext == ".wmv")) {
    if (MediaLoad(FileName, ext == ".wmv" ? ftWMV : ftMPEG)) {
      FinishStep();
      return true;
    }
  }
  if (!row) {
    return Failed();
  }
  if (row->InternalFormat) {
    if (row->FileType == ftTIFF || row->FileType == ftGIF) {
      int32_t count = -1;
      FileWrapper(FileName, row->FileType, &count);
      return !fAborting;
    }
    return FileWrapper(FileName, row->FileType);
  }
  return NonInternalLoad(*row, nullptr, FileName);
}

bool TImageIO::LoadFromFileFormat(const std::u16string& FileName, int32_t FileFormat) {
  const TIEFileFormatInfo* row = FormatInfoById(FileFormat);
  if (!row) return false;
  if (!row->InternalFormat) return NonInternalLoad(*row, nullptr, FileName);
  if (FileFormat >= ftIEV && FileFormat <= ftALL) {
    // Vector objects and layers belong to a view that can hold them; ours cannot.
    return Failed();
  }
  if (FileFormat == ftBMPRAW) return FileWrapper(FileName, FileFormat);
  if (FileFormat == ftTIFF || FileFormat == ftGIF) {
    int32_t count = -1;
    FileWrapper(FileName, FileFormat, &count);
    return !fAborting;
  }
  static const int32_t kFileWrappers[] = {ftTIFF, ftGIF, ftJPEG, ftPCX, ftBMP, ftICO, ftCUR, ftPNG, ftWMF, ftEMF,
                                           ftTGA, ftPXM, ftJP2, ftJ2K, ftWBMP, ftDCX, ftRAW, ftPSD, ftDICOM, ftHDP};
  for (int32_t id : kFileWrappers)
    if (id == FileFormat) return FileWrapper(FileName, FileFormat);
  return LoadFromFile(FileName, -1);
}

bool TImageIO::LoadFromFileAuto(const std::u16string& FileName) {
  int32_t id = DetectFileFormat(FileName, false);
  if (id != ftUnknown) return LoadFromFileFormat(FileName, id);
  return LoadFromFile(FileName, -1);
}

// ----------------------------------------------------------- stream loads

bool TImageIO::LoadFromStream(TStream& Stream) {
  int64_t pos = Stream.Position();
  int32_t id = DetectStreamFormat(Stream);
  const TIEFileFormatInfo* row = FormatInfoById(id);
  if (!row) {
    fAborting = true;
    return false;
  }
  Stream.Seek(pos, soBeginning);
  return LoadStreamByRow(Stream, *row, id);
}

bool TImageIO::LoadFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  if (FileFormat == ftUnknown) return LoadFromStream(Stream);
  const TIEFileFormatInfo* row = FormatInfoById(FileFormat);
  if (!row) return false;
  if (FileFormat == ftWMF || FileFormat == ftEMF) return LoadFromStream(Stream);
  return LoadStreamByRow(Stream, *row, FileFormat);
}

bool TImageIO::LoadStreamByRow(TStream& Stream, const TIEFileFormatInfo& Row, int32_t FileType) {
  if (!Row.InternalFormat) return NonInternalLoad(Row, &Stream, std::u16string());
  if (FileType >= ftIEV && FileType <= ftALL) {
    return Failed();
  }
  return StreamWrapper(Stream, FileType);
}

// ------------------------------------------------------------- web loads

bool TImageIO::LoadFromURL(const std::u16string& URL) {
  fAborting = false;
  TIEURLParts parts;
  TMemoryStream data;
  bool ok = IEParseURL(ie::ToUTF8(URL), parts);
  if (ok) {
    TIEDownloadOptions o;
    o.ProxyAddress = ie::ToUTF8(fProxyAddress);
    o.ProxyUser = ie::ToUTF8(fProxyUser);
    o.ProxyPassword = ie::ToUTF8(fProxyPassword);
    o.OnProgress = [this](int32_t per) { DoProgress(per); };
    o.Aborting = &fAborting;
    ok = IEDownloadURL(parts, o, data);
  }
  if (!ok) {
    return Failed();
  }
  data.SetPosition(0);
  return LoadFromStream(data);
}

// -------------------------------------------------------- parameters only

void TImageIO::ParamsFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  FinishGuard finish([this] { FinishStep(); });
  fParams->SetFileType(FileFormat);
  fParams->ResetInfo();
  fAborting = false;
  const TIEFileFormatInfo* info = FormatInfoById(FileFormat);
  const TIEFormatReader* row = IEFindFormatReader(FileFormat);
  TProgressRec progress;
  progress.Sender = this;
  progress.Aborting = &fAborting;
  try {
    TIEBufferedReadStream buffered(&Stream, 8192, IEGlobalSettings().UseRelativeStreams);
    if (info && !info->InternalFormat && info->ReadFunction) {
      info->ReadFunction(buffered, fIEBitmap, *fParams, progress, true);
    } else if (row && row->Read) {
      TIEReaderCall call{*this, buffered, fIEBitmap, *fParams, progress, true, false,
                         buffered.Size() - buffered.Position(), nullptr, 0};
      row->Read(call);
    } else {
      fAborting = true;
    }
  } catch (...) {
    fParams->SetFileType(ftUnknown);
    fAborting = true;
  }
  if (fAborting) fParams->SetFileType(ftUnknown);
}

void TImageIO::ParamsFromStream(TStream& Stream) {
  int64_t pos = Stream.Position();
  int32_t id = DetectStreamFormat(Stream);
  Stream.Seek(pos, soBeginning);
  if (id == ftUnknown) {
    ParamsFailed();
    return;
  }
  ParamsFromStreamFormat(Stream, id);
}

void TImageIO::ParamsFromFileFormat(const std::u16string& FileName, int32_t FileFormat) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(FileName);
  } catch (const EIEException&) {
    ParamsFailed();
    return;
  }
  ParamsFromStreamFormat(*file, FileFormat);
}

void TImageIO::ParamsFromFile(const std::string& FileNameUtf8) { ParamsFromFile(ie::FromUTF8(FileNameUtf8)); }

void TImageIO::ParamsFromFile(const std::u16string& FileName) {
  int32_t id = DetectFileFormat(FileName, true);
  if (id == ftUnknown) {
    ParamsFailed();
    return;
  }
  ParamsFromFileFormat(FileName, id);
}

// ------------------------------------------------------- per-format loads

int32_t TImageIO::LoadFromFileTIFF(const std::u16string& f) { int32_t n = -1; FileWrapper(f, ftTIFF, &n); return n; }
int32_t TImageIO::LoadFromStreamTIFF(TStream& s) { int32_t n = -1; StreamWrapper(s, ftTIFF, &n); return n; }
int32_t TImageIO::LoadFromFileGIF(const std::u16string& f) { int32_t n = -1; FileWrapper(f, ftGIF, &n); return n; }
int32_t TImageIO::LoadFromStreamGIF(TStream& s) { int32_t n = -1; StreamWrapper(s, ftGIF, &n); return n; }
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
