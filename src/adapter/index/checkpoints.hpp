// Copying the log into the index file, on a thread of its own. With write-ahead logging every
// commit appends to the log, and now and then the log must be copied into the file, which syncs
// the file: done by the committing connection (SQLite's own way), a save that happens to cross
// the mark waits a tenth of a second or more on a slow disk, and a scan stops inserting while
// the disk catches up. The writer's commit hook only says when the log has grown past the mark;
// this thread, on a connection of its own, copies what no reader still needs (a passive
// checkpoint, which never blocks the writer or the readers).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "adapter/index/sqlite.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"

namespace tarvo::adapter::index {

class Checkpoints {
 public:
  // SQLite's own mark: 1000 pages (4 MiB).
  static constexpr int kPages = 1000;

  // Opens a connection of its own to the index file; called on the thread, the first time the
  // log is to be copied (so that opening the index does not wait for it), and again after a
  // failure.
  using Opener = std::function<base::Result<std::unique_ptr<Conn>>()>;

  // Starts the thread.
  explicit Checkpoints(Opener open)
      : Checkpoints(std::move(open), base::WithCancel(base::Context::Background())) {}
  // Stops the thread and closes its connection.
  ~Checkpoints();
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // From now on `writer` copies no log itself: its commits that leave at least the mark's pages
  // in the log wake this thread. A `PRAGMA wal_autocheckpoint` on it would undo this.
  void Watch(Conn& writer);
  // The mark, in pages of the log (kPages until set).
  void SetPages(int pages) { pages_.store(pages); }
  // The write-ahead log hook that Watch installs, for a hook that does more than this one.
  static int Committed(void* self, sqlite3* db, const char* schema, int pages);

 private:
  Checkpoints(Opener open, std::pair<base::Context, base::CancelFunc> life);
  void Run();

  Opener open_;
  std::unique_ptr<Conn> conn_;  // the thread's alone
  std::atomic<int> pages_{kPages};
  base::Signal due_;
  base::Context ctx_;
  base::CancelFunc stop_;
  std::jthread thread_;  // last: joined before what it uses goes
};

}  // namespace tarvo::adapter::index
