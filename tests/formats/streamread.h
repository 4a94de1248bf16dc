#pragma once
// Runs a stream reader of the shape (Stream, Bitmap, Params, Preview,
// Progress) on bytes held in memory, and keeps what the read reports: the
// abort flag, the reason and every progress step.
#include <cstdint>
#include <vector>

#include "iestreams.h"
#include "ietypes.h"

namespace testutil {

struct StreamReadResult {
  bool aborting = false;
  TIEReadError error;
  std::vector<int32_t> progress;
};

template <class Reader>
StreamReadResult ReadBytesWith(Reader Read, const std::vector<uint8_t>& File, TIEBitmap& Bitmap,
                               TIOParamsVals& Params, bool Preview) {
  StreamReadResult r;
  TProgressRec rec;
  rec.Aborting = &r.aborting;
  rec.Error = &r.error;
  rec.fOnProgress = [&r](TImageIO*, int32_t per) { r.progress.push_back(per); };
  TIEMemoryViewStream s(File.data(), File.size());
  Read(s, &Bitmap, Params, Preview, rec);
  return r;
}

}  // namespace testutil
