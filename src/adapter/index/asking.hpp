// The shape every question of the index takes: a reader connection leased for the question, the
// catalogue's statements prepared on it, the vault's row looked up first (a vault the index does
// not hold gets the empty answer), and rows handed one at a time to the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "adapter/index/db.hpp"
#include "adapter/index/prepared.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

// Runs `ask(st, vaultRow)` on a connection of `pool` with `catalogue`'s statements, whose
// statement "vault_row" finds the vault. An unknown vault gives T{}.
template <typename T, typename F>
base::Result<T> Ask(const Pool& pool, const base::Context& ctx,
                    const sqlfile::Statements& catalogue, std::string_view vaultID, F&& ask) {
  auto lease = pool.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  Prepared& st = Prepared::For(**lease, catalogue);
  auto row = st.Int("vault_row", vaultID);
  if (!row) return std::unexpected(row.error());
  if (!*row) return T{};
  return ask(st, **row);
}

// Calls `each` with every row of the statement `name` run with `args`.
template <typename F, typename... A>
base::Status Rows(Prepared& st, std::string_view name, F&& each, const A&... args) {
  auto s = st.With(name, args...);
  if (!s) return std::unexpected(s.error());
  while (true) {
    auto row = st.Step(name, **s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    each(**s);
  }
  (*s)->Reset();
  return base::Ok();
}

}  // namespace tarvo::adapter::index
