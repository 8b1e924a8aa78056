// Opened is the application service's hold on the shown vault: the registry, the index, the task
// registry and the service record `API` the RPC handlers read, together with the background work
// of the vault shown. Open builds it once per process and arrives at the chosen vault; Show
// switches to another vault, Settle decides whether the interface has written what it owes, and
// Close ends everything.
//
// Per shown vault two threads run under a context of that vault: the follower (the folder watch,
// re-indexing changed notes) and the worker (the first scan, then its wake-up loop). Both are
// owned by the vault's `showing` and joined when it is left. Nothing is detached.
//
// API's changing fields are atomic and may be read from any thread. Show, Settle and Close may be
// called from any thread; a switch or a settle keeps a second one out (they fail rather than
// wait). Close must not run at the same time as Show.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter/filesystem/move_log.hpp"
#include "adapter/webui/live/live.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "container/config.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/task/tasks.hpp"
#include "core/usecase/note/links.hpp"
#include "core/usecase/note/moving.hpp"
#include "core/usecase/note/notes.hpp"
#include "core/usecase/vault/scan.hpp"

namespace tarvo::adapter::webui {

// "the window is closing"
extern const base::Error errGoing;
// "the window is settling what it owes"
extern const base::Error errSettling;
// "a page is holding work a person has to answer for"
extern const base::Error errAsking;
// "the window has no vault"
extern const base::Error errNoVault;

// A text that any thread may read and replace.
class AtomicText {
 public:
  void Store(std::string s) {
    std::lock_guard lock(mu_);
    text_ = std::move(s);
  }
  std::string Load() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The service record the RPC handlers use. Open fills it; the pointers stay valid until Close.
struct API {
  // The vault shown; an empty Vault when none is (after a failed switch back).
  core::domain::Vault Shown() const { return *vault.load(); }

  std::atomic<std::shared_ptr<const core::domain::Vault>> vault{
      std::make_shared<const core::domain::Vault>()};
  core::port::NoteQueries* Notes = nullptr;  // note questions over the read connections
  core::port::LinkQueries* Links = nullptr;  // link questions over the read connections
  core::task::Tasks* Tasking = nullptr;      // the task registry
  // The change notices, focus places and live edits told to the pages, the pages' flush rounds
  // and the gate of writes in flight.
  live::Live* Live = nullptr;

  // The note use cases over the vault folders and the index; absent ones answer
  // "unimplemented". Each re-indexes what it wrote before it answers.
  std::optional<core::usecase::note::Read> Reads;
  std::optional<core::usecase::note::Write> Saves;
  std::optional<core::usecase::note::Create> Makes;
  std::optional<core::usecase::note::Linking> Joins;
  std::optional<core::usecase::note::Rename> Renames;
  std::optional<core::usecase::note::Remove> Removes;
  // Called after the interface wrote a note: vectors follow once the notes are still.
  std::function<void()> Wrote;
  // Shows another vault; set by the start-up command. May be empty.
  std::function<base::Status(const base::Context&, const core::domain::Vault&)> Opens;
  std::atomic<bool> Ready{false};  // the first scan of the shown vault finished
  AtomicText Failed;               // why the shown vault's notes could not be indexed
  AtomicText Unwatched;            // why the folder is not followed
  AtomicText Unreachable;          // why agents cannot reach the vault
  AtomicText Model;                // indexing model as name@dimensions; empty: none
  AtomicText Recipe;               // the indexing model's recipe; empty: none
};

// Where the open vault writes its progress and soft failures, one line at a time (without the
// newline). Called from background threads.
using Report = std::function<void(const std::string&)>;

class Opened {
 public:
  ~Opened();
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // Builds the service for the configuration and arrives at the vault asked for (a name, a path
  // or an identity), else the one opened last, else the first listed, else a new first vault.
  // Fails when the registry, the vault asked for or the index cannot be had.
  static base::Result<std::unique_ptr<Opened>> Open(const base::Context& ctx,
                                                    std::string_view asked, Report out,
                                                    container::Config cfg);

  // Switches to `vault`. Showing the vault already shown does nothing; a folder that cannot be
  // read as that vault fails and changes nothing; when arriving fails the previous vault is
  // shown again.
  base::Status Show(const base::Context& ctx, const core::domain::Vault& vault);
  // The vault shown (empty when none).
  core::domain::Vault Showing() const { return api_.Shown(); }
  // Whether the interface has written what it owes. Once true, switches are refused.
  bool Settle(const base::Context& ctx);
  // Whether the pages have all written what they owed in the current flush round.
  bool Answered(const base::Context& ctx);
  // Ends the background work and closes the index; the first failure is returned. Later calls
  // do nothing.
  base::Status Close();

  API& Api() { return api_; }
  // The window as the agent tools see it: places to show, live edits, moved notes.
  core::port::View& Viewing() { return live_; }

 private:
  struct showing;
  struct holding;

  // Three one-slot wake-up signals of the worker: a send never waits, and a second send while
  // one is pending is dropped.
  struct nudges {
    void Sources() { Send(sources_); }
    void Notes() { Send(notes_); }
    void Read() { Send(read_); }

    std::mutex mu;
    std::condition_variable_any cv;
    bool sources_ = false;
    bool notes_ = false;
    bool read_ = false;

   private:
    void Send(bool& slot) {
      std::lock_guard lock(mu);
      slot = true;
      cv.notify_all();
    }
  };

  Opened(container::Config cfg, std::unique_ptr<core::port::VaultRegistry> registry,
         container::Index index, Report out, base::Context under);

  base::Status arrive(const core::domain::Vault& vault, bool rebuild);
  base::Result<std::shared_ptr<showing>> begins(const core::domain::Vault& vault, bool rebuild);
  void work(const base::Context& ctx, showing& s);
  bool firstPass(const base::Context& ctx, showing& s);
  void leave();
  void forget();
  base::Status readable(const core::domain::Vault& vault) const;
  void say(const std::string& line) const;
  // Tells the pages what changed.
  void tell(const core::usecase::vault::Moved& m);
  // Re-indexes the given notes now: through the shown vault's refresh when `vault` is shown,
  // so that the first scan reads them again, else directly.
  base::Status level(const base::Context& ctx, const core::domain::Vault& vault,
                     const std::vector<std::string>& paths);
  void wire();

  container::Config cfg_;
  std::unique_ptr<core::port::VaultRegistry> registry_;
  std::optional<container::Index> index_;
  std::unique_ptr<core::task::Tasks> tasks_;
  Report out_;
  base::Context under_;
  nudges wake_;

  adapter::filesystem::Readers readers_;
  adapter::filesystem::Writers writers_;
  adapter::filesystem::MoveLog moves_;  // moves in progress, finished after a crash
  adapter::filesystem::Watcher watcher_;
  adapter::filesystem::Identity identity_;
  adapter::index::vault::Repository vaults_;
  adapter::index::note::Queries queries_;
  adapter::index::Statistics statistics_;

  live::Live live_;
  API api_;

  std::mutex onMu_;
  std::shared_ptr<showing> on_;

  std::mutex mu_;  // guards busy_ and going_
  bool busy_ = false;
  bool going_ = false;
  bool closed_ = false;
};

}  // namespace tarvo::adapter::webui
