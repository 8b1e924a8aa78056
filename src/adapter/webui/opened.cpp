/*
 * Runs the background work of the shown vault and carries it over from one vault to the next. Open
 * picks a vault and passes it to arrive, which starts the threads through begins; Show settles the
 * pages, takes the old vault down with leave and forget, then arrives at the new one. The threads
 * report into api_ and the task registry and are woken through wake_, which successive vaults
 * share, so leave joins them before forget clears what they wrote. Under mu_, busy_, going_ and
 * closed_ decide who may switch or settle.
 */
#include "adapter/webui/opened.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/usecase/vault/errors.hpp"
#include "core/usecase/vault/find.hpp"

namespace tarvo::adapter::webui {

namespace usecase = core::usecase::vault;
using core::domain::Vault;

// Show returns the first three: errGoing once Settle has succeeded or Close has run, errSettling
// while another switch or settle holds busy_, errAsking when live::settling reports false.
// errNoVault comes from Open, when no vault is known and Grounds has no FirstVault.
const base::Error errGoing = base::Error::New("the window is closing");
const base::Error errSettling = base::Error::New("the window is settling what it owes");
const base::Error errAsking = base::Error::New("a page is holding work a person has to answer for");
const base::Error errNoVault = base::Error::New("the window has no vault");

namespace {

// Task IDs and the texts shown for them. Each Set and Done for one piece of work must use the same
// ID, or a finished task would stay listed.
constexpr const char* kWalking = "walking the notes";
constexpr const char* kReadingVault = "Reading the vault";
constexpr const char* kBooks = "reading the books";
constexpr const char* kReadingBooks = "Reading books";
constexpr const char* kVectors = "making the vectors";
constexpr const char* kIndexing = "Indexing";
constexpr const char* kWordsAlone = "answering by words alone";

// How long after the last note change vectors are made.
constexpr auto kStill = std::chrono::seconds(8);
// How long a vault switch waits for the pages to write what they owe.
constexpr auto kPatience = std::chrono::seconds(3);

}  // namespace

// The background work of one shown vault. Its threads borrow the fields above them; `ended`
// joins them, after which the record may go.
struct Opened::showing {
  showing(Vault v, base::Context c, base::CancelFunc s, std::shared_ptr<const usecase::Kept> k,
          bool r)
      : vault(std::move(v)), ctx(std::move(c)), stop(std::move(s)), kept(std::move(k)), rebuild(r) {}
  // Cancels before joining: the worker's loop leaves only when its context is done, so joining
  // first would wait forever. After leave this runs a second time and finds nothing left to join.
  ~showing() {
    stop();
    ended();
  }
  void ended() {
    if (follower.joinable()) follower.join();
    if (worker.joinable()) worker.join();
    if (arriving.joinable()) arriving.join();
  }

  Vault vault;
  base::Context ctx;
  base::CancelFunc stop;
  std::shared_ptr<const usecase::Kept> kept;  // the scan and refresh of this vault
  bool rebuild;  // the first reading of the books records every book again
  base::Event watching;  // fired once the watch stands (or could not be set up)
  std::jthread follower;
  std::jthread worker;
  std::jthread arriving;  // waits for the indexing model, then wakes the worker
};

// g_ holds references, so the addresses stored here are those of the caller's objects. Wrote
// captures `this`, which stays valid because an Opened can be neither copied nor moved.
Opened::Opened(Grounds grounds, Report out, base::Context under)
    : g_(std::move(grounds)),
      out_(std::move(out)),
      under_(std::move(under)) {
  api_.Tasking = &g_.Tasks;
  api_.Live = &g_.Live;
  api_.Cases = &g_.Cases;
  api_.Wrote = [this] { wake_.Notify(kNotes); };
  if (const auto* embedder = g_.Cases.Vectors.Embedder) {
    api_.Model.Store(core::port::Short(embedder->Model()));
    api_.Recipe.Store(core::port::Recipe(embedder->Model()));
  }
  if (g_.NotEmbedding) failedVectors();
}

void Opened::failedVectors() {
  g_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Failed = g_.NotEmbedding->Message()});
}

usecase::Searchable Opened::searchable(const showing& s) const {
  return usecase::Searchable{s.kept->Scan(), g_.Cases.Books, g_.Cases.Vectors};
}

Opened::~Opened() {
  (void)Close();
}

base::Result<std::unique_ptr<Opened>> Opened::Open(const base::Context& ctx, std::string_view asked,
                                                   Report out, Grounds grounds) {
  // Borrows `out`, so it is usable only until `out` is moved into the new Opened.
  auto say = [&out](const std::string& line) {
    if (out) out(line);
  };
  auto& registry = grounds.Cases.Registry;

  // The vault asked for, else the one opened last, else the first listed, else a new one.
  std::optional<Vault> first;
  if (!asked.empty()) {
    // A vault asked for but not found ends Open; it does not fall back to the one opened last.
    auto found = usecase::Find{registry}.Execute(asked);
    if (!found) return base::Fail(found.error());
    first = *found;
  } else {
    auto last = registry.Last();
    if (!last) return base::Fail(last.error());
    first = *last;
    if (!first) {
      auto all = registry.All();
      if (!all) return base::Fail(all.error());
      if (!all->empty()) first = all->front();
    }
    if (!first) {
      if (!grounds.FirstVault) return base::Fail(errNoVault);
      auto made = grounds.FirstVault();
      if (!made) return base::Fail(made.error());
      say(fmt::format("{}: a vault to write in, at {}", made->Name, made->Path));
      first = *made;
    }
  }

  if (grounds.NotEmbedding)
    say(fmt::format("not embedding {}: {}", first->Name, grounds.NotEmbedding->Message()));

  const bool rebuild = grounds.RebuildIndex;
  std::unique_ptr<Opened> o(new Opened(std::move(grounds), std::move(out), ctx));
  if (auto arrived = o->arrive(*first, rebuild); !arrived) {
    (void)o->Close();
    return base::Fail(arrived.error());
  }
  return o;
}

void Opened::say(const std::string& line) const {
  if (out_) out_(line);
}

void Opened::tell(const usecase::Followed& m) {
  g_.Live.Listeners.tell(live::Changed{.Paths = m.Paths, .Reload = m.Reload});
}

// Publishes the vault before its threads start. Failing to record it as last opened is only
// reported, since the vault can still be shown; on_ is set last, so a failed arrival leaves
// nothing for leave to stop.
base::Status Opened::arrive(const Vault& vault, bool rebuild) {
  api_.vault.store(std::make_shared<const Vault>(vault));
  if (auto recorded = g_.Cases.Registry.Opened(vault.ID); !recorded)
    say(fmt::format("not recording {} as the vault opened: {}", vault.Name,
                    recorded.error().Message()));
  auto s = begins(vault, rebuild);
  if (!s) return base::Fail(s.error());
  std::lock_guard lock(onMu_);
  on_ = std::move(*s);
  return base::Ok();
}

base::Result<std::shared_ptr<Opened::showing>> Opened::begins(const Vault& vault, bool rebuild) {
  // The one failure begins returns, checked before any task or thread exists, so the caller has
  // nothing to undo.
  if (auto all = g_.Cases.Registry.All(); !all) return base::Fail(all.error());

  auto [vctx, stop] = base::WithCancel(under_);
  auto s = std::make_shared<showing>(vault, vctx, stop, g_.Keeping.Keep(vault, rebuild), rebuild);

  // Called with success as well as failure: a good status empties Failed, so an old error does not
  // outlast its cause.
  auto trouble = [this](const base::Status& st) {
    api_.Failed.Store(st ? std::string() : st.error().Message());
  };
  usecase::Follow follow{g_.Watcher, s->kept->Refresh(), s->kept->Scan(),
                         [this](const usecase::Followed& m) {
                           tell(m);
                           // A change to both books and notes gives 1 | 2 = 3 and wakes the worker
                           // once for both; a change to neither wakes nobody.
                           unsigned bits = 0;
                           if (m.Sources) bits |= kSources;
                           if (!m.Paths.empty()) bits |= kNotes;
                           if (bits) wake_.Notify(bits);
                         },
                         trouble};

  // Set before the worker starts, because firstPass takes this task off again; set afterwards, it
  // could land after that Done and stay.
  g_.Tasks.Set({.ID = kWalking, .Doing = kReadingVault});
  // Watching a large vault means visiting every folder: that happens on the follower's thread,
  // and the first scan waits until the watch stands, so that no change falls between the two.
  s->follower = std::jthread([this, follow = std::move(follow), raw = s.get(), ctx = vctx] {
    auto following = follow.Begin(ctx, raw->vault);
    // Fired before the result is looked at: the worker waits for this event, and a vault that
    // cannot be watched must still be scanned.
    raw->watching.Fire();
    if (!following) {
      say(fmt::format("not watching {}: {}", raw->vault.Name, following.error().Message()));
      api_.Unwatched.Store(following.error().Message());
      return;
    }
    following->Run(ctx);
    // Run also returns when the vault is left; only an end without cancellation means that changes
    // are no longer followed.
    if (!ctx.Done()) api_.Unwatched.Store("the watch stopped");
  });
  // Holds the record by plain pointer. A shared_ptr in the thread could make the thread the last
  // owner, and the destructor would then have it join itself.
  s->worker = std::jthread([this, raw = s.get(), ctx = vctx] {
    if (raw->watching.Wait(ctx)) work(ctx, *raw);
  });
  // Needed only while the model is on its way; if it has already settled, the embedding that
  // follows the first reading of the books finds it ready.
  if (auto* model = g_.Indexing; model && !model->Settled())
    s->arriving = std::jthread([this, model, ctx = vctx] {
      (void)model->Wait(ctx);
      if (!ctx.Done()) wake_.Notify(kModel);
    });
  return s;
}

bool Opened::firstPass(const base::Context& ctx, showing& s) {
  auto first = s.kept->First(ctx, [this](const usecase::ScanResult& r) {
    g_.Tasks.Set({.ID = kWalking, .Doing = kReadingVault, .Done = r.Indexed});
  });
  // Comes before the status check so that the task also goes away when the scan failed or was
  // cancelled.
  g_.Tasks.Done(kWalking);
  const auto& outcome = first.Scanned;
  if (!outcome.Status) {
    // Cancellation means the vault is being left, so it is not recorded as a failure.
    if (!ctx.Done()) {
      api_.Failed.Store(outcome.Status.error().Message());
      say(fmt::format("{}: {}", s.vault.Name, outcome.Status.error().Message()));
    }
    return false;
  }
  if (!first.Again && !ctx.Done()) api_.Failed.Store(first.Again.error().Message());
  // Moves a previous run began and did not see through: their links are repaired now.
  auto resumed = g_.Cases.Move.Resume(ctx, s.vault);
  for (const auto& m : resumed.Result)
    say(fmt::format("{}: finished moving {} to {}", s.vault.Name, m.From, m.To));
  if (!resumed.Status && !ctx.Done()) api_.Failed.Store(resumed.Status.error().Message());
  say(fmt::format("{}: {} notes", s.vault.Name, outcome.Result.Seen));
  // Set only after interrupted moves have been resumed. A scan that failed returns earlier and
  // leaves Ready false.
  api_.Ready = true;
  return true;
}

void Opened::readSources(const base::Context& ctx, showing& s) {
  g_.Tasks.Set({.ID = kBooks, .Doing = kReadingBooks});
  auto read = searchable(s).ReadBooks(
      ctx, s.vault,
      [this](const core::usecase::source::ExtractResult& r) {
        // Every outcome counts as progress: 40 unchanged, 3 extracted, 1 unreadable and 1 vanished
        // out of 50 seen show as 45 of 50.
        g_.Tasks.Set({.ID = kBooks,
                      .Doing = kReadingBooks,
                      .About = r.Reading,
                      .Done = r.Unchanged + r.Extracted + r.Unreadable + r.Vanished,
                      .Total = r.Seen});
      },
      std::exchange(s.rebuild, false));
  if (!read) {
    if (ctx.Done())
      g_.Tasks.Done(kBooks);
    else
      g_.Tasks.Set({.ID = kBooks, .Doing = kReadingBooks, .Failed = read.error().Message()});
  } else {
    if (read->Extracted > 0)
      say(fmt::format("{}: {} books, {} chunks", s.vault.Name, read->Extracted, read->Chunks));
    g_.Tasks.Done(kBooks);
  }
  // Runs even when the reading failed, since notes and books read earlier may still owe vectors.
  embedSources(ctx, s);
}

void Opened::embedSources(const base::Context& ctx, showing& s) {
  const auto* embedder = g_.Cases.Vectors.Embedder;
  if (!embedder) return;
  // A model still arriving: the worker goes on with the rest, and is woken when it lands.
  if (g_.Indexing && !g_.Indexing->Settled()) return;
  int64_t owing = 0;
  // With 120 chunks and 100 embedded, 20 are owed. A negative difference becomes 0, and so does a
  // count that could not be had; the total only serves the display, and the vectors are made
  // either way.
  if (auto p = api_.Counts.Count(ctx, g_.Cases.Progress, s.vault.ID, api_.Recipe.Load(),
                                 api_.Ready.load()))
    owing = std::max<int64_t>(0, p->Chunks - p->Embedded);
  g_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Total = owing});
  auto made = searchable(s).MakeVectors(
      ctx, s.vault, [this, owing](const core::usecase::source::EmbedResult& r) {
        g_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Done = r.Embedded, .Total = owing});
      });
  if (made.Status || ctx.Done())
    g_.Tasks.Done(kVectors);
  else
    g_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Failed = made.Status.error().Message()});
}

// A failed first pass skips the books but still enters the loop, so later changes are handled.
void Opened::work(const base::Context& ctx, showing& s) {
  if (firstPass(ctx, s)) readSources(ctx, s);

  // The quiet timer: armed by note changes, it fires `kStill` after the last of them.
  std::optional<base::Clock::time_point> quiet;
  for (;;) {
    // No bits with a live context means the deadline passed, which can happen only while `quiet`
    // is set.
    const unsigned woke = quiet ? wake_.WaitUntil(ctx, *quiet) : wake_.Wait(ctx);
    if (ctx.Done()) return;
    if (!woke) {
      // The notes have been still long enough: their new windows owe vectors.
      quiet.reset();
      embedSources(ctx, s);
      continue;
    }
    // Each note change pushes the deadline back: changes at 0 s and 5 s give one round of vectors
    // at 13 s, not two.
    if (woke & kNotes) quiet = base::Clock::now() + kStill;
    if (woke & kSources) readSources(ctx, s);
    if (woke & kModel) embedSources(ctx, s);
    // Recognised readings of scanned documents are not made by this build: nothing is ever
    // pending behind the read-again signal.
  }
}

// Reads the identity stored at the path as well as the folder itself, so a different vault now
// lying at that path is refused. Both refusals carry ErrUnreadable among their causes; a failure
// to read the identity is passed on as it is.
base::Status Opened::readable(const Vault& vault) const {
  const auto& unreadable = usecase::ErrUnreadable;
  if (auto st = g_.Identity.Readable(vault.Path); !st)
    return base::Fail(base::Error::Wrapping(unreadable.Message() + ": " + st.error().Message(),
                                            {unreadable, st.error()}));
  auto id = g_.Identity.Of(vault.Path);
  if (!id) return base::Fail(id.error());
  if (!*id || **id != vault.ID)
    return base::Fail(
        base::Error::Wrapping(fmt::format("{}: {} is no longer the vault {}", unreadable.Message(),
                                          vault.Path, vault.Name),
                              {unreadable}));
  return base::Ok();
}

base::Status Opened::Show(const base::Context& ctx, const Vault& vault) {
  if (vault.ID == api_.Shown().ID) return base::Ok();
  if (auto st = readable(vault); !st) return st;
  {
    std::lock_guard lock(mu_);
    if (closed_ || going_) return base::Fail(errGoing);
    // A flag rather than a held mutex: settling can take seconds, and a second caller should be
    // refused at once instead of blocking.
    if (busy_) return base::Fail(errSettling);
    busy_ = true;
  }
  // Clears busy_ on every return below; a path that missed it would have all later switches
  // refused.
  struct freeing {
    Opened* o;
    ~freeing() {
      std::lock_guard lock(o->mu_);
      o->busy_ = false;
    }
  } free{this};

  {
    auto [patience, cancel] = base::WithTimeout(ctx, kPatience);
    const bool settled = live::settling(patience, g_.Live.Leaving, g_.Live.Writing);
    cancel();
    if (!settled) return base::Fail(errAsking);
  }
  // Copied now because arrive overwrites the shown vault, and this is the one to go back to.
  const Vault was = api_.Shown();
  leave();
  forget();
  auto arrived = arrive(vault, false);
  if (!arrived) {
    // The way back failed too: an empty vault is published so that readers do not take the
    // unreachable one for shown, and the error carries both causes.
    if (auto back = arrive(was, false); !back) {
      api_.vault.store(std::make_shared<const Vault>());
      api_.Failed.Store(back.error().Message());
      return base::Fail(
          base::Error::Wrapping(arrived.error().Message() + "\n" + back.error().Message(),
                                {arrived.error(), back.error()}));
    }
  }
  // Writes are let in again only once a vault stands, whether the new one or the previous one. The
  // pages reload in both cases, while the caller still gets the error of a failed switch.
  g_.Live.Writing.open();
  g_.Live.Leaving.over();
  tell(usecase::Followed{.Reload = true});
  return arrived;
}

void Opened::leave() {
  std::shared_ptr<showing> s;
  {
    std::lock_guard lock(onMu_);
    // Taken out under the lock but joined outside it, so onMu_ is not held while a thread winds
    // down.
    s = std::exchange(on_, nullptr);
  }
  if (!s) return;
  s->stop();
  s->ended();
  // Dropped after the joins, because the threads use what Keeping made for this vault.
  g_.Keeping.Drop();
}

// Needs the old threads joined, or one of them could write its state back after the clearing. The
// reason for not embedding belongs to the program rather than to a vault, so it is put up again.
void Opened::forget() {
  api_.Ready = false;
  api_.Failed.Store("");
  api_.Unwatched.Store("");
  for (const char* id : {kWalking, kBooks, kVectors, kWordsAlone}) g_.Tasks.Done(id);
  if (g_.NotEmbedding) failedVectors();
}

// busy_ keeps switches out while settling runs without the lock. A settle that fails leaves going_
// false, so the window can go on and switch vaults; one that succeeds is final, and later calls
// return true at once.
bool Opened::Settle(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (going_) return true;
    if (busy_) return false;
    busy_ = true;
  }
  const bool settled = live::settling(ctx, g_.Live.Leaving, g_.Live.Writing);
  std::lock_guard lock(mu_);
  busy_ = false;
  going_ = settled;
  return settled;
}

bool Opened::Answered(const base::Context& ctx) {
  return live::answering(ctx, g_.Live.Leaving);
}

base::Status Opened::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
    // Set before leave, so that a Show starting from here on is refused instead of starting new
    // threads.
    closed_ = true;
  }
  leave();
  return base::Ok();
}

}  // namespace tarvo::adapter::webui
