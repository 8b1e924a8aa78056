#include "adapter/index/db.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "adapter/index/checkpoints.hpp"
#include "adapter/index/deferred.hpp"
#include "adapter/index/migrate.hpp"
#include "adapter/index/ranking.hpp"
#include "base/beside.hpp"
#include "core/port/index_errors.hpp"

namespace tarvo::adapter::index {

const base::Error ErrClosed = base::Error::New("the index is closed");

namespace {

namespace fs = std::filesystem;

// What every connection is opened with.
struct Settings {
  std::string path;
  std::string extension;
  int busyTimeoutMs = 5000;
};

base::Status LoadVectorExtension(Conn& conn, const std::string& library) {
  sqlite3* db = conn.Handle();
  int on = 0;
  // Loading is allowed through the C API only, and only for as long as it takes.
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, &on);
  if (rc != SQLITE_OK) {
    return std::unexpected(base::Wrap(conn.ErrorOf(rc), "allow the vector extension"));
  }
  char* msg = nullptr;
  rc = sqlite3_load_extension(db, library.c_str(), "sqlite3_vec_init", &msg);
  std::string why = msg != nullptr ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &on);
  if (rc != SQLITE_OK) {
    return base::Failf("load the vector extension {}: {}", library, why);
  }
  return base::Ok();
}

// The settings of every connection, in order, the vector extension and the ranking.
base::Status Configure(Conn& conn, const Settings& s) {
  if (auto ok = LoadVectorExtension(conn, s.extension); !ok) return ok;
  if (auto ok = RegisterRanking(conn.Handle()); !ok) return ok;
  auto mode = conn.Prepare("PRAGMA journal_mode = WAL");
  if (!mode) return std::unexpected(base::Wrap(mode.error(), "journal_mode"));
  auto row = mode->Step();
  if (!row) return std::unexpected(base::Wrap(row.error(), "journal_mode"));
  // Readers beside the one writer depend on WAL: a file that cannot use it is refused.
  if (!*row || mode->View(0) != "wal") {
    return base::Failf("journal_mode: the index cannot use write-ahead logging (it is in mode {})",
                       *row ? mode->Text(0) : std::string("unknown"));
  }
  mode->Reset();
  const std::pair<const char*, std::string> pragmas[] = {
      {"foreign_keys", "1"},
      {"busy_timeout", std::to_string(s.busyTimeoutMs)},
      {"synchronous", "NORMAL"},
      {"cache_size", "-65536"},
  };
  for (const auto& [name, value] : pragmas) {
    if (auto ok = conn.Exec(fmt::format("PRAGMA {} = {}", name, value)); !ok) {
      return std::unexpected(base::Wrap(ok.error(), name));
    }
  }
  return base::Ok();
}

base::Result<std::unique_ptr<Conn>> OpenConnection(const Settings& s, int flags) {
  auto conn = Conn::Open(s.path, flags);
  if (!conn) return conn;
  sqlite3_busy_timeout((*conn)->Handle(), s.busyTimeoutMs);
  if (auto ok = Configure(**conn, s); !ok) return std::unexpected(ok.error());
  return conn;
}

// A file SQLite cannot write says so in terms of the file or its folder.
base::Error Unwritable(const base::Error& err, const std::string& path) {
  auto d = base::As<SqliteDetail>(err);
  if (!d || d->Code != SQLITE_READONLY) return err;
  std::string what =
      d->Extended == SQLITE_READONLY_DIRECTORY
          ? fmt::format("its folder {} is read-only", fs::path(path).parent_path().string())
          : fmt::format("{} is read-only", path);
  return base::Error::Wrapping(fmt::format("this index cannot be written: {}", what), {err});
}

}  // namespace

// ---- pools ----

struct PoolState {
  std::function<base::Result<std::unique_ptr<Conn>>()> open;
  // The write pool's: who copies the log into the file.
  std::shared_ptr<Checkpoints> checkpoints;
  // The index's coarse table in memory, shared by its two pools and told of the writer's rows.
  std::shared_ptr<CoarseTable> coarse;
  std::size_t limit = 0;  // 0: no limit
  std::size_t idleMax = 1;

  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::unique_ptr<Conn>> idle;
  std::size_t count = 0;  // connections that exist, idle or leased
  bool closed = false;
  std::optional<base::Error> closeErr;  // the first failure to close a connection

  void Give(std::unique_ptr<Conn> conn) {
    conn->Detach();
    // Neither a statement stopped halfway nor a transaction its holder left open may reach the
    // next holder.
    conn->ResetStatements();
    if (conn->InTransaction()) (void)conn->Exec("ROLLBACK");
    std::unique_lock lk(mu);
    if (!closed && idle.size() < idleMax) {
      idle.push_back(std::move(conn));
      lk.unlock();
      cv.notify_all();
      return;
    }
    lk.unlock();
    Discard(std::move(conn));
  }

  void Discard(std::unique_ptr<Conn> conn) {
    base::Status ok = conn->Close();
    conn.reset();
    std::lock_guard lk(mu);
    if (!ok && !closeErr) closeErr = ok.error();
    --count;
    cv.notify_all();
  }

  base::Status Close() {
    std::unique_lock lk(mu);
    closed = true;
    std::vector<std::unique_ptr<Conn>> rest = std::move(idle);
    idle.clear();
    lk.unlock();
    cv.notify_all();
    for (auto& c : rest) Discard(std::move(c));
    lk.lock();
    cv.wait(lk, [&] { return count == 0; });
    if (closeErr) return std::unexpected(*closeErr);
    return base::Ok();
  }
};

Lease::Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Lease::~Lease() {
  Release();
}

void Lease::Release() {
  if (pool_ && conn_) pool_->Give(std::move(conn_));
  pool_.reset();
  conn_.reset();
}

base::Result<Lease> Pool::Acquire(const base::Context& ctx) const {
  if (!s_) return base::Fail(ErrClosed);
  PoolState& s = *s_;
  std::unique_ptr<Conn> conn;
  std::unique_lock lk(s.mu);
  while (!conn) {
    if (s.closed) return base::Fail(ErrClosed);
    if (auto done = ctx.Err(); !done) return std::unexpected(done.error());
    if (!s.idle.empty()) {
      conn = std::move(s.idle.back());
      s.idle.pop_back();
      break;
    }
    if (s.limit == 0 || s.count < s.limit) {
      ++s.count;
      lk.unlock();
      auto opened = s.open();
      lk.lock();
      if (!opened) {
        --s.count;
        s.cv.notify_all();
        return std::unexpected(opened.error());
      }
      conn = std::move(*opened);
      break;
    }
    ctx.Wait(s.cv, lk,
             [&] { return s.closed || !s.idle.empty() || s.limit == 0 || s.count < s.limit; });
  }
  lk.unlock();
  conn->Attach(ctx);
  return Lease(s_, std::move(conn));
}

CoarseTable* Pool::Coarse() const { return s_ ? s_->coarse.get() : nullptr; }

// ---- the writer's hooks ----

namespace {

// What a writer connection tells: the coarse table of the rows it writes in the vector table's
// row list, and, once a transaction committed, the table and the log's copier.
struct Hooks {
  Checkpoints* checkpoints = nullptr;
  CoarseTable* coarse = nullptr;

  static void Updated(void* self, int, const char*, const char* table, sqlite3_int64 row) {
    if (std::strcmp(table, "chunks_vec_rowids") == 0) static_cast<Hooks*>(self)->coarse->Touched(row);
  }
  static int Committed(void* self, sqlite3* db, const char* schema, int pages) {
    auto* h = static_cast<Hooks*>(self);
    h->coarse->Committed();
    return Checkpoints::Committed(h->checkpoints, db, schema, pages);
  }
  void Watch(Conn& writer) {
    sqlite3_update_hook(writer.Handle(), &Hooks::Updated, this);
    sqlite3_wal_hook(writer.Handle(), &Hooks::Committed, this);
  }
};

}  // namespace

// ---- DB ----

DB::~DB() {
  (void)Close();
}

DB& DB::operator=(DB&& other) noexcept {
  if (this != &other) {
    (void)Close();
    path_ = std::move(other.path_);
    write_ = std::move(other.write_);
    read_ = std::move(other.read_);
  }
  return *this;
}

base::Status DB::Close() {
  base::Status readErr = base::Ok(), writeErr = base::Ok();
  if (read_.s_) readErr = read_.s_->Close();
  if (write_.s_) {
    writeErr = write_.s_->Close();
    write_.s_->checkpoints.reset();  // no writer is left to wake it
  }
  read_.s_.reset();
  write_.s_.reset();
  if (!writeErr) return writeErr;
  return readErr;
}

base::Status Statistics::Changed(const base::Context& ctx) {
  auto conn = write_.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  // The palette asks the names with every key typed: a scan leaves their full-text tables in
  // many small segments, and one segment each answers a prefix in half the time. They are small
  // beside the windows' table, which is left to its own merging.
  for (const char* names : {"titles_fts", "headings_fts"}) {
    if (auto ok = (*conn)->Exec(fmt::format("INSERT INTO {0}({0}) VALUES ('optimize')", names));
        !ok)
      return ok;
  }
  if (auto ok = (*conn)->Exec("PRAGMA optimize = 0x10012"); !ok) return ok;
  // A scan that changed the index filled the writer's page cache and the heap around it: give
  // back what the next writes can read again from the file.
  sqlite3_db_release_memory((*conn)->Handle());
  malloc_trim(0);
  return base::Ok();
}

base::Status Statistics::Loading(const base::Context& ctx, int64_t notes) {
  auto conn = write_.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  auto held = (*conn)->QueryInt("SELECT count(*) FROM sources");
  if (!held) return std::unexpected(held.error());
  if (!WorthDeferring(notes, *held)) return base::Ok();
  if (auto ok = SetIndexesAside(**conn); !ok) return ok;
  if (write_.s_->checkpoints) write_.s_->checkpoints->SetPages(kLoadingCheckpointPages);
  return base::Ok();
}

base::Status Statistics::Loaded(const base::Context& ctx) {
  auto conn = write_.Acquire(ctx);
  if (!conn) return std::unexpected(conn.error());
  if (write_.s_->checkpoints) write_.s_->checkpoints->SetPages(Checkpoints::kPages);
  return BuildMissingIndexes(**conn);
}

base::Result<std::string> FindVectorExtension() {
  auto beside = base::Beside(base::kVectorExtension);
  if (!beside) return base::Fail(base::Wrap(beside.error(), "the vector extension"));
  std::error_code ec;
  if (!fs::is_regular_file(*beside, ec))
    return base::Failf("the vector extension {} is not beside the program ({})",
                       base::kVectorExtension, *beside);
  return *beside;
}

base::Result<DB> Open(const base::Context& ctx, const std::string& path, const Options& options) {
  if (auto done = ctx.Err(); !done) return std::unexpected(done.error());
  Settings settings{path, options.VectorExtension, options.BusyTimeoutMs};
  if (settings.extension.empty()) {
    auto found = FindVectorExtension();
    if (!found) return std::unexpected(found.error());
    settings.extension = *found;
  }
  const sqlfile::Tree tree = options.Migrations ? *options.Migrations : EmbeddedMigrations();
  auto migrations = LoadMigrations(tree);
  if (!migrations) return std::unexpected(migrations.error());
  const int64_t newest = migrations->empty() ? 0 : migrations->back().version;

  // The writer. Before anything is set on it (WAL would rewrite the header), make sure the file
  // is an index this build may change: its schema is not ahead, its schema can be read, and it
  // can be written.
  auto writer = Conn::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!writer) return std::unexpected(base::Wrap(writer.error(), fmt::format("open {}", path)));
  Conn& w = **writer;
  sqlite3_busy_timeout(w.Handle(), settings.busyTimeoutMs);
  if (sqlite3_db_readonly(w.Handle(), "main") == 1) {
    return base::Failf("this index cannot be written: {} is read-only", path);
  }
  auto held = SchemaVersion(w);
  if (!held) return std::unexpected(Unwritable(held.error(), path));
  if (*held > newest) return base::Fail(core::port::MakeAhead(*held, newest));
  if (auto schema = w.QueryInt("SELECT count(*) FROM sqlite_schema"); !schema) {
    return std::unexpected(base::Wrap(schema.error(), "what this index holds"));
  }
  if (auto ok = Configure(w, settings); !ok) return std::unexpected(Unwritable(ok.error(), path));
  w.Attach(ctx);
  if (auto ok = Migrate(ctx, w, tree); !ok) return std::unexpected(ok.error());
  // A scan stopped while its indexes were set aside left them to be built here.
  if (auto ok = BuildMissingIndexes(w); !ok) return std::unexpected(ok.error());
  w.Detach();

  auto write = std::make_shared<PoolState>();
  write->limit = 1;
  write->idleMax = 1;
  // The log is copied into the file beside the writer, not by its commits.
  auto checkpoints = std::make_shared<Checkpoints>(
      [settings] { return OpenConnection(settings, SQLITE_OPEN_READWRITE); });
  auto coarse = std::make_shared<CoarseTable>();
  // Every writer connection is watched by the same hooks; they live as long as the pool, which
  // closes its connections before the two they point at go.
  auto hooks = std::make_shared<Hooks>(Hooks{checkpoints.get(), coarse.get()});
  hooks->Watch(w);
  write->checkpoints = checkpoints;
  write->coarse = coarse;
  write->open = [settings, hooks]() -> base::Result<std::unique_ptr<Conn>> {
    auto conn = OpenConnection(settings, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (conn) hooks->Watch(**conn);
    return conn;
  };
  write->count = 1;
  write->idle.push_back(std::move(*writer));

  auto read = std::make_shared<PoolState>();
  read->limit = 0;
  read->idleMax = std::max<std::size_t>(options.IdleReaders, 1);
  read->open = [settings] { return OpenConnection(settings, SQLITE_OPEN_READWRITE); };
  read->coarse = coarse;

  DB db(path, Pool(write), Pool(read));
  // One reader now, so that a file readers cannot open fails here and not at the first question.
  {
    auto first = db.ReadPool().Acquire(ctx);
    if (!first) {
      (void)db.Close();
      return std::unexpected(first.error());
    }
  }
  return db;
}

}  // namespace tarvo::adapter::index
