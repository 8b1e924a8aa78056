#include "core/task/tasks.hpp"

#include <algorithm>

namespace tarvo::core::task {

Tasks::~Tasks() {
  std::list<std::shared_ptr<Watcher>> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(waiting_);
  }
  // Deregistering waits for a callback running on another thread, and that callback takes the
  // mutex: so this happens outside it.
  for (auto& w : gone) {
    w->ended_.reset();
    w->slot_.Close();
  }
}

void Tasks::Set(const Task& t) {
  if (t.ID.empty()) return;
  std::lock_guard lock(mu_);
  if (!held_.contains(t.ID)) order_.push_back(t.ID);
  held_[t.ID] = t;
  TellLocked();
}

void Tasks::Done(const std::string& id) {
  std::lock_guard lock(mu_);
  if (held_.erase(id) == 0) return;
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  TellLocked();
}

List Tasks::Current() const {
  std::lock_guard lock(mu_);
  return CurrentLocked();
}

List Tasks::CurrentLocked() const {
  List out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(held_.at(id));
  return out;
}

void Tasks::TellLocked() {
  if (waiting_.empty()) return;
  List now = CurrentLocked();
  for (auto& w : waiting_) w->slot_.Set(now);  // replaces a list not yet taken
}

std::shared_ptr<Watcher> Tasks::Watch(const base::Context& ctx) {
  auto w = std::make_shared<Watcher>();
  {
    std::lock_guard lock(mu_);
    w->slot_.Set(CurrentLocked());
    waiting_.push_back(w);
  }
  // Registered outside the mutex: for a context already done it runs at once.
  w->ended_.emplace(ctx.Token(), [this, raw = w.get()] { Forget(raw); });
  return w;
}

void Tasks::Forget(const Watcher* w) {
  std::shared_ptr<Watcher> closing;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [w](const auto& e) { return e.get() == w; });
    if (it == waiting_.end()) return;
    closing = *it;
    waiting_.erase(it);
  }
  closing->slot_.Close();
}

}  // namespace tarvo::core::task
