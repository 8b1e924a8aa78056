// Shown is the session of the vault the program shows: which vault that is, switching to
// another, and the background work of the vault shown. Both front doors and the agent endpoint
// reach it through the VaultSwitch it is; the window reads its state as one snapshot.
//
// Open chooses the first vault (the one asked for, else the one opened last, else the first
// listed, else a new one) and arrives at it. Arriving starts the vault's jobs, each on a thread
// of its own under a context of that visit: the follower (the folder's watch, refreshing what
// changes), the worker (the first scan, then books and vectors as the vault asks for them, the
// vectors 8 seconds after the last note changed) and the waiter for an indexing model that is
// still arriving, then whatever jobs the wiring added. Leaving cancels that context and joins
// every job's thread; nothing is detached. Show switches: it checks that the folder still is the
// vault, has the pages write what they owe, leaves, arrives, and falls back to the vault it left
// when arriving fails.
//
// Every operation is safe from any thread. A switch or a settle keeps a second one out (they fail
// rather than wait). Close ends every job; later switches are refused.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "core/domain/types.hpp"
#include "core/embedding/embedding.hpp"
#include "core/port/pages.hpp"
#include "core/port/vault_folder.hpp"
#include "core/port/vault_switch.hpp"
#include "core/port/vault_registry.hpp"
#include "core/port/vault_watcher.hpp"
#include "core/port/vectors.hpp"
#include "core/task/tasks.hpp"
#include "core/usecase/use_cases.hpp"
#include "core/usecase/vault/keeping.hpp"
#include "core/usecase/vault/paced_progress.hpp"

namespace tarvo::core::usecase::vault {

// "the window is closing"
extern const base::Error ErrGoing;
// "the window is settling what it owes"
extern const base::Error ErrSettling;
// "a page is holding work a person has to answer for"
extern const base::Error ErrAsking;
// "the window has no vault"
extern const base::Error ErrNoVault;
// "the window is moving to another vault already"
extern const base::Error ErrMoving;

// The shown vault as read at one moment.
struct ShownState {
  domain::Vault Vault;      // empty when none is shown
  bool Ready = false;       // its first scan finished
  std::string Failed;       // why its notes could not be indexed; empty when fine
  std::string Unwatched;    // why its folder is not followed; empty when it is
  std::string Unreachable;  // why agents cannot reach it; empty when they can
  std::string Model;        // the indexing model as name@dimensions; empty: none
  std::string Recipe;       // the indexing model's recipe; empty: none
};

// What a job wakes for. A nudge sent while one of its kind is pending is dropped.
enum Nudge : unsigned {
  kSourcesChanged = 1,  // books or documents of the vault may have changed
  kNotesChanged = 2,    // notes changed: vectors follow once they are still
  kModelLanded = 4,     // the indexing model is ready
};

// One arrival at a vault: what its jobs share. Valid until the last job of the visit ended.
struct Visit {
  domain::Vault Vault;
  std::shared_ptr<const vault::Kept> Kept;  // the vault's scan and refresh
  bool Rebuild = false;                     // read every note and book again
  base::Event Watching;                     // fired once the watch stands, or could not be set up
};

// A job of the shown vault: runs on a thread of its own from the arrival until `ctx` ends (the
// vault is left); `woken` collects the nudges sent to the vault meanwhile.
using Job = std::function<void(const base::Context& ctx, Visit& visit, base::Wakes& woken)>;

class Shown final : public port::VaultSwitch {
 public:
  // What the session works over; everything referred to must outlive it.
  struct Ports {
    const port::VaultWatcher& Watcher;
    const port::VaultIdentity& Identity;
    // Keeps the index in step with the vault shown; the use cases' index hook goes through it.
    vault::Keeping& Keeping;
    const UseCases& Cases;
    // The installation's vaults: where the first vault is found and the last opened recorded.
    port::VaultRegistry& Registry;
    // How far the making of vectors has got.
    port::IndexProgress& Progress;
    port::Pages& Pages;
    task::Tasks& Tasks;
    // Makes a first vault and lists it, for when no vault is known at all.
    std::function<base::Result<domain::Vault>()> FirstVault;
    bool RebuildIndex = false;  // read every note of the first vault again
    // The holder of the indexing model, when there is one: vectors are made once it landed.
    embedding::Embedding* Indexing = nullptr;
    // Why no embedder could be prepared at all; shown as the vectors' task after every switch.
    std::optional<base::Error> NotEmbedding;
    // Progress and soft failures, one line at a time (without the newline); may be empty.
    std::function<void(const std::string&)> Report;
    // Further jobs of every vault shown, started after the session's own.
    std::vector<Job> Jobs;
  };

  // Arrives at the vault asked for (a name, a path or an identity), else the one opened last,
  // else the first listed, else a new first vault. Fails when the registry or the vault asked
  // for cannot be had, or arriving fails.
  static base::Result<std::unique_ptr<Shown>> Open(const base::Context& ctx, std::string_view asked,
                                                   Ports ports);
  ~Shown() override;
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  // VaultSwitch. Showing the vault shown does nothing; a folder that is no longer the vault
  // fails (ErrUnreadable) and changes nothing; ErrGoing once settled or closed, ErrSettling
  // while another switch or a settle runs, ErrAsking when a page holds work to answer for.
  domain::Vault Showing() const override { return *vault_.load(); }
  base::Status Show(const base::Context& ctx, const domain::Vault& vault) override;
  base::Status ShowLater(const domain::Vault& vault) override;
  void Listen(port::SwitchListener* listener) override;
  void Unlisten(port::SwitchListener* listener) override;

  // The state of the vault shown, as of now.
  ShownState State() const;
  // The vectors' progress of the vault shown, counted at a pace (see PacedProgress); none when
  // the index could not answer or there is no indexing model.
  std::optional<port::Progress> Progress(const base::Context& ctx);
  // A note was written through a door: vectors follow once the notes are still.
  void Wrote() { nudge(kNotesChanged); }
  // A vault was renamed: the vault shown takes its new name when it is that one.
  void Renamed(const domain::Vault& vault);
  // Why agents cannot reach the vault shown; empty when they can.
  void Unreachable(std::string why);

  // Whether the pages have written what they owe. Once true, switches are refused.
  bool Settle(const base::Context& ctx);
  // Whether the pages have all written what they owed in the current round.
  bool Answered(const base::Context& ctx);
  // Ends the background work of the vault shown and a switch started by ShowLater; the index
  // stays open for its owner to close. Later calls do nothing.
  base::Status Close();

 private:
  struct visiting;

  explicit Shown(Ports ports, base::Context under);

  base::Status arrive(const domain::Vault& vault, bool rebuild);
  void leave();
  void forget();
  base::Status readable(const domain::Vault& vault) const;
  void nudge(unsigned what);
  void say(const std::string& line) const;
  // Sets one of the texts textMu_ guards.
  void keep(std::string& field, std::string text);
  void failedVectors();
  void tell(const std::vector<std::string>& paths, bool reload);

  // The session's own jobs.
  void follow(const base::Context& ctx, Visit& v);
  void work(const base::Context& ctx, Visit& v, base::Wakes& woken);
  void await(const base::Context& ctx);
  bool firstPass(const base::Context& ctx, Visit& v);
  void readSources(const base::Context& ctx, Visit& v);
  void embedSources(const base::Context& ctx, Visit& v);

  Ports p_;
  base::Context under_;
  std::atomic<std::shared_ptr<const domain::Vault>> vault_{std::make_shared<const domain::Vault>()};
  std::atomic<bool> ready_{false};
  mutable std::mutex textMu_;  // guards the texts below
  std::string failed_, unwatched_, unreachable_;
  std::string model_, recipe_;  // fixed at construction
  PacedProgress counts_;

  std::mutex onMu_;
  std::shared_ptr<visiting> on_;

  std::mutex listenMu_;  // held while listeners are told of a switch
  std::vector<port::SwitchListener*> listeners_;

  std::mutex mu_;  // guards busy_, going_ and closed_
  bool busy_ = false;
  bool going_ = false;
  bool closed_ = false;

  std::mutex laterMu_;  // the switch asked for by ShowLater
  std::atomic<bool> laterDone_{true};
  std::jthread later_;
};

}  // namespace tarvo::core::usecase::vault
