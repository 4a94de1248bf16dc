#pragma once
// Rows of a fixed size that lie one after another in a stream (uncompressed
// pixel data), handed to a row converter one at a time. Where the stream
// lends its bytes (a memory stream, a mapped file) the converter reads them
// in place, bands of rows under the mapped-read guard; elsewhere one row
// buffer is read per row. Rows that the stream does not hold (a file cut
// short) reach the converter as zero bytes, so a truncated image comes out
// the same whichever way it was read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "iemapguard.h"
#include "iestreams.h"

struct TIEStreamRowsResult {
  int32_t Rows = 0;      // rows handed over (all unless Done stopped early)
  bool Faulted = false;  // the lent memory faulted (the file changed under us)
};

// Rows rows of RowBytes bytes from absolute position Pos. For row k, in
// order:
//   Target(k) -> uint8_t*  the destination, fetched outside the guard (may
//                          allocate; nullptr is passed on as it is);
//   Convert(Src, Dst, k)   plain work on memory (runs under the guard: no
//                          allocation, no locks, no calls out);
//   Done(k) -> bool        after the row; false stops the pump.
// InPlace: destinations of several rows stay valid together (else one row
// is held at a time).
template <class TargetFn, class ConvertFn, class DoneFn>
TIEStreamRowsResult IEReadStreamRows(TStream& Stream, int64_t Pos, int64_t RowBytes, int32_t Rows, bool InPlace,
                                     TargetFn&& Target, ConvertFn&& Convert, DoneFn&& Done) {
  TIEStreamRowsResult result;
  if (Rows <= 0 || RowBytes <= 0) return result;
  const int64_t size = Stream.Size();
  const int64_t avail = Pos >= 0 && Pos < size ? size - Pos : 0;
  const int32_t whole = int32_t(std::min<int64_t>(Rows, avail / RowBytes));
  int32_t k = 0;
  if (whole > 0) {
    if (const uint8_t* view = Stream.View(Pos, int64_t(whole) * RowBytes)) {
      // About 1 MB between two progress reports.
      constexpr int32_t kMaxBand = 1024;
      const int32_t band = InPlace ? int32_t(std::clamp<int64_t>((int64_t(1) << 20) / RowBytes, 1, kMaxBand)) : 1;
      uint8_t* dst[kMaxBand];
      while (k < whole) {
        const int32_t n = std::min(band, whole - k);
        for (int32_t i = 0; i < n; ++i) dst[i] = Target(k + i);
        const uint8_t* src = view + int64_t(k) * RowBytes;
        const bool ok = IEGuardMappedRead([&] {
          for (int32_t i = 0; i < n; ++i) Convert(src + int64_t(i) * RowBytes, dst[i], k + i);
        });
        if (!ok) {
          Stream.ReleaseView();
          result.Faulted = true;
          result.Rows = k;
          return result;
        }
        for (int32_t i = 0; i < n; ++i) {
          if (!Done(k + i)) {
            Stream.ReleaseView();
            result.Rows = k + i + 1;
            return result;
          }
        }
        k += n;
      }
      Stream.ReleaseView();
    }
  }
  if (k < Rows) {
    std::vector<uint8_t> row(static_cast<size_t>(RowBytes));
    const int64_t at = Pos + int64_t(k) * RowBytes;
    bool placed = avail > 0 && Stream.Seek(at, soBeginning) == at;
    for (; k < Rows; ++k) {
      int64_t got = 0;
      if (placed) {
        got = std::max<int64_t>(Stream.Read(row.data(), RowBytes), 0);
        placed = got == RowBytes;
      }
      if (got < RowBytes) std::memset(row.data() + got, 0, size_t(RowBytes - got));
      Convert(row.data(), Target(k), k);
      if (!Done(k)) {
        ++k;
        break;
      }
    }
  }
  result.Rows = k;
  return result;
}
