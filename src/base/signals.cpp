#include "base/signals.hpp"

#include <pthread.h>

namespace tarvo::base {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void BlockStopSignals() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, &before_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int WaitForStopSignal() {
  const sigset_t stops = StopSignals();
  int sig = 0;
  // sigwait does not fail for a valid set; should it, wait again rather than return none.
  while (sigwait(&stops, &sig) != 0) {
  }
  return sig;
}

}  // namespace tarvo::base
