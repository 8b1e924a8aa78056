// Audience broadcasts messages of one kind to every listener, each through a bounded queue of
// its own, and never waits for a slow listener: its rules decide per message whether it is
// queued, replaces a message still waiting, or is dropped. A listener that lost a message is
// "behind"; with a `behind` rule its next message is replaced by what that rule makes of it (a
// "read everything again" notice, say), and it is back to normal as soon as one offer fits.
//
// The rules:
//   behind  what a listener that fell behind receives instead of the message; may be empty
//   latest  a waiting message may be replaced by a newer one
//   about   with `latest`, the key of a message: only a waiting message with the same key is
//           replaced (without it, the first replaceable one is)
//   keep    a waiting message for which it is true is never replaced; may be empty
//   room    most messages waiting per listener (at least 1 is used)
//
// tell, listen and a Listener's stop are safe from any thread; tell holds the audience's mutex
// (and each queue's for a moment) only while it rearranges what waits, so it never blocks on a
// listener. A Listener belongs to the one thread that reads its queue (usually a stream's
// handler), and stops on destruction; it may outlive the Audience.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/context.hpp"

namespace tarvo::adapter::webui::live {

template <typename T>
class Audience;

// A listener's queue: bounded, closable, read by one thread. The audience rearranges what waits
// in it in one step under the queue's own lock, so a reader taking a message at the same moment
// never sees messages out of order.
template <typename T>
class Inbox {
 public:
  explicit Inbox(std::size_t room) : room_(std::max<std::size_t>(room, 1)) {}
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // The oldest message, waiting for one; nothing when `ctx` ended first, or when the inbox is
  // closed and empty.
  std::optional<T> Pop(const base::Context& ctx) {
    std::unique_lock lock(mu_);
    ctx.Wait(cv_, lock, [&] { return closed_ || !items_.empty(); });
    return take();
  }
  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    return take();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  friend class Audience<T>;
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    return out;
  }
  // Runs `f` on the waiting messages (at most `room_`) under the lock, and wakes the reader.
  template <typename F>
  bool rearrange(F f) {
    std::lock_guard lock(mu_);
    bool fitted = f(items_, room_);
    cv_.notify_all();
    return fitted;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  const std::size_t room_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

template <typename T>
class Audience {
 public:
  struct Rules {
    std::function<T(const T&)> behind;
    bool latest = false;
    std::function<std::string(const T&)> about;
    std::function<bool(const T&)> keep;
    std::size_t room = 1;
  };

 private:
  struct Line {
    std::shared_ptr<Inbox<T>> ch;
    bool behind = false;
  };
  struct State {
    explicit State(Rules r) : rules(std::move(r)), room(std::max<std::size_t>(rules.room, 1)) {}
    const Rules rules;
    const std::size_t room;
    std::mutex mu;
    std::uint64_t next = 0;
    std::map<std::uint64_t, Line> to;
  };

 public:
  // One listener: its queue, and stop, which removes it from the audience and closes the queue
  // (messages already queued can still be taken). Stopping twice does nothing.
  class Listener {
   public:
    Listener(Listener&& other) noexcept
        : state_(std::move(other.state_)), id_(other.id_), ch_(std::move(other.ch_)) {}
    Listener& operator=(Listener&& other) noexcept {
      if (this != &other) {
        stop();
        state_ = std::move(other.state_);
        id_ = other.id_;
        ch_ = std::move(other.ch_);
      }
      return *this;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { stop(); }

    Inbox<T>& queue() const { return *ch_; }
    void stop() {
      auto state = std::exchange(state_, nullptr);
      if (!state) return;
      std::lock_guard lock(state->mu);
      auto it = state->to.find(id_);
      if (it == state->to.end()) return;
      it->second.ch->close();
      state->to.erase(it);
    }

   private:
    friend class Audience;
    Listener(std::shared_ptr<State> state, std::uint64_t id, std::shared_ptr<Inbox<T>> ch)
        : state_(std::move(state)), id_(id), ch_(std::move(ch)) {}
    std::shared_ptr<State> state_;  // null once stopped
    std::uint64_t id_ = 0;
    std::shared_ptr<Inbox<T>> ch_;
  };

  explicit Audience(Rules rules) : state_(std::make_shared<State>(std::move(rules))) {}
  Audience(const Audience&) = delete;
  Audience& operator=(const Audience&) = delete;

  // Registers a new listener with an empty queue of `room` places.
  Listener listen() {
    std::lock_guard lock(state_->mu);
    auto id = state_->next++;
    auto ch = std::make_shared<Inbox<T>>(state_->room);
    state_->to.emplace(id, Line{ch, false});
    return Listener(state_, id, std::move(ch));
  }

  // Offers `message` to every listener. Never waits.
  void tell(const T& message) {
    std::lock_guard lock(state_->mu);
    const Rules& rules = state_->rules;
    for (auto& [id, line] : state_->to) {
      T offered = line.behind && rules.behind ? rules.behind(message) : message;
      line.behind = !queue(line, std::move(offered));
    }
  }

  // How many listeners are registered.
  std::size_t listeners() const {
    std::lock_guard lock(state_->mu);
    return state_->to.size();
  }

 private:
  // Puts `message` into the line's queue by the rules; false when it did not fit and was
  // dropped. Called under the audience's mutex.
  bool queue(Line& line, T message) {
    const Rules& rules = state_->rules;
    return line.ch->rearrange([&](std::deque<T>& waiting, std::size_t room) {
      if (rules.latest) {
        std::optional<std::string> key;
        if (rules.about) key = rules.about(message);
        for (auto& w : waiting) {
          if (rules.keep && rules.keep(w)) continue;
          if (!key || rules.about(w) == *key) {
            w = std::move(message);
            return true;
          }
        }
      }
      if (waiting.size() >= room) return false;
      waiting.push_back(std::move(message));
      return true;
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarvo::adapter::webui::live
