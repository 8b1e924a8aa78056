/*
 * Runs settle attempts and handed-over work on threads it owns, with one mutex guarding the shared
 * state. A waiter blocks on the current turn's event, outside the lock. The attempt's thread
 * records its outcome under the lock, then fires that event.
 */
#include "app/going.hpp"

#include <utility>

namespace tarvo::app {

going::going(Settle settle, std::chrono::milliseconds patience)
    : settle_(std::move(settle)), patience_(patience) {}

going::~going() {
  // Joined from a local list with mu_ released, because each helper takes mu_ to mark itself
  // ended.
  std::list<helper> helpers;
  {
    std::lock_guard lock(mu_);
    helpers.swap(helpers_);
  }
  helpers.clear();  // joins each
}

bool going::settled() {
  std::lock_guard lock(mu_);
  return done_;
}

bool going::wait() {
  std::shared_ptr<turn> t;
  {
    std::lock_guard lock(mu_);
    if (done_) return true;
    reap();
    if (!turn_) {
      turn_ = std::make_shared<turn>();
      auto& h = helpers_.emplace_back();
      h.thread = std::jthread([this, t = turn_, &h] {
        begin(t);
        std::lock_guard lock(mu_);
        h.ended = true;
      });
    }
    t = turn_;
  }
  t->over.Wait();
  return t->settled;
}

void going::begin(std::shared_ptr<turn> t) {
  // Not derived from the program's root: quitting must not cut the attempt short.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), patience_);
  bool ok = false;
  try {
    ok = settle_ ? settle_(ctx) : true;
  } catch (...) {
    ok = false;
  }
  {
    std::lock_guard lock(mu_);
    t->settled = ok;
    if (ok) done_ = true;
    // Cleared before the event fires, so a caller woken by a failure that waits again starts a new
    // attempt.
    turn_.reset();
  }
  cancel();
  t->over.Fire();
}

void going::later(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  reap();
  auto& h = helpers_.emplace_back();
  h.thread = std::jthread([this, fn = std::move(fn), &h] {
    fn();
    std::lock_guard lock(mu_);
    h.ended = true;
  });
}

void going::reap() {
  for (auto it = helpers_.begin(); it != helpers_.end();) {
    // The flag is set under mu_, which is held here, so the thread has already released it and the
    // join cannot deadlock.
    if (it->ended)
      it = helpers_.erase(it);  // joins: the thread only has its return left
    else
      ++it;
  }
}

std::function<bool()> asked(going& g, std::function<void()> quit) {
  return [&g, quit = std::move(quit)] {
    if (g.settled()) return true;
    g.later([&g, quit] {
      if (g.wait()) quit();
    });
    return false;
  };
}

std::function<bool()> closing(going& g, std::function<bool(const base::Context&)> answered,
                              base::Context root, std::function<void()> close) {
  return [&g, answered = std::move(answered), root = std::move(root), close = std::move(close)] {
    if (g.settled()) return true;
    g.later([&g, answered, root, close] {
      // The pages are asked only after a failed attempt; root is checked last, so one that ended
      // during that wait closes nothing.
      if (g.wait() || (answered && answered(root) && !root.Done())) close();
    });
    return false;
  };
}

}  // namespace tarvo::app
