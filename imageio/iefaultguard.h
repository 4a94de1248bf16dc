#pragma once
#include <type_traits>
// A call into a C library that trusts its input can fault on damaged data
// (a read through a wild index) or stop the process on an assertion.
// IEGuardLibraryCall runs Fn and turns a segmentation fault, a bus error or
// a failed assertion inside it into a false answer instead of a crash; what
// the library had allocated for the call is lost, and its state must not be
// used again.
//
// The same rules as IEGuardMappedRead (iemapguard.h): Fn and what it calls
// own no objects with destructors across a fault, since a fault leaves Fn by
// a jump past its frames. Faults outside a guard reach whatever handled the
// signal before.

// True when Fn(Ctx) ran to its end; false when it faulted.
bool IEGuardLibraryCall(void (*Fn)(void* Ctx), void* Ctx);

// Runs F (any callable) under IEGuardLibraryCall.
template <typename F>
bool IEGuardLibraryCall(F&& Fn) {
  using TFn = std::remove_reference_t<F>;
  return IEGuardLibraryCall([](void* c) { (*static_cast<TFn*>(c))(); }, static_cast<void*>(&Fn));
}
