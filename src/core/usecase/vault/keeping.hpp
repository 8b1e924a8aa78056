// Keeping keeps the index in step with the vault the window shows. Every refresh of notes goes
// through it: the first scan, the follower's refreshes of what changed on disk, and the refresh
// a note use case asks for after it wrote (`Level`, the use cases' index hook). While the first
// scan of a shown vault runs, the notes refreshed meanwhile are remembered and read once more
// when the scan ends, so that the scan's older reading of a note never stays in the index.
//
// Keep and Drop are called by whoever shows and leaves vaults; Level and the shown vault's
// scan and refresh may be used from any thread at the same time. Keeping borrows its ports,
// which must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/port/index_maintenance.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/vault/readings.hpp"
#include "core/usecase/vault/scan.hpp"

namespace tarvo::core::usecase::vault {

class Kept;

class Keeping {
 public:
  struct Ports {
    const port::VaultReaders& Readers;
    port::VaultRepository& Vaults;
    // Cuts notes into windows as they are saved; safe from any thread.
    port::NoteRepository& Notes;
    port::NoteQueries& Known;
    port::IndexMaintenance& Maintenance;
  };

  explicit Keeping(Ports ports) : ports_(ports) {}

  // Refreshes the index for `paths` of `vault` now: through the shown vault's refresh when
  // `vault` is the one kept (so that a first scan still running reads them again), else
  // straight.
  base::Status Level(const base::Context& ctx, const domain::Vault& vault,
                     const std::vector<std::string>& paths) const;

  // Keeps `vault` in step from now on, in place of the vault kept before.
  std::shared_ptr<Kept> Keep(const domain::Vault& vault, bool rebuild);
  // Keeps no vault any more.
  void Drop();

 private:
  std::shared_ptr<Kept> kept() const;

  Ports ports_;
  mutable std::mutex mu_;
  std::shared_ptr<Kept> kept_;
};

// What the first scan of a shown vault did.
struct FirstScan {
  Outcome<ScanResult> Scanned;
  // Reading again the notes the follower refreshed while the scan ran; Ok when there were none.
  base::Status Again;
};

// One vault kept in step: its scan and its refresh, the refresh remembering what it refreshed
// until the first scan has ended.
class Kept {
 public:
  Kept(const domain::Vault& vault, const Keeping::Ports& ports, bool rebuild);
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  const domain::Vault& Vault() const { return vault_; }
  // The whole vault, reading only notes whose fingerprint changed (every note when rebuilding).
  const vault::Scan& Scan() const { return scan_; }
  // Given paths; what it refreshes before the first scan ended is read again after it.
  const vault::Refresh& Refresh() const { return refresh_; }

  // Scans the vault, then reads again the notes refreshed while it ran; from then on nothing
  // is remembered. `progress` (may be empty) is told after every saved group.
  vault::FirstScan First(const base::Context& ctx,
                         std::function<void(const ScanResult&)> progress) const;

 private:
  // The note repository of the refresh or of the scan, keeping `readings_` of what passes
  // through it (a refresh's readings are remembered; a scan's save forgets them). The refresh's
  // also remembers which notes pass through it until the first scan ends.
  class passing final : public port::NoteRepository {
   public:
    passing(port::NoteRepository& inner, Readings& readings, bool refreshing)
        : inner_(inner), readings_(readings), refreshing_(refreshing) {}
    base::Status Save(const base::Context& ctx, std::string_view vaultID,
                      const std::vector<domain::Note>& notes) override;
    base::Status Remove(const base::Context& ctx, std::string_view vaultID,
                        const std::vector<std::string>& paths) override;
    // The paths remembered so far; from now on nothing more is remembered.
    std::vector<std::string> taken();

   private:
    void remember(const std::string& path);
    port::NoteRepository& inner_;
    Readings& readings_;
    const bool refreshing_;
    std::mutex mu_;
    std::vector<std::string> paths_;
    std::set<std::string> seen_;
    bool over_ = false;
  };

  domain::Vault vault_;
  mutable Readings readings_;
  mutable passing held_;
  mutable passing scanned_;
  vault::Scan scan_;
  vault::Refresh refresh_;
};

}  // namespace tarvo::core::usecase::vault
