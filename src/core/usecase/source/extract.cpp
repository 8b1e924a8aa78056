/*
 * Keeps a vault's books cut into windows in the index, and clears away readings no source uses any
 * more. Execute runs four steps that share one Run: Discover compares the folder with the index,
 * Forgotten records anew the sources whose stored reading has gone, Cut extracts what the index
 * says is owing, and Sweep deletes leftover readings. The order matters, because Discover sets
 * readings aside and Sweep can judge them only once Cut has saved the new sources. Cut prepares
 * sources on several threads, while saving and counting stay on the caller's.
 */
#include "core/usecase/source/extract.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/text/source_text.hpp"

namespace tarvo::core::usecase::source {

namespace {

// The suffixes Sweep deletes for a reading; a kind of file missing here would stay behind in the
// store.
const char* const kSuffixes[] = {".txt", ".partial", ".boxes", ".parts", ".fixes", ".proofread", ".json"};

std::string ContentHash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : digest) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// A file the walk listed that is no longer there (or no longer one the vault holds).
bool Gone(const base::Error& err) {
  return base::Is(err, base::ErrNotExist) || base::Is(err, port::ErrOutside) ||
         base::Is(err, port::ErrNotANote);
}

// Whether the store holds a reading (finished or under way) of `from`/`hash`.
base::Result<bool> HasReading(const base::Context& ctx, const port::DerivedStore& store,
                              const std::string& from, const std::string& hash) {
  for (const char* suffix : {".txt", ".partial"}) {
    auto got = store.Read(ctx, text::ReadingName(from, hash, suffix));
    if (got) return true;
    // Only a missing file counts as no reading. Any other error is passed on, since taking it for
    // a no would make Forgotten record the source again.
    if (!base::Is(got.error(), base::ErrNotExist)) return std::unexpected(got.error());
  }
  return false;
}

// One run over one vault: the result grows as the steps go.
class Run {
 public:
  Run(const Extract& x, const domain::Vault& vault, const port::VaultReader& reader,
      const port::DerivedStore* derived)
      : x_(x), vault_(vault), reader_(reader), derived_(derived) {
    sizes_ = x.Sizes;
    // Large and the overlaps are replaced only at exactly 0, Small and Limit at anything below 1.
    if (sizes_.Large == 0) sizes_.Large = 200;
    if (sizes_.Small < 1) sizes_.Small = 50;
    if (sizes_.LargeOverlap == 0) sizes_.LargeOverlap = 40;
    if (sizes_.SmallOverlap == 0) sizes_.SmallOverlap = 10;
    if (sizes_.Limit < 1) sizes_.Limit = 1000;
    producer_ = x.Area.empty() ? "ocr" : x.Area;
  }

  ExtractResult& result() { return r_; }

  // Walks the folder, records books that are new or changed, and removes from the index those the
  // walk did not meet. Recording writes no hash or recipe, as the content has not been read yet;
  // that is left to Cut.
  base::Status Discover(const base::Context& ctx) {
    auto known = x_.Owing->Fingerprints(ctx, vault_.ID, domain::KindBook);
    if (!known) return base::Fail(base::Wrap(known.error(), "read index"));
    std::set<std::string> found;
    auto walked = reader_.Walk(ctx, [&](const domain::FileRef& ref) -> base::Status {
      if (ref.Kind != domain::KindBook) return base::Ok();
      ++r_.Seen;
      found.insert(ref.Path);
      auto it = known->find(ref.Path);
      if (it != known->end() && !x_.RebuildIndex && it->second.Unchanged(ref)) {
        ++r_.Unchanged;
        return base::Ok();
      }
      if (auto st = Record(ctx, ref); !st) return st;
      ++r_.Recorded;
      return base::Ok();
    });
    // A walk that failed part-way must stop here: books it had not reached would look gone and be
    // removed.
    if (!walked) return walked;

    std::vector<std::string> gone;
    for (const auto& [path, ref] : *known)
      if (!found.contains(path)) gone.push_back(path);
    if (gone.empty()) return base::Ok();
    // Sorted for the binary_search below. The recognised sources are read before RemoveSources,
    // because Sweep needs the From and Hash of those about to go.
    std::sort(gone.begin(), gone.end());
    auto recognised = x_.Owing->Recognised(ctx, vault_.ID, domain::KindBook);
    if (!recognised) return base::Fail(base::Wrap(recognised.error(), "read index"));
    for (auto& rec : *recognised)
      if (!rec.From.empty() && std::binary_search(gone.begin(), gone.end(), rec.Path))
        keptAside_.push_back(std::move(rec));
    if (auto st = x_.Sources->RemoveSources(ctx, vault_.ID, domain::KindBook, gone); !st)
      return base::Fail(base::Wrap(st.error(), "remove"));
    r_.Removed = static_cast<int>(gone.size());
    return base::Ok();
  }

  // Looks for sources whose text came from a reading the store has since lost, and records them
  // afresh so that Cut can make their text again. Without a derived store there is nothing to
  // check.
  base::Status Forgotten(const base::Context& ctx) {
    if (!derived_) return base::Ok();
    auto recognised = x_.Owing->Recognised(ctx, vault_.ID, domain::KindBook);
    if (!recognised) return base::Fail(base::Wrap(recognised.error(), "read index"));
    for (const auto& rec : *recognised) {
      if (auto st = ctx.Err(); !st) return st;
      auto has = HasReading(ctx, *derived_, rec.From, rec.Hash);
      if (!has) return base::Fail(has.error());
      if (*has) continue;
      auto ref = reader_.Stat(ctx, rec.Path);
      if (!ref) {
        if (Gone(ref.error())) continue;
        return base::Fail(base::Wrap(ref.error(), fmt::format("stat {}", rec.Path)));
      }
      if (auto st = Record(ctx, *ref); !st) return st;
      ++r_.Forgotten;
    }
    return base::Ok();
  }

  // Asks the index two questions, first for sources without windows and then for those cut under
  // another recipe, and extracts the answers up to 100 at a time. Both current recipes are passed,
  // so a book cut under either one is left alone.
  base::Status Cut(const base::Context& ctx) {
    const std::vector<std::string> recipes = {Recipe("epub-1", sizes_), Recipe("pdf-1", sizes_)};
    // A source that could not be read still owes and can come back in the next answer. Trying each
    // path once per run lets the loop end when an answer holds nothing new.
    std::set<std::string> tried;
    using Ask = std::function<base::Result<std::vector<std::string>>()>;
    const Ask questions[] = {
        [&] { return x_.Owing->Unchunked(ctx, vault_.ID, domain::KindBook, 100); },
        [&] { return x_.Owing->ByOtherRecipe(ctx, vault_.ID, domain::KindBook, recipes, 100); },
    };
    for (const auto& ask : questions) {
      for (;;) {
        auto paths = ask();
        if (!paths) return base::Fail(base::Wrap(paths.error(), "read index"));
        std::vector<std::string> owed;
        for (const auto& path : *paths)
          if (tried.insert(path).second) owed.push_back(path);
        if (owed.empty()) break;
        if (auto st = Several(ctx, owed); !st) return st;
      }
    }
    return base::Ok();
  }

  // Deletes the readings set aside by Discover, unless a source still uses the same pair of From
  // and Hash. If a book moves from a.pdf to b.pdf, Discover removes the first and Cut gives the
  // second the same hash, so the reading is held and stays.
  base::Status Sweep(const base::Context& ctx) {
    if (!derived_ || keptAside_.empty()) return base::Ok();
    auto recognised = x_.Owing->Recognised(ctx, vault_.ID, domain::KindBook);
    if (!recognised) return base::Fail(base::Wrap(recognised.error(), "read index"));
    std::set<std::pair<std::string, std::string>> held;
    for (const auto& rec : *recognised) held.emplace(rec.From, rec.Hash);
    for (const auto& rec : keptAside_) {
      if (held.contains({rec.From, rec.Hash})) continue;
      for (const char* suffix : kSuffixes) {
        const std::string name = text::ReadingName(rec.From, rec.Hash, suffix);
        auto st = derived_->Remove(ctx, name);
        if (!st && !base::Is(st.error(), base::ErrNotExist))
          return base::Fail(base::Wrap(st.error(), fmt::format("remove {}", name)));
      }
    }
    return base::Ok();
  }

  // Extracting one source.
  base::Status One(const base::Context& ctx, const std::string& path) {
    r_.Reading = path;
    Report();
    return Save(ctx, path, Prepare(ctx, path));
  }

  // Extracting sources in order: the next ones are read and cut on other threads while this one
  // saves what is ready, so reading (which dominates) keeps every core busy and the single
  // writer never waits long. At most `ahead` sources are held at once.
  base::Status Several(const base::Context& ctx, const std::vector<std::string>& paths) {
    const std::size_t ahead = std::max(2u, std::thread::hardware_concurrency());
    // Destroying a future from std::async waits for its task. An early return therefore blocks
    // until the running tasks finish, and none can outlive ctx or paths, which they hold by
    // reference.
    std::deque<std::future<Made>> making;
    std::size_t next = 0;
    auto start = [&] {
      while (next < paths.size() && making.size() < ahead) {
        // launch::async forces a thread of its own; a deferred task would run only inside get()
        // and nothing would be prepared ahead.
        making.push_back(std::async(std::launch::async,
                                    [this, &ctx, &path = paths[next]] { return Prepare(ctx, path); }));
        ++next;
      }
    };
    start();
    for (const auto& path : paths) {
      if (auto st = ctx.Err(); !st) return st;  // the futures still running finish as they end
      r_.Reading = path;
      Report();
      // Tasks are queued in the order of paths and one is taken per round, so the front is the one
      // for path. start() then fills the freed place before the save.
      Made made = making.front().get();
      making.pop_front();
      start();
      if (auto st = Save(ctx, path, std::move(made)); !st) return st;
    }
    return base::Ok();
  }

 private:
  // What reading and cutting one source gave, before anything is written.
  struct Made {
    enum { Ready, Vanished, Unreadable, Failed } Outcome = Ready;
    base::Status Why;  // Failed: the error that ends the run
    port::Source Source;
    std::vector<port::SourceWindow> Windows;
  };

  // Reads and cuts the source at `path`; touches nothing shared but the ports.
  Made Prepare(const base::Context& ctx, const std::string& path) const {
    Made m;
    auto ref = reader_.Stat(ctx, path);
    if (!ref) {
      if (Gone(ref.error())) return {.Outcome = Made::Vanished};
      return {.Outcome = Made::Failed,
              .Why = base::Fail(base::Wrap(ref.error(), fmt::format("stat {}", path)))};
    }
    auto bytes = reader_.Read(ctx, path);
    if (!bytes) {
      if (Gone(bytes.error())) return {.Outcome = Made::Vanished};
      // Asked first so that a cancelled read ends the run instead of being counted as an
      // unreadable file.
      if (auto st = ctx.Err(); !st) return {.Outcome = Made::Failed, .Why = st};
      return {.Outcome = Made::Unreadable};
    }
    auto reader = text::ReaderName(*ref);
    if (!reader) return {.Outcome = Made::Unreadable};
    // The hash has to be set before Produce, which looks up a reading by it and fills in TextFrom.
    m.Source = port::Source{ref->Path, ref->Kind, ref->Size, ref->MTime, ContentHash(*bytes),
                            Recipe(*reader, sizes_), ""};
    auto doc = Produce(ctx, *bytes, *ref, m.Source);
    if (!doc) {
      // A read cut short by the context ends the run; any other failure leaves the book owing.
      if (auto st = ctx.Err(); !st) return {.Outcome = Made::Failed, .Why = st};
      return {.Outcome = Made::Unreadable};
    }
    m.Windows = WindowsOf(*doc, sizes_);
    return m;
  }

  // Writes what Prepare made and counts it.
  base::Status Save(const base::Context& ctx, const std::string& path, Made made) {
    switch (made.Outcome) {
      case Made::Vanished:
        ++r_.Vanished;
        return base::Ok();
      case Made::Unreadable:
        ++r_.Unreadable;
        return base::Ok();
      case Made::Failed:
        return made.Why;
      case Made::Ready:
        break;
    }
    if (auto st = x_.Sources->SaveExtraction(ctx, vault_.ID, made.Source, made.Windows); !st)
      return base::Fail(base::Wrap(st.error(), fmt::format("write the chunks of {}", path)));
    ++r_.Extracted;
    // Each window counts itself and its small ones: one with 4 small windows adds 5.
    for (const auto& w : made.Windows) r_.Chunks += 1 + static_cast<int>(w.Small.size());
    Report();
    return base::Ok();
  }

  base::Status Record(const base::Context& ctx, const domain::FileRef& ref) {
    port::Source s{ref.Path, ref.Kind, ref.Size, ref.MTime, "", "", ""};
    if (auto st = x_.Sources->SaveSource(ctx, vault_.ID, s); !st)
      return base::Fail(base::Wrap(st.error(), fmt::format("record {}", ref.Path)));
    return base::Ok();
  }

  // The recognised reading of the file's content when the store has one; else its own text.
  base::Result<text::Document> Produce(const base::Context& ctx, std::string_view bytes,
                                       const domain::FileRef& ref, port::Source& source) const {
    // A partial reading is enough for this branch, as HasReading accepts either file. TextFrom
    // stays empty when the file's own text is used.
    if (derived_) {
      auto has = HasReading(ctx, *derived_, producer_, source.Hash);
      if (!has) return std::unexpected(has.error());
      if (*has) {
        source.TextFrom = producer_;
        return text::Composed(ctx, *derived_, producer_, source.Hash);
      }
    }
    return text::Read(ctx, x_.Documents, bytes, ref);
  }

  void Report() {
    if (x_.OnProgress) x_.OnProgress(r_);
  }

  const Extract& x_;
  const domain::Vault& vault_;
  const port::VaultReader& reader_;
  const port::DerivedStore* derived_;  // absent: no reading is looked for
  window::Sizes sizes_;
  std::string producer_;
  std::vector<port::Recognised> keptAside_;
  ExtractResult r_;
};

}  // namespace

namespace {

// The vault's reader and its derived store (when the extraction has stores), for one run.
struct Opened {
  std::unique_ptr<port::VaultReader> Reader;
  std::unique_ptr<port::DerivedStore> Derived;
};

// Derived stays null when the extraction has no stores. Run borrows both objects, so the Opened
// has to outlive it.
base::Result<Opened> OpenFor(const Extract& x, const domain::Vault& vault) {
  Opened o;
  auto reader = x.Readers->Open(vault);
  if (!reader) return std::unexpected(reader.error());
  o.Reader = std::move(*reader);
  if (x.Derived) {
    auto store = x.Derived->Open(vault);
    if (!store) return base::Fail(base::Wrap(store.error(), "open the derived store"));
    o.Derived = std::move(*store);
  }
  return o;
}

}  // namespace

base::Result<ExtractResult> Extract::Execute(const base::Context& ctx,
                                             const domain::Vault& vault) const {
  auto opened = OpenFor(*this, vault);
  if (!opened) return std::unexpected(opened.error());
  Run run(*this, vault, *opened->Reader, opened->Derived.get());
  // The first failing step ends the run and its counts are not returned, but nothing already saved
  // is undone here.
  for (auto step : {&Run::Discover, &Run::Forgotten, &Run::Cut, &Run::Sweep})
    if (auto st = (run.*step)(ctx); !st) return std::unexpected(st.error());
  return run.result();
}

// Extracts a single source without the walk or the sweep. Success does not mean it was extracted:
// a vanished or unreadable file also returns a result, and shows only in the counts.
base::Result<ExtractResult> Extract::One(const base::Context& ctx, const domain::Vault& vault,
                                         const std::string& path) const {
  auto opened = OpenFor(*this, vault);
  if (!opened) return std::unexpected(opened.error());
  Run run(*this, vault, *opened->Reader, opened->Derived.get());
  if (auto st = run.One(ctx, path); !st) return std::unexpected(st.error());
  return run.result();
}

}  // namespace tarvo::core::usecase::source
