/*
 * Leave and Seal both look for a sealed gate with nothing in flight, and over_ lets only the first
 * to find it fire the signal.
 */
#include "base/gate.hpp"

namespace tarvo::base {

bool Gate::Enter() {
  std::lock_guard lock(mu_);
  if (sealed_) return false;
  ++count_;
  return true;
}

void Gate::Leave() {
  std::lock_guard lock(mu_);
  --count_;
  if (sealed_ && !over_ && count_ <= 0) {
    over_ = true;
    // Seal sets sealed_ and drained_ under the same mutex, so drained_ is not null here.
    drained_->Fire();
  }
}

std::shared_ptr<Event> Gate::Seal() {
  std::lock_guard lock(mu_);
  sealed_ = true;
  if (!drained_) drained_ = std::make_shared<Event>();
  if (!over_ && count_ <= 0) {
    over_ = true;
    drained_->Fire();
  }
  return drained_;
}

void Gate::Open() {
  std::lock_guard lock(mu_);
  sealed_ = false;
  over_ = false;
  drained_ = nullptr;
}

}  // namespace tarvo::base
