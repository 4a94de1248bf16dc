#pragma once
// How many threads one decode may use. Readers that can split a large
// picture into bands decode them on this many threads; 1 keeps every
// decode on the caller's thread.
#include <cstdint>

// 2 when the machine runs a second thread beside the caller's at about
// full speed (measured once, in a few milliseconds, the first time a reader
// asks), else 1; or the environment's MARVOLIN_DECODE_THREADS (read once);
// unless set with IESetDecodeThreads. Readers ask only for pictures large
// enough to split.
int32_t IEDecodeThreads();
// N threads for every later decode of the process; 0 goes back to the
// machine's choice. For benchmarks and tests that compare both ways.
void IESetDecodeThreads(int32_t N);

// The smallest picture (in output pixels) a reader splits: its own measured
// Default unless set with IESetSplitMinPixels (0 goes back to the readers'
// own). Tests set it low to run small real files through the split path.
int64_t IESplitMinPixels(int64_t Default);
void IESetSplitMinPixels(int64_t Pixels);

// Decodes that ran on more than one thread since the process started.
int64_t IESplitDecodes();
void IECountSplitDecode();
