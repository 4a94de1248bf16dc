#pragma once
// What the readers of the formats decoded through libraries share: the
// call's stream, bitmap, parameter record and progress, whether only the
// parameters are wanted, an abort flag of their own when the caller gave
// none, and failing with the format's name before the reason.
#include <string>

#include "iebitmap.h"
#include "ieparams.h"
#include "iestreams.h"
#include "ietypes.h"

class TIEReaderBase {
protected:
  // Name: what failures begin with ("WebP", "camera RAW" ...). Without a
  // bitmap only the parameters can be read.
  TIEReaderBase(std::string Name, TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                TProgressRec& Progress)
      : fStream(Stream),
        fBitmap(Bitmap),
        fParams(Params),
        fProgress(Progress),
        fPreview(Preview || !Bitmap),
        fAborting(Progress.Aborting ? Progress.Aborting : &fOwnAbortFlag),
        fName(std::move(Name)) {}
  TIEReaderBase(const TIEReaderBase&) = delete;
  TIEReaderBase& operator=(const TIEReaderBase&) = delete;

  // Stops the read with a reason; the first reason given is kept.
  void Fail(TIEReadErrorKind Kind, const std::string& Message) {
    *fAborting = true;
    fProgress.Fail(Kind, fName + ": " + Message);
  }

  TStream& fStream;
  TIEBitmap* fBitmap;
  TIOParamsVals& fParams;
  TProgressRec& fProgress;
  const bool fPreview;

private:
  bool fOwnAbortFlag = false;

protected:
  bool* fAborting;
  const std::string fName;
};
