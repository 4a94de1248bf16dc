#include "raw/rawguard.h"

#include <unordered_set>
#include <vector>

#include "iestreams.h"
#include "tiffdir.h"

namespace {

constexpr int32_t kCFARepeatPatternDim = 33421;
constexpr int32_t kCFAPattern = 33422;
constexpr int32_t kSubIFDs = 330;

// LibRaw walks the main chain and the sub-directories of each directory; real
// camera files have a handful of each.
constexpr int32_t kMaxChain = 64;
constexpr int32_t kMaxDirectories = 256;
constexpr int32_t kMaxDepth = 4;

// A CFA pattern of 36 entries takes LibRaw down its 6 x 6 (X-Trans) path
// whatever the directory's repeat pattern says, and it then indexes by values
// it never checked. Every pattern must match its repeat pattern's size.
std::string CFAFault(const TTIFFEnv& Env) {
  if (!TagExists(Env, kCFAPattern)) return std::string();
  const int32_t count = TagLength(Env, kCFAPattern);
  std::vector<int32_t> dims;
  if (GetIntegerArray(Env, kCFARepeatPatternDim, dims) >= 2) {
    if (dims[0] < 1 || dims[1] < 1 || dims[0] > 16 || dims[1] > 16)
      return "a CFA repeat pattern of " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) +
             " is not plausible";
    if (count != dims[0] * dims[1])
      return "a CFA pattern of " + std::to_string(count) + " entries does not fill its " + std::to_string(dims[0]) +
             " x " + std::to_string(dims[1]) + " repeat pattern";
    return std::string();
  }
  if (count == 36) return "a CFA pattern of 36 entries has no 6 x 6 repeat pattern";
  return std::string();
}

struct TPending {
  uint32_t Offset;
  int32_t Depth;
};

}  // namespace

std::string IERawStructureFault(TStream& Stream, int64_t Start) {
  TTIFFHeaderInfo header;
  if (!ReadTIFFHeader(Stream, Start, header)) return std::string();
  std::vector<TPending> pending{{header.FirstIFD, 0}};
  std::unordered_set<uint32_t> walked;
  while (!pending.empty() && int32_t(walked.size()) < kMaxDirectories) {
    const TPending dir = pending.back();
    pending.pop_back();
    // The main chain is followed from the header; sub-directories are single.
    uint32_t offset = dir.Offset;
    for (int32_t i = 0; i < (dir.Depth == 0 ? kMaxChain : 1); ++i) {
      if (offset == 0 || !walked.insert(offset).second || int32_t(walked.size()) > kMaxDirectories) break;
      TTIFFEnv env;
      env.Intel = header.Intel;
      env.Stream = &Stream;
      env.StreamBase = Start;
      uint32_t next = 0;
      if (!ReadSingleIFD(offset, env, next)) break;
      if (std::string fault = CFAFault(env); !fault.empty()) return fault;
      std::vector<int32_t> subs;
      if (dir.Depth < kMaxDepth && GetIntegerArray(env, kSubIFDs, subs) > 0)
        for (size_t s = 0; s < subs.size() && s < 16; ++s) pending.push_back({uint32_t(subs[s]), dir.Depth + 1});
      offset = next;
    }
  }
  return std::string();
}
