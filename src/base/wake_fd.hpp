// WakeFd is a descriptor that other threads make readable, for a thread that waits in poll() on
// other descriptors as well: it polls Get() for POLLIN beside them. Wake() comes from any thread;
// WakeWhenDone makes a context's end wake it too. Nothing reads the count back: once woken, the
// descriptor stays readable, so it suits a waiter that stops waiting once woken.
//
// Wake() is safe from any thread and never blocks; the rest is for the owner. The context's
// callback is removed before the descriptor is closed, so it never writes to a closed one.
#pragma once

#include <optional>
#include <stop_token>

#include "base/context.hpp"
#include "base/fd.hpp"

namespace tarvo::base {

class WakeFd {
 public:
  // Opens the descriptor (an eventfd). When the system refuses one, Valid() is false and
  // Failure() holds errno.
  WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool Valid() const { return fd_.Valid(); }
  int Failure() const { return failure_; }
  int Get() const { return fd_.Get(); }

  // Makes the descriptor readable; does nothing when it is not valid.
  void Wake() const noexcept { Ring{fd_.Get()}(); }
  // Wakes once `ctx` ends (at once when it has already). Call once, before waiting.
  void WakeWhenDone(const Context& ctx);

 private:
  struct Ring {
    int fd;
    void operator()() const noexcept;
  };

  Fd fd_;
  int failure_ = 0;
  std::optional<std::stop_callback<Ring>> on_done_;  // declared after fd_: removed first
};

}  // namespace tarvo::base
