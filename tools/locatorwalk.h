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

// Calls Work(i) for each i below Count on Threads threads, and Emit(i, result)
// for i = 0, 1, 2 ... in that order, one call at a time: the thread that
// finishes the result next in line writes it and whatever follows it ready,
// so no thread sleeps and wakes per result. At most Window results wait to be
// emitted, so memory stays bounded whatever Count is: a thread that is Window
// ahead of the output waits. With one thread every Work(i) is followed by its
// Emit(i) on the calling thread, as a plain loop would do. An exception from
// Work or Emit stops the run (the threads finish the files they hold, nothing
// more is emitted) and is rethrown here.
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
  std::condition_variable canTake;
  size_t next = 0;      // the next index to work on
  size_t emitNext = 0;  // the next index to emit; its slot and those after it are in use
  bool emitting = false, stop = false;
  std::exception_ptr failure;
  const auto worker = [&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      // Slot i % Window is free once result i - Window has been taken out.
      canTake.wait(lock, [&] { return stop || next >= Count || next < emitNext + Window; });
      if (stop || next >= Count) return;
      const size_t i = next++;
      lock.unlock();
      Slot s;
      try {
        s.value.emplace(Work(i));
      } catch (...) {
        s.error = std::current_exception();
      }
      s.ready = true;
      lock.lock();
      slots[i % Window] = std::move(s);
      if (emitting) continue;  // the thread writing now takes it up in turn
      emitting = true;
      while (!stop && slots[emitNext % Window].ready) {
        Slot out = std::move(slots[emitNext % Window]);
        slots[emitNext % Window] = Slot();
        const size_t k = emitNext++;
        canTake.notify_one();
        lock.unlock();
        std::exception_ptr error = out.error;
        if (!error) {
          try {
            Emit(k, std::move(*out.value));
          } catch (...) {
            error = std::current_exception();
          }
        }
        lock.lock();
        if (error) {
          failure = error;
          stop = true;
          canTake.notify_all();
        }
      }
      emitting = false;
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
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace locator
