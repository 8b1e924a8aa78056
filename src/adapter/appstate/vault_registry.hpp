// The installation's list of known vaults, kept in one small JSON file (by default
// $XDG_CONFIG_HOME/tarvo/vaults.json):
//
//   {
//     "v": 1,
//     "last": "<identity of the vault shown last; left out when none>",
//     "vaults": [{"ID": "<ULID>", "Name": "<shown name>", "Path": "<absolute folder>"}, ...]
//   }
//
// The object keeps no copy of the list: every operation reads the file afresh, and every change
// writes it whole through an atomic replace, so a change made by another process is seen at the
// next call and no reader ever sees a torn file. Keys are read without regard to letter case;
// unknown keys are dropped at the next write. A file that cannot be read or decoded makes every
// operation fail with its path in front, and no operation overwrites it.
//
// One mutex serialises all operations of one object, so it is safe from several threads and a
// Save and a Remove from two threads never lose each other's change. Two processes writing at
// once may still lose one change (there is no lock between processes).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/vault_registry.hpp"

namespace tarvo::adapter::appstate {

class VaultRegistry final : public core::port::VaultRegistry {
 public:
  // The list at its default place, the configuration folder's "tarvo/vaults.json". Fails only
  // when the configuration folder cannot be worked out (neither $XDG_CONFIG_HOME nor $HOME).
  static base::Result<std::unique_ptr<VaultRegistry>> Open();
  // The list at exactly this file path. Nothing is read or created until an operation runs.
  static std::unique_ptr<VaultRegistry> At(std::string path);

  base::Result<std::vector<core::domain::Vault>> All() override;
  // By identity (byte for byte), by name (under Unicode case folding) or by folder (the
  // argument made absolute against the working folder and cleaned); the first entry in list
  // order for which any of the three holds. An empty argument is not found without reading.
  base::Result<std::optional<core::domain::Vault>> Find(std::string_view nameOrPath) override;
  // The vault named by "last"; nothing, and no error, when "last" is empty or names no entry.
  base::Result<std::optional<core::domain::Vault>> Last() override;
  // Makes the listed vault with this identity the last shown one; fails, writing nothing, when
  // no entry carries it. Writes nothing when it is already the last one.
  base::Status Opened(std::string_view id) override;
  // Drops the entry with this identity (and "last" when it named it); writes nothing when no
  // entry carries it.
  base::Status Remove(std::string_view id) override;
  // Replaces the name and path of the entry with the same identity, keeping its place, or
  // appends the vault. Fails, writing nothing, when its name or path is not UTF-8 text (which
  // the file cannot hold).
  base::Status Save(const core::domain::Vault& vault) override;
  std::string Path() const override { return path_; }

 private:
  explicit VaultRegistry(std::string path) : path_(std::move(path)) {}

  const std::string path_;
  std::mutex mu_;  // held around each whole load, change and store
};

}  // namespace tarvo::adapter::appstate
