/*
 * Answers questions about one vault's notes and links by running named statements and shaping
 * their rows into domain values. A query passes Ask a callback, which receives the prepared
 * statements and the vault's integer key, collects rows through Rows and returns the first error
 * in place of a partial answer. Link rows become unresolved links through LinkAt and Written;
 * where they must lead somewhere, a Resolver made for that one call finds the candidates of a name
 * and Pick chooses among them. Search instead consumes scored windows from chunk::ByScore and
 * turns them into a ranking of notes.
 */
#include "adapter/index/note/queries.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <map>
#include <optional>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "adapter/index/asking.hpp"
#include "adapter/index/chunk/expression.hpp"
#include "adapter/index/chunk/queries.hpp"
#include "adapter/index/prepared.hpp"
#include "adapter/index/note/catalogue.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "core/domain/names.hpp"

namespace tarvo::adapter::index::note {

namespace domain = core::domain;

namespace {

// A link as a query row gives it: scheme, value, role, type, note, label from column `at`.
domain::Link LinkAt(const Stmt& r, int at) {
  domain::Link l;
  // The six columns must stand together in this order in each statement that lists links. Only the
  // offset differs: Links reads from column 0, Ambiguous and Dangling from 1, Backlinks from 2.
  l.Target.Scheme = r.Text(at);
  l.Target.Value = r.Text(at + 1);
  l.Role = domain::LinkRole(r.Text(at + 2));
  l.Type = r.Text(at + 3);
  l.Note = r.Text(at + 4);
  l.Label = r.Text(at + 5);
  return l;
}

// Unicode simple case folding of one character: its lower case of its upper case, which puts
// every member of a folding orbit (k, K and the Kelvin sign) on one character.
utf8proc_int32_t Fold(char32_t cp) {
  const auto c = static_cast<utf8proc_int32_t>(cp);
  // Lower case alone would not do: final sigma and ordinary small sigma are both lower case
  // already and would stay apart, while going through capital sigma brings both to the ordinary
  // one.
  return utf8proc_tolower(utf8proc_toupper(c));
}

// Equal under simple case folding, character by character.
bool EqualSimpleFold(std::string_view a, std::string_view b) {
  // Each side has its own byte position because characters that fold together may differ in
  // length: k is one byte in UTF-8 and the Kelvin sign three. For the same reason the sizes cannot
  // be compared up front.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const base::Rune ra = base::DecodeRune(a, i);
    const base::Rune rb = base::DecodeRune(b, j);
    if (ra.cp != rb.cp && Fold(ra.cp) != Fold(rb.cp)) return false;
    i += ra.len;
    j += rb.len;
  }
  // Both strings must be used up, or a prefix would count as equal to the longer string.
  return i == a.size() && j == b.size();
}

// The name with ".md" added when its last segment has no extension.
std::string FullName(std::string_view name) {
  std::string full(name);
  if (base::ExtOf(name).empty()) full += ".md";
  return full;
}

// Splits a folder path at its slashes: "a/b" gives "a" and "b", and an empty path gives one empty
// part, so the result has at least one element. The parts are views into `dir`, whose characters
// must outlive them.
std::vector<std::string_view> Folders(std::string_view dir) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = dir.find('/', at);
    parts.push_back(dir.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

// Where links lead, for one question: candidates are looked up once per name.
class Resolver {
 public:
  // The statements are held by reference, so a Resolver must not outlive the callback that
  // received them.
  Resolver(Prepared& st, int64_t vault, std::string_view vaultID)
      : st_(st), vault_(vault), vaultID_(vaultID) {}

  // The notes of the vault that `name` may mean, in path order.
  base::Result<const std::vector<std::string>*> Candidates(const std::string& name) {
    // The pointer handed out leads into the cache. It stays valid while more names are added,
    // since a std::map does not move its elements, but it dies with the Resolver. A name without
    // candidates is cached as an empty list and is not looked up again.
    if (auto it = cache_.find(name); it != cache_.end()) return &it->second;
    std::vector<std::string> paths;
    // The statement is given the name as written, with its extension completed, and reduced to its
    // base name. The row order is kept, and Pick depends on it to break ties.
    auto ok = Rows(
        st_, "candidates", [&](const Stmt& r) { paths.push_back(r.Text(0)); }, vault_, name,
        FullName(name), domain::Basename(name));
    if (!ok) return std::unexpected(ok.error());
    return &cache_.emplace(name, std::move(paths)).first->second;
  }

  // Sets To, ToVault and Ambiguous of a link whose Link and From are set.
  base::Status Resolve(domain::ResolvedLink& link) {
    // A scheme other than "name" or "note" falls through both branches: the link keeps its empty
    // To and the status is still success.
    const domain::Address& target = link.Link.Target;
    if (target.Scheme == "name") {
      auto cands = Candidates(target.Value);
      if (!cands) return std::unexpected(cands.error());
      auto [path, ambiguous] = Pick(link.From, target.Value, **cands);
      link.Ambiguous = ambiguous;
      if (!path.empty()) {
        link.To = std::move(path);
        link.ToVault = vaultID_;
      }
    } else if (target.Scheme == "note") {
      // An identifier is looked up without the vault, so the vault comes from the row and may
      // differ from the one being asked about. When no row matches, the pair of empty strings is
      // cached, and the link is left with neither vault nor path.
      auto it = byID_.find(target.Value);
      if (it == byID_.end()) {
        std::pair<std::string, std::string> found;
        auto ok = Rows(
            st_, "note_by_identifier",
            [&](const Stmt& r) {
              found = {r.Text(0), r.Text(1)};
            },
            target.Value);
        if (!ok) return ok;
        it = byID_.emplace(target.Value, std::move(found)).first;
      }
      link.ToVault = it->second.first;
      link.To = it->second.second;
    }
    return base::Ok();
  }

 private:
  Prepared& st_;
  int64_t vault_;
  std::string vaultID_;
  std::map<std::string, std::vector<std::string>> cache_;
  std::map<std::string, std::pair<std::string, std::string>> byID_;  // vault, path
};

// A link with only what a row says: From and the link as written.
domain::ResolvedLink Written(std::string from, domain::Link link) {
  // To, ToVault and Ambiguous keep their initial values here; a caller that needs them fills them
  // in afterwards.
  domain::ResolvedLink r;
  r.From = std::move(from);
  r.Link = std::move(link);
  return r;
}

}  // namespace

std::pair<std::string, std::vector<domain::Span>> Unmark(std::string_view marked) {
  std::pair<std::string, std::vector<domain::Span>> out;
  auto& [text, at] = out;
  text.reserve(marked.size());
  // Two positions run side by side: `i` counts bytes of the marked input, `pos` UTF-16 units of
  // the text without marks. For "a", an opening mark, an emoji above U+FFFF, a closing mark and
  // "b", the run starts at 1, the emoji moves `pos` to 3, and the span is {1, 3}.
  int64_t pos = 0;
  int64_t start = -1;  // where the open run began; -1 when none is open
  for (std::size_t i = 0; i < marked.size();) {
    const base::Rune r = base::DecodeRune(marked, i);
    if (r.cp == 0x02) {
      // A second opening mark before a closing one moves the start forward, so the earlier opening
      // is forgotten.
      start = pos;
    } else if (r.cp == 0x03) {
      if (start >= 0 && start < pos) at.push_back({start, pos});
      start = -1;
    } else {
      // The original bytes are copied, not encoded again from the decoded character.
      text.append(marked.substr(i, r.len));
      pos += r.cp > 0xFFFF ? 2 : 1;
    }
    i += r.len;
  }
  // A run still open when the input ends leaves no span, though its text is kept.
  return out;
}

std::pair<std::string, bool> Pick(std::string_view from, std::string_view name,
                                  const std::vector<std::string>& candidates) {
  // The last line indexes `candidates`, so an empty list has to leave here.
  if (candidates.empty()) return {"", false};
  const std::string target = FullName(name);
  // The whole path is tried against all candidates before the neighbour is considered. A link to
  // "plan" written in "a/b.md", with "a/plan.md" and "plan.md" as candidates, means "plan.md". The
  // result is the candidate's own spelling, not that of the link.
  for (const std::string& c : candidates) {
    if (EqualSimpleFold(c, target)) return {c, false};
  }
  const std::string fromDir = base::DirOf(from);
  const std::string beside = base::JoinPath(fromDir, target);
  for (const std::string& c : candidates) {
    if (EqualSimpleFold(c, beside)) return {c, false};
  }
  // A sole candidate is taken wherever it lies and is not reported as a guess.
  if (candidates.size() == 1) return {candidates.front(), false};
  // For a link to "x" in "a/b/n.md" with candidates "a/b/d/x.md" and "a/c/x.md", home is "a", "b";
  // the first shares two leading folders and the second one, so the first is returned, marked as a
  // guess.
  const std::vector<std::string_view> home = Folders(fromDir);
  std::size_t best = 0;
  // Starting below zero lets the first candidate win even when it shares no folder. The strict
  // comparison further down then keeps the earliest of equals.
  int most = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string dir = base::DirOf(candidates[i]);
    const std::vector<std::string_view> there = Folders(dir);
    int shared = 0;
    // Folder names are compared byte for byte here, unlike the whole paths above, so "Work" and
    // "work" do not count as shared.
    while (shared < static_cast<int>(home.size()) && shared < static_cast<int>(there.size()) &&
           home[shared] == there[shared]) {
      ++shared;
    }
    if (shared > most) {
      most = shared;
      best = i;
    }
  }
  return {candidates[best], true};
}

// ---- NoteQueries ----

base::Result<std::map<std::string, domain::FileRef>> Queries::Fingerprints(
    const base::Context& ctx, std::string_view vaultID) {
  using Map = std::map<std::string, domain::FileRef>;
  return Ask<Map>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<Map> {
    Map out;
    auto ok = Rows(
        st, "fingerprints",
        [&](const Stmt& r) {
          domain::FileRef f;
          f.Path = r.Text(0);
          f.Size = r.Int(1);
          f.MTime = r.Int(2);
          // The map builds its key before its value, so the path is copied before `f` is moved
          // from. Should a path come twice, the first row stays.
          out.emplace(f.Path, std::move(f));
        },
        vault, domain::KindNote.str());
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

base::Result<std::vector<std::string>> Queries::Named(const base::Context& ctx,
                                                      std::string_view vaultID,
                                                      std::string_view name) {
  using List = std::vector<std::string>;
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    List out;
    // The name is bound as given, without the completed extension and base name that Candidates
    // adds, and no choice is made among the paths found.
    auto ok = Rows(
        st, "named", [&](const Stmt& r) { out.push_back(r.Text(0)); }, vault, name);
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

base::Result<std::vector<domain::NameMatch>> Queries::Names(const base::Context& ctx,
                                                            std::string_view vaultID,
                                                            std::string_view typed, int limit) {
  using List = std::vector<domain::NameMatch>;
  // The limit is checked before the typed text, so a bad limit fails even when nothing was typed.
  if (limit < 1) return base::Failf("titles limit must be positive, got {}", limit);
  const std::string expr = chunk::Expression(typed, /*growing=*/true);
  // Text that yields no expression is answered with an empty list and never reaches the index.
  if (expr.empty()) return List{};
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    List out;
    // The bindings are two runs of marks, expression, vault and limit, the second with
    // kHeadingsPerNote before its limit. Their order has to follow the statement's placeholders.
    auto ok = Rows(
        st, "titles",
        [&](const Stmt& r) {
          domain::NameMatch m;
          m.Path = r.Text(1);
          m.Title = r.Text(2);
          auto [text, at] = Unmark(r.View(4));
          m.At = std::move(at);
          // Column 0 tells the two kinds of row apart. For a heading, the spans in At refer to
          // Heading; otherwise the unmarked text is dropped and they refer to Title.
          if (r.Int(0) == 1) {
            m.Heading = std::move(text);
            m.Line = r.Int(3);
          }
          out.push_back(std::move(m));
        },
        kMarkOpen, kMarkClose, expr, vault, limit, kMarkOpen, kMarkClose, expr, vault,
        kHeadingsPerNote, limit);
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

base::Result<std::map<std::string, domain::NoteRef>> Queries::Notes(
    const base::Context& ctx, std::string_view vaultID, const std::vector<std::string>& paths) {
  using Map = std::map<std::string, domain::NoteRef>;
  if (paths.empty()) return Map{};
  return Ask<Map>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<Map> {
    Map out;
    // The statement runs once per path. A path without a row is simply absent from the map, so
    // callers must not expect an entry for each path they asked for.
    for (const std::string& path : paths) {
      auto ok = Rows(
          st, "notes_at",
          [&](const Stmt& r) {
            domain::NoteRef n{r.Text(0), r.Text(1), r.Text(2)};
            out.insert_or_assign(n.Path, std::move(n));
          },
          vault, path);
      if (!ok) return std::unexpected(ok.error());
    }
    return out;
  });
}

base::Result<std::optional<domain::NoteRef>> Queries::Opening(const base::Context& ctx,
                                                              std::string_view vaultID) {
  using Found = std::optional<domain::NoteRef>;
  return Ask<Found>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<Found> {
    // Stays empty when the statement gives no row, which is a successful answer and not an error.
    Found out;
    auto ok = Rows(
        st, "opening",
        [&](const Stmt& r) {
          out = domain::NoteRef{r.Text(0), r.Text(1), r.Text(2)};
        },
        vault);
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

base::Result<std::vector<domain::NoteMatch>> Queries::Search(const base::Context& ctx,
                                                             std::string_view vaultID,
                                                             std::string_view typed, int limit) {
  using List = std::vector<domain::NoteMatch>;
  // Besides rejecting a useless request, this keeps the later casts to std::size_t sound: a
  // negative limit would turn into a huge one.
  if (limit < 1) return base::Failf("search limit must be positive, got {}", limit);
  const std::string expr = chunk::Expression(typed, /*growing=*/false);
  if (expr.empty()) return List{};
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    // Windows best first: a note ranks by its best window, so taking windows best first and
    // keeping each note the first time it is met ranks the notes, and only the windows above the
    // last note kept are looked up. The windows that share a score are taken together, their
    // sources in ascending order (the order equal notes had when every window was grouped by
    // source).
    List out;
    std::unordered_set<int64_t> met;                 // sources already ranked
    std::vector<std::pair<int64_t, int64_t>> tied;  // source, window: one score's windows
    std::optional<double> score;                     // the score of the windows in `tied`
    const auto full = [&] { return out.size() >= static_cast<std::size_t>(limit); };
    // Ranks the windows of one score. With limit 2 and tied pairs (3, 7) and (1, 9), sorting puts
    // source 1 first; if both sources are notes, they are added in the order 1, 3 and the list is
    // full.
    const auto settle = [&]() -> base::Status {
      std::sort(tied.begin(), tied.end());
      for (const auto& [source, window] : tied) {
        // The source is recorded before it is known to be a note, so one that is not is looked up
        // once and then skipped for its remaining windows.
        if (!met.insert(source).second) continue;
        // Needed inside the loop because one score may bring more sources than there are places
        // left.
        if (full()) break;
        // Books have windows too: only notes are answered.
        auto found = Rows(
            st, "note_of", [&](const Stmt& r) { out.push_back({r.Text(0), r.Text(1)}); },
            source);
        if (!found) return found;
      }
      tied.clear();
      return base::Ok();
    };
    auto ok = chunk::ByScore(
        st, "search", "search_best", expr, static_cast<std::size_t>(limit) * 8 + 64,
        [&](const chunk::Hit& hit) -> base::Result<bool> {
          // A different score closes the group, which must be settled before this hit joins
          // `tied`; otherwise windows of two scores would be sorted together by source and the
          // better score would lose its precedence.
          if (score && *score != hit.first) {
            if (auto done = settle(); !done) return std::unexpected(done.error());
            if (full()) return true;
          }
          score = hit.first;
          auto source = st.Int("window_source", hit.second, vault);
          if (!source) return std::unexpected(source.error());
          // A window for which the statement finds no source in this vault is passed over, as is
          // one whose source was ranked at a better score.
          if (*source && !met.contains(**source)) tied.emplace_back(**source, hit.second);
          return false;
        },
        [&] {
          // Puts all the ranking state back to its start, so hits delivered afterwards are ranked
          // as if none had come before. State added to the ranking has to be reset here too.
          out.clear();
          met.clear();
          tied.clear();
          score.reset();
        });
    if (!ok) return std::unexpected(ok.error());
    // No later hit closes the last group, so its windows are still waiting in `tied` and would be
    // lost without this call.
    if (!full())
      if (auto done = settle(); !done) return std::unexpected(done.error());
    return out;
  });
}

base::Result<domain::VaultSummary> Queries::Summary(const base::Context& ctx,
                                                    std::string_view vaultID) {
  using S = domain::VaultSummary;
  return Ask<S>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<S> {
    S out;
    auto ok = Rows(
        st, "summary",
        [&](const Stmt& r) {
          // The values are assigned by position, so the columns have to follow the order of
          // VaultSummary's fields.
          out = {r.Int(0), r.Int(1)};
        },
        vault);
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

// ---- LinkQueries ----

base::Result<std::vector<domain::ResolvedLink>> Queries::Links(const base::Context& ctx,
                                                               std::string_view vaultID,
                                                               std::string_view from) {
  using List = std::vector<domain::ResolvedLink>;
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    auto id = st.Int("identify", vault, from);
    if (!id) return std::unexpected(id.error());
    if (!*id) return List{};  // not a note
    // The links are first gathered as written; resolving them runs further statements.
    List written;
    auto ok = Rows(
        st, "links_of",
        [&](const Stmt& r) { written.push_back(Written(std::string(from), LinkAt(r, 0))); }, **id);
    if (!ok) return std::unexpected(ok.error());

    Resolver resolver(st, vault, vaultID);
    List out;
    std::map<std::string, std::size_t> seen;  // where each target is kept
    for (domain::ResolvedLink& link : written) {
      if (auto ok = resolver.Resolve(link); !ok) return std::unexpected(ok.error());
      // A target is one note (of one vault); an unresolved link is its address, behind a NUL
      // so that it never equals a vault's identifier.
      std::string key = link.To.empty() ? std::string(1, '\0') + link.Link.Target.String()
                                        : link.ToVault + std::string(1, '\0') + link.To;
      // The stored index is the place the link takes if it is pushed next. Given a prose link to
      // A, one to B and a typed link to A, the third finds index 0 and replaces the first, so the
      // answer is typed A, then B. Among several typed links to one target, the first stays.
      auto [it, fresh] = seen.emplace(std::move(key), out.size());
      if (fresh) {
        out.push_back(std::move(link));
      } else if (out[it->second].Link.Role == domain::RoleRef &&
                 link.Link.Role != domain::RoleRef) {
        // A typed link says more than the same target written in the prose.
        out[it->second] = std::move(link);
      }
    }
    return out;
  });
}

base::Result<std::vector<domain::ResolvedLink>> Queries::Backlinks(const base::Context& ctx,
                                                                   std::string_view vaultID,
                                                                   std::string_view to) {
  using List = std::vector<domain::ResolvedLink>;
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    bool found = false;
    std::string identifier, basename;
    auto ok = Rows(
        st, "addressing",
        [&](const Stmt& r) {
          found = true;
          identifier = r.Text(1);
          basename = r.Text(2);
        },
        vault, to);
    if (!ok) return std::unexpected(ok.error());
    if (!found) return List{};

    List candidates;
    // Gathers links that carry this note's identifier or may name it by its base name, so the list
    // can hold links that lead elsewhere.
    ok = Rows(
        st, "backlink_candidates",
        [&](const Stmt& r) { candidates.push_back(Written(r.Text(0), LinkAt(r, 2))); }, identifier,
        vault, basename, vault);
    if (!ok) return std::unexpected(ok.error());

    // A name only may mean this note: where it was written and what else answers to it decide.
    Resolver resolver(st, vault, vaultID);
    List out;
    for (domain::ResolvedLink& link : candidates) {
      if (auto ok = resolver.Resolve(link); !ok) return std::unexpected(ok.error());
      // The vault is compared as well as the path, since two vaults may hold the same path. Unlike
      // in Links, several links from one note are not merged here.
      if (link.To == to && link.ToVault == vaultID) out.push_back(std::move(link));
    }
    return out;
  });
}

// ---- ProblemQueries ----

base::Result<std::vector<domain::AmbiguousLink>> Queries::Ambiguous(const base::Context& ctx,
                                                                    std::string_view vaultID) {
  using List = std::vector<domain::AmbiguousLink>;
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    std::vector<domain::ResolvedLink> shared;
    auto ok = Rows(
        st, "shared_name_links",
        [&](const Stmt& r) { shared.push_back(Written(r.Text(0), LinkAt(r, 1))); }, vault, vault);
    if (!ok) return std::unexpected(ok.error());

    Resolver resolver(st, vault, vaultID);
    List out;
    for (domain::ResolvedLink& link : shared) {
      // Candidates and Pick are called directly, not through Resolve, because the answer also
      // carries the list of candidates. The scheme is not checked, so the statement must list only
      // links by name.
      auto cands = resolver.Candidates(link.Link.Target.Value);
      if (!cands) return std::unexpected(cands.error());
      auto [path, ambiguous] = Pick(link.From, link.Link.Target.Value, **cands);
      if (!ambiguous) continue;  // an exact path or a note beside it settles the name
      link.To = std::move(path);
      link.ToVault = std::string(vaultID);
      link.Ambiguous = true;
      // The candidates are copied: the list belongs to the resolver's cache and may serve further
      // links with the same name.
      out.push_back({std::move(link), **cands});
    }
    return out;
  });
}

base::Result<std::vector<domain::ResolvedLink>> Queries::Dangling(const base::Context& ctx,
                                                                  std::string_view vaultID) {
  using List = std::vector<domain::ResolvedLink>;
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    List out;
    // The statement alone decides what is dangling. No Resolver runs, so To and ToVault remain
    // unset in the answer.
    auto ok = Rows(
        st, "dangling", [&](const Stmt& r) { out.push_back(Written(r.Text(0), LinkAt(r, 1))); },
        vault);
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

base::Result<std::vector<domain::VaultProblem>> Queries::Problems(const base::Context& ctx,
                                                                  std::string_view vaultID,
                                                                  std::string_view statement) {
  using List = std::vector<domain::VaultProblem>;
  return Ask<List>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault) -> base::Result<List> {
    List out;
    // `statement` is the name of a prepared statement. One used here must take the vault as its
    // only binding and give the path in column 0 and the detail in column 1.
    auto ok = Rows(
        st, statement,
        [&](const Stmt& r) {
          domain::VaultProblem p;
          p.Path = r.Text(0);
          p.Detail = r.Text(1);
          out.push_back(std::move(p));
        },
        vault);
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

base::Result<std::vector<domain::VaultProblem>> Queries::Noted(const base::Context& ctx,
                                                               std::string_view vaultID) {
  return Problems(ctx, vaultID, "noted");
}

base::Result<std::vector<domain::VaultProblem>> Queries::Unreadable(const base::Context& ctx,
                                                                    std::string_view vaultID) {
  return Problems(ctx, vaultID, "unreadable");
}

}  // namespace tarvo::adapter::index::note
