#include "adapter/webui/opened.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/usecase/vault/errors.hpp"
#include "core/usecase/vault/find.hpp"

namespace tarvo::adapter::webui {

namespace usecase = core::usecase::vault;
using core::domain::Vault;

const base::Error errGoing = base::Error::New("the window is closing");
const base::Error errSettling = base::Error::New("the window is settling what it owes");
const base::Error errAsking = base::Error::New("a page is holding work a person has to answer for");
const base::Error errNoVault = base::Error::New("the window has no vault");

namespace {

constexpr const char* kWalking = "walking the notes";
constexpr const char* kReadingVault = "Reading the vault";
constexpr const char* kBooks = "reading the books";
constexpr const char* kVectors = "making the vectors";
constexpr const char* kWordsAlone = "answering by words alone";

// How long after the last note change vectors are made.
constexpr auto kStill = std::chrono::seconds(8);
// How long a vault switch waits for the pages to write what they owe.
constexpr auto kPatience = std::chrono::seconds(3);

}  // namespace

// The index's note repository, remembering which notes pass through it until `taken` is called:
// the notes the follower re-indexed while the first scan was still running.
struct Opened::holding final : core::port::NoteRepository {
  explicit holding(adapter::index::note::Repository inner) : inner_(std::move(inner)) {}

  base::Status Save(const base::Context& ctx, std::string_view vaultID,
                    const std::vector<core::domain::Note>& notes) override {
    for (const auto& n : notes) hold(n.Ref.Path);
    return inner_.Save(ctx, vaultID, notes);
  }
  base::Status Remove(const base::Context& ctx, std::string_view vaultID,
                      const std::vector<std::string>& paths) override {
    for (const auto& p : paths) hold(p);
    return inner_.Remove(ctx, vaultID, paths);
  }
  // The paths held so far; from now on nothing more is held.
  std::vector<std::string> taken() {
    std::lock_guard lock(mu_);
    over_ = true;
    kept_.clear();
    return std::exchange(paths_, {});
  }

 private:
  void hold(const std::string& path) {
    std::lock_guard lock(mu_);
    if (over_ || !kept_.insert(path).second) return;
    paths_.push_back(path);
  }

  adapter::index::note::Repository inner_;
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::set<std::string> kept_;
  bool over_ = false;
};

// The background work of one shown vault. Its threads borrow the fields above them; `ended`
// joins them, after which the record may go.
struct Opened::showing {
  showing(Vault v, base::Context c, base::CancelFunc s, adapter::index::note::Repository n,
          adapter::index::note::Repository held)
      : vault(std::move(v)),
        ctx(std::move(c)),
        stop(std::move(s)),
        notes(std::move(n)),
        holding(std::move(held)) {}
  ~showing() {
    stop();
    ended();
  }
  void ended() {
    if (follower.joinable()) follower.join();
    if (worker.joinable()) worker.join();
  }

  Vault vault;
  base::Context ctx;
  base::CancelFunc stop;
  adapter::index::note::Repository notes;  // cut at the configured sizes
  Opened::holding holding;
  usecase::Scan scan;
  usecase::Refresh refresh;
  std::jthread follower;
  std::jthread worker;
};

Opened::Opened(container::Config cfg, std::unique_ptr<core::port::VaultRegistry> registry,
               container::Index index, Report out, base::Context under)
    : cfg_(std::move(cfg)),
      registry_(std::move(registry)),
      index_(std::move(index)),
      tasks_(std::make_unique<core::task::Tasks>()),
      out_(std::move(out)),
      under_(std::move(under)),
      readers_(cfg_.VaultReaders()),
      writers_(cfg_.VaultWriters()),
      moves_(cfg_.VaultOptions()),
      watcher_(cfg_.VaultWatcher()),
      identity_(cfg_.VaultIdentity()),
      vaults_(index_->Vaults()),
      queries_(index_->Queries()),
      statistics_(index_->Maintenance()) {
  api_.Notes = &queries_;
  api_.Links = &queries_;
  api_.Tasking = tasks_.get();
  api_.Live = &live_;
  wire();
}

// The note use cases of the service record, over the vault folders and the index.
void Opened::wire() {
  namespace note = core::usecase::note;
  note::Indexing level = [this](const base::Context& ctx, const Vault& vault,
                                const std::vector<std::string>& paths) {
    return this->level(ctx, vault, paths);
  };
  api_.Reads = note::Read{&readers_};
  api_.Saves = note::Write{.Readers = &readers_, .Writers = &writers_, .Index = level};
  api_.Wrote = [this] { wake_.Notes(); };
  api_.Makes = note::Create{
      .Writers = &writers_,
      .Names = &queries_,
      .Index = level,
      .Extension = cfg_.Extensions.empty() ? std::string() : cfg_.Extensions.front(),
  };
  api_.Joins = note::Linking{.Readers = &readers_,
                             .Writers = &writers_,
                             .Links = &queries_,
                             .Notes = &queries_,
                             .Index = level};
  api_.Renames =
      note::Rename{.Move = note::Move{
                       .Readers = &readers_,
                       .Writers = &writers_,
                       .Links = &queries_,
                       .Index = level,
                       .Moving = [this](const base::Context& ctx,
                                        const core::domain::Went& went) { live_.Moved(ctx, went); },
                       .Names = &queries_,
                       .Log = &moves_,
                   }};
  api_.Removes =
      note::Remove{.Readers = &readers_, .Writers = &writers_, .Links = &queries_, .Index = level};
}

base::Status Opened::level(const base::Context& ctx, const Vault& vault,
                           const std::vector<std::string>& paths) {
  std::shared_ptr<showing> s;
  {
    std::lock_guard lock(onMu_);
    s = on_;
  }
  if (s && s->vault.ID == vault.ID) return s->refresh.Execute(ctx, vault, paths).Status;
  auto notes = index_->NotesCutAt(cfg_.Cutting());
  return usecase::Refresh{&readers_, &notes}.Execute(ctx, vault, paths).Status;
}

Opened::~Opened() {
  (void)Close();
}

base::Result<std::unique_ptr<Opened>> Opened::Open(const base::Context& ctx, std::string_view asked,
                                                   Report out, container::Config cfg) {
  auto say = [&out](const std::string& line) {
    if (out) out(line);
  };
  auto registry = cfg.Registry();
  if (!registry) return base::Fail(registry.error());

  // The vault asked for, else the one opened last, else the first listed, else a new one.
  std::optional<Vault> first;
  if (!asked.empty()) {
    auto found = usecase::Find{registry->get()}.Execute(asked);
    if (!found) return base::Fail(found.error());
    first = *found;
  } else {
    auto last = (*registry)->Last();
    if (!last) return base::Fail(last.error());
    first = *last;
    if (!first) {
      auto all = (*registry)->All();
      if (!all) return base::Fail(all.error());
      if (!all->empty()) first = all->front();
    }
    if (!first) {
      auto made = cfg.FirstVault(**registry);
      if (!made) return base::Fail(made.error());
      say(fmt::format("{}: a vault to write in, at {}", made->Name, made->Path));
      first = *made;
    }
  }

  auto index = cfg.OpenIndex(ctx);
  if (!index) return base::Fail(index.error());

  const bool rebuild = cfg.RebuildIndex;
  std::unique_ptr<Opened> o(
      new Opened(std::move(cfg), std::move(*registry), std::move(*index), std::move(out), ctx));
  if (auto arrived = o->arrive(*first, rebuild); !arrived) {
    (void)o->Close();
    return base::Fail(arrived.error());
  }
  return o;
}

void Opened::say(const std::string& line) const {
  if (out_) out_(line);
}

void Opened::tell(const usecase::Moved& m) {
  live_.Listeners.tell(live::Changed{.Paths = m.Paths, .Reload = m.Reload});
}

base::Status Opened::arrive(const Vault& vault, bool rebuild) {
  api_.vault.store(std::make_shared<const Vault>(vault));
  if (auto recorded = registry_->Opened(vault.ID); !recorded)
    say(fmt::format("not recording {} as the vault opened: {}", vault.Name,
                    recorded.error().Message()));
  auto s = begins(vault, rebuild);
  if (!s) return base::Fail(s.error());
  std::lock_guard lock(onMu_);
  on_ = std::move(*s);
  return base::Ok();
}

base::Result<std::shared_ptr<Opened::showing>> Opened::begins(const Vault& vault, bool rebuild) {
  if (auto all = registry_->All(); !all) return base::Fail(all.error());

  auto [vctx, stop] = base::WithCancel(under_);
  const auto sizes = cfg_.Cutting();
  auto s = std::make_shared<showing>(vault, vctx, stop, index_->NotesCutAt(sizes),
                                     index_->NotesCutAt(sizes));
  s->scan = usecase::Scan{&readers_, &vaults_, &s->notes, &queries_, &statistics_, rebuild, {}};
  s->refresh = usecase::Refresh{&readers_, &s->holding};

  auto trouble = [this](const base::Status& st) {
    api_.Failed.Store(st ? std::string() : st.error().Message());
  };
  usecase::Follow follow{&watcher_, s->refresh, s->scan,
                         [this](const usecase::Moved& m) {
                           tell(m);
                           if (m.Sources) wake_.Sources();
                           if (!m.Paths.empty()) wake_.Notes();
                         },
                         trouble};

  tasks_->Set({.ID = kWalking, .Doing = kReadingVault});
  auto following = follow.Begin(vctx, vault);
  if (!following) {
    say(fmt::format("not watching {}: {}", vault.Name, following.error().Message()));
    api_.Unwatched.Store(following.error().Message());
  } else {
    s->follower = std::jthread([this, f = std::move(*following), ctx = vctx] {
      f.Run(ctx);
      if (!ctx.Done()) api_.Unwatched.Store("the watch stopped");
    });
  }
  s->worker = std::jthread([this, raw = s.get(), ctx = vctx] { work(ctx, *raw); });
  return s;
}

bool Opened::firstPass(const base::Context& ctx, showing& s) {
  auto scan = s.scan;
  scan.OnProgress = [this](const usecase::ScanResult& r) {
    tasks_->Set({.ID = kWalking, .Doing = kReadingVault, .Done = r.Indexed});
  };
  auto outcome = scan.Execute(ctx, s.vault);
  auto taken = s.holding.taken();
  tasks_->Done(kWalking);
  if (!outcome.Status) {
    if (!ctx.Done()) api_.Failed.Store(outcome.Status.error().Message());
    return false;
  }
  if (!taken.empty()) {
    // The follower saw these change while the scan ran: read them once more, now that the
    // scan cannot overwrite them with an older reading.
    auto again = s.refresh.Execute(ctx, s.vault, taken);
    if (!again.Status && !ctx.Done()) api_.Failed.Store(again.Status.error().Message());
  }
  if (api_.Renames) {
    // Moves a previous run began and did not see through: their links are repaired now.
    auto resumed = api_.Renames->Move.Resume(ctx, s.vault);
    for (const auto& m : resumed.Result)
      say(fmt::format("{}: finished moving {} to {}", s.vault.Name, m.From, m.To));
    if (!resumed.Status && !ctx.Done()) api_.Failed.Store(resumed.Status.error().Message());
  }
  say(fmt::format("{}: {} notes", s.vault.Name, outcome.Result.Seen));
  api_.Ready = true;
  return true;
}

void Opened::work(const base::Context& ctx, showing& s) {
  firstPass(ctx, s);

  // The quiet timer: armed by note changes, it fires `kStill` after the last of them.
  std::optional<base::Clock::time_point> quiet;
  for (;;) {
    bool sources = false, notes = false, read = false;
    {
      std::unique_lock lock(wake_.mu);
      auto pending = [&] { return wake_.sources_ || wake_.notes_ || wake_.read_; };
      bool woke = quiet ? ctx.WaitFor(wake_.cv, lock, *quiet - base::Clock::now(), pending)
                        : ctx.Wait(wake_.cv, lock, pending);
      if (ctx.Done()) return;
      if (!woke) {
        // The notes have been still long enough. Vectors are made only by an indexing
        // embedder, and this build has none: nothing is owed.
        quiet.reset();
        continue;
      }
      sources = std::exchange(wake_.sources_, false);
      notes = std::exchange(wake_.notes_, false);
      read = std::exchange(wake_.read_, false);
    }
    if (notes) quiet = base::Clock::now() + kStill;
    // Books, documents and recognised readings are not cut into windows by this build: the
    // sources and read-again signals are taken and nothing is owed for them.
    (void)sources;
    (void)read;
  }
}

base::Status Opened::readable(const Vault& vault) const {
  const auto& unreadable = usecase::ErrUnreadable;
  if (auto st = identity_.Readable(vault.Path); !st)
    return base::Fail(base::Error::Wrapping(unreadable.Message() + ": " + st.error().Message(),
                                            {unreadable, st.error()}));
  auto id = identity_.Of(vault.Path);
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
    if (busy_) return base::Fail(errSettling);
    busy_ = true;
  }
  struct freeing {
    Opened* o;
    ~freeing() {
      std::lock_guard lock(o->mu_);
      o->busy_ = false;
    }
  } free{this};

  {
    auto [patience, cancel] = base::WithTimeout(ctx, kPatience);
    const bool settled = live::settling(patience, live_.Leaving, live_.Writing);
    cancel();
    if (!settled) return base::Fail(errAsking);
  }
  const Vault was = api_.Shown();
  leave();
  forget();
  auto arrived = arrive(vault, false);
  if (!arrived) {
    if (auto back = arrive(was, false); !back) {
      api_.vault.store(std::make_shared<const Vault>());
      api_.Failed.Store(back.error().Message());
      return base::Fail(
          base::Error::Wrapping(arrived.error().Message() + "\n" + back.error().Message(),
                                {arrived.error(), back.error()}));
    }
  }
  live_.Writing.open();
  live_.Leaving.over();
  tell(usecase::Moved{.Reload = true});
  return arrived;
}

void Opened::leave() {
  std::shared_ptr<showing> s;
  {
    std::lock_guard lock(onMu_);
    s = std::exchange(on_, nullptr);
  }
  if (!s) return;
  s->stop();
  s->ended();
}

void Opened::forget() {
  api_.Ready = false;
  api_.Failed.Store("");
  api_.Unwatched.Store("");
  for (const char* id : {kWalking, kBooks, kVectors, kWordsAlone}) tasks_->Done(id);
}

bool Opened::Settle(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (going_) return true;
    if (busy_) return false;
    busy_ = true;
  }
  const bool settled = live::settling(ctx, live_.Leaving, live_.Writing);
  std::lock_guard lock(mu_);
  busy_ = false;
  going_ = settled;
  return settled;
}

bool Opened::Answered(const base::Context& ctx) {
  return live::answering(ctx, live_.Leaving);
}

base::Status Opened::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
  }
  leave();
  if (!index_) return base::Ok();
  return index_->Close();
}

}  // namespace tarvo::adapter::webui
