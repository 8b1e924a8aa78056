// Gate counts the work in flight through one door and can be sealed: while it is open work
// enters at once; once it is sealed no work enters, and the work already in flight can be
// waited for; Open lets work in again. The vault service's writes and the agents' endpoint's
// requests each pass one, so that closing or switching a vault never leaves work half done.
//
// Enter and Seal are ordered by one mutex, so work that entered before a seal always leaves
// before the seal's signal fires, and none enters after it. The count is of work in flight, not
// of work since the seal: work that entered before a seal and leaves after an Open counts down
// the next seal. Every operation is safe from any thread; the mutex is held only inside them,
// never while waiting.
#pragma once

#include <memory>
#include <mutex>

#include "base/sync.hpp"

namespace tarvo::base {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Lets one piece of work in; false when the gate is sealed. Every true is to be matched by
  // Leave().
  bool Enter();
  // One piece of work that entered has ended.
  void Leave();
  // Lets nothing in from now on, and gives the signal that fires once nothing is in flight (at
  // once when nothing is). Wait on it with a Context for a deadline. Sealing again before Open()
  // gives the same signal.
  std::shared_ptr<Event> Seal();
  // Lets work in again; the next Seal() makes a new signal. A signal not yet fired is dropped:
  // it fires no more.
  void Open();

 private:
  std::mutex mu_;
  int count_ = 0;  // work in flight
  bool sealed_ = false;
  std::shared_ptr<Event> drained_;  // made by the first Seal() after an Open()
  bool over_ = false;               // drained_ has fired
};

// One piece of work through a gate, for the length of a scope: it enters on construction and,
// when it was let in, leaves on destruction.
//
//   InFlight work(gate);
//   if (!work) return <refused: closing>;
class InFlight {
 public:
  explicit InFlight(Gate& gate) : gate_(&gate), in_(gate.Enter()) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    if (in_) gate_->Leave();
  }
  explicit operator bool() const { return in_; }

 private:
  Gate* gate_;
  bool in_;
};

}  // namespace tarvo::base
