#include "iethreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace {
std::atomic<int32_t> gDecodeThreads{0};
std::atomic<int64_t> gSplitMinPixels{0};
std::atomic<int64_t> gSplitDecodes{0};
}  // namespace

namespace {

// Arithmetic that keeps one core's execution units busy for a while.
void Spin(uint64_t Rounds) {
  volatile uint64_t sink = 0;
  uint64_t x = 88172645463325252ull;
  for (uint64_t i = 0; i < Rounds; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  sink = x;
  (void)sink;
}

double SpinMs(uint64_t Rounds) {
  const auto t0 = std::chrono::steady_clock::now();
  Spin(Rounds);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Whether a second thread runs beside this one at about full speed. Two
// processors may share one core's execution units (SMT siblings, a virtual
// machine's quota): a decode split in two then only adds the split's own
// work. Measured once, in a few milliseconds: the same work alone and on
// two threads at once, the best of three tries each.
bool SecondCoreRuns() {
  constexpr uint64_t kRounds = 400'000;  // about a millisecond
  double alone = 1e9, together = 1e9;
  for (int i = 0; i < 3; ++i) {
    alone = std::min(alone, SpinMs(kRounds));
    const auto t0 = std::chrono::steady_clock::now();
    try {
      std::thread other(Spin, kRounds);
      Spin(kRounds);
      other.join();
    } catch (const std::system_error&) {
      return false;
    }
    together = std::min(together, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return together < alone * 1.4;
}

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
    if (std::thread::hardware_concurrency() < 2) return 1;
    return SecondCoreRuns() ? 2 : 1;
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
