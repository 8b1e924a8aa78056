// Context carries cancellation and a deadline down a tree of work. A context is done when it
// was cancelled, when its deadline passed, or when its parent is done; its Err() then says why
// ("context canceled" or "context deadline exceeded", testable with Is). Cancelling a parent
// cancels every child; cancelling a child leaves the parent alone.
//
// Contexts are cheap handles to shared state and are safe to use from any thread. Waiting is
// done with the stop token (std::condition_variable_any::wait(lock, token, pred)) or with the
// helpers below, which all wake on cancellation and on the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.hpp"

namespace tarvo::base {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using Clock = std::chrono::steady_clock;

class Context;
// Cancels the context it came with (and its children); safe to call more than once.
using CancelFunc = std::function<void()>;

class Context {
 public:
  // The root of every tree: never done, no deadline.
  static Context Background();

  bool Done() const;
  // Why the context is done; success while it is not.
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Requested when the context becomes done (also when its deadline passes).
  std::stop_token Token() const;

  // Sleeps for `d` unless the context ends first; returns Err() in that case.
  Status Sleep(Clock::duration d) const;

  // Waits on `cv` until `pred` holds or the context ends; returns pred(). `lock` is held.
  template <typename Lock, typename Pred>
  bool Wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
    return cv.wait(lock, Token(), std::move(pred));
  }
  // The same, giving up after `d` as well.
  template <typename Lock, typename Pred>
  bool WaitFor(std::condition_variable_any& cv, Lock& lock, Clock::duration d, Pred pred) const {
    return cv.wait_until(lock, Token(), Clock::now() + d, std::move(pred));
  }

  struct State;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d);

}  // namespace tarvo::base
