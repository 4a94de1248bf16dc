#pragma once
// What every reader shares: failing with the format's name before the
// reason, an abort flag of its own when the caller gave none, progress as
// rows are done, and rows a stopped read never reached left black rather
// than whatever the memory held. The readers that take one call's stream,
// bitmap and parameters as they come keep them in TIEStreamReaderBase.
#include <cstdint>
#include <cstring>
#include <string>

#include "iebitmap.h"
#include "ieparams.h"
#include "iestreams.h"
#include "ietypes.h"

class TIEReaderBase {
public:
  // Name: what failures begin with ("WebP", "camera RAW" ...). Bitmap: the
  // one BlankRows clears, if the reader blanks rows.
  TIEReaderBase(std::string Name, TProgressRec& Progress, TIEBitmap* Bitmap = nullptr)
      : fProgress(Progress),
        fBitmap(Bitmap),
        fAborting(Progress.Aborting ? Progress.Aborting : &fOwnAbortFlag),
        fName(std::move(Name)) {}
  TIEReaderBase(const TIEReaderBase&) = delete;
  TIEReaderBase& operator=(const TIEReaderBase&) = delete;

  // Stops the read with a reason; the first reason given is kept.
  void Fail(TIEReadErrorKind Kind, const std::string& Message) {
    *fAborting = true;
    fProgress.Fail(Kind, fName + ": " + Message);
  }
  // Fail for a check that ends with it: false.
  bool Refuse(TIEReadErrorKind Kind, const std::string& Message) {
    Fail(Kind, Message);
    return false;
  }
  // Set by a failure or by the caller.
  bool Aborted() const { return *fAborting; }

  // Rows rows make the whole read. EveryRow: each row reports its
  // percentage even when it is the one reported before (readers whose
  // callers have always seen one report a row).
  void StartRows(double Rows, bool EveryRow = false) {
    fProgress.per1 = 100.0 / Rows;
    fProgress.val = 0;
    fEveryRow = EveryRow;
    fLastPercent = -1;
  }
  // A pass over the rows again (interlaced data): its first percentage is
  // reported even when the pass before ended on it.
  void StartPass() { fLastPercent = -1; }
  // One more row done, counted in the progress record. False once the read
  // is to stop.
  bool RowDone() {
    ReportRows(++fProgress.val);
    return !Aborted();
  }
  // Done rows of the whole are finished (counted by the reader). False once
  // the read is to stop.
  bool RowsDone(int32_t Done) {
    ReportRows(Done);
    return !Aborted();
  }
  // Rows [From, To) of the bitmap, and with Alpha of its alpha channel,
  // are zero: black, and transparent.
  void BlankRows(int32_t From, int32_t To, bool Alpha = false) {
    ClearRows(*fBitmap, From, To);
    if (Alpha) ClearRows(*fBitmap->AlphaChannel(), From, To);
  }

protected:
  TProgressRec& fProgress;
  TIEBitmap* fBitmap;

private:
  bool fOwnAbortFlag = false;

protected:
  bool* fAborting;
  const std::string fName;

private:
  void ReportRows(int32_t Done) {
    const int32_t percent = int32_t(Done * fProgress.per1);
    if (!fEveryRow && percent == fLastPercent) return;
    fLastPercent = percent;
    fProgress.Report(percent);
  }
  static void ClearRows(TIEBitmap& Bitmap, int32_t From, int32_t To) {
    const size_t bytes = size_t(Bitmap.RowLen());
    for (int32_t y = From; y < To; ++y)
      if (uint8_t* row = Bitmap.GetScanLine(y)) std::memset(row, 0, bytes);
  }

  bool fEveryRow = false;
  int32_t fLastPercent = -1;
};

// A reader of one call's stream, bitmap and parameter record, as the call
// gave them.
class TIEStreamReaderBase : public TIEReaderBase {
protected:
  // Without a bitmap only the parameters can be read.
  TIEStreamReaderBase(std::string Name, TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                      TProgressRec& Progress)
      : TIEReaderBase(std::move(Name), Progress, Bitmap),
        fStream(Stream),
        fParams(Params),
        fPreview(Preview || !Bitmap) {}

  TStream& fStream;
  TIOParamsVals& fParams;
  const bool fPreview;
};
