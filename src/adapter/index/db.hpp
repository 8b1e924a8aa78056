// The index database handle. One SQLite file per user holds everything the program derived from
// the vaults it opened. `DB` keeps two pools of connections on that file: the write pool has
// exactly one connection, so every write of the program is serialised through it; the read pool
// grows as needed and, with WAL journaling, reads proceed while a write transaction is open.
//
// A connection of its own copies the log into the file on its own thread (checkpoints.hpp),
// whenever the writer's commits have left it long enough.
//
// Every connection is opened with the same settings, in this order: journal_mode WAL,
// foreign_keys on, busy_timeout 5000 ms, synchronous NORMAL, cache_size -65536 (64 MiB); and
// with the sqlite-vec extension loaded through the C API (SQL load_extension() stays off).
// Opening migrates the file to the newest schema this build knows, and refuses, untouched, a
// file that a later build wrote (core::port::Ahead).
//
// DB, Pool and Lease are safe to use from several threads: each Lease gives its connection to
// one caller at a time. Close waits until every lease has been given back.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "adapter/index/coarse.hpp"
#include "adapter/index/sqlfile/sqlfile.hpp"
#include "adapter/index/sqlite.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/index_maintenance.hpp"

namespace tarvo::adapter::index {

// A pool that was closed, or a DB after Close: "the index is closed".
extern const base::Error ErrClosed;

// How to open the index. The defaults are the program's.
struct Options {
  // The sqlite-vec library; empty: FindVectorExtension().
  std::string VectorExtension;
  // How long a connection waits on another's lock before "database is locked".
  int BusyTimeoutMs = 5000;
  // The migrations to apply (a tree holding "migration/<version>_<name>.sql"); none: the ones
  // built into the program.
  std::optional<sqlfile::Tree> Migrations;
  // Reader connections kept open while unused.
  std::size_t IdleReaders = 4;
};

// The sqlite-vec library the program loads: vec0.so beside the running executable
// (base/beside.hpp). Fails, naming the place, when it is not there.
base::Result<std::string> FindVectorExtension();

struct PoolState;
class Pool;

// One connection taken from a pool, given back when the lease ends. Its connection stops a
// running statement once the context it was taken with is done. A transaction left open is
// rolled back on return.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

 private:
  friend class Pool;
  Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn);
  void Release();
  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Conn> conn_;
};

// A handle to one of the two pools; cheap to copy. Repositories hold the write pool, questions
// the read pool.
class Pool {
 public:
  Pool() = default;
  // Made by Open.
  explicit Pool(std::shared_ptr<PoolState> s) : s_(std::move(s)) {}
  // A connection, waiting while the pool is at its limit until one is given back or `ctx` ends.
  base::Result<Lease> Acquire(const base::Context& ctx) const;
  // The coarse table of the index this pool is of, held in memory (coarse.hpp); both pools of
  // one index give the same one. Null for a pool that was not opened.
  CoarseTable* Coarse() const;

 private:
  friend class DB;
  friend class Statistics;
  std::shared_ptr<PoolState> s_;
};

// Index maintenance on the write pool: after a scan changed the index, SQLite refreshes its
// query statistics (PRAGMA optimize); a large first scan builds the secondary indexes once at
// its end. Serialised with every other write.
class Statistics : public core::port::IndexMaintenance {
 public:
  explicit Statistics(Pool write) : write_(std::move(write)) {}
  base::Status Changed(const base::Context& ctx) override;
  // A large first scan sets the secondary indexes aside (deferred.hpp) and builds them when it
  // ends; a small one, or one into an index that holds more than it brings, keeps them.
  base::Status Loading(const base::Context& ctx, int64_t notes) override;
  base::Status Loaded(const base::Context& ctx) override;

 private:
  Pool write_;
};

class DB {
 public:
  DB(DB&&) noexcept = default;
  // Closes what this handle held, then takes the other's.
  DB& operator=(DB&& other) noexcept;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  // Closes the pools if Close was not called.
  ~DB();

  // Closes the read pool, then the write pool, once every lease is back. Returns the write
  // pool's failure if it had one, else the read pool's. Later calls do nothing.
  base::Status Close();

  // The pool of the one writer connection.
  Pool WritePool() const { return write_; }
  // The pool of reader connections.
  Pool ReadPool() const { return read_; }
  index::Statistics Statistics() const { return index::Statistics(write_); }
  // The file the index was opened from.
  const std::string& Path() const { return path_; }

 private:
  friend base::Result<DB> Open(const base::Context&, const std::string&, const Options&);
  DB(std::string path, Pool write, Pool read)
      : path_(std::move(path)), write_(std::move(write)), read_(std::move(read)) {}
  std::string path_;
  Pool write_;
  Pool read_;
};

// Opens the index at `path` (created when missing): the writer connection, the migrations on
// it, then the read pool. A file of a later schema fails with core::port::Ahead and is left as
// it was; a file that is not an index, is damaged, cannot be written or stays locked fails with
// an error that names the path.
base::Result<DB> Open(const base::Context& ctx, const std::string& path,
                      const Options& options = {});

}  // namespace tarvo::adapter::index
