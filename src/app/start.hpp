// Choosing the vault to show when tarvo starts. Safe from several threads when the registry is.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/vault_registry.hpp"

namespace tarvo::app {

// The vault asked for (a name, a path or an identity; an unknown one is an error), else the one
// shown last, else the first on the list; nothing when the list is empty. A list that cannot be
// read is an error.
base::Result<std::optional<core::domain::Vault>> VaultToShow(core::port::VaultRegistry& registry,
                                                             std::string_view asked);

}  // namespace tarvo::app
