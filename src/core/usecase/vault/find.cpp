/*
 * Looks a vault up in the registry and turns an empty answer into an error.
 */
#include "core/usecase/vault/find.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"

namespace tarvo::core::usecase::vault {

base::Result<domain::Vault> Find::Execute(std::string_view nameOrPath) const {
  auto found = Registry.Find(nameOrPath);
  if (!found) return base::Fail(found.error());
  if (!*found) {
    // Wrapping ErrUnknown lets base::Is recognise the error although its message also quotes the
    // argument.
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: no vault called {}", ErrUnknown.Message(), base::Quote(nameOrPath)),
        {ErrUnknown}));
  }
  return **found;
}

}  // namespace tarvo::core::usecase::vault
