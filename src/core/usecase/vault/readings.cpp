/*
 * Tracks which bytes the index holds in two steps: a reading is expected before its save, and
 * moves to the held ones once the index has taken it. Lookups answer from the held readings alone.
 * saving_ is taken before mu_, and mu_ stays free during the index's transaction, so lookups need
 * not wait for it.
 */
#include "core/usecase/vault/readings.hpp"

#include <algorithm>
#include <functional>

namespace tarvo::core::usecase::vault {

uint64_t Readings::Digest(std::string_view bytes) {
  // std::hash need not give the same value in another run of the program, so digests must not be
  // stored.
  return std::hash<std::string_view>{}(bytes);
}

bool Readings::Same(const Reading& r, const domain::FileRef& ref, uint64_t digest) {
  return !r.doubtful && r.size == ref.Size && r.mtime == ref.MTime && r.digest == digest;
}

bool Readings::Holds(const domain::FileRef& ref, uint64_t digest) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(ref.Path);
  return it != held_.end() && Same(it->second, ref, digest);
}

void Readings::Expect(const domain::FileRef& ref, uint64_t digest) {
  std::lock_guard lock(mu_);
  Reading r{.size = ref.Size, .mtime = ref.MTime, .digest = digest};
  auto [it, fresh] = expected_.try_emplace(ref.Path, r);
  // Once doubtful, a reading stays so until a save with `expected` set takes it out.
  if (!fresh && !Same(it->second, ref, digest)) it->second.doubtful = true;
}

base::Status Readings::Save(port::NoteRepository& inner, const base::Context& ctx,
                            std::string_view vaultID, const std::vector<domain::Note>& notes,
                            bool expected) {
  std::lock_guard saving(saving_);
  auto st = inner.Save(ctx, vaultID, notes);
  std::lock_guard lock(mu_);
  for (const auto& n : notes) {
    const std::string& path = n.Ref.Path;
    // Forgotten even when the save failed; the cost is at most one more save.
    held_.erase(path);
    if (!expected) continue;
    auto it = expected_.find(path);
    if (it == expected_.end()) continue;
    Reading r = it->second;
    // A failed save uses up the expectation too, so notes then saved one by one are not
    // remembered.
    expected_.erase(it);
    if (st && r.size == n.Ref.Size && r.mtime == n.Ref.MTime && !r.doubtful) Remember(path, r);
  }
  return st;
}

base::Status Readings::Remove(port::NoteRepository& inner, const base::Context& ctx,
                              std::string_view vaultID, const std::vector<std::string>& paths) {
  std::lock_guard saving(saving_);
  auto st = inner.Remove(ctx, vaultID, paths);
  std::lock_guard lock(mu_);
  for (const auto& p : paths) held_.erase(p);
  return st;
}

void Readings::Remember(const std::string& path, Reading r) {
  // Needs mu_ held. Save has just erased this path, so at 256 readings one goes and one comes.
  if (held_.size() >= kKept) {
    auto oldest = std::min_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
      return a.second.order < b.second.order;
    });
    held_.erase(oldest);
  }
  r.order = ++order_;
  held_[path] = r;
}

}  // namespace tarvo::core::usecase::vault
