/*
 * Answers from one remembered count until it expires, and asks the index when the vault, recipe or
 * readiness differs. One mutex lets a single count run at a time; the other guards the remembered
 * answer and is held only briefly. Where both are needed, countMu_ is taken before keptMu_.
 */
#include "core/usecase/vault/paced_progress.hpp"

#include <algorithm>

namespace tarvo::core::usecase::vault {

std::optional<core::port::Progress> PacedProgress::kept(std::string_view vaultID,
                                                        std::string_view recipe, bool ready) {
  std::lock_guard lock(keptMu_);
  // The comparison is strict, so an answer has expired at the very instant of `until`.
  if (kept_ && kept_->vaultID == vaultID && kept_->recipe == recipe && kept_->ready == ready &&
      now_() < kept_->until) {
    return kept_->counts;
  }
  return std::nullopt;
}

std::optional<core::port::Progress> PacedProgress::Get(const base::Context& ctx,
                                                       core::port::IndexProgress& index,
                                                       std::string_view vaultID,
                                                       std::string_view recipe, bool ready) {
  if (auto counts = kept(vaultID, recipe, ready)) return counts;
  std::lock_guard lock(countMu_);
  // A count that ended while this one waited serves as well.
  if (auto counts = kept(vaultID, recipe, ready)) return counts;
  return count(ctx, index, vaultID, recipe, ready);
}

std::optional<core::port::Progress> PacedProgress::Count(const base::Context& ctx,
                                                         core::port::IndexProgress& index,
                                                         std::string_view vaultID,
                                                         std::string_view recipe, bool ready) {
  // Does not look at the kept answer, however fresh, but still waits for a count already running.
  std::lock_guard lock(countMu_);
  return count(ctx, index, vaultID, recipe, ready);
}

std::optional<core::port::Progress> PacedProgress::count(const base::Context& ctx,
                                                         core::port::IndexProgress& index,
                                                         std::string_view vaultID,
                                                         std::string_view recipe, bool ready) {
  const auto asked = now_();
  auto counted = index.Progress(ctx, vaultID, recipe);
  std::lock_guard lock(keptMu_);
  if (!counted) {
    // A failure drops the earlier answer as well, so the next call asks the index again.
    kept_.reset();
    return std::nullopt;
  }
  const auto done = now_();
  // Measured from the end of the count: one that took 5 ms is kept for 1 s, one that took 400 ms
  // for 4 s.
  const auto keep = std::max<base::Clock::duration>(kAtLeast, (done - asked) * kCostShare);
  kept_ = Kept{std::string(vaultID), std::string(recipe), ready, *counted, done + keep};
  return *counted;
}

}  // namespace tarvo::core::usecase::vault
