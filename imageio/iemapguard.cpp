#include "iemapguard.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace {

// The jump target of the guard running on this thread; nullptr outside one.
thread_local sigjmp_buf* tGuard = nullptr;
struct sigaction gPrevious;

void OnBusError(int Sig, siginfo_t* Info, void* Context) {
  if (sigjmp_buf* target = tGuard) {
    tGuard = nullptr;
    siglongjmp(*target, 1);
  }
  // Not ours: hand the fault to the handler that was there before.
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) return gPrevious.sa_sigaction(Sig, Info, Context);
  } else if (gPrevious.sa_handler != SIG_IGN && gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler) {
    return gPrevious.sa_handler(Sig);
  }
  // The default action: put it back and let the faulting instruction run
  // again.
  signal(Sig, SIG_DFL);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa = {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &gPrevious);
  });
}

}  // namespace

bool IEGuardMappedRead(void (*Fn)(void*), void* Ctx) {
  InstallOnce();
  sigjmp_buf target;
  sigjmp_buf* const outer = tGuard;
  // The signal mask is saved so that SIGBUS, blocked while its handler runs,
  // is unblocked again after the jump.
  if (sigsetjmp(target, 1) != 0) {
    tGuard = outer;
    return false;
  }
  tGuard = &target;
  Fn(Ctx);
  tGuard = outer;
  return true;
}
