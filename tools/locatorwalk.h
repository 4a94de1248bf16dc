#pragma once
// Photo libraries for the locator: the walk that lists a folder's image files,
// and the runner that loads files on several threads while their results
// come out strictly in input order.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace locator {

struct WalkFailure {
  std::string path;
  std::string reason;
};

// Appends to Files every regular file under Dir (and its folders, to any
// depth) whose extension names an image format. Entries of a folder are
// taken in the byte order of their names, a folder's files in the place of
// its name, so the same tree always gives the same list. Symbolic links are
// followed, but each folder is walked once: a link back up the tree (a loop)
// or a second link to a walked folder adds nothing. A file whose name says
// nothing (no extension, ".dat") is not taken: a library holds many files that
// are not pictures, and reading each to find out would be slow. Folders that
// cannot be read, and image-named entries that cannot be looked at (a broken
// link), go to Failures with the reason; the walk goes on.
void WalkFolder(const std::string& Dir, std::vector<std::string>& Files, std::vector<WalkFailure>& Failures);

// Calls Work(i) for each i below Count on Threads threads and Emit(i, result)
// on the calling thread for i = 0, 1, 2 ... in that order. At most Window
// results wait to be emitted, so memory stays bounded whatever Count is: a
// thread that is Window ahead of the writer waits. With one thread every
// Work(i) is followed by its Emit(i) on the calling thread, as a plain loop
// would do. An exception from Work or Emit stops the run (the threads finish
// the files they hold) and is rethrown here.
template <class Result, class WorkFn, class EmitFn>
void RunInOrder(size_t Count, unsigned Threads, size_t Window, WorkFn&& Work, EmitFn&& Emit) {
  Threads = unsigned(std::min<size_t>(Threads, Count));
  if (Threads <= 1) {
    for (size_t i = 0; i < Count; ++i) Emit(i, Work(i));
    return;
  }
  Window = std::max<size_t>(Window, Threads);
  struct Slot {
    std::optional<Result> value;
    std::exception_ptr error;
    bool ready = false;
  };
  std::vector<Slot> slots(Window);
  std::mutex m;
  std::condition_variable canTake, isReady;
  size_t next = 0, emitted = 0;
  // The writer sleeps only for the result it needs next; results that come
  // early wake nobody, so a run of short files does not turn into a run of
  // context switches.
  size_t wanted = 0;
  bool writerWaits = false;
  bool stop = false;
  const auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(m);
        // Slot i % Window is free once result i - Window has been emitted.
        canTake.wait(lock, [&] { return stop || next >= Count || next < emitted + Window; });
        if (stop || next >= Count) return;
        i = next++;
      }
      Slot s;
      try {
        s.value.emplace(Work(i));
      } catch (...) {
        s.error = std::current_exception();
      }
      s.ready = true;
      bool wake;
      {
        std::lock_guard<std::mutex> lock(m);
        slots[i % Window] = std::move(s);
        wake = writerWaits && i == wanted;
      }
      if (wake) isReady.notify_one();
    }
  };
  std::vector<std::thread> threads;
  try {
    for (unsigned t = 0; t < Threads; ++t) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still do the whole job.
  }
  if (threads.empty()) {
    for (size_t i = 0; i < Count; ++i) Emit(i, Work(i));
    return;
  }
  std::exception_ptr failure;
  for (size_t i = 0; i < Count && !failure; ++i) {
    Slot s;
    {
      std::unique_lock<std::mutex> lock(m);
      wanted = i;
      writerWaits = true;
      isReady.wait(lock, [&] { return slots[i % Window].ready; });
      writerWaits = false;
      s = std::move(slots[i % Window]);
      slots[i % Window] = Slot();
      ++emitted;
    }
    canTake.notify_one();
    if (s.error) {
      failure = s.error;
      break;
    }
    try {
      Emit(i, std::move(*s.value));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    stop = true;
  }
  canTake.notify_all();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace locator
