// Small thread-safe hand-over types used wherever threads meet, so no part writes its own:
//
//   Wakes         a few one-slot wake-ups with one waiter, told apart by bit; many Notify()
//                 calls of one signal before a Wait() count as one.
//   Signal        the one-slot wake-up alone.
//   Event         fires once and stays fired (a one-shot "over" signal).
//   Latest<T>     a slot where the newest value replaces an unread older one.
//   Queue<T>      a bounded FIFO with Close(); Push can wait for room or give up at once.
//
// Every operation is safe from any thread. Waiting operations take a Context and return early
// when it ends. Waiters are woken while the lock is still held, so a waiter that wakes and
// destroys the object never races with the wake-up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.hpp"

namespace tarvo::base {

class Wakes {
 public:
  // Sets the signals of `bits`; never waits.
  void Notify(unsigned bits) {
    std::lock_guard lock(mu_);
    set_ |= bits;
    cv_.notify_all();
  }
  // The signals set (cleared as they are returned), once at least one is; 0 when the context
  // ended first.
  unsigned Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!ctx.Wait(cv_, lock, [&] { return set_ != 0; })) return 0;
    return std::exchange(set_, 0u);
  }
  // As Wait, but 0 also when `until` came first.
  unsigned WaitUntil(const Context& ctx, Clock::time_point until) {
    std::unique_lock lock(mu_);
    if (!ctx.WaitFor(cv_, lock, until - Clock::now(), [&] { return set_ != 0; })) return 0;
    return std::exchange(set_, 0u);
  }
  // The signals set, cleared; never waits.
  unsigned Take() {
    std::lock_guard lock(mu_);
    return std::exchange(set_, 0u);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  unsigned set_ = 0;
};

class Signal {
 public:
  void Notify() { w_.Notify(1); }
  // True when the signal was set (and clears it); false when the context ended first.
  bool Wait(const Context& ctx) { return w_.Wait(ctx) != 0; }
  // True when the signal was set, clearing it; never waits.
  bool Take() { return w_.Take() != 0; }

 private:
  Wakes w_;
};

class Event {
 public:
  void Fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
      cv_.notify_all();
    }
  }
  bool Fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // True once fired; false when the context ended first.
  bool Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(cv_, lock, [&] { return fired_; });
  }
  // Waits without a context (for owners that know the event will fire).
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool fired_ = false;
};

template <typename T>
class Latest {
 public:
  // Puts a value in the slot, replacing one not yet taken. Never blocks.
  void Set(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
      cv_.notify_all();
    }
  }
  // The newest value not yet taken; nothing when the context ended or the slot was closed
  // empty.
  std::optional<T> Take(const Context& ctx) {
    std::unique_lock lock(mu_);
    ctx.Wait(cv_, lock, [&] { return value_.has_value() || closed_; });
    std::optional<T> out;
    out.swap(value_);
    return out;
  }
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> out;
    out.swap(value_);
    return out;
  }
  // Wakes every waiter; a value still in the slot can be taken once more.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

template <typename T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // Adds at the back when there is room; false when full or closed. Never blocks.
  bool TryPush(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
      cv_.notify_all();
    }
    return true;
  }
  // Waits for room; false when the queue was closed or the context ended first.
  bool Push(const Context& ctx, T value) {
    {
      std::unique_lock lock(mu_);
      if (!ctx.Wait(cv_, lock, [&] { return closed_ || items_.size() < capacity_; })) return false;
      if (closed_) return false;
      items_.push_back(std::move(value));
      cv_.notify_all();
    }
    return true;
  }
  // The front item; nothing when the context ended, or the queue is closed and drained.
  std::optional<T> Pop(const Context& ctx) {
    std::optional<T> out;
    {
      std::unique_lock lock(mu_);
      if (!ctx.Wait(cv_, lock, [&] { return closed_ || !items_.empty(); })) return out;
      if (items_.empty()) return out;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
      cv_.notify_all();
    }
    return out;
  }
  std::optional<T> TryPop() {
    std::optional<T> out;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) return out;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
      cv_.notify_all();
    }
    return out;
  }
  // Refuses further pushes; items already queued can still be popped.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_all();
    }
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t Size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace tarvo::base
