/*
 * Answers the chunk index's read questions by running named statements from the catalogue on
 * connections of the reader pool and turning their rows into domain values. Questions about a
 * vault go through Ask, which hands the callback the prepared statements and the vault's numeric
 * id, and Rows then binds arguments by position and calls back for each row. The searches by words
 * and by meaning share a shape: they rank window ids first, then look each one up with
 * "enclosing", which gives the large window to show and where the hit begins in it. Row readers go
 * by column number, so they and the statements must change together.
 */
#include "adapter/index/chunk/queries.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapter/index/asking.hpp"
#include "adapter/index/chunk/expression.hpp"
#include "adapter/index/chunk/repository.hpp"

namespace tarvo::adapter::index::chunk {

namespace domain = core::domain;
namespace port = core::port;

namespace {

using Passages = std::vector<domain::Passage>;

// Lets a list of any length be bound as one parameter. An empty list becomes "[]", which
// "enclosing" takes as no restriction on kind rather than as matching nothing.
std::string KindsJSON(const std::vector<domain::SourceKind>& kinds) {
  auto a = nlohmann::json::array();
  for (const auto& k : kinds) a.push_back(k.str());
  return a.dump();
}

// A window as the questions give it in their first columns: chunk, path, producer, content
// hash, start, length and location.
domain::Passage PassageAt(const Stmt& r) {
  // A statement whose rows are read here must keep these seven columns first and in this order;
  // anything extra, such as the hit offset or the fingerprint, comes from column 7 on.
  domain::Passage p;
  p.Chunk = r.Int(0);
  p.Source = r.Text(1);
  p.TextFrom = r.Text(2);
  p.Hash = r.Text(3);
  p.Start = r.Int(4);
  p.Length = r.Int(5);
  p.Location = r.Text(6);
  return p;
}

// A hit as lexical, named and enclosing give it: the window, then where the hit begins inside.
domain::Passage HitAt(const Stmt& r) {
  // A small window starting 14 bytes into its large window gives 14; a window that was hit itself
  // gives 0.
  domain::Passage p = PassageAt(r);
  p.HitAt = r.Int(7);
  return p;
}

// Packs the signs of a vector, whatever its number type. The test is strictly above zero, so zero,
// negatives and NaN all leave their bit clear: {5, -3, 0, 1, 0, 0, 0, 0, 7} sets bits 0, 3 and 8
// and gives the bytes 0x90 0x80.
template <typename Bits>
std::string Coarse(const Bits& v) {
  // The size rounds up, so 8 components take one byte and 9 take two. Bits past the last component
  // stay 0, and so add nothing to a distance between vectors of equal length.
  std::string out((v.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] > 0) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

}  // namespace

// Queries arrive as floats and stored vectors as int8. Both must be packed by the same rule, or
// the Hamming distance between them would mean nothing.
std::string CoarseOf(const std::vector<float>& v) { return Coarse(v); }
std::string CoarseOf(const std::vector<int8_t>& v) { return Coarse(v); }

namespace {

// A search by words over `statement`'s full-text table: its rows as hits, best first.
base::Result<Passages> Matching(const Pool& read, const base::Context& ctx,
                                std::string_view vaultID, std::string_view statement,
                                std::string_view typed,
                                const std::vector<domain::SourceKind>& kinds, int limit,
                                bool growing) {
  // An empty expression is answered as no hits before a connection is asked for.
  const std::string expr = Expression(typed, growing);
  if (expr.empty()) return Passages{};
  return Ask<Passages>(read, ctx, Catalogue(), vaultID,
                       [&](Prepared& st, int64_t vault) -> base::Result<Passages> {
                         Passages out;
                         // Unlike the search in Lexical, ranking, filtering and the limit are all
                         // left to the statement, so its rows are taken in the order they come.
                         auto ok = Rows(
                             st, statement, [&](const Stmt& r) { out.push_back(HitAt(r)); },
                             expr, vault, KindsJSON(kinds), limit);
                         if (!ok) return std::unexpected(ok.error());
                         return out;
                       });
}

}  // namespace

// Ranks before it filters: ByScore offers window ids without regard to vault or kind, and the
// lookup decides which of them count. One large window can appear more than once, with different
// HitAt values, when both it and a small window inside it match.
base::Result<Passages> Queries::Lexical(const base::Context& ctx, std::string_view vaultID,
                                        std::string_view typed,
                                        const std::vector<domain::SourceKind>& kinds, int limit,
                                        bool growing) {
  // Checked first because the limit is cast to std::size_t below, where a negative one would turn
  // into a huge number.
  if (limit < 1) return base::Failf("a search by words needs a positive limit, got {}", limit);
  const std::string expr = Expression(typed, growing);
  if (expr.empty()) return Passages{};
  const std::string kindsJSON = KindsJSON(kinds);
  return Ask<Passages>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault)
                                                             -> base::Result<Passages> {
    // Windows best first, each looked up (in the vault, of the kinds) until there are enough.
    Passages out;
    // The first round asks for more rows than wanted, as some will fall to other vaults or kinds:
    // a limit of 10 asks for 52. The cast comes before the multiplication so that a large limit
    // does not overflow int.
    auto ok = ByScore(
        st, "lexical", "lexical_best", expr, static_cast<std::size_t>(limit) * 2 + 32,
        [&](const Hit& hit) -> base::Result<bool> {
          // A window outside the vault or the kinds gives no row here, so it is passed over
          // without adding to the answer.
          auto found = Rows(
              st, "enclosing", [&](const Stmt& r) { out.push_back(HitAt(r)); }, hit.second,
              vault, kindsJSON);
          if (!found) return std::unexpected(found.error());
          // Counts passages found rather than hits offered, which is what makes ByScore go on past
          // the windows that were passed over.
          return out.size() >= static_cast<std::size_t>(limit);
        },
        [&] { out.clear(); });
    if (!ok) return std::unexpected(ok.error());
    return out;
  });
}

// Tries the `best` statement first and falls back to scoring every match with `all`. The same hit
// can be offered again in a later round, so `restart` must drop whatever `take` has gathered. An
// error from `take` ends the search and is returned as it is.
base::Status ByScore(Prepared& st, std::string_view all, std::string_view best,
                     const std::string& expr, std::size_t first,
                     const std::function<base::Result<bool>(const Hit&)>& take,
                     const std::function<void()>& restart) {
  // Words of one phrase: the best rows, ranked where the full-text table walks them; asked again
  // for more when those were not enough and there are more.
  for (std::size_t most = std::max<std::size_t>(first, 1);; most *= 8) {
    // Each round starts again from the best row with eight times the allowance, for example 52,
    // 416, then 3328. The floor of 1 in the loop matters because 0 times 8 would never grow.
    std::vector<Hit> hits;
    // These tell three outcomes apart: no row at all means nothing matches, a row holding NULL
    // means the statement does not rank this expression, and a row holding a blob carries the
    // ranked hits.
    bool matched = false, ranked = false;
    int64_t rows = 0;
    auto ok = Rows(
        st, best,
        [&](const Stmt& r) {
          matched = true;
          if (r.IsNull(0)) return;
          ranked = true;
          // The blob is 8 bytes of row count followed by 16 bytes for each hit, the row id before
          // the score, so two hits take 40 bytes. Hit keeps the score first, hence the crossed
          // copies below. memcpy is used because the view need not be aligned for these types.
          const std::string_view blob = r.View(0);
          if (blob.size() < 8) return;
          std::memcpy(&rows, blob.data(), 8);
          // The bound admits whole entries only; trailing bytes short of 16 are not read.
          for (std::size_t at = 8; at + 16 <= blob.size(); at += 16) {
            Hit h;
            std::memcpy(&h.second, blob.data() + at, 8);
            std::memcpy(&h.first, blob.data() + at + 8, 8);
            hits.push_back(h);
          }
        },
        expr, static_cast<int64_t>(most));
    if (!ok) return ok;
    if (!matched) return base::Ok();  // no row holds the words
    // `take` is not called in a round that ends here, and any earlier round has been cleared by
    // `restart`, so the full ranking below starts with nothing gathered.
    if (!ranked) break;                // several phrases: ranked below, every row

    for (const Hit& h : hits) {
      auto enough = take(h);
      if (!enough) return std::unexpected(enough.error());
      if (*enough) return base::Ok();
    }
    // The count covers every matching row, not just those returned. With 52 hits out of 300 rows
    // another round is needed; with 52 out of 52 everything has been offered, and a short answer
    // is final.
    if (static_cast<int64_t>(hits.size()) >= rows) return base::Ok();
    // The next round repeats the hits already offered, so without this they would be gathered
    // twice.
    restart();
  }

  // Every matching row with its score, as a heap with the best on top, equal scores by row;
  // only the rows above the last one kept are offered.
  std::vector<Hit> hits;
  // The score comes from column 1 and goes first in the pair, so comparing pairs compares scores
  // and then row ids.
  auto ok = Rows(
      st, all, [&](const Stmt& r) { hits.emplace_back(r.Real(1), r.Int(0)); }, expr);
  if (!ok) return ok;
  // std::greater puts the smallest pair in front, and lower scores are better: (-2.0, 7), (-2.0,
  // 3) and (-1.5, 1) come out as rows 3, 7, 1. Building the heap is linear and each pop
  // logarithmic, which is cheaper than a full sort when `take` stops early.
  std::make_heap(hits.begin(), hits.end(), std::greater<>());
  while (!hits.empty()) {
    // Copied before pop_heap, which moves the front element to the back, where pop_back destroys
    // it.
    const Hit h = hits.front();
    std::pop_heap(hits.begin(), hits.end(), std::greater<>());
    hits.pop_back();
    auto enough = take(h);
    if (!enough) return std::unexpected(enough.error());
    if (*enough) break;
  }
  return base::Ok();
}

base::Result<Passages> Queries::Named(const base::Context& ctx, std::string_view vaultID,
                                      std::string_view typed,
                                      const std::vector<domain::SourceKind>& kinds, int limit,
                                      bool growing) {
  // Matching hands the limit on unchecked, so it is checked here.
  if (limit < 1) return base::Failf("a search by name needs a positive limit, got {}", limit);
  return Matching(read_, ctx, vaultID, "named", typed, kinds, limit, growing);
}

// Narrows by bits, then orders by cosine. The kinds, the recipe and the floor are applied only to
// the candidates the first pass lets through, so the answer may hold fewer than `limit` passages.
base::Result<Passages> Queries::Nearest(const base::Context& ctx, std::string_view vaultID,
                                        std::string_view recipe, const std::vector<float>& query,
                                        const std::vector<domain::SourceKind>& kinds, int limit,
                                        double floor) {
  if (limit < 1) return base::Failf("a search by meaning needs a positive limit, got {}", limit);
  if (query.empty()) return Passages{};
  return Ask<Passages>(read_, ctx, Catalogue(), vaultID, [&](Prepared& st, int64_t vault)
                                                             -> base::Result<Passages> {
    // Coarse pass: the vault's rows nearest by Hamming distance of their bits, from the coarse
    // table held in memory (equal distances by chunk).
    CoarseTable* table = read_.Coarse();
    if (table == nullptr) return base::Fail(ErrClosed);
    // Eight candidates are fetched for each hit wanted, since bit distance is only a rough order:
    // a limit of 10 gives 80. The product is taken in 64 bits and capped at 1 << 30, so the cast
    // back to int cannot overflow.
    auto near = table->Nearest(st.Connection(), vault, CoarseOf(query),
                                 static_cast<int>(std::min<int64_t>(int64_t{limit} * 8, 1 << 30)));
    if (!near) return std::unexpected(near.error());
    if (near->empty()) return Passages{};
    std::vector<int64_t> candidates;
    candidates.reserve(near->size());
    for (const Near& n : *near) candidates.push_back(n.Chunk);

    // Rerank at full width under the recipe; a candidate without a vector of it drops out.
    std::map<int64_t, std::vector<int8_t>> stored;
    // Keyed by chunk because the rows need not come back in candidate order. The bytes are copied,
    // as a view owns nothing, and become signed components: 0xFD is -3.
    const auto keep = [&](const Stmt& r) {
      const std::string_view v = r.View(1);
      stored[r.Int(0)].assign(v.begin(), v.end());
    };
    const std::string ids = nlohmann::json(candidates).dump();
    auto ok = kinds.empty() ? Rows(st, "rerank", keep, ids, recipe)
                            : Rows(st, "rerank_of_kinds", keep, ids, recipe, KindsJSON(kinds));
    if (!ok) return std::unexpected(ok.error());

    // The query's squared length is the same for every candidate, so it is summed once.
    double qq = 0;
    for (float x : query) qq += static_cast<double>(x) * x;
    struct Scored {
      int64_t Chunk;
      double Similarity;
    };
    std::vector<Scored> kept;
    // Walks the candidates rather than the map, to keep the order of the coarse pass for the
    // stable sort below.
    for (int64_t id : candidates) {
      auto it = stored.find(id);
      if (it == stored.end()) continue;
      const auto& v = it->second;
      // A stored vector of another width fails the whole search; the loop below indexes both
      // vectors by the stored one's size.
      if (v.size() != query.size())
        return base::Failf("chunk {} holds {} dimensions where the query has {}", id, v.size(),
                           query.size());
      double dot = 0, vv = 0;
      for (std::size_t i = 0; i < v.size(); ++i) {
        dot += static_cast<double>(query[i]) * v[i];
        vv += static_cast<double>(v[i]) * v[i];
      }
      // Cosine ignores length, so int8 values need no scaling back. For the query {1, 0, ...} and
      // the stored {70, 70, 0, ...}, dot is 70 and vv is 9800, giving about 0.707. A vector of
      // length zero has no direction and counts as 0 instead of dividing by zero.
      const double sim = (qq == 0 || vv == 0) ? 0 : dot / std::sqrt(qq * vv);
      if (sim >= floor) kept.push_back({id, sim});
    }
    // Stability leaves equal similarities in coarse order: by Hamming distance, then by chunk.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Scored& a, const Scored& b) { return a.Similarity > b.Similarity; });
    if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(limit);

    Passages out;
    for (const auto& s : kept) {
      // One lookup for each kept id preserves the ranking. The kinds are passed as "[]" because
      // the rerank has already applied them.
      ok = Rows(
          st, "enclosing", [&](const Stmt& r) { out.push_back(HitAt(r)); }, s.Chunk, vault,
          "[]");
      if (!ok) return std::unexpected(ok.error());
    }
    return out;
  });
}

base::Result<port::Progress> Queries::Progress(const base::Context& ctx, std::string_view vaultID,
                                               std::string_view recipe) {
  return Ask<port::Progress>(read_, ctx, Catalogue(), vaultID,
                             [&](Prepared& st, int64_t vault) -> base::Result<port::Progress> {
                               port::Progress p;
                               // Both numbers come from one statement, so they describe the same
                               // committed state.
                               auto ok = Rows(
                                   st, "progress",
                                   [&](const Stmt& r) {
                                     p.Chunks = r.Int(0);
                                     p.Embedded = r.Int(1);
                                   },
                                   vault, recipe);
                               if (!ok) return std::unexpected(ok.error());
                               return p;
                             });
}

base::Result<std::map<std::string, domain::FileRef>> Queries::Fingerprints(
    const base::Context& ctx, std::string_view vaultID, const domain::SourceKind& kind) {
  using Map = std::map<std::string, domain::FileRef>;
  return Ask<Map>(read_, ctx, Catalogue(), vaultID,
                  [&](Prepared& st, int64_t vault) -> base::Result<Map> {
                    Map out;
                    auto ok = Rows(
                        st, "fingerprints",
                        [&](const Stmt& r) {
                          domain::FileRef f{r.Text(0), kind, r.Int(1), r.Int(2)};
                          // The pair builds its key before its value, so the path is copied before
                          // `f` is moved from. A path seen twice would keep its first entry.
                          out.emplace(f.Path, std::move(f));
                        },
                        vault, kind.str());
                    if (!ok) return std::unexpected(ok.error());
                    return out;
                  });
}

namespace {

// Shared by the questions answered with a list of paths. `name` is both the statement to run and
// the subject of the error message, and `args` are bound between the vault and the limit, so such
// a statement must number its parameters in that order.
template <typename... A>
base::Result<std::vector<std::string>> Paths(const Pool& pool, const base::Context& ctx,
                                             std::string_view vaultID, std::string_view name,
                                             int limit, const A&... args) {
  using List = std::vector<std::string>;
  if (limit < 1) return base::Failf("{} needs a positive limit, got {}", name, limit);
  return Ask<List>(pool, ctx, Catalogue(), vaultID,
                   [&](Prepared& st, int64_t vault) -> base::Result<List> {
                     List out;
                     auto ok = Rows(
                         st, name, [&](const Stmt& r) { out.push_back(r.Text(0)); }, vault,
                         args..., limit);
                     if (!ok) return std::unexpected(ok.error());
                     return out;
                   });
}

}  // namespace

base::Result<std::vector<std::string>> Queries::Unchunked(const base::Context& ctx,
                                                          std::string_view vaultID,
                                                          const domain::SourceKind& kind,
                                                          int limit) {
  return Paths(read_, ctx, vaultID, "unchunked", limit, kind.str());
}

base::Result<std::vector<std::string>> Queries::ByOtherRecipe(
    const base::Context& ctx, std::string_view vaultID, const domain::SourceKind& kind,
    const std::vector<std::string>& recipes, int limit) {
  // With no recipes given, every cut counts as made by another one, so all books of the kind come
  // back, up to the limit.
  return Paths(read_, ctx, vaultID, "stale_recipe", limit, kind.str(),
               nlohmann::json(recipes).dump());
}

// Work is paged by id: passing the last Chunk of one batch as `after` gives the next, and an empty
// batch means nothing is left beyond it.
base::Result<Passages> Queries::Unembedded(const base::Context& ctx, std::string_view vaultID,
                                           std::string_view recipe, int64_t after, int limit) {
  if (limit < 1) return base::Failf("a batch needs a positive limit, got {}", limit);
  return Ask<Passages>(read_, ctx, Catalogue(), vaultID,
                       [&](Prepared& st, int64_t vault) -> base::Result<Passages> {
                         Passages out;
                         auto ok = Rows(
                             st, "unembedded",
                             [&](const Stmt& r) {
                               domain::Passage p = PassageAt(r);
                               // The fingerprint is in column 8; column 7, the hit offset in the
                               // searches, is not read here.
                               p.Fingerprint = r.Text(8);
                               out.push_back(std::move(p));
                             },
                             vault, after, recipe, limit);
                         if (!ok) return std::unexpected(ok.error());
                         return out;
                       });
}

// Takes fingerprints as raw bytes but returns them as lower-case hex keys. Fingerprints with no
// vector under the recipe are absent from the map, so callers must test for presence.
base::Result<std::map<std::string, std::vector<int8_t>>> Queries::Kept(
    const base::Context& ctx, std::string_view recipe,
    const std::vector<std::string>& fingerprints) {
  using Map = std::map<std::string, std::vector<int8_t>>;
  auto hexes = nlohmann::json::array();
  static const char* hex = "0123456789abcdef";
  for (const auto& f : fingerprints) {
    if (f.empty()) continue;
    std::string h;
    h.reserve(f.size() * 2);
    // The byte must be unsigned: as a negative char it would shift to a negative index into the
    // digits. 0xAB becomes "ab".
    for (unsigned char c : f) {
      h.push_back(hex[c >> 4]);
      h.push_back(hex[c & 15]);
    }
    hexes.push_back(std::move(h));
  }
  if (hexes.empty()) return Map{};
  // Vectors are kept by text and recipe, not by vault, so this leases a connection itself instead
  // of going through Ask. The lease must stay in scope for as long as `st` is used.
  auto lease = read_.Acquire(ctx);
  if (!lease) return std::unexpected(lease.error());
  Prepared& st = Prepared::For(**lease, Catalogue());
  Map out;
  auto ok = Rows(
      st, "kept_vectors",
      [&](const Stmt& r) {
        std::string key = r.Text(0);
        // Lowered so that keys match the digits built above whatever case the statement gives.
        // std::tolower needs a value in unsigned char range, hence the parameter type.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string_view v = r.View(1);
        out[std::move(key)].assign(v.begin(), v.end());
      },
      hexes.dump(), recipe);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

base::Result<std::optional<port::Recognised>> Queries::Reading(const base::Context& ctx,
                                                               std::string_view vaultID,
                                                               std::string_view path) {
  using Found = std::optional<port::Recognised>;
  auto got = Ask<Found>(read_, ctx, Catalogue(), vaultID,
                        [&](Prepared& st, int64_t vault) -> base::Result<Found> {
                          Found out;
                          auto ok = Rows(
                              st, "reading",
                              [&](const Stmt& r) {
                                // Runs only if the path has a row. Otherwise `out` stays empty and
                                // the call succeeds with no value, which callers must tell apart
                                // from an error.
                                out = port::Recognised{std::string(path), r.Text(0), r.Text(1),
                                                       r.Int(2), r.Int(3)};
                              },
                              vault, path);
                          if (!ok) return std::unexpected(ok.error());
                          return out;
                        });
  if (!got) return base::Fail(base::Wrap(got.error(), fmt::format("reading {}", path)));
  return got;
}

base::Result<std::vector<port::Recognised>> Queries::Recognised(const base::Context& ctx,
                                                                std::string_view vaultID,
                                                                const domain::SourceKind& kind) {
  using List = std::vector<port::Recognised>;
  auto got = Ask<List>(read_, ctx, Catalogue(), vaultID,
                       [&](Prepared& st, int64_t vault) -> base::Result<List> {
                         List out;
                         auto ok = Rows(
                             st, "recognised",
                             [&](const Stmt& r) {
                               // The last two numbers are left at 0 in this list; Reading fills
                               // them for a single path.
                               out.push_back({r.Text(0), r.Text(1), r.Text(2), 0, 0});
                             },
                             vault, kind.str());
                         if (!ok) return std::unexpected(ok.error());
                         return out;
                       });
  if (!got) return base::Fail(base::Wrap(got.error(), "recognised"));
  return got;
}

}  // namespace tarvo::adapter::index::chunk
