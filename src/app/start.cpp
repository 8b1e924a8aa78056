/*
 * Takes the first source that yields a vault, and a failure at one step ends the search instead of
 * falling through to the next.
 */
#include "app/start.hpp"

#include "core/usecase/vault/find.hpp"

namespace tarvo::app {

base::Result<std::optional<core::domain::Vault>> VaultToShow(core::port::VaultRegistry& registry,
                                                             std::string_view asked) {
  if (!asked.empty()) {
    auto found = core::usecase::vault::Find{&registry}.Execute(asked);
    if (!found) return base::Fail(found.error());
    return *found;
  }
  auto last = registry.Last();
  if (!last) return base::Fail(last.error());
  if (*last) return *last;
  auto all = registry.All();
  if (!all) return base::Fail(all.error());
  // Success without a vault, so a caller can tell an empty list from one that failed to load.
  if (all->empty()) return std::optional<core::domain::Vault>();
  return all->front();
}

}  // namespace tarvo::app
