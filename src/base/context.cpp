/*
 * Lets work be ended by a cancel function, by a deadline or by the end of its parent. Ending a
 * context records the reason and then requests its stop, which wakes sleepers and runs the
 * children's links, so an end travels down the tree and never up. One thread ends contexts as
 * their deadlines come, and Done does so itself when it is asked first.
 */
#include "base/context.hpp"

#include <map>
#include <thread>

namespace tarvo::base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::State {
  std::stop_source source;
  std::mutex mu;
  std::optional<Error> err;  // set once, before the stop is requested
  std::optional<Clock::time_point> deadline;

  // Cancels this state with `why` unless it is done already.
  void Cancel(const Error& why) {
    {
      std::lock_guard lock(mu);
      // The first reason stays: a deadline passing after a cancel leaves ErrCanceled.
      if (err) return;
      err = why;
    }
    // Outside the lock, because this runs the children's links on the calling thread, and each
    // locks `mu` again to read the reason.
    source.request_stop();
  }
  Status Err() {
    std::lock_guard lock(mu);
    if (err) return Fail(*err);
    return Ok();
  }

  // Cancels this state when the parent ends. Declared last: it may fire while being built.
  struct Link {
    State* self;
    std::shared_ptr<State> parent;
    void operator()() const {
      auto why = parent->Err();
      self->Cancel(why ? ErrCanceled : why.error());
    }
  };
  std::optional<std::stop_callback<Link>> link;
};

namespace {

// One thread for every deadline of the process: it cancels each context whose time came.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }
  void Add(Clock::time_point at, const std::shared_ptr<Context::State>& s) {
    {
      std::lock_guard lock(mu_);
      due_.emplace(at, s);
    }
    cv_.notify_one();
  }

 private:
  DeadlineTimer()
      : thread_([this](std::stop_token stop) { Run(stop); }) {}
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (due_.empty()) {
        cv_.wait(lock, stop, [&] { return !due_.empty(); });
        continue;
      }
      auto first = due_.begin();
      if (first->first > Clock::now()) {
        auto at = first->first;
        // Wakes early only for a nearer deadline: while it waits for one 10 s away, adding one 2 s
        // away starts the loop over with that one.
        cv_.wait_until(lock, stop, at, [&] { return !due_.empty() && due_.begin()->first < at; });
        continue;
      }
      auto weak = first->second;
      due_.erase(first);
      // Cancelling runs stop callbacks, and one that adds a deadline would block on `mu_` if it
      // were still held.
      lock.unlock();
      if (auto s = weak.lock()) s->Cancel(ErrDeadlineExceeded);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> due_;
  std::jthread thread_;  // last: joins before the rest is torn down
};

std::shared_ptr<Context::State> Child(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  {
    std::lock_guard lock(parent->mu);
    s->deadline = parent->deadline;
  }
  // When the parent has ended already, the link runs right here and the child starts out ended,
  // with the parent's reason.
  s->link.emplace(parent->source.get_token(), Context::State::Link{s.get(), parent});
  return s;
}

}  // namespace

Context Context::Background() {
  static const auto root = std::make_shared<State>();
  return Context(root);
}

bool Context::Done() const {
  if (state_->source.stop_requested()) return true;
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(state_->mu);
    deadline = state_->deadline;
  }
  if (deadline && Clock::now() >= *deadline) {
    state_->Cancel(ErrDeadlineExceeded);
    return true;
  }
  return false;
}

Status Context::Err() const {
  Done();  // settles a passed deadline that the timer has not reached yet
  return state_->Err();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::stop_token Context::Token() const { return state_->source.get_token(); }

Status Context::Sleep(Clock::duration d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so only the full time or a stop ends the wait, not a spurious
  // wake-up.
  cv.wait_for(lock, Token(), d, [] { return false; });
  return Err();
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = Child(parent.state_);
  // Weak, so a cancel function kept for long doesn't keep the context alive, and calling it late
  // does nothing.
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto st = weak.lock()) st->Cancel(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at) {
  auto s = Child(parent.state_);
  {
    std::lock_guard lock(s->mu);
    // A child can only shorten the deadline: with 5 s left on the parent, asking for 10 s still
    // gives 5.
    if (!s->deadline || at < *s->deadline) s->deadline = at;
    at = *s->deadline;
  }
  DeadlineTimer::Get().Add(at, s);
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto st = weak.lock()) st->Cancel(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

}  // namespace tarvo::base
