/*
 * Wraps SQLite connections, prepared statements and transactions so that failures come back as
 * values carrying the SQLite codes. A statement is prepared on a connection, bound, then stepped;
 * a failed bind is held back and surfaces at the next step. Statements and transactions keep a
 * plain pointer to their connection, which therefore has to outlive their use. A context attached
 * to the connection can stop a running step, and its own error then replaces SQLite's.
 */
#include "adapter/index/sqlite.hpp"

#include <climits>
#include <utility>

namespace tarvo::adapter::index {
namespace {

// The low byte of an extended code is its primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE) gives Code
// 19 (SQLITE_CONSTRAINT) and Extended 2067.
base::Error MakeError(std::string message, int rc) {
  auto d = std::make_shared<SqliteDetail>();
  d->Code = rc & 0xff;
  d->Extended = rc;
  return base::Error::WithDetail(std::move(message), std::move(d));
}

int Length(std::string_view s) {
  return s.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(s.size());
}

}  // namespace

// An error without SQLite detail gives 0, which is SQLITE_OK and so cannot be mistaken for a
// failure code.
int SqliteCode(const base::Error& err) {
  auto d = base::As<SqliteDetail>(err);
  return d ? d->Code : 0;
}

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      conn_(other.conn_),
      bindErr_(std::move(other.bindErr_)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    conn_ = other.conn_;
    bindErr_ = std::move(other.bindErr_);
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// Keeps the first failure of a chain of binds, with its message read at once, before a later call
// on the connection can replace it.
Stmt& Stmt::Check(int rc) {
  if (rc != SQLITE_OK && !bindErr_) bindErr_ = conn_->ErrorOf(rc);
  return *this;
}

Stmt& Stmt::BindInt(int pos, int64_t v) {
  return Check(sqlite3_bind_int64(stmt_, pos, static_cast<sqlite3_int64>(v)));
}

Stmt& Stmt::Bind(int pos, double v) {
  return Check(sqlite3_bind_double(stmt_, pos, v));
}

Stmt& Stmt::Bind(int pos, std::string_view text) {
  // A text that is empty but not null must stay text, not NULL: give SQLite a valid pointer.
  const char* p = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
  // step.
  return Check(sqlite3_bind_text(stmt_, pos, p, Length(text), SQLITE_TRANSIENT));
}

Stmt& Stmt::Bind(int pos, Blob blob) {
  const char* p = blob.Bytes.data() != nullptr ? blob.Bytes.data() : "";
  return Check(sqlite3_bind_blob(stmt_, pos, p, Length(blob.Bytes), SQLITE_TRANSIENT));
}

Stmt& Stmt::Bind(int pos, Null) {
  return Check(sqlite3_bind_null(stmt_, pos));
}

base::Result<bool> Stmt::Step() {
  // A held bind error is handed out once and cleared, and the statement is not run in that call.
  if (bindErr_) {
    base::Error err = *bindErr_;
    bindErr_.reset();
    return std::unexpected(err);
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error of the step itself; the statement is reset so that it can run again.
  if (auto ctxErr = conn_->Interrupted(rc)) {
    sqlite3_reset(stmt_);
    return std::unexpected(*ctxErr);
  }
  // Read before the reset, so that the message is still that of the failed step.
  base::Error err = conn_->ErrorOf(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(err);
}

// Discards any rows. The final reset ends the statement's hold on the database and leaves it ready
// to run again with the same bindings.
base::Status Stmt::Run() {
  while (true) {
    auto more = Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  sqlite3_reset(stmt_);
  return base::Ok();
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  bindErr_.reset();
}

// Counts the columns of the current row, so it is 0 when no row is at hand, even for a SELECT.
int Stmt::Columns() const {
  return sqlite3_data_count(stmt_);
}

bool Stmt::IsNull(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

int64_t Stmt::Int(int col) const {
  return sqlite3_column_int64(stmt_, col);
}

double Stmt::Real(int col) const {
  return sqlite3_column_double(stmt_, col);
}

// The view points into SQLite's memory and lasts until the next step, reset or finalize, or a
// conversion of the same column. NULL and empty text both come back empty; OptionalText tells them
// apart.
std::string_view Stmt::View(int col) const {
  // Blob first so that text is not converted; then the size of what was read.
  const void* p = sqlite3_column_type(stmt_, col) == SQLITE_BLOB
                      ? sqlite3_column_blob(stmt_, col)
                      : static_cast<const void*>(sqlite3_column_text(stmt_, col));
  // Asked after the text, because the conversion settles the length: the integer 42 becomes "42",
  // 2 bytes.
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::string Stmt::Text(int col) const {
  return std::string(View(col));
}

std::optional<std::string> Stmt::OptionalText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

std::string_view Stmt::Sql() const {
  const char* s = stmt_ != nullptr ? sqlite3_sql(stmt_) : nullptr;
  return s != nullptr ? std::string_view(s) : std::string_view();
}

// ---- Conn ----

base::Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // it is null when SQLite could not allocate one.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    return std::unexpected(MakeError(std::move(msg), ext));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Conn>(new Conn(db, path));
}

Conn::~Conn() {
  kept_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

base::Status Conn::Close() {
  kept_.clear();  // their statements first, or the connection could not close
  if (db_ == nullptr) return base::Ok();
  // Cleared before closing, so a second Close or the destructor does not close the same handle
  // again.
  sqlite3* db = std::exchange(db_, nullptr);
  int rc = sqlite3_close(db);
  if (rc == SQLITE_OK) return base::Ok();
  base::Error err = MakeError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  // sqlite3_close refuses while statements are unfinalized; close_v2 accepts and frees the
  // connection once the last of them is finalized.
  sqlite3_close_v2(db);
  return std::unexpected(err);
}

base::Error Conn::ErrorOf(int rc) const {
  // The connection's message belongs to its last failure; fall back to the code's own text when
  // they disagree (a binding error, for instance, leaves no message behind).
  int last = sqlite3_extended_errcode(db_);
  // Primary codes are compared, so 19 and 2067 agree and the more precise one is reported.
  if ((last & 0xff) == (rc & 0xff)) return MakeError(sqlite3_errmsg(db_), last);
  return MakeError(sqlite3_errstr(rc), rc);
}

base::Result<Stmt> Conn::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), Length(sql), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(ErrorOf(rc));
  }
  // Empty text or a lone comment compiles without error to a null statement.
  if (stmt == nullptr) return base::Fail("no statement in the text");
  return Stmt(stmt, this);
}

// Runs the statements one after another, each compiled only after the previous one ran, so a later
// one can use a table just created. The first failure ends the loop; what ran before it is not
// undone here.
base::Status Conn::Exec(std::string_view sql) {
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(ErrorOf(rc));
    }
    at = tail != nullptr ? tail : end;
    if (raw == nullptr) continue;  // only white space or comments were left
    Stmt st(raw, this);
    if (auto ok = st.Run(); !ok) return ok;
  }
  return base::Ok();
}

base::Result<int64_t> Conn::QueryInt(std::string_view sql) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::Fail("no row");
  return st->Int(0);
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here rather than at the first
// write. SQLite refuses it inside an open transaction.
base::Result<Tx> Conn::Begin() {
  if (auto ok = Exec("BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
  return Tx(this);
}

// Resets statements that were stepped but not finished. They are not finalized, so their owners'
// handles stay valid and the walk can go on.
void Conn::ResetStatements() {
  for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st != nullptr;
       st = sqlite3_next_stmt(db_, st)) {
    if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
  }
}

bool Conn::InTransaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

int64_t Conn::Changes() const {
  return sqlite3_changes64(db_);
}

int64_t Conn::LastInsertRowid() const {
  return sqlite3_last_insert_rowid(db_);
}

// SQLite calls this during a step; returning 1 makes that step fail with SQLITE_INTERRUPT, which
// Step then takes to Interrupted.
int Conn::Progress(void* self) {
  const auto* conn = static_cast<const Conn*>(self);
  return conn->ctx_ && conn->ctx_->Done() ? 1 : 0;
}

void Conn::Attach(const base::Context& ctx) {
  ctx_ = ctx;
  // Asks about every 1000 virtual machine instructions. The handler keeps the address of this
  // connection, and a new Attach replaces the earlier one.
  sqlite3_progress_handler(db_, 1000, &Conn::Progress, this);
}

void Conn::Detach() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  ctx_.reset();
}

std::optional<base::Error> Conn::Interrupted(int rc) const {
  if ((rc & 0xff) != SQLITE_INTERRUPT || !ctx_) return std::nullopt;
  auto err = ctx_->Err();
  // The context has not ended, so the interrupt came from elsewhere and SQLite's own error is
  // reported.
  if (err) return std::nullopt;
  return err.error();
}

// ---- Tx ----

Tx::~Tx() {
  // Ends a transaction that was neither committed nor rolled back, for example on an early return;
  // a destructor has no way to pass on the result.
  if (conn_ != nullptr) (void)Rollback();
}

base::Status Tx::Commit() {
  if (conn_ == nullptr) return base::Fail("the transaction has already ended");
  auto ok = conn_->Exec("COMMIT");
  if (!ok) {
    // A commit that failed leaves the transaction open: end it so the connection is clean.
    (void)Rollback();
    return ok;
  }
  conn_ = nullptr;
  return base::Ok();
}

base::Status Tx::Rollback() {
  if (conn_ == nullptr) return base::Ok();
  // Cleared first, so a ROLLBACK that fails is not tried again by the destructor.
  Conn* conn = std::exchange(conn_, nullptr);
  if (!conn->InTransaction()) return base::Ok();  // SQLite already rolled it back
  return conn->Exec("ROLLBACK");
}

}  // namespace tarvo::adapter::index
