// The installation's list of known vaults. Implementations read their store afresh on every
// call; every operation is safe from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::port {

class VaultRegistry {
 public:
  virtual ~VaultRegistry() = default;
  // Every known vault, in the order first saved.
  virtual base::Result<std::vector<domain::Vault>> All() = 0;
  // The vault with this identity, name (under case folding) or path; nothing when none.
  virtual base::Result<std::optional<domain::Vault>> Find(std::string_view nameOrPath) = 0;
  // The vault shown last; nothing when none is recorded or it is no longer listed.
  virtual base::Result<std::optional<domain::Vault>> Last() = 0;
  // Records that the vault with this identity was shown.
  virtual base::Status Opened(std::string_view id) = 0;
  // Forgets the vault with this identity (nothing happens when it is unknown).
  virtual base::Status Remove(std::string_view id) = 0;
  // Adds the vault, or replaces the entry with the same identity in place.
  virtual base::Status Save(const domain::Vault& vault) = 0;
  // The file the list is kept in.
  virtual std::string Path() const = 0;
};

}  // namespace tarvo::core::port
