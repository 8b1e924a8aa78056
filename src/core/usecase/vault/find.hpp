// Finding a listed vault by identity, name (without regard to letter case) or folder path.
// Owns nothing: it borrows the registry for one call. Safe from several threads when the
// registry is.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/vault_registry.hpp"
#include "core/usecase/vault/errors.hpp"

namespace tarvo::core::usecase::vault {

struct Find {
  port::VaultRegistry& Registry;

  // The first listed vault whose identity, name or path `nameOrPath` gives; a registry failure
  // is returned as it is; nothing found is ErrUnknown: `...: no vault called "x"`.
  base::Result<domain::Vault> Execute(std::string_view nameOrPath) const;
};

}  // namespace tarvo::core::usecase::vault
