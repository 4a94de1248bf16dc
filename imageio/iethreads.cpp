#include "iethreads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {
std::atomic<int32_t> gDecodeThreads{0};
std::atomic<int64_t> gSplitMinPixels{0};
std::atomic<int64_t> gSplitDecodes{0};
}  // namespace

int32_t IEDecodeThreads() {
  if (const int32_t n = gDecodeThreads.load(std::memory_order_relaxed); n > 0) return n;
  static const int32_t automatic = [] {
    // MARVOLIN_DECODE_THREADS=1 keeps every decode on the caller's thread
    // (for a machine shared with other work, or to compare both ways).
    if (const char* v = std::getenv("MARVOLIN_DECODE_THREADS"); v && *v) {
      const long n = std::strtol(v, nullptr, 10);
      if (n >= 1) return int32_t(std::min(n, 2L));
    }
    return std::min(int32_t(std::max(1u, std::thread::hardware_concurrency())), 2);
  }();
  return automatic;
}

void IESetDecodeThreads(int32_t N) { gDecodeThreads.store(std::max(0, N), std::memory_order_relaxed); }

int64_t IESplitMinPixels(int64_t Default) {
  const int64_t n = gSplitMinPixels.load(std::memory_order_relaxed);
  return n > 0 ? n : Default;
}

void IESetSplitMinPixels(int64_t Pixels) { gSplitMinPixels.store(std::max<int64_t>(0, Pixels), std::memory_order_relaxed); }

int64_t IESplitDecodes() { return gSplitDecodes.load(std::memory_order_relaxed); }
void IECountSplitDecode() { gSplitDecodes.fetch_add(1, std::memory_order_relaxed); }
