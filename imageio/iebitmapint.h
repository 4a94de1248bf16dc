#pragma once
// Helpers shared by the two halves of TIEBitmap (storage and conversion).
#include <cstdint>
#include <string>

#include "iebitmap.h"
#include "ieexceptions.h"

namespace iebitmap_internal {

inline bool ValidFormat(TIEPixelFormat f) { return f <= ie32RGB; }

// Width x bits in 64 bits: a width near 2^31 at 48 bits per pixel needs 38.
inline int64_t CalcRowLen(int32_t Width, int32_t Bits, int32_t Alignment) {
  const int64_t bits = int64_t(Width) * Bits;
  if (Alignment == 32) return ((bits + 31) / 32) * 4;
  return ((bits + Alignment - 1) / Alignment) * (Alignment / 8);
}

// The drawable layout holds only what a screen bitmap can show.
inline void CheckDrawableFormat(TIEPixelFormat f) {
  const char* name = nullptr;
  switch (f) {
    case ie32f: name = "ie32f"; break;
    case ieCMYK: name = "ieCMYK"; break;
    case ie48RGB: name = "ieRGB48"; break;
    case ieCIELab: name = "ieCIELab"; break;
    default: return;
  }
  throw EIEException(std::string(name) +
                     " pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
}

// A working buffer; running out of memory here is an error of the operation.
inline TIEAlignedBlock NeedBuffer(int64_t Size) {
  TIEAlignedBlock b;
  if (Size > 0 && !b.Allocate(Size, iemaAuto)) throw EIEException("Not enough memory");
  return b;
}

}  // namespace iebitmap_internal
