#include <fmt/format.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/vault_path.hpp"
#include "core/domain/names.hpp"
#include "core/markdown/document.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/moving.hpp"

namespace tarvo::core::usecase::note {

namespace {

// True when some element of the cleaned path begins with a dot: the vault never holds such a
// path (its own folder, its trash, hidden folders), although the folder writer lets a move put
// notes below ".trash" for removal.
bool Hidden(std::string_view cleaned) {
  std::size_t start = 0;
  for (;;) {
    if (start < cleaned.size() && cleaned[start] == '.') return true;
    std::size_t slash = cleaned.find('/', start);
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// What re-aiming one link did to the note holding it.
struct Repair {
  bool Changed = false;  // the note was written
  base::Status Status;   // a failure; the note may still have been written
};

// Re-aims, in the note at `in`, every link written to `target` at `aim`. The caller holds the
// vault's write lock, so the note read here is the latest any use case of this process wrote,
// and it is written without a fingerprint, as nothing of this process can change it in
// between. Frontmatter links keep their quoting, prose links what follows the target inside
// the brackets.
Repair RepairLink(const base::Context& ctx, const port::VaultReader& reader,
                  const port::VaultWriter& writer, const std::string& in,
                  const domain::Address& target, const std::string& aim) {
  if (!domain::Nameable(aim)) return {};
  auto raw = reader.Read(ctx, in);
  if (!raw) {
    if (base::Is(raw.error(), base::ErrNotExist)) return {};
    return {false, base::Fail(base::Wrap(raw.error(), fmt::format("read {}", in)))};
  }
  auto doc = markdown::Document::Open(*raw);
  if (!doc) return {};

  // A frontmatter that cannot be changed a key at a time keeps its links; the prose is
  // repaired all the same and the refusal is reported.
  base::Status refused;
  int changed = 0;
  if (auto n = doc->PointLinksAt(target, aim); n)
    changed += *n;
  else
    refused = base::Fail(base::Wrap(n.error(), in));
  changed += doc->PointProseAt(target, aim);
  if (changed == 0) return {false, refused};

  auto wrote = writer.Write(ctx, in, doc->Bytes(), domain::FileRef{});
  if (!wrote) return {false, base::Fail(wrote.error())};
  return {true, refused};
}

// Keeps the first failure and joins the later ones to it.
void Keep(base::Status& into, const base::Status& failure) {
  if (failure) return;
  if (into)
    into = failure;
  else
    into = base::Fail(base::Join(into.error(), failure.error()));
}

// How the repairs after a move ended.
struct Repairs {
  base::Status Status;    // failures of single repairs, or of the index refresh after them
  bool Finished = false;  // every backlink was looked at: nothing is left to do later
};

// The repairs after the note moved from `moved.From` to `moved.To` and the index learnt of it:
// each link that reached the note is resolved again; one that reaches nothing is re-aimed in
// the note holding it, one that reaches another note is reported. Fills `moved`. The caller
// holds the vault's write lock.
Repairs RepairAll(const base::Context& ctx, const Move& uc, const domain::Vault& vault,
                  const port::VaultReader& reader, const port::VaultWriter& writer,
                  const std::vector<domain::ResolvedLink>& backlinks, Moved& moved) {
  const std::string& from = moved.From;
  const std::string& to = moved.To;
  // The name the repaired links are aimed at: the bare name, or the path without extension
  // when other notes answer to the same name and the bare name could reach one of them.
  Repairs out;
  std::string aim = domain::Basename(to);
  if (uc.Names) {
    auto named = uc.Names->Named(ctx, vault.ID, aim);
    if (!named)
      Keep(out.Status, base::Fail(named.error()));
    else if (named->size() > 1)
      aim = detail::withoutExtension(to);
  }
  std::set<std::pair<std::string, domain::Address>> done;
  std::set<std::string> repaired;
  for (const auto& back : backlinks) {
    if (auto st = ctx.Err(); !st) {
      Keep(out.Status, st);
      return out;
    }
    // A link the note makes to itself now lives at the new path.
    std::string in = back.From == from ? to : back.From;
    const domain::Address& target = back.Link.Target;
    if (!done.emplace(in, target).second) continue;

    auto links = uc.Links.Links(ctx, vault.ID, in);
    if (!links) {
      Keep(out.Status, base::Fail(links.error()));
      continue;
    }
    const domain::ResolvedLink* now = nullptr;
    for (const auto& l : *links)
      if (l.Link.Target == target) {
        now = &l;
        break;
      }
    if (!now) continue;  // the note no longer makes this link
    bool ours = now->ToVault.empty() || now->ToVault == vault.ID;
    if (now->To == to && ours) continue;
    // An index that has not yet learnt of the move still answers with the old path.
    if (!now->To.empty() && !(now->To == from && ours)) {
      moved.Retargeted.push_back(note::Retargeted{in, target, now->To});
      continue;
    }
    auto r = RepairLink(ctx, reader, writer, in, target, aim);
    Keep(out.Status, r.Status);
    if (r.Changed && repaired.insert(in).second) moved.Repaired.push_back(in);
  }
  out.Finished = true;
  if (!moved.Repaired.empty() && uc.Index) Keep(out.Status, uc.Index(ctx, vault, moved.Repaired));
  return out;
}

// Whether something is at `path`: a note, or anything the vault does not count as one.
base::Result<bool> There(const base::Context& ctx, const port::VaultReader& reader,
                         const std::string& path, bool note_only) {
  auto seen = reader.Stat(ctx, path);
  if (seen) return true;
  if (base::Is(seen.error(), base::ErrNotExist)) return false;
  if (base::Is(seen.error(), port::ErrNotANote)) return !note_only;
  return base::Fail(seen.error());
}

}  // namespace

std::string Into(std::string_view folder, std::string_view path) {
  return base::JoinPath(folder, base::BaseOf(path));
}

Outcome<Moved> Move::Execute(const base::Context& ctx, const domain::Vault& vault,
                             std::string_view fromPath, std::string_view toPath) const {
  Outcome<Moved> out;
  out.Result.From = std::string(fromPath);
  out.Result.To = std::string(toPath);
  auto fail = [&](base::Error err) {
    out.Status = base::Fail(std::move(err));
    return std::move(out);
  };
  if (auto st = ctx.Err(); !st) return fail(st.error());
  auto from = detail::Inside(fromPath);
  if (!from) return fail(from.error());
  auto to = detail::Inside(toPath);
  if (!to) return fail(to.error());
  out.Result.From = *from;
  out.Result.To = *to;
  if (*from == *to) return out;
  if (Hidden(*to)) return fail(base::Wrap(port::ErrNotANote, toPath));

  // The whole move runs under the vault's write lock, so that moves of one vault (and every
  // guarded edit) never interleave: the backlinks taken here are still true when the links are
  // repaired, and a note holding such a link cannot move away meanwhile.
  auto held = Writers.Hold(ctx, vault);
  if (!held) return fail(held.error());
  port::Release release = std::move(*held);

  // Which links reach the note, asked before anything moves.
  auto backlinks = Links.Backlinks(ctx, vault.ID, *from);
  if (!backlinks) return fail(backlinks.error());

  auto reader = Readers.Open(vault);
  if (!reader) return fail(reader.error());
  auto writer = Writers.Open(vault);
  if (!writer) return fail(writer.error());

  // Written down before the file moves, so that a move cut short after it can be finished
  // later (Resume).
  std::string record;
  if (Log) {
    auto id = Log->Begin(ctx, vault, port::PendingMove{{}, *from, *to, *backlinks});
    if (!id) return fail(id.error());
    record = std::move(*id);
  }
  if (auto moved = (*writer)->Move(ctx, *from, *to); !moved) {
    base::Error err = moved.error();
    if (base::Is(err, base::ErrNotExist))
      err = base::Wrap(ErrNoNote, fmt::format("move {}", *from));
    if (!record.empty())
      if (auto ended = Log->End(ctx, vault, record); !ended) err = base::Join(err, ended.error());
    return fail(std::move(err));
  }
  out.Result.Landed = true;

  base::Status indexed;
  if (Index) indexed = Index(ctx, vault, {*from, *to});
  // The file has moved whatever the index says: the window follows it in any case.
  if (Moving) Moving(ctx, domain::Went{*from, *to});
  // Without the index knowing of the move, the links cannot be resolved again; the record
  // stays, so that Resume repairs them.
  if (!indexed) return fail(indexed.error());

  auto done = RepairAll(ctx, *this, vault, **reader, **writer, *backlinks, out.Result);
  // Repairs that failed are reported, not tried again; only repairs never reached are left to
  // Resume.
  if (!record.empty() && done.Finished) Keep(done.Status, Log->End(ctx, vault, record));
  out.Status = std::move(done.Status);
  return out;
}

Outcome<std::vector<Moved>> Move::Resume(const base::Context& ctx,
                                         const domain::Vault& vault) const {
  Outcome<std::vector<Moved>> out;
  if (Log == nullptr) return out;
  auto fail = [&](base::Error err) {
    out.Status = base::Fail(std::move(err));
    return std::move(out);
  };
  if (auto st = ctx.Err(); !st) return fail(st.error());
  auto held = Writers.Hold(ctx, vault);
  if (!held) return fail(held.error());
  port::Release release = std::move(*held);

  auto pending = Log->Pending(ctx, vault);
  if (!pending) return fail(pending.error());
  if (pending->empty()) return out;
  auto reader = Readers.Open(vault);
  if (!reader) return fail(reader.error());
  auto writer = Writers.Open(vault);
  if (!writer) return fail(writer.error());

  base::Status failed;
  for (const auto& p : *pending) {
    if (auto st = ctx.Err(); !st) {
      Keep(failed, st);
      break;
    }
    const std::string what = fmt::format("finish moving {} to {}", p.From, p.To);
    auto left = There(ctx, **reader, p.From, false);
    auto landed = There(ctx, **reader, p.To, true);
    if (!left || !landed) {
      Keep(failed, base::Fail(base::Wrap(left ? landed.error() : left.error(), what)));
      continue;
    }
    // The move never happened, or what lies at the two paths no longer says what became of
    // the note: nothing is known to repair.
    if (*left || !*landed) {
      Keep(failed, Log->End(ctx, vault, p.ID));
      continue;
    }
    Moved m{p.From, p.To, true, {}, {}};
    if (Index)
      if (auto st = Index(ctx, vault, {p.From, p.To}); !st) {
        Keep(failed, base::Fail(base::Wrap(st.error(), what)));
        continue;
      }
    if (Moving) Moving(ctx, domain::Went{p.From, p.To});
    auto done = RepairAll(ctx, *this, vault, **reader, **writer, p.Backlinks, m);
    if (!done.Status) Keep(failed, base::Fail(base::Wrap(done.Status.error(), what)));
    if (done.Finished) Keep(failed, Log->End(ctx, vault, p.ID));
    out.Result.push_back(std::move(m));
  }
  out.Status = std::move(failed);
  return out;
}

}  // namespace tarvo::core::usecase::note
