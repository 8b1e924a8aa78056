#include "core/usecase/vault/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "base/sync.hpp"
#include "core/markdown/parse.hpp"
#include "core/usecase/vault/grouping.hpp"

namespace tarvo::core::usecase::vault {

using base::Error;
using base::Fail;
using base::Status;

namespace {

// A note read and parsed, or why it could not be.
struct Reading {
  std::optional<domain::Note> note;
  int64_t bytes = 0;
  bool vanished = false;  // gone between the walk and the read
  bool troubled = false;  // not read: the note is its name and why
  std::optional<Error> failed;
};

// A note that could not be read or saved, indexed by its name alone with `why` as its
// problem. Its time is left out, so that the next scan reads it again.
domain::Note Troubled(const domain::FileRef& f, std::string why) {
  domain::FileRef ref = f;
  ref.MTime = 0;
  domain::Note note = markdown::Parse(ref, "");
  note.Problems.push_back(std::move(why));
  return note;
}

Reading ReadOne(const base::Context& ctx, const port::VaultReader& reader,
                const domain::FileRef& f) {
  Reading r;
  if (static_cast<uint64_t>(f.Size) > kMaxScannedNoteBytes) {
    r.troubled = true;
    r.note = Troubled(f, fmt::format("this note is {} bytes, larger than the {} a scan reads, so "
                                     "only its name is indexed",
                                     f.Size, kMaxScannedNoteBytes));
    return r;
  }
  auto raw = reader.Read(ctx, f.Path, kMaxScannedNoteBytes);
  if (!raw) {
    if (base::Is(raw.error(), base::ErrNotExist)) {
      r.vanished = true;
    } else if (!ctx.Err()) {
      r.failed = ctx.Err().error();
    } else {
      // The reader's words name the path already.
      r.troubled = true;
      r.note = Troubled(f, fmt::format("this note could not be read, so only its name is "
                                       "indexed: {}",
                                       raw.error().Message()));
    }
    return r;
  }
  r.bytes = static_cast<int64_t>(raw->size());
  r.note = markdown::Parse(f, *raw);
  return r;
}

// Saves `notes` in one transaction; when the index refuses them, saves them one by one and
// indexes each one it refuses by its name alone, with the refusal as its problem. An index
// that refuses even that, or a context that ended, fails the save. `troubled` counts the notes
// saved that way.
base::Status SaveEach(const base::Context& ctx, port::NoteRepository& notes, std::string_view vault,
                      std::vector<domain::Note>& group, int64_t& troubled) {
  auto whole = notes.Save(ctx, vault, group);
  if (whole) return whole;
  if (auto st = ctx.Err(); !st) return st;
  std::vector<domain::Note> one;
  for (auto& note : group) {
    if (auto st = ctx.Err(); !st) return st;
    const domain::FileRef ref = note.Ref;
    one.clear();
    one.push_back(std::move(note));
    auto saved = notes.Save(ctx, vault, one);
    if (saved) continue;
    if (auto st = ctx.Err(); !st) return st;
    one.clear();
    one.push_back(Troubled(ref, fmt::format("this note could not be saved in the index, so only "
                                            "its name is indexed: {}",
                                            saved.error().Message())));
    if (auto st = notes.Save(ctx, vault, one); !st) return st;
    ++troubled;
  }
  return base::Ok();
}

// The notes a scan must read, read and parsed in their order on a thread of their own while the
// caller saves what came before, so that the files, the parser and the index's one writer are
// busy at the same time. A few notes are read in place. The thread stops once the caller stops
// taking (the queue closes when Readahead ends) or the context ends.
class Readahead {
 public:
  static constexpr std::size_t kInPlace = 8;
  static constexpr std::size_t kAhead = 64;

  Readahead(const base::Context& ctx, const port::VaultReader& reader,
            std::vector<domain::FileRef> files)
      : ctx_(ctx), reader_(reader), files_(std::move(files)), queue_(kAhead) {
    if (files_.size() > kInPlace) {
      thread_ = std::jthread([this] {
        for (const domain::FileRef& f : files_) {
          if (ctx_.Done()) break;
          if (!queue_.Push(ctx_, ReadOne(ctx_, reader_, f))) break;
        }
        queue_.Close();
      });
    }
  }
  ~Readahead() {
    queue_.Close();  // a reader waiting for room gives up, then the thread is joined
  }

  // The next note in order; nothing when the context ended.
  std::optional<Reading> Next() {
    if (!thread_.joinable()) {
      if (next_ >= files_.size() || ctx_.Done()) return std::nullopt;
      return ReadOne(ctx_, reader_, files_[next_++]);
    }
    return queue_.Pop(ctx_);
  }

 private:
  const base::Context& ctx_;
  const port::VaultReader& reader_;
  const std::vector<domain::FileRef> files_;
  std::size_t next_ = 0;
  base::Queue<Reading> queue_;
  std::jthread thread_;  // last: joined before the queue goes
};

}  // namespace

Outcome<ScanResult> Scan::Execute(const base::Context& ctx, const domain::Vault& vault) const {
  ScanResult counts;
  auto fail = [&](Error err) { return Outcome<ScanResult>{counts, Fail(std::move(err))}; };

  auto reader = Readers.Open(vault);
  if (!reader) return fail(reader.error());
  if (auto st = Vaults.Save(ctx, vault); !st) return fail(base::Wrap(st.error(), "register vault"));
  auto known = Known.Fingerprints(ctx, vault.ID);
  if (!known) return fail(base::Wrap(known.error(), "read index"));

  std::vector<domain::FileRef> files;
  auto walked = (*reader)->Walk(ctx, [&](const domain::FileRef& f) -> Status {
    files.push_back(f);
    return base::Ok();
  });
  if (!walked) return fail(walked.error());

  Grouping group([&](std::vector<domain::Note>& notes) -> Status {
    // The paths before the notes move into single saves.
    const std::string first = notes.front().Ref.Path, last = notes.back().Ref.Path;
    const std::size_t n = notes.size();
    if (auto st = SaveEach(ctx, Notes, vault.ID, notes, counts.Troubled); !st)
      return Fail(base::Wrap(st.error(),
                             fmt::format("index {} notes of {}, {} to {}", n, vault.Name, first,
                                         last)));
    counts.Indexed += static_cast<int64_t>(n);
    if (OnProgress) OnProgress(counts);
    return base::Ok();
  });

  // Which notes must be read; the paths seen point into `files`, which outlives them.
  std::vector<domain::FileRef> reads;
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  for (const auto& f : files) {
    if (f.Kind == domain::KindBook) {
      ++counts.Assets;
      continue;
    }
    ++counts.Seen;
    seen.insert(f.Path);
    if (auto it = known->find(f.Path);
        it != known->end() && it->second.Unchanged(f) && !RebuildIndex) {
      ++counts.Unchanged;
      continue;
    }
    reads.push_back(f);
  }
  // What a person is working on is indexed first.
  std::stable_sort(reads.begin(), reads.end(),
                   [](const auto& a, const auto& b) { return a.MTime > b.MTime; });
  const std::size_t owed = reads.size();

  auto save = [&]() -> Status {
    Readahead readahead(ctx, **reader, std::move(reads));
    for (std::size_t i = 0; i < owed; ++i) {
      if (auto st = ctx.Err(); !st) return st;
      auto read = readahead.Next();
      if (!read) {
        auto st = ctx.Err();
        return Fail(st ? Error::New("the notes to read ran out") : st.error());
      }
      if (read->vanished) {
        ++counts.Vanished;  // stays as the index knows it until a later scan
        continue;
      }
      if (read->failed) return Fail(*read->failed);
      if (read->troubled) ++counts.Troubled;
      if (auto st = group.Add(std::move(*read->note), read->bytes); !st) return st;
    }
    return group.Flush();
  };
  // A vault the index has never held may be saved with the index's secondary indexes set
  // aside; they are built again however the saving ends, even when it was cancelled.
  auto upkeep = [&](const Error& err) {
    return base::Wrap(err, fmt::format("index upkeep for {}", vault.Name));
  };
  const bool loading = known->empty() && owed > 0;
  if (loading) {
    if (auto st = Maintenance.Loading(ctx, static_cast<int64_t>(owed)); !st)
      return fail(upkeep(st.error()));
  }
  Status saved = save();
  if (loading) {
    auto built = Maintenance.Loaded(base::Context::Background());
    if (saved && !built) saved = Fail(upkeep(built.error()));
  }
  if (!saved) return fail(saved.error());

  std::vector<std::string> gone;
  for (const auto& [path, _] : *known)
    if (!seen.contains(path)) gone.push_back(path);
  if (!gone.empty()) {
    if (auto st = Notes.Remove(ctx, vault.ID, gone); !st)
      return fail(base::Wrap(st.error(), "remove deleted notes"));
    counts.Removed = static_cast<int64_t>(gone.size());
  }
  if (counts.Indexed > 0 || counts.Removed > 0) {
    if (auto st = Maintenance.Changed(ctx); !st) return fail(upkeep(st.error()));
  }
  return {counts, base::Ok()};
}

Outcome<RefreshResult> Refresh::Execute(const base::Context& ctx, const domain::Vault& vault,
                                        const std::vector<std::string>& paths) const {
  RefreshResult out;
  if (paths.empty()) return {out, base::Ok()};
  auto fail = [&](Error err) { return Outcome<RefreshResult>{out, Fail(std::move(err))}; };
  auto reader = Readers.Open(vault);
  if (!reader) return fail(reader.error());

  int64_t troubled = 0;
  Grouping group([&](std::vector<domain::Note>& notes) -> Status {
    return SaveEach(ctx, Notes, vault.ID, notes, troubled);
  });
  for (const auto& path : paths) {
    if (auto st = ctx.Err(); !st) return fail(st.error());
    auto ref = (*reader)->Stat(ctx, path);
    if (!ref) {
      if (base::Is(ref.error(), port::ErrNotANote))
        out.LeftAlone.push_back(path);
      else if (base::Is(ref.error(), base::ErrNotExist))
        out.Removed.push_back(path);
      else
        out.Unreadable.push_back(path);
      continue;
    }
    if (ref->Kind == domain::KindBook) {
      out.Assets.push_back(path);
      continue;
    }
    if (static_cast<uint64_t>(ref->Size) > kMaxScannedNoteBytes) {
      out.Unreadable.push_back(path);
      continue;
    }
    auto raw = (*reader)->Read(ctx, path, kMaxScannedNoteBytes);
    if (!raw) {
      if (!base::Is(raw.error(), base::ErrNotExist)) out.Unreadable.push_back(path);
      continue;  // gone meanwhile: the watcher will say so again
    }
    if (Last != nullptr) {
      uint64_t digest = Readings::Digest(*raw);
      if (Last->Holds(*ref, digest)) {
        out.Held.push_back(path);
        continue;
      }
      Last->Expect(*ref, digest);
    }
    auto size = static_cast<int64_t>(raw->size());
    if (auto st = group.Add(markdown::Parse(*ref, *raw), size); !st)
      return fail(base::Wrap(st.error(), "index"));
    out.Indexed.push_back(path);
  }
  if (auto st = group.Flush(); !st) return fail(base::Wrap(st.error(), "index"));
  std::vector<std::string> drop = out.Removed;
  drop.insert(drop.end(), out.LeftAlone.begin(), out.LeftAlone.end());
  if (!drop.empty()) {
    if (auto st = Notes.Remove(ctx, vault.ID, drop); !st)
      return fail(base::Wrap(st.error(), "remove"));
  }
  return {out, base::Ok()};
}

base::Result<Following> Follow::Begin(const base::Context& ctx, const domain::Vault& vault) const {
  auto watching = Watcher.Watch(ctx, vault);
  if (!watching) return Fail(watching.error());
  return Following{*this, vault, std::shared_ptr<port::Watching>(std::move(*watching))};
}

void Following::Run(const base::Context& ctx) const {
  auto trouble = [&](const Status& st) {
    if (Follow.Trouble) Follow.Trouble(st);
  };
  auto changed = [&](const Followed& m) {
    if (Follow.Changed) Follow.Changed(m);
  };
  while (auto event = Watching->Next(ctx)) {
    if (event->Lost) {
      auto scanned = Follow.Scan.Execute(ctx, Vault);
      if (!scanned.Status) {
        trouble(scanned.Status);
        continue;
      }
      trouble(base::Ok());
      changed(Followed{{}, true, true});
      continue;
    }
    auto refreshed = Follow.Refresh.Execute(ctx, Vault, event->Paths);
    if (!refreshed.Status) {
      trouble(refreshed.Status);
      continue;
    }
    trouble(base::Ok());
    Followed m;
    m.Paths = refreshed.Result.Indexed;
    // A note the index already held as read still changed on disk, as far as the window knows.
    m.Paths.insert(m.Paths.end(), refreshed.Result.Held.begin(), refreshed.Result.Held.end());
    m.Paths.insert(m.Paths.end(), refreshed.Result.Removed.begin(), refreshed.Result.Removed.end());
    // A file that went may have been a book: a removed path cannot be told by looking.
    m.Sources = !refreshed.Result.Assets.empty() || !refreshed.Result.Removed.empty();
    changed(m);
  }
}

}  // namespace tarvo::core::usecase::vault
