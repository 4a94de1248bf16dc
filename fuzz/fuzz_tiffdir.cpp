// Arbitrary bytes as a TIFF structure: walk the directory chain, load every
// directory and put every query to every loaded tag. The structure is read
// once from position 0 and once from a later position (a non-zero StreamBase,
// as for an EXIF block inside a larger file).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "fuzz_reader.h"
#include "iestreams.h"
#include "tiffdir.h"

namespace {

void Query(const TTIFFEnv& env, const TTIFFTAG& t, int64_t streamSize) {
  const int32_t tag = t.IdTag;
  FuzzCheck(TagExists(env, tag));
  FuzzCheck(FindTagIndex(env, tag) >= 0);
  GetInteger(env, tag, 0);
  const int32_t last = t.DataNum > INT32_MIN ? t.DataNum - 1 : t.DataNum;
  for (int32_t i : {0, 1, 2, last, t.DataNum, -1}) {
    GetIntegerIndexed(env, tag, i, 0);
    GetRationalIndexed(env, tag, i, 0);
  }
  GetRational(env, tag, 0);
  std::vector<int32_t> a;
  int32_t n = GetIntegerArray(env, tag, a);
  FuzzCheck(n >= 0 && size_t(n) == a.size() && n <= std::max<int64_t>(streamSize, 0));
  FuzzCheck(GetRawBytes(env, tag).size() <= size_t(streamSize));
  for (bool cut : {false, true}) {
    FuzzCheck(GetString(env, tag, cut).size() <= size_t(streamSize) + 4);
    FuzzCheck(GetMiniString(env, tag, cut).size() <= 4);
  }
  FuzzCheck(GetWideString(env, tag).size() <= size_t(streamSize) / 2 + 1);
}

void Walk(const uint8_t* data, size_t size, int64_t base) {
  if (base < 0 || size_t(base) + 8 > size) return;
  TIEMemoryViewStream stream(data, size);
  const uint8_t* h = data + base;
  TTIFFEnv env;
  env.Intel = !(h[0] == 'M' && h[1] == 'M');
  env.Stream = &stream;
  env.StreamBase = base;
  uint32_t first = env.Intel ? uint32_t(h[4] | (h[5] << 8) | (h[6] << 16) | (uint32_t(h[7]) << 24))
                             : uint32_t((uint32_t(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7]);
  int32_t count = -1;
  FuzzCheck(!ReadIFD(-1, first, env, count));
  FuzzCheck(count >= 0 && count <= IEMaxIFDChain && env.IFD.empty() && env.NumTags == 0);
  // Loading each directory walks the whole chain again; a handful is enough.
  for (int32_t i = 0; i <= std::min(count, 8); ++i) {
    int32_t again = -1;
    bool loaded = ReadIFD(i, first, env, again);
    FuzzCheck(again == count);
    FuzzCheck(env.NumTags == env.IFD.size());
    FuzzCheck(loaded == !env.IFD.empty());
    FuzzCheck(loaded || i >= count);
    for (const TTIFFTAG& t : env.IFD) Query(env, t, int64_t(size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Walk(data, size, 0);
  // The last byte picks where a second structure begins.
  Walk(data, size, FuzzSteer(data, size) % 64 + 1);
  return 0;
}
