// A thin C++ layer over one SQLite connection: prepared statements with typed binding and
// column reading, transactions that roll back unless committed, and SQLite's failures as Error
// values ("database is locked", "UNIQUE constraint failed: vaults.identifier") that carry the
// result code (SqliteCode).
//
// A Conn is used by one thread at a time: the pools of db.hpp hand a connection to one caller
// (a Lease) and take it back. Statements and transactions belong to their connection and must
// not outlive it, nor the lease they were made under.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

// What SQLite answered: the primary result code (SQLITE_BUSY, ...) and the extended one.
struct SqliteDetail : base::ErrorDetail {
  int Code = 0;
  int Extended = 0;
};
// The primary SQLite result code carried by `err` or anything it wraps; 0 when none.
int SqliteCode(const base::Error& err);

// A parameter bound as a BLOB (bytes, not text).
struct Blob {
  std::string_view Bytes;
};
// A parameter bound as SQL NULL.
struct Null {};
inline constexpr Null kNull{};

class Conn;

// A prepared statement. Binding failures are kept and reported by the next Step or Run, so
// bindings can be chained.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds one parameter; positions count from 1.
  template <std::integral T>
  Stmt& Bind(int pos, T v) {
    return BindInt(pos, static_cast<int64_t>(v));
  }
  Stmt& Bind(int pos, double v);
  Stmt& Bind(int pos, std::string_view text);
  Stmt& Bind(int pos, const char* text) { return Bind(pos, std::string_view(text)); }
  Stmt& Bind(int pos, const std::string& text) { return Bind(pos, std::string_view(text)); }
  Stmt& Bind(int pos, Blob blob);
  Stmt& Bind(int pos, Null);
  template <typename T>
  Stmt& Bind(int pos, const std::optional<T>& v) {
    return v ? Bind(pos, *v) : Bind(pos, kNull);
  }

  // Resets the statement, then binds `args` to positions 1, 2, ...
  template <typename... A>
  Stmt& With(const A&... args) {
    Reset();
    int pos = 0;
    (Bind(++pos, args), ...);
    return *this;
  }

  // Moves to the next row: true when a row is ready, false when the statement is done.
  base::Result<bool> Step();
  // Runs the statement to its end, discarding any rows.
  base::Status Run();
  // Makes the statement ready to run again; bindings stay.
  void Reset();

  // Columns of the current row, from 0.
  int Columns() const;
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  // Text or blob bytes; NULL reads as empty.
  std::string Text(int col) const;
  // The same without a copy; valid until the next Step, Reset or column read of another type.
  std::string_view View(int col) const;
  std::optional<std::string> OptionalText(int col) const;

  // The SQL the statement was prepared from.
  std::string_view Sql() const;
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Conn;
  Stmt(sqlite3_stmt* stmt, Conn* conn) : stmt_(stmt), conn_(conn) {}
  Stmt& BindInt(int pos, int64_t v);
  Stmt& Check(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  Conn* conn_ = nullptr;
  std::optional<base::Error> bindErr_;
};

class Tx;

// One open SQLite connection. Not movable: statements point at it.
class Conn {
 public:
  // Opens `path` with sqlite3_open_v2 flags (SQLITE_OPEN_READWRITE, SQLITE_OPEN_CREATE, ...).
  // Extended result codes are on.
  static base::Result<std::unique_ptr<Conn>> Open(const std::string& path, int flags);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();
  // Closes the connection now; a statement still open makes it fail (the connection is then
  // closed once that statement is finalized). Later calls do nothing.
  base::Status Close();

  base::Result<Stmt> Prepare(std::string_view sql);
  // Runs every statement of `sql` in order, discarding rows.
  base::Status Exec(std::string_view sql);
  // Prepares one statement, binds `args` and runs it to its end.
  template <typename... A>
  base::Status Run(std::string_view sql, const A&... args) {
    auto st = Prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->With(args...);
    return st->Run();
  }
  // The first column of the first row of a query; an error when there is no row.
  base::Result<int64_t> QueryInt(std::string_view sql);

  // Begins a write transaction (BEGIN IMMEDIATE: the write lock is taken at once, waiting up to
  // the busy timeout, so that no deferred upgrade fails halfway).
  base::Result<Tx> Begin();
  bool InTransaction() const;

  int64_t Changes() const;
  int64_t LastInsertRowid() const;

  // While a context is attached, a running statement is interrupted once the context is done,
  // and reports the context's error ("context canceled").
  void Attach(const base::Context& ctx);
  void Detach();

  // The error SQLite reports for `rc` on this connection.
  base::Error ErrorOf(int rc) const;

  // What is kept for the life of the connection under `key` (the statement caches of
  // prepared.hpp), made by `make` (returning a std::shared_ptr<T>) on first use. Kept things
  // end before the connection closes.
  template <typename T, typename Make>
  T& Kept(const void* key, Make&& make) {
    auto it = kept_.find(key);
    if (it == kept_.end()) it = kept_.emplace(key, std::shared_ptr<void>(make())).first;
    return *static_cast<T*>(it->second.get());
  }
  // Resets every statement of the connection that has not run to its end, so that no read
  // stays open (and no snapshot stays old) once its caller is done.
  void ResetStatements();

  sqlite3* Handle() const { return db_; }
  const std::string& Path() const { return path_; }

 private:
  friend class Stmt;
  Conn(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  static int Progress(void* self);
  // When `rc` reports an interruption caused by the attached context, that context's error.
  std::optional<base::Error> Interrupted(int rc) const;

  sqlite3* db_;
  std::string path_;
  std::optional<base::Context> ctx_;
  std::map<const void*, std::shared_ptr<void>> kept_;
};

// A transaction on one connection; rolled back when destroyed uncommitted.
class Tx {
 public:
  Tx(Tx&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx();

  base::Status Commit();
  base::Status Rollback();
  Conn& Connection() const { return *conn_; }

 private:
  friend class Conn;
  explicit Tx(Conn* conn) : conn_(conn) {}
  Conn* conn_;  // null once committed or rolled back
};

}  // namespace tarvo::adapter::index
