// The vaults of an installation: adding a folder as a vault, listing, renaming, forgetting
// (dropped from the list and the index, the folder left alone) and erasing (the folder moved to
// the desktop's trash as well). They keep the list safe: a vault is an absolute, readable
// folder; vaults never nest; two folders carrying one identity are copies and cannot both be
// vaults; names are unique without regard to letter case; an installation keeps at least one
// vault. Every refusal comes before anything changes, except where a comment says otherwise.
//
// No state and no locks of their own: the registry serialises each of its operations. Safe from
// any thread when the ports are.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/port/trash.hpp"
#include "core/port/vault_folder.hpp"
#include "core/port/vault_registry.hpp"
#include "core/usecase/vault/errors.hpp"

namespace tarvo::core::usecase::vault {

// The same name for a person: equal once composed (NFC) and case-folded.
bool SameName(std::string_view a, std::string_view b);

struct Add {
  const port::VaultIdentity& Identity;
  port::VaultRegistry& Registry;
  std::function<std::chrono::system_clock::time_point()> Now;  // the system clock when empty

  // Lists the folder at the absolute `root` as a vault called `name` (its folder's name when
  // empty; made free with " 2", " 3", ... when another vault has it). The folder is given an
  // identity when it has none. A folder already listed there is only renamed; a listed vault
  // whose folder moved here is updated.
  base::Result<domain::Vault> Execute(std::string_view root, std::string_view name) const;
};

// A vault of the list as both front doors show it.
struct Listed {
  domain::Vault Vault;
  bool Missing = false;  // its folder cannot be opened as a vault now (gone, or not a folder)
  bool Showing = false;  // it is the vault shown
};

struct List {
  port::VaultRegistry& Registry;
  const port::VaultIdentity& Identity;

  // Every vault of the list in its order, marked missing and showing (the vault whose identity
  // is `shown`).
  base::Result<std::vector<Listed>> Execute(std::string_view shown) const;
  // Whether the folder of `vault` cannot be opened as a vault now.
  bool Missing(const domain::Vault& vault) const { return !Identity.Readable(vault.Path); }
};

struct Rename {
  port::VaultRegistry& Registry;
  port::VaultRepository& Index;
  // Told of every vault renamed, whichever door asked: the vault shown follows its new name.
  std::function<void(const domain::Vault&)> Renamed;

  // The name is not trimmed. The registry is renamed first: when the index then fails, the
  // list already carries the new name.
  base::Result<domain::Vault> Execute(const base::Context& ctx, const domain::Vault& vault,
                                      std::string_view name) const;
};

// ErrShowing when `vault` is the vault shown (its identity is `shown`): what Forget and Erase
// are refused for, by either door.
base::Status NotShown(const domain::Vault& vault, std::string_view shown);

struct Forget {
  port::VaultRegistry& Registry;
  port::VaultRepository& Index;

  // Out of the index, then out of the list; the folder stays as it is.
  base::Status Execute(const base::Context& ctx, const domain::Vault& vault) const;
};

struct Erase {
  const port::VaultIdentity& Identity;
  const port::Trash& Trash;
  vault::Forget Forget;

  // The folder goes to the trash only when it provably is this vault (it carries its identity);
  // a folder that is gone is only forgotten. When forgetting fails, the folder is already in
  // the trash.
  base::Status Execute(const base::Context& ctx, const domain::Vault& vault) const;
};

}  // namespace tarvo::core::usecase::vault
