// Opened is the application service's hold on the shown vault: the task registry and the service
// record `API` the RPC handlers read, together with the background work of the vault shown. It
// builds nothing it serves: the vault list, the folders, the index and the use cases come wired
// in `Grounds`. Open arrives at the chosen vault; Show switches to another vault, Settle decides
// whether the interface has written what it owes, and Close ends the background work.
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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/webui/live/live.hpp"
#include "adapter/webui/paced_progress.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "core/domain/types.hpp"
#include "core/embedding/embedding.hpp"
#include "core/port/folders.hpp"
#include "core/port/vault_folder.hpp"
#include "core/port/vault_registry.hpp"
#include "core/port/vault_watcher.hpp"
#include "core/task/tasks.hpp"
#include "core/usecase/use_cases.hpp"
#include "core/usecase/vault/keeping.hpp"
#include "core/usecase/vault/searchable.hpp"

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

// The service record the RPC handlers use. Open fills it; what it refers to stays valid until
// Close.
struct API {
  // The vault shown; an empty Vault when none is (after a failed switch back).
  core::domain::Vault Shown() const { return *vault.load(); }

  std::atomic<std::shared_ptr<const core::domain::Vault>> vault{
      std::make_shared<const core::domain::Vault>()};
  core::task::Tasks* Tasking = nullptr;  // the task registry
  // The change notices, focus places and live edits told to the pages, the pages' flush rounds
  // and the gate of writes in flight.
  live::Live* Live = nullptr;
  // The use cases of the shown vault and the index's questions; absent, the methods that need
  // them answer "unimplemented".
  const core::usecase::UseCases* Cases = nullptr;
  // Called after the interface wrote a note: vectors follow once the notes are still.
  std::function<void()> Wrote;
  // Shows another vault; set by the start-up command. May be empty.
  std::function<base::Status(const base::Context&, const core::domain::Vault&)> Opens;
  // The window's folder picker, once the window is up; none in the browser mode.
  std::atomic<core::port::Folders*> Choosing{nullptr};
  std::atomic<bool> Ready{false};  // the first scan of the shown vault finished
  AtomicText Failed;               // why the shown vault's notes could not be indexed
  AtomicText Unwatched;            // why the folder is not followed
  AtomicText Unreachable;          // why agents cannot reach the vault
  AtomicText Model;                // indexing model as name@dimensions; empty: none
  AtomicText Recipe;               // the indexing model's recipe; empty: none
  PacedProgress Counts;            // the vectors' progress as State reports it
};

// What the application service works over, built once by the program's wiring; everything
// referred to must outlive the service.
struct Grounds {
  const core::port::VaultWatcher& Watcher;
  const core::port::VaultIdentity& Identity;
  // Keeps the index in step with the shown vault; the use cases' index hook goes through it.
  core::usecase::vault::Keeping& Keeping;
  const core::usecase::UseCases& Cases;
  live::Live& Live;
  // What runs in the background and what failed there, as the window shows it.
  core::task::Tasks& Tasks;
  // Makes a first vault and lists it, for when no vault is known at all.
  std::function<base::Result<core::domain::Vault>()> FirstVault;
  bool RebuildIndex = false;  // read every note of the first vault again
  // The holder of the indexing embedder, when there is one: vectors are made once it has landed,
  // and the worker does not wait for it meanwhile.
  core::embedding::Embedding* Indexing = nullptr;
  // Why no embedder could be prepared at all; shown as the vectors' task after every switch.
  std::optional<base::Error> NotEmbedding;
};

// Where the open vault writes its progress and soft failures, one line at a time (without the
// newline). Called from background threads.
using Report = std::function<void(const std::string&)>;

class Opened {
 public:
  ~Opened();
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // Builds the service over `grounds` and arrives at the vault asked for (a name, a path or an
  // identity), else the one opened last, else the first listed, else a new first vault. Fails
  // when the registry or the vault asked for cannot be had.
  static base::Result<std::unique_ptr<Opened>> Open(const base::Context& ctx,
                                                    std::string_view asked, Report out,
                                                    Grounds grounds);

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
  // Ends the background work of the shown vault; the index stays open for its owner to close.
  // Later calls do nothing.
  base::Status Close();

  API& Api() { return api_; }
  // The window as the agent tools see it: places to show, live edits, moved notes.
  core::port::View& Viewing() { return g_.Live; }

 private:
  struct showing;

  // The worker's wake-up signals: a send never waits, and a second send of one signal while it
  // is pending is dropped.
  enum wake : unsigned { kSources = 1, kNotes = 2, kRead = 4, kModel = 8 };

  Opened(Grounds grounds, Report out, base::Context under);

  base::Status arrive(const core::domain::Vault& vault, bool rebuild);
  base::Result<std::shared_ptr<showing>> begins(const core::domain::Vault& vault, bool rebuild);
  void work(const base::Context& ctx, showing& s);
  bool firstPass(const base::Context& ctx, showing& s);
  // Reads the vault's books into windows, as a task, reporting what was cut; then vectors.
  void readSources(const base::Context& ctx, showing& s);
  // Makes the vectors the vault's windows owe, as a task; nothing without an embedder.
  void embedSources(const base::Context& ctx, showing& s);
  // The shown vault's notes, books and vectors, chained.
  core::usecase::vault::Searchable searchable(const showing& s) const;
  // Shows why vectors cannot be made at all.
  void failedVectors();
  void leave();
  void forget();
  base::Status readable(const core::domain::Vault& vault) const;
  void say(const std::string& line) const;
  // Tells the pages what changed.
  void tell(const core::usecase::vault::Followed& m);

  Grounds g_;
  Report out_;
  base::Context under_;
  base::Wakes wake_;
  API api_;

  std::mutex onMu_;
  std::shared_ptr<showing> on_;

  std::mutex mu_;  // guards busy_ and going_
  bool busy_ = false;
  bool going_ = false;
  bool closed_ = false;
};

}  // namespace tarvo::adapter::webui
