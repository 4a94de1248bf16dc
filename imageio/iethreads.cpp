#include "iethreads.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {
std::atomic<int32_t> gDecodeThreads{0};
std::atomic<int64_t> gSplitMinPixels{0};
std::atomic<int64_t> gSplitDecodes{0};
}  // namespace

int32_t IEDecodeThreads() {
  if (const int32_t n = gDecodeThreads.load(std::memory_order_relaxed); n > 0) return n;
  static const int32_t cores = int32_t(std::max(1u, std::thread::hardware_concurrency()));
  return std::min(cores, 2);
}

void IESetDecodeThreads(int32_t N) { gDecodeThreads.store(std::max(0, N), std::memory_order_relaxed); }

int64_t IESplitMinPixels(int64_t Default) {
  const int64_t n = gSplitMinPixels.load(std::memory_order_relaxed);
  return n > 0 ? n : Default;
}

void IESetSplitMinPixels(int64_t Pixels) { gSplitMinPixels.store(std::max<int64_t>(0, Pixels), std::memory_order_relaxed); }

int64_t IESplitDecodes() { return gSplitDecodes.load(std::memory_order_relaxed); }
void IECountSplitDecode() { gSplitDecodes.fetch_add(1, std::memory_order_relaxed); }
