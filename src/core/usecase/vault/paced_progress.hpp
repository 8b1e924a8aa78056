// The vectors' progress as the State method reports it. A page asks State after every batch of
// changes it hears of (each save, each refresh the folder watch brings), and a caller waiting for
// a vault to be ready asks it over and over; counting a vault's small windows and their vectors
// reads every one of them: tens of milliseconds at 10,000 notes, growing with the vault, and more
// while a first scan has set the windows' indexes aside. So a count is kept and given again until
// it is older than ten times what it cost (at least a second), which holds the counting to a
// tenth of a core at any size; another vault, recipe or readiness is counted at once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "core/port/vectors.hpp"

namespace tarvo::core::usecase::vault {

class PacedProgress {
 public:
  using Now = std::function<base::Clock::time_point()>;
  explicit PacedProgress(Now now = base::Clock::now) : now_(std::move(now)) {}

  // The counts for the vault and recipe, from the index or as last counted; none when the index
  // could not answer (a failure is not kept).
  std::optional<core::port::Progress> Get(const base::Context& ctx,
                                          core::port::IndexProgress& index,
                                          std::string_view vaultID, std::string_view recipe,
                                          bool ready);
  // Counts now, for work that needs the counts as they are, and keeps them: a State asked
  // meanwhile with no fresh counts waits for this count instead of making one beside it.
  std::optional<core::port::Progress> Count(const base::Context& ctx,
                                            core::port::IndexProgress& index,
                                            std::string_view vaultID, std::string_view recipe,
                                            bool ready);

 private:
  // The kept counts when they answer for these and are still fresh.
  std::optional<core::port::Progress> kept(std::string_view vaultID, std::string_view recipe,
                                           bool ready);
  // Asks the index and keeps the answer; `countMu_` held.
  std::optional<core::port::Progress> count(const base::Context& ctx,
                                            core::port::IndexProgress& index,
                                            std::string_view vaultID, std::string_view recipe,
                                            bool ready);

  static constexpr auto kAtLeast = std::chrono::seconds(1);
  static constexpr int kCostShare = 10;  // a count is kept ten times as long as it took

  Now now_;
  std::mutex countMu_;  // held while counting: callers at the same moment share one count
  std::mutex keptMu_;   // guards kept_, never held while the index is asked
  struct Kept {
    std::string vaultID, recipe;
    bool ready = false;
    core::port::Progress counts;
    base::Clock::time_point until;
  };
  std::optional<Kept> kept_;
};

}  // namespace tarvo::core::usecase::vault
