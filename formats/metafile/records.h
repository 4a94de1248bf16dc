#pragma once
// The record tables of the metafile player: what the metafile entry points
// call, and the small helpers both tables share.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ietypes.h"

class TIEBitmap;
class TMFPlayer;

// Progress through the records of one playback, and the caller's abort
// flag: Step answers false when the load was stopped.
struct TMFPlayProgress {
  const TProgressRec* Progress = nullptr;
  int32_t From = 0, To = 100;  // the percentages this playback covers
  int32_t Last = -1;
  bool Step(size_t Done, size_t Total);
};

// Play every record after the header (EMF: Data starts at the header
// record; WMF: Data starts at the first record after the header, Objects
// is the header's object count). False when the caller aborted.
bool MFPlayEMF(TMFPlayer& Player, const uint8_t* Data, size_t Size, TMFPlayProgress& Progress);
bool MFPlayWMF(TMFPlayer& Player, const uint8_t* Data, size_t Size, TMFPlayProgress& Progress);

// A character of the Windows ANSI code page (1252) as UTF-16.
char16_t MFAnsiChar(uint8_t c);
// A font face name as fontconfig should look for it.
std::string MFFontFamily(const std::u16string& Face);
// The top row of a source rectangle in the decoded (top-down) bitmap:
// bottom-up bitmaps count their source rows from the bottom.
double MFSourceTop(const uint8_t* Bmi, const TIEBitmap& Image, double SrcY, double SrcH);
