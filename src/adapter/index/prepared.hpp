// Named statements of one catalogue, prepared on one connection the first time they are asked
// for and kept as long as the connection lives (For), so a save or a question prepares nothing
// once its connection has met its statements. Failures carry the statement's name in front
// ("insert_chunk: UNIQUE constraint ...").
//
// A cache belongs to its connection and is used by whoever holds that connection's lease.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/index/sqlfile/sqlfile.hpp"
#include "adapter/index/sqlite.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

class Prepared {
 public:
  Prepared(Conn& conn, const sqlfile::Statements& catalogue)
      : conn_(&conn), catalogue_(&catalogue) {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // The cache of `catalogue` kept on `conn`.
  static Prepared& For(Conn& conn, const sqlfile::Statements& catalogue);

  // The statement `name`, prepared on first use, reset and bound to `args`.
  template <typename... A>
  base::Result<Stmt*> With(std::string_view name, const A&... args) {
    auto st = Get(name);
    if (!st) return st;
    (*st)->With(args...);
    return st;
  }

  // Runs the statement to its end with `args`.
  template <typename... A>
  base::Status Run(std::string_view name, const A&... args) {
    auto st = With(name, args...);
    if (!st) return std::unexpected(st.error());
    if (auto ok = (*st)->Run(); !ok) return std::unexpected(Named(name, ok.error()));
    return base::Ok();
  }

  // The first column of the first row as an integer, or nothing when there is no row. The
  // statement is reset afterwards, so a write with RETURNING is complete when this returns. A
  // failure of the step is named `what` ("identify notes/a.md: ...").
  template <typename... A>
  base::Result<std::optional<int64_t>> IntAs(std::string_view what, std::string_view name,
                                             const A&... args) {
    auto st = Get(name);
    if (!st) return std::unexpected(st.error());
    (*st)->With(args...);
    auto row = (*st)->Step();
    if (!row) return std::unexpected(Named(what, row.error()));
    std::optional<int64_t> v;
    if (*row) v = (*st)->Int(0);
    (*st)->Reset();
    return v;
  }
  // The same, naming a failure by the statement.
  template <typename... A>
  base::Result<std::optional<int64_t>> Int(std::string_view name, const A&... args) {
    return IntAs(name, name, args...);
  }

  // Steps a statement made by With; a failure is named.
  base::Result<bool> Step(std::string_view name, Stmt& st) {
    auto row = st.Step();
    if (!row) return std::unexpected(Named(name, row.error()));
    return row;
  }

  // The statement `name`, prepared on first use (its bindings are whatever the last use left).
  base::Result<Stmt*> Get(std::string_view name);

  Conn& Connection() const { return *conn_; }

  // "name: err".
  static base::Error Named(std::string_view name, const base::Error& err);

 private:
  Conn* conn_;
  const sqlfile::Statements* catalogue_;
  std::map<std::string, Stmt, std::less<>> stmts_;
};

}  // namespace tarvo::adapter::index
