#pragma once
// The one plausibility check of sizes that a file declares. A reader asks it
// before it allocates or decodes what a header announces: could the bytes
// the stream holds decode to that much work at all? The figures are the
// best case of the format's coding (the most decoded bytes one stored byte
// can give); small work is always allowed, so a small genuine image (a
// blank fax page, a flat picture) is never refused, while a few hundred
// forged bytes cannot ask for gigabytes.
#include <cstdint>
#include <string>

#include "ietypes.h"

// Work of this size or less goes ahead whatever the stream holds.
constexpr int64_t kIETrustedWorkBytes = int64_t(64) << 20;

// Whether StoredBytes of coded data could give WorkBytes of decoded data
// when one stored byte gives at most MaxExpansion bytes. Doubles, so that
// forged sizes cannot overflow the arithmetic.
inline bool IEPlausibleWork(double WorkBytes, double StoredBytes, double MaxExpansion) {
  if (WorkBytes <= double(kIETrustedWorkBytes)) return true;
  return StoredBytes > 0 && WorkBytes <= StoredBytes * MaxExpansion;
}

// Allocates the bitmap a reader is about to fill, after the plausibility
// check: the stored bytes (at most MaxExpansion bitmap bytes from each) must
// be able to give the image. False, with the reason through Progress
// ("Name: ..."), when they cannot or the memory cannot be had.
bool IEAllocatePlausible(TIEBitmap& Bitmap, int32_t Width, int32_t Height, TIEPixelFormat Format, double StoredBytes,
                         double MaxExpansion, TProgressRec& Progress, const std::string& Name);
