/*
 * Finds a catalogue's statement by name, preparing it at the first request and handing out the
 * same one afterwards.
 */
#include "adapter/index/prepared.hpp"

#include <memory>

namespace tarvo::adapter::index {

Prepared& Prepared::For(Conn& conn, const sqlfile::Statements& catalogue) {
  return conn.Kept<Prepared>(&catalogue,
                             [&] { return std::make_shared<Prepared>(conn, catalogue); });
}

base::Error Prepared::Named(std::string_view name, const base::Error& err) {
  return base::Wrap(err, name);
}

base::Result<Stmt*> Prepared::Get(std::string_view name) {
  if (auto it = stmts_.find(name); it != stmts_.end()) return &it->second;
  auto st = conn_->Prepare(catalogue_->Get(name));
  if (!st) return std::unexpected(Named(name, st.error()));
  // Reached only when preparing succeeded; map entries never move, so pointers handed out earlier
  // stay valid.
  auto [it, _] = stmts_.emplace(std::string(name), std::move(*st));
  return &it->second;
}

}  // namespace tarvo::adapter::index
