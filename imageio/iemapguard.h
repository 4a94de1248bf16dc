#pragma once
#include <type_traits>
// Reading memory that maps a file can fault where reading the file would
// have failed: another program cuts the file short, or the device reports an
// error under the mapping. The kernel then raises SIGBUS. IEGuardMappedRead
// runs Fn and turns such a fault into a false answer instead of a crash.
//
// Fn must be plain work on memory: no allocation, no locks, no callbacks into
// other code, and no objects with destructors, since a fault leaves Fn by a
// jump past its frames. Faults outside a guard reach whatever handled SIGBUS
// before (by default, the process ends as it would have).

// True when Fn(Ctx) ran to its end; false when a mapped page faulted.
bool IEGuardMappedRead(void (*Fn)(void* Ctx), void* Ctx);

// Runs F (any callable) under IEGuardMappedRead.
template <typename F>
bool IEGuardMappedRead(F&& Fn) {
  using TFn = std::remove_reference_t<F>;
  return IEGuardMappedRead([](void* c) { (*static_cast<TFn*>(c))(); }, static_cast<void*>(&Fn));
}
