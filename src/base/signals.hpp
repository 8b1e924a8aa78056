// The process's stop signals (SIGINT and SIGTERM) are taken by one thread, which waits for them
// with WaitForStopSignal; every other thread keeps them blocked, so that none is ended by one.
// A thread inherits its mask from the thread that starts it: block them around the start of a
// part's threads (StopSignalsBlocked) or, for a whole process, before its first thread starts
// (BlockStopSignals).
//
// Each call acts on the calling thread's own mask only.
#pragma once

#include <signal.h>

namespace tarvo::base {

// SIGINT and SIGTERM.
sigset_t StopSignals();

// Blocks the stop signals in the calling thread for good.
void BlockStopSignals();

// Blocks the stop signals in the calling thread for its scope; the end of the scope puts back the
// mask that was there before (so blocks nest, and one already blocked stays blocked).
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// Waits until a stop signal is sent to the process and returns which. The signals must be
// blocked in every thread, this one included.
int WaitForStopSignal();

}  // namespace tarvo::base
