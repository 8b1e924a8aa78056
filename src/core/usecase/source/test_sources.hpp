// The source ports over a real index file, for the tests of the use cases: writes go through
// the chunk repository as the program's own do; questions are plain SQL over the same tables
// (what the index's source questions answer).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapter/index/chunk/repository.hpp"
#include "adapter/index/db.hpp"
#include "core/port/sources.hpp"

namespace tarvo::core::usecase::source::testing {

namespace chunk = adapter::index::chunk;

// Copies the window's own fields, then recurses into Small so the whole tree of nested windows is
// carried over in its order; a window with an empty Small ends the recursion.
inline chunk::Window ToChunk(const port::SourceWindow& w) {
  chunk::Window c{.Start = w.Start,
                  .Length = w.Length,
                  .Location = w.Location,
                  .Text = w.Text,
                  .Opens = w.Opens};
  for (const auto& s : w.Small) c.Small.push_back(ToChunk(s));
  return c;
}

// The values go by position, so their order must match chunk::Source; swapping two of compatible
// types, such as size and modification time, could still compile and store them in each other's
// place.
inline chunk::Source ToChunk(const port::Source& s) {
  return {s.Path, s.Kind, s.Size, s.MTime, s.Hash, s.Recipe, s.TextFrom};
}

// Writes go through repo_, which is built on the write pool, while questions take a connection
// from the read pool through Rows. The vault is given by its identifier, and the queries join
// vaults to reach the row id that sources refer to.
class IndexSources : public port::SourceRepository, public port::SourceQueries {
 public:
  // The database is borrowed, so it must outlive this object.
  explicit IndexSources(adapter::index::DB& db) : db_(db), repo_(db.WritePool()) {}

  base::Status SaveSource(const base::Context& ctx, std::string_view vault,
                          const port::Source& s) override {
    return repo_.SaveSource(ctx, vault, ToChunk(s));
  }
  base::Status SaveExtraction(const base::Context& ctx, std::string_view vault, const port::Source& s,
                              const std::vector<port::SourceWindow>& windows) override {
    // The whole window tree is converted first, so the repository receives the source and its
    // windows in a single call.
    std::vector<chunk::Window> cw;
    for (const auto& w : windows) cw.push_back(ToChunk(w));
    return repo_.SaveExtraction(ctx, vault, ToChunk(s), cw);
  }
  base::Status RemoveSources(const base::Context& ctx, std::string_view vault,
                             const domain::SourceKind& kind,
                             const std::vector<std::string>& paths) override {
    return repo_.RemoveSources(ctx, vault, kind, paths);
  }

  // Maps each path to its size and modification time. A vault or kind without rows gives an empty
  // map, not an error.
  base::Result<std::map<std::string, domain::FileRef>> Fingerprints(
      const base::Context& ctx, std::string_view vault, const domain::SourceKind& kind) override {
    std::map<std::string, domain::FileRef> out;
    auto st = Rows(ctx,
                   "SELECT s.path, s.size, s.modified_at FROM sources s JOIN vaults v ON v.id = s.vault_id "
                   "WHERE v.identifier = ?1 AND s.kind = ?2",
                   {std::string(vault), kind.value}, [&](adapter::index::Stmt& r) {
                     out[r.Text(0)] = domain::FileRef{r.Text(0), kind, r.Int(1), r.Int(2)};
                   });
    if (!st) return std::unexpected(st.error());
    return out;
  }
  // A source counts as unchunked until it has a chunk with a parent, so one that has only
  // top-level chunks is still listed. Ordering by path before the limit makes the answer
  // repeatable. The limit is joined into the SQL as an int, so no outside text enters the
  // statement.
  base::Result<std::vector<std::string>> Unchunked(const base::Context& ctx, std::string_view vault,
                                                   const domain::SourceKind& kind, int limit) override {
    return Paths(ctx,
                 "SELECT s.path FROM sources s JOIN vaults v ON v.id = s.vault_id WHERE v.identifier = ?1 "
                 "AND s.kind = ?2 AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.source_id = s.id "
                 "AND c.parent IS NOT NULL) ORDER BY s.path LIMIT " + std::to_string(limit),
                 {std::string(vault), kind.value});
  }
  // The recipes travel as one JSON array in ?3, which lets a list of any length use a single
  // parameter. The NULL test is needed because NULL NOT IN a non-empty list is NULL, which would
  // drop sources without a recipe. With recipes {"a"}, rows holding "b" or NULL are returned and
  // "a" is not; an empty list returns every source of the kind, up to the limit.
  base::Result<std::vector<std::string>> ByOtherRecipe(const base::Context& ctx, std::string_view vault,
                                                       const domain::SourceKind& kind,
                                                       const std::vector<std::string>& recipes,
                                                       int limit) override {
    return Paths(ctx,
                 "SELECT s.path FROM sources s JOIN vaults v ON v.id = s.vault_id WHERE v.identifier = ?1 "
                 "AND s.kind = ?2 AND (s.recipe IS NULL OR s.recipe NOT IN (SELECT value FROM "
                 "json_each(?3))) ORDER BY s.path LIMIT " + std::to_string(limit),
                 {std::string(vault), kind.value, nlohmann::json(recipes).dump()});
  }
  base::Result<std::vector<port::Recognised>> Recognised(const base::Context& ctx, std::string_view vault,
                                                         const domain::SourceKind& kind) override {
    std::vector<port::Recognised> out;
    auto st = Rows(ctx,
                   "SELECT s.path, s.text_from, coalesce(s.hash, '') FROM sources s JOIN vaults v ON "
                   "v.id = s.vault_id WHERE v.identifier = ?1 AND s.kind = ?2 AND s.text_from IS NOT "
                   "NULL ORDER BY s.path",
                   {std::string(vault), kind.value}, [&](adapter::index::Stmt& r) {
                     // This query does not select size and modification time, so the last two
                     // fields are set to 0; Reading fills the same two from the row.
                     out.push_back({r.Text(0), r.Text(1), r.Text(2), 0, 0});
                   });
    if (!st) return std::unexpected(st.error());
    return out;
  }
  // No row leaves the optional empty, which is a success. A source without text_from is still
  // found, with an empty string there, unlike in Recognised, which leaves such rows out.
  base::Result<std::optional<port::Recognised>> Reading(const base::Context& ctx, std::string_view vault,
                                                        std::string_view path) override {
    std::optional<port::Recognised> out;
    auto st = Rows(ctx,
                   "SELECT coalesce(s.text_from, ''), coalesce(s.hash, ''), s.size, s.modified_at FROM "
                   "sources s JOIN vaults v ON v.id = s.vault_id WHERE v.identifier = ?1 AND s.path = ?2",
                   {std::string(vault), std::string(path)}, [&](adapter::index::Stmt& r) {
                     out = port::Recognised{std::string(path), r.Text(0), r.Text(1), r.Int(2), r.Int(3)};
                   });
    if (!st) return std::unexpected(st.error());
    return out;
  }

 private:
  // Runs one query and calls fn once per row with the statement standing on that row, so fn must
  // copy out what it needs before returning. A failure midway stops the loop after some rows have
  // been handed over; the callers here then return the error and drop what they gathered.
  template <typename Fn>
  base::Status Rows(const base::Context& ctx, const std::string& sql,
                    const std::vector<std::string>& args, Fn&& fn) {
    auto conn = db_.ReadPool().Acquire(ctx);
    if (!conn) return std::unexpected(conn.error());
    auto st = (*conn)->Prepare(sql);
    if (!st) return std::unexpected(st.error());
    // Parameters count from 1, while the columns read in the callbacks count from 0: args[0] is
    // bound to ?1.
    for (size_t i = 0; i < args.size(); ++i) st->Bind(int(i) + 1, args[i]);
    for (;;) {
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return base::Ok();
      fn(*st);
    }
  }
  // Collects column 0 of each row, so the SQL given must select the path first.
  base::Result<std::vector<std::string>> Paths(const base::Context& ctx, const std::string& sql,
                                               const std::vector<std::string>& args) {
    std::vector<std::string> out;
    auto st = Rows(ctx, sql, args, [&](adapter::index::Stmt& r) { out.push_back(r.Text(0)); });
    if (!st) return std::unexpected(st.error());
    return out;
  }

  adapter::index::DB& db_;
  chunk::Repository repo_;
};

}  // namespace tarvo::core::usecase::source::testing
