// Keeping the index in step with the notes on disk. Scan brings a whole vault up to date,
// reading only notes whose fingerprint changed; Refresh does the same for given paths; Follow
// watches the vault and refreshes every settled batch, scanning again when the watch lost
// track. The use cases hold no state and no locks: they borrow their ports for one call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/port/vault_folder.hpp"
#include "core/port/vault_watcher.hpp"
#include "core/usecase/outcome.hpp"
#include "core/usecase/vault/readings.hpp"

namespace tarvo::core::usecase::vault {

struct ScanResult {
  int64_t Seen = 0;       // notes found on disk
  int64_t Assets = 0;     // books found on disk
  int64_t Indexed = 0;    // notes parsed and saved
  int64_t Unchanged = 0;  // notes skipped because their fingerprint matched
  int64_t Removed = 0;    // notes dropped from the index because they are gone from disk
  int64_t Vanished = 0;   // notes the walk found but that were gone when read
  int64_t Troubled = 0;   // of those indexed, notes that could not be read or saved: each is
                          // indexed by its name alone, with why as its problem
  bool operator==(const ScanResult&) const = default;
};

// The largest note a scan or a refresh reads: sixteen times the largest note the program's own
// tools read or write. A larger one is not read; the scan makes it a problem of the vault.
inline constexpr std::size_t kMaxScannedNoteBytes = std::size_t{16} << 20;

using usecase::Outcome;

// A scan indexes every note it can; one it cannot read, or that the index refuses, is indexed
// by its name alone with why as its problem (Note::Problems), so one bad note neither stops
// the scan nor hides the others. Such a note is read again by the next scan. Failures that are
// not one note's (the walk, the index itself, cancellation) still end the scan.
struct Scan {
  const port::VaultReaders& Readers;
  port::VaultRepository& Vaults;
  port::NoteRepository& Notes;
  port::NoteQueries& Known;
  port::IndexMaintenance& Maintenance;
  bool RebuildIndex = false;  // read every note even when its fingerprint is unchanged
  std::function<void(const ScanResult&)> OnProgress;  // after every saved group; may be empty

  Outcome<ScanResult> Execute(const base::Context& ctx, const domain::Vault& vault) const;
};

struct RefreshResult {
  std::vector<std::string> Indexed;     // parsed and saved
  std::vector<std::string> Removed;     // no longer exist
  std::vector<std::string> LeftAlone;   // exist but are no notes of the vault any more
  std::vector<std::string> Unreadable;  // could not be looked at or read
  std::vector<std::string> Assets;      // books
  std::vector<std::string> Held;        // read as the index already holds them, left alone
  bool operator==(const RefreshResult&) const = default;
};

struct Refresh {
  const port::VaultReaders& Readers;
  port::NoteRepository& Notes;
  // What the index holds of the notes as last saved through `Notes`, which must keep it; a note
  // read exactly so again is not saved again. May be null: every note read is saved.
  Readings* Last = nullptr;

  Outcome<RefreshResult> Execute(const base::Context& ctx, const domain::Vault& vault,
                                 const std::vector<std::string>& paths) const;
};

// What following changed, told to `Changed`.
struct Followed {
  std::vector<std::string> Paths;  // notes indexed or removed
  bool Reload = false;             // the whole vault was read again
  bool Sources = false;            // books may have changed
};

struct Following;

struct Follow {
  const port::VaultWatcher& Watcher;
  vault::Refresh Refresh;
  vault::Scan Scan;
  std::function<void(const Followed&)> Changed;  // may be empty
  // Told a failure, or an empty Status once all is well again; may be empty.
  std::function<void(const base::Status&)> Trouble;

  // Starts watching; the watcher's failure is returned as it is.
  base::Result<Following> Begin(const base::Context& ctx, const domain::Vault& vault) const;
};

struct Following {
  vault::Follow Follow;
  domain::Vault Vault;
  std::shared_ptr<port::Watching> Watching;
  // Refreshes every batch and scans after every loss until `ctx` ends or the watch ends.
  void Run(const base::Context& ctx) const;
};

}  // namespace tarvo::core::usecase::vault
