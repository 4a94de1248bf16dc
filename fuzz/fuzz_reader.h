#pragma once
// What the reader harnesses share: the built-in formats registered as every
// program registers them, and the record, bitmap and progress of one read.
#include <cstdint>

#include "iebitmap.h"
#include "formats.h"
#include "ieparams.h"

// Defines LLVMFuzzerInitialize: the built-in formats and decoders.
#define MARVOLIN_FUZZ_REGISTER_FORMATS()               \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    IERegisterDefaultFormats();                        \
    return 0;                                          \
  }

struct TFuzzRead {
  TIOParamsVals Params;
  TIEBitmap Bitmap;
  bool Aborting = false;
  TProgressRec Progress;

  TFuzzRead() { Progress.Aborting = &Aborting; }
  // The bitmap's storage: the drawable layout, a temporary file (one row in
  // reach at a time, and slow: worth a share of the inputs only) or memory.
  void Locate(bool Drawable, bool File) { Bitmap.SetLocation(Drawable ? ieTBitmap : File ? ieFile : ieMemory); }
  // After a parameters-only read: whether the full read is worth running
  // (it did not fail, and decodes MaxPixels at most, so that the fuzzer
  // spends its time on parsing, not on memory).
  bool WorthDecoding(int64_t MaxPixels) const {
    return !Aborting && int64_t(Params.Width()) * Params.Height() <= MaxPixels;
  }
};
