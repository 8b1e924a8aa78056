#include "core/usecase/source/texts.hpp"

namespace tarvo::core::usecase::source {

namespace {

int64_t SizeOf(const text::Document& d) {
  int64_t n = int64_t(d.Text.size());
  for (const auto& p : d.Places) n += int64_t(p.Title.size()) + 32;
  for (const auto& m : d.Named) n += int64_t(m.Name.size()) + 32;
  for (const auto& m : d.Paged) n += int64_t(m.Name.size()) + 32;
  return n;
}

}  // namespace

std::shared_ptr<const text::Document> Texts::Find(const Key& key) {
  std::lock_guard lock(mu_);
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return nullptr;
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.doc;
}

void Texts::Keep(const Key& key, std::shared_ptr<const text::Document> doc) {
  const int64_t bytes = SizeOf(*doc);
  if (bytes > most_) return;
  std::lock_guard lock(mu_);
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    held_ -= it->second.bytes;
    uses_.erase(it->second.use);
    byKey_.erase(it);
  }
  // An older text of the same file (another fingerprint or reader) is of no more use.
  for (auto it = byKey_.begin(); it != byKey_.end();) {
    if (it->first.Vault == key.Vault && it->first.Path == key.Path) {
      held_ -= it->second.bytes;
      uses_.erase(it->second.use);
      it = byKey_.erase(it);
    } else {
      ++it;
    }
  }
  while (held_ + bytes > most_ && !uses_.empty()) {
    auto last = byKey_.find(uses_.back());
    held_ -= last->second.bytes;
    byKey_.erase(last);
    uses_.pop_back();
  }
  uses_.push_front(key);
  byKey_.emplace(key, Held{std::move(doc), bytes, uses_.begin()});
  held_ += bytes;
}

}  // namespace tarvo::core::usecase::source
