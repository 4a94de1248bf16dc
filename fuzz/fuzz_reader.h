#pragma once
// What the harnesses share: the built-in formats registered as every program
// registers them, the record, bitmap and progress of one read, how a broken
// invariant is reported and how the input's bytes steer the options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats.h"
#include "iebitmap.h"
#include "ieparams.h"
#include "iestreams.h"
#include "iethreads.h"

// Defines LLVMFuzzerInitialize: the built-in formats and decoders. Harnesses
// of a single routine that never looks a format up do without it, so that
// their runs start no decoder they do not test.
#define MARVOLIN_FUZZ_REGISTER_FORMATS()               \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    IERegisterDefaultFormats();                        \
    return 0;                                          \
  }

// A broken invariant of the harness's own ends the run as a sanitizer report
// does, so that the fuzzer keeps the input as a crash.
inline void FuzzCheck(bool Ok) {
  if (!Ok) std::abort();
}

// The byte that steers a harness's options is the input's last: in most real
// files it is a fixed end marker, so seeds all run with one representative
// set, and the mutator reaches the others by changing one byte. The input
// must not be empty.
inline uint8_t FuzzSteer(const uint8_t* Data, size_t Size) { return Data[Size - 1]; }

// Odd-sized inputs go through the two-thread decode wherever a picture
// qualifies, whatever its size, as the largest files do; even-sized ones
// through the readers' own threshold on one thread.
inline void FuzzSplitOddSizes(size_t Size) {
  IESetSplitMinPixels((Size & 1) ? 1 : 0);
  IESetDecodeThreads((Size & 1) ? 2 : 1);
}

struct TFuzzRead {
  TIOParamsVals Params;
  TIEBitmap Bitmap;
  bool Aborting = false;
  TProgressRec Progress;

  TFuzzRead() { Progress.Aborting = &Aborting; }
  // The progress record points into this object.
  TFuzzRead(const TFuzzRead&) = delete;
  TFuzzRead& operator=(const TFuzzRead&) = delete;

  // The bitmap's storage: the drawable layout, a temporary file (one row in
  // reach at a time, and slow: worth a share of the inputs only) or memory.
  void Locate(bool Drawable, bool File) { Bitmap.SetLocation(Drawable ? ieTBitmap : File ? ieFile : ieMemory); }
  // After a parameters-only read: whether the full read is worth running
  // (it did not fail, and decodes MaxPixels at most, so that the fuzzer
  // spends its time on parsing, not on memory).
  bool WorthDecoding(int64_t MaxPixels) const {
    return !Aborting && int64_t(Params.Width()) * Params.Height() <= MaxPixels;
  }
  // The progress handler stops the read once it reports Percent, as a user's
  // cancel does, so that the paths that unwind a half-read image run too.
  void StopAt(int32_t Percent) {
    Progress.fOnProgress = [this, Percent](TImageIO*, int32_t Per) { Aborting = Per >= Percent; };
  }
  // Back to the start of the input for the next read, not yet aborted.
  void Rewind(TStream& Input) {
    Input.SetPosition(0);
    Aborting = false;
  }
};
