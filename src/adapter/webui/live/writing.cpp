#include "adapter/webui/live/writing.hpp"

namespace tarvo::adapter::webui::live {

const base::Error errClosing = base::Error::New("this vault is closing");

bool Writing::begin() {
  std::lock_guard lock(mu_);
  if (sealed_) return false;
  ++count_;
  return true;
}

void Writing::done() {
  std::lock_guard lock(mu_);
  --count_;
  if (sealed_ && !over_ && count_ <= 0) {
    over_ = true;
    idle_->Fire();
  }
}

std::shared_ptr<base::Event> Writing::seal() {
  std::lock_guard lock(mu_);
  sealed_ = true;
  if (!idle_) idle_ = std::make_shared<base::Event>();
  if (!over_ && count_ <= 0) {
    over_ = true;
    idle_->Fire();
  }
  return idle_;
}

void Writing::open() {
  std::lock_guard lock(mu_);
  sealed_ = false;
  over_ = false;
  idle_ = nullptr;
}

}  // namespace tarvo::adapter::webui::live
