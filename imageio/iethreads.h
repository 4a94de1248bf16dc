#pragma once
// How many threads one decode may use. Readers that can split a large
// picture into bands decode them on this many threads; 1 keeps every
// decode on the caller's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// The second thread of a split decode: asked to stop (through the band's
// own flag) and joined on every way out of the caller's scope, exceptions of
// the caller's own decode included. The caller waits for its end in short
// steps, reporting progress and passing on a cancel between them.
class TIEBandThread {
public:
  explicit TIEBandThread(std::atomic<bool>& Stop) : fStop(Stop) {}
  ~TIEBandThread() { Join(); }
  TIEBandThread(const TIEBandThread&) = delete;
  TIEBandThread& operator=(const TIEBandThread&) = delete;

  // Runs Fn on the thread; false when the system gives no thread (the
  // caller then decodes everything itself).
  template <class F>
  bool Start(F&& Fn) {
    try {
      fThread = std::thread([this, Fn = std::forward<F>(Fn)]() mutable {
        Fn();
        {
          std::lock_guard<std::mutex> g(fLock);
          fFinished = true;
        }
        fEnded.notify_all();
      });
    } catch (const std::system_error&) {
      return false;
    }
    IECountSplitDecode();
    return true;
  }
  // Waits up to Ms milliseconds for Fn to return; true once it has.
  bool WaitFinished(int Ms) {
    std::unique_lock<std::mutex> lock(fLock);
    return fEnded.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return fFinished; });
  }
  // Waits for the thread's end; the stop request only ends a band early.
  void Join() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
  }

private:
  std::atomic<bool>& fStop;
  std::mutex fLock;
  std::condition_variable fEnded;
  bool fFinished = false;
  std::thread fThread;  // last: started after the members it signals through
};
