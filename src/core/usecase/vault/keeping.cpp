/*
 * Sends index refreshes through the kept vault's own refresh, or through a plain one-off refresh
 * when the vault asked for is not the kept one. Within a kept vault the refresh and the scan write
 * through two wrappers that share one set of readings, and only the refresh's wrapper records
 * paths. The first pass runs the scan, takes the recorded paths and refreshes them again.
 */
#include "core/usecase/vault/keeping.hpp"

#include <utility>

namespace tarvo::core::usecase::vault {

base::Status Keeping::Level(const base::Context& ctx, const domain::Vault& vault,
                            const std::vector<std::string>& paths) const {
  // The shared pointer copied here keeps the vault's state alive through the refresh, even if Keep
  // or Drop replaces it on another thread meanwhile.
  if (auto k = kept(); k && k->Vault().ID == vault.ID)
    return k->Refresh().Execute(ctx, vault, paths).Status;
  return vault::Refresh{ports_.Readers, ports_.Notes}.Execute(ctx, vault, paths).Status;
}

std::shared_ptr<Kept> Keeping::Keep(const domain::Vault& vault, bool rebuild) {
  auto k = std::make_shared<Kept>(vault, ports_, rebuild);
  std::lock_guard lock(mu_);
  kept_ = k;
  return k;
}

void Keeping::Drop() {
  std::lock_guard lock(mu_);
  kept_.reset();
}

std::shared_ptr<Kept> Keeping::kept() const {
  std::lock_guard lock(mu_);
  return kept_;
}

Kept::Kept(const domain::Vault& vault, const Keeping::Ports& ports, bool rebuild)
    : vault_(vault),
      held_(ports.Notes, readings_, true),
      scanned_(ports.Notes, readings_, false),
      scan_{ports.Readers, ports.Vaults, scanned_, ports.Known, ports.Maintenance, rebuild, {}},
      refresh_{ports.Readers, held_, &readings_} {}

FirstScan Kept::First(const base::Context& ctx,
                      std::function<void(const ScanResult&)> progress) const {
  auto scan = scan_;
  scan.OnProgress = std::move(progress);
  FirstScan out{.Scanned = scan.Execute(ctx, vault_), .Again = base::Ok()};
  // Taken even when the scan failed, so recording ends either way; the second refresh runs only
  // after a scan that succeeded.
  auto taken = held_.taken();
  if (out.Scanned.Status && !taken.empty()) {
    // The follower saw these change while the scan ran: read them once more, now that the scan
    // cannot overwrite them with an older reading.
    out.Again = refresh_.Execute(ctx, vault_, taken).Status;
  }
  return out;
}

base::Status Kept::passing::Save(const base::Context& ctx, std::string_view vaultID,
                                 const std::vector<domain::Note>& notes) {
  // Recorded before the index is touched, so a path whose save fails is still read again.
  for (const auto& n : notes) remember(n.Ref.Path);
  return readings_.Save(inner_, ctx, vaultID, notes, refreshing_);
}

base::Status Kept::passing::Remove(const base::Context& ctx, std::string_view vaultID,
                                   const std::vector<std::string>& paths) {
  for (const auto& p : paths) remember(p);
  return readings_.Remove(inner_, ctx, vaultID, paths);
}

std::vector<std::string> Kept::passing::taken() {
  std::lock_guard lock(mu_);
  over_ = true;
  seen_.clear();
  return std::exchange(paths_, {});
}

void Kept::passing::remember(const std::string& path) {
  if (!refreshing_) return;
  std::lock_guard lock(mu_);
  // seen_ keeps a path refreshed twice from being listed twice, while paths_ keeps the order of
  // first refresh.
  if (over_ || !seen_.insert(path).second) return;
  paths_.push_back(path);
}

}  // namespace tarvo::core::usecase::vault
