/*
 * A map finds a shot's entry and a list keeps the entries in order of use, both under one mutex.
 * The first caller for a key inserts an unfinished entry, draws with the mutex released, fires the
 * entry's event, then locks again to count the bytes and trim. Later callers find the entry and
 * wait on that event, reading the body or error only after it fired.
 */
#include "adapter/webui/assets/pictures.hpp"

namespace tarvo::adapter::webui::assets {

const base::Error errBusy = base::Error::New("the document is busy");

base::Result<std::string> Pictures::Draw(const base::Context& ctx, const Shot& shot,
                                         const Drawing& draw) {
  const std::string key = shot.Key();
  std::shared_ptr<picture> pic;
  {
    std::unique_lock lock(mu_);
    if (auto found = by_.find(key); found != by_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      // This shared pointer keeps the picture alive for the waiter even if the entry is removed
      // during the wait.
      auto held = found->second->pic;
      lock.unlock();
      if (!held->ready.Wait(ctx)) return base::Fail(errBusy);
      if (held->why) return base::Fail(*held->why);
      return held->body;
    }
    pic = std::make_shared<picture>();
    order_.push_front({key, pic, false});
    by_[key] = order_.begin();
  }
  auto drawn = draw();
  if (drawn)
    pic->body = std::move(*drawn);
  else
    pic->why = drawn.error();
  pic->ready.Fire();

  std::lock_guard lock(mu_);
  auto found = by_.find(key);
  if (found == by_.end() || found->second->pic != pic) {
    // Dropped meanwhile: what was drawn is still the answer.
    if (pic->why) return base::Fail(*pic->why);
    return pic->body;
  }
  if (pic->why) {
    order_.erase(found->second);
    by_.erase(found);
    return base::Fail(*pic->why);
  }
  found->second->counted = true;
  bytes_ += static_cast<int64_t>(pic->body.size());
  trim();
  return pic->body;
}

bool Pictures::Has(const Shot& shot) const {
  std::lock_guard lock(mu_);
  return by_.contains(shot.Key());
}

int64_t Pictures::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void Pictures::drop(std::list<element>::iterator it) {
  // Another thread's trim can drop an entry after its event fired but before its drawer locked
  // again. Its size was not yet added then, so it must not be subtracted.
  if (it->counted) bytes_ -= static_cast<int64_t>(it->pic->body.size());
  by_.erase(it->key);
  order_.erase(it);
}

void Pictures::trim() {
  for (auto it = order_.end(); bytes_ > most_ && it != order_.begin();) {
    --it;
    if (!it->pic->ready.Fired()) continue;  // still being drawn: passed over
    auto gone = it;
    // Stepping off the entry before it is erased keeps `it` valid; the next round steps back to
    // the entry before it.
    ++it;
    drop(gone);
  }
}

}  // namespace tarvo::adapter::webui::assets
