// Writing is the gate every write of the vault service passes: while it is open a write begins
// at once; once it is sealed no write begins, and the writes already running can be waited for.
// Settling seals it before the window closes or the vault is switched, so nothing half-written
// is left behind; a switch opens it again.
//
// begin and seal are ordered by one mutex, so a write that began before the seal always ends
// before the seal's `idle` fires, and no write begins after it. Every operation is safe from any
// thread; the mutex is held only inside them, never while waiting.
#pragma once

#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "base/sync.hpp"

namespace tarvo::adapter::webui::live {

// "this vault is closing": a write refused because the gate is sealed.
extern const base::Error errClosing;

class Writing {
 public:
  Writing() = default;
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

  // Lets one write in; false when the gate is sealed. Every true is to be matched by done().
  bool begin();
  // One write that began has ended.
  void done();
  // Lets no more writes in, and gives the signal that fires once no write is running (at once
  // when none is). Sealing again before open() gives the same signal.
  std::shared_ptr<base::Event> seal();
  // Lets writes in again; the next seal() makes a new signal.
  void open();

 private:
  std::mutex mu_;
  int count_ = 0;  // writes running
  bool sealed_ = false;
  std::shared_ptr<base::Event> idle_;  // made by the first seal() after an open()
  bool over_ = false;                  // idle_ has fired
};

// One write through the gate, for the length of a scope: it begins on construction and, when it
// was let in, is done on destruction.
//
//   InFlight write(gate);
//   if (!write) return <"unavailable", errClosing>;
class InFlight {
 public:
  explicit InFlight(Writing& gate) : gate_(&gate), in_(gate.begin()) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    if (in_) gate_->done();
  }
  explicit operator bool() const { return in_; }

 private:
  Writing* gate_;
  bool in_;
};

}  // namespace tarvo::adapter::webui::live
