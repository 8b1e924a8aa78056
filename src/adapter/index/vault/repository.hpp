// The vault repository: records the vaults the index knows and forgets one with everything
// filed under it (its sources, notes, chunks and their rows in the full-text and coarse
// tables). Vectors are never forgotten with a vault: they are addressed by text, not by vault,
// and a vault opened again finds them.
//
// Runs on the index's single writer connection; safe from any thread.
#pragma once

#include <string_view>

#include "adapter/index/db.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"

namespace tarvo::adapter::index::vault {

class Repository : public core::port::VaultRepository {
 public:
  // Over the index's write pool (DB::WritePool()).
  explicit Repository(Pool write) : write_(std::move(write)) {}

  // Registers the vault by its identifier, or updates its name and path.
  base::Status Save(const base::Context& ctx, const core::domain::Vault& vault) override;
  // Removes the vault and everything under it, in one transaction. An unknown vault succeeds.
  base::Status Forget(const base::Context& ctx, std::string_view vaultID) override;

 private:
  Pool write_;
};

}  // namespace tarvo::adapter::index::vault
