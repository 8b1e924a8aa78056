// The count of MCP requests in flight, with a seal: once sealed no request may begin, and
// Idle waits until every request that had begun is done. Closing an endpoint seals it, so
// that a tool call already running finishes and its answer is delivered while a call arriving
// afterwards is refused.
//
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.hpp"

namespace tarvo::adapter::mcp {

class Working {
 public:
  // False once sealed; otherwise counts one more request in flight.
  bool Begin() {
    std::lock_guard lock(mu_);
    if (sealed_) return false;
    ++count_;
    return true;
  }
  // Counts one request done.
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ <= 0 && sealed_) idle_.notify_all();
  }
  // No request may begin from now on.
  void Seal() {
    std::lock_guard lock(mu_);
    sealed_ = true;
    if (count_ <= 0) idle_.notify_all();
  }
  // Waits until sealed and nothing is in flight, or until `ctx` ends; true when idle.
  bool Idle(const base::Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(idle_, lock, [this] { return sealed_ && count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any idle_;
  int count_ = 0;
  bool sealed_ = false;
};

// Begins a request on construction and ends it on destruction, when it began.
class Counted {
 public:
  explicit Counted(Working& w) : w_(w), began_(w.Begin()) {}
  ~Counted() {
    if (began_) w_.Done();
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  bool Began() const { return began_; }

 private:
  Working& w_;
  bool began_;
};

}  // namespace tarvo::adapter::mcp
