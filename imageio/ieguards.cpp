/*
 * Checks a declared image size against the stored bytes before allocating, and reports either
 * refusal through Progress with a false answer.
 */
#include "ieguards.h"

#include "iebitmap.h"

bool IEAllocatePlausible(TIEBitmap& Bitmap, int32_t Width, int32_t Height, TIEPixelFormat Format, double StoredBytes,
                         double MaxExpansion, TProgressRec& Progress, const std::string& Name) {
  const std::string size = std::to_string(Width) + " x " + std::to_string(Height) + " pixels";
  // The bitmap's bytes are computed in doubles. For example, 10000 x 10000 at 24 bits gives
  // 300,000,000 bytes, which is above the 64 MiB trusted work, so StoredBytes times MaxExpansion
  // must reach it.
  const double work = double(Width) * double(Height) * IEBitsPerPixel(Format) / 8;
  if (!IEPlausibleWork(work, StoredBytes, MaxExpansion)) {
    Progress.Fail(iereInvalid, Name + ": an image of " + size + " is more than the file's data can hold");
    return false;
  }
  if (!Bitmap.Allocate(Width, Height, Format)) {
    Progress.Fail(iereOutOfMemory, Name + ": not enough memory for a bitmap of " + size);
    return false;
  }
  return true;
}
