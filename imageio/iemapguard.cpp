#include "iemapguard.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "iefaultguard.h"

namespace {

// The jump target of the guard running on this thread; nullptr outside one.
// A mapped-read guard takes bus errors only; a library-call guard takes
// segmentation faults and failed assertions as well.
thread_local sigjmp_buf* tGuard = nullptr;
thread_local bool tGuardTakesSegv = false;
struct sigaction gPreviousBus, gPreviousSegv;

void OnFault(int Sig, siginfo_t* Info, void* Context) {
  if (sigjmp_buf* target = tGuard; target && (Sig == SIGBUS || tGuardTakesSegv)) {
    tGuard = nullptr;
    siglongjmp(*target, 1);
  }
  // Not ours: hand the fault to the handler that was there before.
  const struct sigaction& previous = Sig == SIGBUS ? gPreviousBus : gPreviousSegv;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(Sig, Info, Context);
  } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL && previous.sa_handler) {
    return previous.sa_handler(Sig);
  }
  // The default action: put it back and let the faulting instruction run
  // again.
  signal(Sig, SIG_DFL);
}

void Install(int Sig, struct sigaction& Previous) {
  struct sigaction sa = {};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(Sig, &sa, &Previous);
}

void InstallOnce(bool Segv) {
  static std::once_flag bus, segv;
  std::call_once(bus, [] { Install(SIGBUS, gPreviousBus); });
  if (Segv) std::call_once(segv, [] { Install(SIGSEGV, gPreviousSegv); });
}

bool RunGuarded(void (*Fn)(void*), void* Ctx, bool Segv) {
  InstallOnce(Segv);
  sigjmp_buf target;
  sigjmp_buf* const outer = tGuard;
  const bool outerSegv = tGuardTakesSegv;
  // The signal mask is saved so that the signal, blocked while its handler
  // runs, is unblocked again after the jump.
  if (sigsetjmp(target, 1) != 0) {
    tGuard = outer;
    tGuardTakesSegv = outerSegv;
    return false;
  }
  tGuard = &target;
  tGuardTakesSegv = Segv;
  Fn(Ctx);
  tGuard = outer;
  tGuardTakesSegv = outerSegv;
  return true;
}

}  // namespace

// C libraries built with their assertions on (jxrlib is) stop the process
// on input they did not expect. The C library's assertion handler is
// replaced by this one, which the dynamic linker gives those libraries: a
// failed assertion inside a library-call guard leaves the call as a fault
// does; anywhere else it reports and aborts as the C library's own does.
extern "C" [[noreturn]] void __assert_fail(const char* Assertion, const char* File, unsigned int Line,
                                           const char* Function) noexcept {
  if (sigjmp_buf* target = tGuard; target && tGuardTakesSegv) {
    tGuard = nullptr;
    siglongjmp(*target, 1);
  }
  std::fprintf(stderr, "%s: %s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name, File, Line,
               Function ? Function : "", Function ? ": " : "", Assertion);
  std::abort();
}

bool IEGuardMappedRead(void (*Fn)(void*), void* Ctx) { return RunGuarded(Fn, Ctx, false); }

bool IEGuardLibraryCall(void (*Fn)(void*), void* Ctx) { return RunGuarded(Fn, Ctx, true); }
