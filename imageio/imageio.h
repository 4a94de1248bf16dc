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

#include "ietypes.h"

class TIEBitmap;
class TIOParamsVals;
class TStream;

// What an attached view offers the image object (the Qt view implements it).
class IIEImageView {
public:
  virtual ~IIEImageView() = default;
  virtual TIEBitmap* ViewBitmap() = 0;                    // target of every load
  virtual void ViewSetDpi(int32_t DpiX, int32_t DpiY) = 0;  // one locked update
  virtual void ViewSetBackground(TRGB Color) = 0;
  virtual void ViewImageChanged() = 0;                      // repaint with the new image
};

using TIENotifyEvent = std::function<void(TImageIO* Sender)>;

class TImageIO {
public:
  TImageIO();                                // stand-alone, with its own bitmap
  explicit TImageIO(IIEImageView* View);     // attached: loads go into the view's bitmap
  virtual ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  TIOParamsVals& Params();
  TIEBitmap* IEBitmap();

  bool Aborting() const;
  void SetAborting(bool Value);
  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;

  // File names are UTF-16 as everywhere in the record; UTF-8 overloads for callers.
  virtual bool LoadFromFile(const std::u16string& FileName, int32_t ImageFormat = -1);
  bool LoadFromFile(const std::string& FileNameUtf8, int32_t ImageFormat = -1);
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

  void Update();
};
