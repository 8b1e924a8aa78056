/*
 * Works out which note a link leads to and keeps the parent links free of circles when links are
 * added or changed. Targets are first resolved through the index, then the ancestors of the
 * would-be parent are walked to see whether the child is among them, and only then does the
 * guarded edit open the note and change its frontmatter. The checks before the edit see what the
 * index holds, not the files. An empty path stands for "no such note" throughout and is not an
 * error.
 */
#include "core/usecase/note/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>

#include "base/quote.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "core/domain/names.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/reach.hpp"

namespace tarvo::core::usecase::note {

namespace reach {

namespace {

// Splits at each slash: "a/b" gives "a" and "b", and an empty text gives one empty part. The parts
// are views into `dir`, which must outlive them.
std::vector<std::string_view> Folders(std::string_view dir) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    std::size_t slash = dir.find('/', at);
    parts.push_back(dir.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

}  // namespace

// Tries the rules from strictest to loosest: the name as a full path in the vault, the name beside
// `from`, the only note so named, and last the note sharing the most leading folders with `from`.
// The first rule that fits wins.
base::Result<std::string> Resolve(const base::Context& ctx, port::NoteQueries& notes,
                                  std::string_view vaultID, std::string_view from,
                                  std::string_view name, std::string_view also) {
  const std::string base = domain::Basename(name);
  if (base.empty()) return std::string();
  auto named = notes.Named(ctx, vaultID, base);
  if (!named) return base::Fail(named.error());
  std::vector<std::string> candidates = std::move(*named);
  // `also` is a path the index may not know yet, such as a note about to be created. It joins only
  // when its base name fits and it is not listed already; sorting then puts it where its path
  // belongs, so that ties below do not depend on it having come last.
  if (!also.empty() && base::EqualFold(domain::Basename(also), base) &&
      std::find(candidates.begin(), candidates.end(), also) == candidates.end()) {
    candidates.emplace_back(also);
    std::sort(candidates.begin(), candidates.end());
  }
  if (candidates.empty()) return std::string();

  std::string full(name);
  // The candidates are paths with extensions, so a bare "plan" is compared as "plan.md".
  if (base::ExtOf(name).empty()) full += ".md";
  for (const auto& c : candidates)
    if (base::EqualFold(c, full)) return c;
  const std::string home = base::DirOf(from);
  const std::string beside = base::JoinPath(home, full);
  for (const auto& c : candidates)
    if (base::EqualFold(c, beside)) return c;
  if (candidates.size() == 1) return candidates.front();

  // From "a/b/n.md", the name "x" with candidates "a/x.md" and "a/b/c/x.md" shares one folder with
  // the first and two with the second, so the second is taken.
  const auto ours = Folders(home);
  std::size_t best = 0;
  // Starting below zero lets a candidate that shares no folder be chosen. Only a larger count
  // replaces the best, so the earliest candidate wins a tie.
  int most = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string dir = base::DirOf(candidates[i]);
    const auto theirs = Folders(dir);
    int shared = 0;
    while (shared < static_cast<int>(ours.size()) && shared < static_cast<int>(theirs.size()) &&
           ours[shared] == theirs[shared])
      ++shared;
    if (shared > most) {
      most = shared;
      best = i;
    }
  }
  return candidates[best];
}

// Goes through every path the index has a fingerprint for and compares identities one by one, so
// the cost grows with the vault. Empty when no note has the identity.
base::Result<std::string> Identified(const base::Context& ctx, port::NoteQueries& notes,
                                     std::string_view vaultID, std::string_view id) {
  auto known = notes.Fingerprints(ctx, vaultID);
  if (!known) return base::Fail(known.error());
  std::vector<std::string> paths;
  paths.reserve(known->size());
  for (const auto& [path, ref] : *known) paths.push_back(path);
  auto refs = notes.Notes(ctx, vaultID, paths);
  if (!refs) return base::Fail(refs.error());
  for (const auto& [path, ref] : *refs)
    if (ref.ID == id) return path;
  return std::string();
}

// Walks breadth first from `start` to its parents and their parents, and is true once `goal` turns
// up, at once when both are the same note. `extra` adds edges not yet written; `skip`, which may
// be null, leaves out links about to change.
base::Result<bool> Above(const base::Context& ctx, port::LinkQueries& links,
                         std::string_view vaultID, std::string_view start, std::string_view goal,
                         const std::vector<Edge>& extra,
                         const std::function<bool(const domain::ResolvedLink&)>& skip) {
  std::set<std::string, std::less<>> visited{std::string(start)};
  std::deque<std::string> queue{std::string(start)};
  while (!queue.empty()) {
    if (auto done = ctx.Err(); !done) return base::Fail(done.error());
    std::string at = std::move(queue.front());
    queue.pop_front();
    if (at == goal) return true;
    std::vector<std::string> parents;
    auto written = links.Links(ctx, vaultID, at);
    if (!written) return base::Fail(written.error());
    // A parent is declared from either end: by the note's own parent link, or by another note's
    // child link to it, read from the backlinks below. Targets in other vaults are not followed.
    for (const auto& l : *written)
      if (l.Link.Role == domain::RoleParent && !l.To.empty() && l.ToVault == vaultID &&
          !(skip && skip(l)))
        parents.push_back(l.To);
    auto reaching = links.Backlinks(ctx, vaultID, at);
    if (!reaching) return base::Fail(reaching.error());
    for (const auto& l : *reaching)
      if (l.Link.Role == domain::RoleChild && !l.From.empty() && !(skip && skip(l)))
        parents.push_back(l.From);
    for (const auto& e : extra)
      if (e.Child == at) parents.push_back(e.Parent);
    // Each note is queued once, which also ends the walk when the index already holds a circle.
    for (auto& p : parents)
      if (visited.insert(p).second) queue.push_back(std::move(p));
  }
  return false;
}

}  // namespace reach

namespace {

bool Kinship(const domain::LinkRole& role) {
  return role == domain::RoleParent || role == domain::RoleChild;
}

// "<from>: <role> <target>: <err>", as failures inside a change read.
base::Error About(const base::Error& err, std::string_view from, const domain::Link& link) {
  return base::Wrap(err, fmt::format("{}: {} {}", from, link.Role.str(), link.Target.Written()));
}

base::Error NotWritten(const domain::Address& target) {
  return base::Error::New(fmt::format("no link to {} is written here", target.String()));
}

}  // namespace

base::Status Linking::Add(const base::Context& ctx, const domain::Vault& vault,
                          std::string_view given, const std::vector<domain::Link>& links) const {
  // Nothing to add succeeds without the note being looked at, even if it does not exist.
  if (links.empty()) return base::Ok();
  for (const auto& link : links)
    if (auto ok = Writable(link); !ok) return ok;
  const std::string from = detail::Cleaned(given);

  // Where each link leads, as far as the index can tell before anything is written.
  std::vector<std::string> to(links.size());
  // `to` runs parallel to `links`. An entry stays empty when the target cannot be told, and such a
  // link passes the circle check unexamined.
  if (Notes != nullptr) {
    for (std::size_t i = 0; i < links.size(); ++i) {
      const auto& link = links[i];
      if (link.Target.Scheme == "name") {
        auto reached = reach::Resolve(ctx, *Notes, vault.ID, from, link.Target.Value, from);
        if (!reached) return base::Fail(reached.error());
        to[i] = std::move(*reached);
      } else if (link.Target.Scheme == "note" && Links != nullptr && Kinship(link.Role)) {
        // Looked up only for parent and child links, since the circle check is what needs the
        // path. A link of another role to the note's own identity is caught inside the edit.
        auto reached = reach::Identified(ctx, *Notes, vault.ID, link.Target.Value);
        if (!reached) return base::Fail(reached.error());
        to[i] = std::move(*reached);
      }
      if (to[i] == from) return base::Fail(About(ErrSelfLink, from, link));
    }
  }
  if (Links != nullptr) {
    // Links of one call can close a circle together. With B given to A as parent and then as
    // child, the first edge waits here, and the walk up from A for the second one meets B.
    std::vector<reach::Edge> pending;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (!Kinship(links[i].Role) || to[i].empty()) continue;
      reach::Edge edge =
          links[i].Role == domain::RoleParent ? reach::Edge{from, to[i]} : reach::Edge{to[i], from};
      // The new parent must not already lie below the child.
      auto cycle = reach::Above(ctx, *Links, vault.ID, edge.Parent, edge.Child, pending, nullptr);
      if (!cycle) return base::Fail(cycle.error());
      if (*cycle) return base::Fail(About(ErrParentCycle, from, links[i]));
      pending.push_back(std::move(edge));
    }
  }

  // With no fingerprint and no overwrite, the write is guarded by the edit's own look at the file,
  // and a missing note is a failure. Only the status is passed on, so a failed index refresh is
  // reported although the links are written.
  detail::editing edit{Readers, Writers, Index, Now, {}, false, std::nullopt};
  return edit
      .apply(
          ctx, vault, from,
          [&](markdown::Document& doc) -> base::Status {
            // The note's own identity is known only once it is open, so this self check has to
            // wait until here. A note without an identity cannot match.
            auto [own, found] = doc.Identifier();
            for (const auto& link : links) {
              if (found && !own.empty() && link.Target.Scheme == "note" && link.Target.Value == own)
                return base::Fail(base::Wrap(
                    ErrSelfLink, fmt::format("{} {}", link.Role.str(), link.Target.Written())));
            }
            for (const auto& link : links)
              if (auto ok = doc.AddLink(link); !ok) return ok;
            return base::Ok();
          })
      .Status;
}

base::Status Linking::Update(const base::Context& ctx, const domain::Vault& vault,
                             std::string_view given, const domain::Address& target,
                             const domain::Link& change) const {
  // An empty role means the role is left alone, so only a given one is checked.
  if (!change.Role.empty() && !domain::KnownRole(change.Role))
    return base::Failf("{} is not a role a link can carry", base::Quote(change.Role.str()));
  const std::string from = detail::Cleaned(given);

  // A link turned into a parent or child link must not close a circle either. Every entry of
  // `from` reaching the target takes the new role, so their old roles do not count.
  if (Kinship(change.Role) && Links != nullptr && Notes != nullptr) {
    // Starts as an empty success, so a target with any other scheme skips the circle check.
    base::Result<std::string> reached = std::string();
    if (target.Scheme == "name")
      reached = reach::Resolve(ctx, *Notes, vault.ID, from, target.Value, from);
    else if (target.Scheme == "note")
      reached = reach::Identified(ctx, *Notes, vault.ID, target.Value);
    if (!reached) return base::Fail(reached.error());
    if (!reached->empty() && *reached != from) {
      reach::Edge edge = change.Role == domain::RoleParent ? reach::Edge{from, *reached}
                                                           : reach::Edge{*reached, from};
      // If A names B as parent and that link becomes a child link, the walk from A would meet B
      // through the old role and refuse the change; leaving the entry out prevents that.
      auto rewritten = [&](const domain::ResolvedLink& l) {
        return l.From == from && l.Link.Target == target;
      };
      auto cycle = reach::Above(ctx, *Links, vault.ID, edge.Parent, edge.Child, {}, rewritten);
      if (!cycle) return base::Fail(cycle.error());
      if (*cycle) {
        domain::Link link = change;
        link.Target = target;
        return base::Fail(About(ErrParentCycle, from, link));
      }
    }
  }

  detail::editing edit{Readers, Writers, Index, Now, {}, false, std::nullopt};
  return edit
      .apply(ctx, vault, from,
             [&](markdown::Document& doc) -> base::Status {
               auto changed = doc.UpdateLink(target, change);
               if (!changed) return base::Fail(changed.error());
               // Failing inside the change ends the edit before its write, so a target that
               // matches nothing leaves the file as it was.
               if (*changed == 0) return base::Fail(NotWritten(target));
               return base::Ok();
             })
      .Status;
}

// Taking a link away cannot close a circle, so no index is asked first. The path is cleaned by the
// edit itself.
base::Status Linking::Remove(const base::Context& ctx, const domain::Vault& vault,
                             std::string_view from, const domain::Address& target,
                             const domain::LinkRole& role) const {
  detail::editing edit{Readers, Writers, Index, Now, {}, false, std::nullopt};
  return edit
      .apply(ctx, vault, from,
             [&](markdown::Document& doc) -> base::Status {
               auto removed = doc.RemoveLink(target, role);
               if (!removed) return base::Fail(removed.error());
               if (*removed == 0) return base::Fail(NotWritten(target));
               return base::Ok();
             })
      .Status;
}

// Both lists come from the index, so an edit shows here only after a refresh. If either query
// fails, neither list is returned.
base::Result<NoteLinks> ShowLinks::Execute(const base::Context& ctx, const domain::Vault& vault,
                                           std::string_view path) const {
  const std::string at = detail::Cleaned(path);
  NoteLinks out;
  auto written = Links.Links(ctx, vault.ID, at);
  if (!written) return base::Fail(written.error());
  out.Links = std::move(*written);
  auto reaching = Links.Backlinks(ctx, vault.ID, at);
  if (!reaching) return base::Fail(reaching.error());
  out.Backlinks = std::move(*reaching);
  return out;
}

}  // namespace tarvo::core::usecase::note
