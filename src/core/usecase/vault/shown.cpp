/*
 * Runs the session around one vault at a time: Open or Show calls arrive, which starts a visit's
 * threads, and leave joins them before the next arrival. The follower fires Watching and turns
 * folder changes into nudges; the worker waits for that event, makes the first pass and then loops
 * over its nudges. Jobs report through Tasks and through texts under textMu_, which State copies.
 * The mutex mu_ is held only to read and set flags, while busy_ stands for the long operation
 * itself. A visit's threads must be joined before Keeping drops what they use.
 */
#include "core/usecase/vault/shown.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/usecase/vault/errors.hpp"
#include "core/usecase/vault/find.hpp"
#include "core/usecase/vault/searchable.hpp"

namespace tarvo::core::usecase::vault {

using domain::Vault;

const base::Error ErrGoing = base::Error::New("the window is closing");
const base::Error ErrSettling = base::Error::New("the window is settling what it owes");
const base::Error ErrAsking = base::Error::New("a page is holding work a person has to answer for");
const base::Error ErrNoVault = base::Error::New("the window has no vault");
const base::Error ErrMoving = base::Error::New("the window is moving to another vault already");

namespace {

// The lower-case strings are task IDs and the capitalised ones what the task is shown as doing;
// Set and Done for one task have to use the same ID.
constexpr const char* kWalking = "walking the notes";
constexpr const char* kReadingVault = "Reading the vault";
constexpr const char* kBooks = "reading the books";
constexpr const char* kReadingBooks = "Reading books";
constexpr const char* kVectors = "making the vectors";
constexpr const char* kIndexing = "Indexing";
constexpr const char* kWordsAlone = "answering by words alone";

// How long after the last note change vectors are made.
constexpr auto kStill = std::chrono::seconds(8);
// How long a switch waits for the pages to write what they owe.
constexpr auto kPatience = std::chrono::seconds(3);

}  // namespace

// One visit's jobs: their threads borrow the visit and their wake-ups, and are joined before
// either goes.
struct Shown::visiting {
  visiting(const Vault& v, std::shared_ptr<const Kept> kept, bool rebuild, base::Context c,
           base::CancelFunc s)
      : visit{.Vault = v, .Kept = std::move(kept), .Rebuild = rebuild},
        ctx(std::move(c)),
        stop(std::move(s)) {}
  ~visiting() { end(); }
  // Called by leave and again by the destructor, where the second call finds no joinable thread
  // left. It must not run on one of the visit's own threads, which would then join itself.
  void end() {
    stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  void nudge(unsigned what) {
    for (auto& w : woken) w->Notify(what);
  }

  Visit visit;
  base::Context ctx;
  base::CancelFunc stop;
  // Held by pointer, so a job's Wakes keeps its address while the vector grows.
  std::vector<std::unique_ptr<base::Wakes>> woken;  // one per job
  std::vector<std::jthread> threads;
};

Shown::Shown(Ports ports, base::Context under) : p_(std::move(ports)), under_(std::move(under)) {
  // Without an embedder both texts stay empty, and Progress takes an empty recipe_ to mean there
  // is nothing to count. Neither changes afterwards, so State reads them without the lock.
  if (const auto* embedder = p_.Cases.Vectors.Embedder) {
    model_ = port::Short(embedder->Model());
    recipe_ = port::Recipe(embedder->Model());
  }
  if (p_.NotEmbedding) failedVectors();
}

Shown::~Shown() {
  (void)Close();
}

base::Result<std::unique_ptr<Shown>> Shown::Open(const base::Context& ctx, std::string_view asked,
                                                 Ports ports) {
  auto say = [&ports](const std::string& line) {
    if (ports.Report) ports.Report(line);
  };
  auto& registry = ports.Registry;

  // The vault asked for, else the one opened last, else the first listed, else a new one.
  std::optional<Vault> first;
  if (!asked.empty()) {
    // A vault asked for by the caller that cannot be found is an error; the fallbacks below are
    // tried only when nothing was asked for.
    auto found = Find{registry}.Execute(asked);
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
      if (!ports.FirstVault) return base::Fail(ErrNoVault);
      auto made = ports.FirstVault();
      if (!made) return base::Fail(made.error());
      say(fmt::format("{}: a vault to write in, at {}", made->Name, made->Path));
      first = *made;
    }
  }
  if (ports.NotEmbedding)
    say(fmt::format("not embedding {}: {}", first->Name, ports.NotEmbedding->Message()));

  // Read before the ports are moved into the session. Only this first arrival can rebuild, as Show
  // passes false.
  const bool rebuild = ports.RebuildIndex;
  std::unique_ptr<Shown> s(new Shown(std::move(ports), ctx));
  if (auto arrived = s->arrive(*first, rebuild); !arrived) {
    (void)s->Close();
    return base::Fail(arrived.error());
  }
  return s;
}

void Shown::keep(std::string& field, std::string text) {
  std::lock_guard lock(textMu_);
  field = std::move(text);
}

void Shown::say(const std::string& line) const {
  if (p_.Report) p_.Report(line);
}

void Shown::failedVectors() {
  p_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Failed = p_.NotEmbedding->Message()});
}

void Shown::tell(const std::vector<std::string>& paths, bool reload) {
  p_.Pages.Changed(paths, reload);
}

void Shown::nudge(unsigned what) {
  std::shared_ptr<visiting> on;
  {
    // The lock covers only the copy of the pointer. The copy keeps the visit alive during the
    // notification even if leave takes it out of on_ meanwhile, and between two visits the nudge
    // has no one to reach.
    std::lock_guard lock(onMu_);
    on = on_;
  }
  if (on) on->nudge(what);
}

ShownState Shown::State() const {
  ShownState s{.Vault = Showing(), .Ready = ready_.load(), .Model = model_, .Recipe = recipe_};
  std::lock_guard lock(textMu_);
  s.Failed = failed_;
  s.Unwatched = unwatched_;
  s.Unreachable = unreachable_;
  return s;
}

std::optional<port::Progress> Shown::Progress(const base::Context& ctx) {
  if (recipe_.empty()) return std::nullopt;
  return counts_.Get(ctx, p_.Progress, Showing().ID, recipe_, ready_.load());
}

void Shown::Renamed(const Vault& vault) {
  // The whole Vault is replaced behind the atomic pointer, so a reader gets either the old name or
  // the new one, never a mix. The running visit keeps the copy it was started with.
  if (vault.ID == Showing().ID) vault_.store(std::make_shared<const Vault>(vault));
}

void Shown::Unreachable(std::string why) {
  keep(unreachable_, std::move(why));
}

void Shown::Listen(port::SwitchListener* listener) {
  std::lock_guard lock(listenMu_);
  listeners_.push_back(listener);
}

void Shown::Unlisten(port::SwitchListener* listener) {
  // Blocks while Show holds the lock for a switch. A listener must therefore not call Listen or
  // Unlisten from Leaving or Arrived, as the mutex is not recursive.
  std::lock_guard lock(listenMu_);
  std::erase(listeners_, listener);
}

base::Status Shown::arrive(const Vault& vault, bool rebuild) {
  // Stored before the jobs start, because they and the pages may ask for Showing as soon as they
  // run.
  vault_.store(std::make_shared<const Vault>(vault));
  // Failing to record the vault costs only the memory of the last one opened, so it is reported
  // and the arrival goes on. A registry that cannot be listed does fail the arrival, and does so
  // before any thread exists.
  if (auto recorded = p_.Registry.Opened(vault.ID); !recorded)
    say(fmt::format("not recording {} as the vault opened: {}", vault.Name,
                    recorded.error().Message()));
  if (auto all = p_.Registry.All(); !all) return base::Fail(all.error());

  auto [vctx, stop] = base::WithCancel(under_);
  auto on = std::make_shared<visiting>(vault, p_.Keeping.Keep(vault, rebuild), rebuild, vctx, stop);
  p_.Tasks.Set({.ID = kWalking, .Doing = kReadingVault});

  std::vector<Job> jobs = {
      [this](const base::Context& ctx, Visit& v, base::Wakes&) { follow(ctx, v); },
      [this](const base::Context& ctx, Visit& v, base::Wakes& woken) { work(ctx, v, woken); },
  };
  // A model that has already settled needs no waiter, since the worker's first pass can embed
  // right away.
  if (p_.Indexing && !p_.Indexing->Settled())
    jobs.push_back([this](const base::Context& ctx, Visit&, base::Wakes&) { await(ctx); });
  jobs.insert(jobs.end(), p_.Jobs.begin(), p_.Jobs.end());
  // Every Wakes is made before the first thread starts, so no job can run while this vector is
  // still growing.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    on->woken.push_back(std::make_unique<base::Wakes>());
  // The thread takes a plain pointer to the visit. A shared one could make the job the last owner,
  // and the destructor would then join the thread it runs on.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    on->threads.emplace_back([job = std::move(jobs[i]), raw = on.get(),
                              woken = on->woken[i].get()] { job(raw->ctx, raw->visit, *woken); });

  std::lock_guard lock(onMu_);
  on_ = std::move(on);
  return base::Ok();
}

// Watching a large vault means visiting every folder: that happens on the follower's thread, and
// the first scan waits until the watch stands, so that no change falls between the two.
void Shown::follow(const base::Context& ctx, Visit& v) {
  // A good status clears the text, so a refresh that works removes the failure an earlier one
  // left.
  auto trouble = [this](const base::Status& st) {
    keep(failed_, st ? std::string() : st.error().Message());
  };
  Follow following{p_.Watcher, v.Kept->Refresh(), v.Kept->Scan(),
                   [this](const Followed& m) {
                     tell(m.Paths, m.Reload);
                     // One batch may set both bits: a changed note together with a changed book
                     // gives 1 | 2 = 3, sent as a single nudge.
                     unsigned bits = 0;
                     if (m.Sources) bits |= kSourcesChanged;
                     if (!m.Paths.empty()) bits |= kNotesChanged;
                     if (bits) nudge(bits);
                   },
                   trouble};
  auto begun = following.Begin(ctx, v.Vault);
  // Fired on failure too, because the worker waits for this event before its first scan and an
  // unwatched vault still has to be read.
  v.Watching.Fire();
  if (!begun) {
    say(fmt::format("not watching {}: {}", v.Vault.Name, begun.error().Message()));
    keep(unwatched_, begun.error().Message());
    return;
  }
  begun->Run(ctx);
  // Run also returns when the vault is left, which is no trouble to show; only an end while the
  // context still stands is kept as one.
  if (!ctx.Done()) keep(unwatched_, "the watch stopped");
}

void Shown::await(const base::Context& ctx) {
  (void)p_.Indexing->Wait(ctx);
  // The result of the wait is not passed on: embedSources tests Settled itself and shows any
  // failure to embed as the task's.
  if (!ctx.Done()) nudge(kModelLanded);
}

// False only when the scan itself failed; the worker then skips the books but still enters its
// loop, and ready_ stays false. Trouble after the scan is kept in failed_ without holding
// readiness back, and nothing is kept once the context ended, as the vault is being left.
bool Shown::firstPass(const base::Context& ctx, Visit& v) {
  auto first = v.Kept->First(ctx, [this](const ScanResult& r) {
    p_.Tasks.Set({.ID = kWalking, .Doing = kReadingVault, .Done = r.Indexed});
  });
  p_.Tasks.Done(kWalking);
  auto failed = [this](const base::Error& err) { keep(failed_, err.Message()); };
  const auto& outcome = first.Scanned;
  if (!outcome.Status) {
    if (!ctx.Done()) {
      failed(outcome.Status.error());
      say(fmt::format("{}: {}", v.Vault.Name, outcome.Status.error().Message()));
    }
    return false;
  }
  if (!first.Again && !ctx.Done()) failed(first.Again.error());
  // Moves a previous run began and did not see through: their links are repaired now.
  auto resumed = p_.Cases.Move.Resume(ctx, v.Vault);
  for (const auto& m : resumed.Result)
    say(fmt::format("{}: finished moving {} to {}", v.Vault.Name, m.From, m.To));
  if (!resumed.Status && !ctx.Done()) failed(resumed.Status.error());
  say(fmt::format("{}: {} notes", v.Vault.Name, outcome.Result.Seen));
  ready_ = true;
  return true;
}

void Shown::readSources(const base::Context& ctx, Visit& v) {
  p_.Tasks.Set({.ID = kBooks, .Doing = kReadingBooks});
  Searchable searchable{v.Kept->Scan(), p_.Cases.Books, p_.Cases.Vectors};
  auto read = searchable.ReadBooks(
      ctx, v.Vault,
      [this](const source::ExtractResult& r) {
        // Every book dealt with counts as done, whatever came of it: 3 unchanged, 2 extracted and
        // 1 unreadable out of 10 seen show as 6 of 10.
        p_.Tasks.Set({.ID = kBooks,
                      .Doing = kReadingBooks,
                      .About = r.Reading,
                      .Done = r.Unchanged + r.Extracted + r.Unreadable + r.Vanished,
                      .Total = r.Seen});
      },
      std::exchange(v.Rebuild, false));
  // A cancelled reading ends its task quietly, while a real failure stays visible on it. Either
  // way the vectors are tried next, since windows from earlier readings may still owe them.
  if (!read) {
    if (ctx.Done())
      p_.Tasks.Done(kBooks);
    else
      p_.Tasks.Set({.ID = kBooks, .Doing = kReadingBooks, .Failed = read.error().Message()});
  } else {
    if (read->Extracted > 0)
      say(fmt::format("{}: {} books, {} chunks", v.Vault.Name, read->Extracted, read->Chunks));
    p_.Tasks.Done(kBooks);
  }
  embedSources(ctx, v);
}

void Shown::embedSources(const base::Context& ctx, Visit& v) {
  if (!p_.Cases.Vectors.Embedder) return;
  // A model still arriving: the worker goes on with the rest, and is woken when it lands.
  if (p_.Indexing && !p_.Indexing->Settled()) return;
  // Only the total shown depends on this count: 120 chunks with 90 embedded give 30. If counting
  // fails the total stays 0 and the vectors are made all the same; the clamp keeps a count that
  // ran ahead from going negative.
  int64_t owing = 0;
  if (auto p = counts_.Count(ctx, p_.Progress, v.Vault.ID, recipe_, ready_.load()))
    owing = std::max<int64_t>(0, p->Chunks - p->Embedded);
  p_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Total = owing});
  Searchable searchable{v.Kept->Scan(), p_.Cases.Books, p_.Cases.Vectors};
  auto made = searchable.MakeVectors(ctx, v.Vault, [this, owing](const source::EmbedResult& r) {
    p_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Done = r.Embedded, .Total = owing});
  });
  if (made.Status || ctx.Done())
    p_.Tasks.Done(kVectors);
  else
    p_.Tasks.Set({.ID = kVectors, .Doing = kIndexing, .Failed = made.Status.error().Message()});
}

void Shown::work(const base::Context& ctx, Visit& v, base::Wakes& woken) {
  if (!v.Watching.Wait(ctx)) return;
  if (firstPass(ctx, v)) readSources(ctx, v);

  // The quiet timer: armed by note changes, it fires `kStill` after the last of them.
  std::optional<base::Clock::time_point> quiet;
  // Nudges that arrive during a long reading or embedding are picked up on the next turn, so this
  // one thread does the visit's book and vector work without overlap.
  for (;;) {
    const unsigned woke = quiet ? woken.WaitUntil(ctx, *quiet) : woken.Wait(ctx);
    if (ctx.Done()) return;
    // With the context still standing, zero means that the deadline passed without a nudge.
    if (!woke) {
      // The notes have been still long enough: their new windows owe vectors.
      quiet.reset();
      embedSources(ctx, v);
      continue;
    }
    // Each note change moves the deadline: changes at 0, 5 and 9 seconds lead to one round of
    // vectors at 17. Other nudges leave the deadline where it is.
    if (woke & kNotesChanged) quiet = base::Clock::now() + kStill;
    if (woke & kSourcesChanged) readSources(ctx, v);
    if (woke & kModelLanded) embedSources(ctx, v);
  }
}

base::Status Shown::readable(const Vault& vault) const {
  const auto& unreadable = ErrUnreadable;
  if (auto st = p_.Identity.Readable(vault.Path); !st)
    return base::Fail(base::Error::Wrapping(unreadable.Message() + ": " + st.error().Message(),
                                            {unreadable, st.error()}));
  auto id = p_.Identity.Of(vault.Path);
  if (!id) return base::Fail(id.error());
  // A readable folder is not enough: another vault may now lie at the same path, or the identity
  // may be gone.
  if (!*id || **id != vault.ID)
    return base::Fail(
        base::Error::Wrapping(fmt::format("{}: {} is no longer the vault {}", unreadable.Message(),
                                          vault.Path, vault.Name),
                              {unreadable}));
  return base::Ok();
}

base::Status Shown::Show(const base::Context& ctx, const Vault& vault) {
  if (vault.ID == Showing().ID) return base::Ok();
  if (auto st = readable(vault); !st) return st;
  {
    std::lock_guard lock(mu_);
    // The flag is set and mu_ released before the pages are waited for, so that a second caller
    // fails at once instead of blocking for seconds.
    if (closed_ || going_) return base::Fail(ErrGoing);
    if (busy_) return base::Fail(ErrSettling);
    busy_ = true;
  }
  // Clears busy_ on every way out below. It is declared before the lock on the listeners, so that
  // lock is released first.
  struct freeing {
    Shown* s;
    ~freeing() {
      std::lock_guard lock(s->mu_);
      s->busy_ = false;
    }
  } free{this};

  {
    // The shorter limit wins: the caller's context or 3 seconds. Nothing has been left yet, so a
    // refusal here keeps the old vault and its jobs running.
    auto [patience, cancel] = base::WithTimeout(ctx, kPatience);
    const bool settled = p_.Pages.Settle(patience);
    cancel();
    if (!settled) return base::Fail(ErrAsking);
  }
  // Listeners are told under their lock, so that one that stops listening is never called
  // after: a switch running meanwhile ends first.
  std::lock_guard told(listenMu_);
  const Vault was = Showing();
  for (auto* l : listeners_) l->Leaving(was);
  // The old jobs are joined before forget, or a late one could write its failure or task over the
  // cleared state of the next vault.
  leave();
  forget();
  auto arrived = arrive(vault, false);
  if (!arrived) {
    // An arrival fails before it starts threads, so going back needs no second leave. When going
    // back works, the listeners and pages are told of the old vault again and the caller still
    // gets the first error.
    if (auto back = arrive(was, false); !back) {
      // Neither vault could be arrived at, so Showing gives an empty one from here.
      vault_.store(std::make_shared<const Vault>());
      keep(failed_, back.error().Message());
      for (auto* l : listeners_) l->Arrived(Showing());
      return base::Fail(
          base::Error::Wrapping(arrived.error().Message() + "\n" + back.error().Message(),
                                {arrived.error(), back.error()}));
    }
  }
  p_.Pages.Resume();
  tell({}, true);
  for (auto* l : listeners_) l->Arrived(Showing());
  return arrived;
}

base::Status Shown::ShowLater(const Vault& vault) {
  std::lock_guard lock(laterMu_);
  if (later_.joinable()) {
    if (!laterDone_) return base::Fail(ErrMoving);
    later_.join();
  }
  {
    std::lock_guard closing(mu_);
    // Close sets closed_ before it takes laterMu_. Either this test sees it, or Close finds the
    // new thread and joins it.
    if (closed_) return base::Fail(ErrGoing);
  }
  // Cleared before the thread starts; afterwards, a quick switch could set it to true first and
  // have that overwritten, and ShowLater would refuse from then on.
  laterDone_ = false;
  // Not cancelled when the caller's request ends: the switch may close that request's door.
  later_ = std::jthread([this, vault] {
    if (auto shown = Show(under_, vault); !shown) say("agents: " + shown.error().Message());
    laterDone_ = true;
  });
  return base::Ok();
}

void Shown::leave() {
  std::shared_ptr<visiting> on;
  {
    std::lock_guard lock(onMu_);
    // Taken out under the lock but ended outside it: a job may be inside nudge waiting for onMu_,
    // and joining it with the lock held would never finish.
    on = std::exchange(on_, nullptr);
  }
  if (!on) return;
  on->end();
  p_.Keeping.Drop();
}

void Shown::forget() {
  ready_ = false;
  keep(failed_, "");
  keep(unwatched_, "");
  for (const char* id : {kWalking, kBooks, kVectors, kWordsAlone}) p_.Tasks.Done(id);
  // The loop above has just removed the vectors' task, so the standing reason for having no
  // embedder is put back.
  if (p_.NotEmbedding) failedVectors();
}

bool Shown::Settle(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // Once the pages have settled the answer stays true and they are not asked again. A failed try
    // leaves going_ false, so it can be repeated.
    if (going_) return true;
    if (busy_) return false;
    busy_ = true;
  }
  const bool settled = p_.Pages.Settle(ctx);
  std::lock_guard lock(mu_);
  busy_ = false;
  going_ = settled;
  return settled;
}

bool Shown::Answered(const base::Context& ctx) {
  return p_.Pages.Answered(ctx);
}

base::Status Shown::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
  }
  {
    std::lock_guard lock(laterMu_);
    // Joined before leave, because a switch still under way may yet arrive at a vault whose jobs
    // have to be ended too.
    if (later_.joinable()) later_.join();
  }
  leave();
  return base::Ok();
}

}  // namespace tarvo::core::usecase::vault
