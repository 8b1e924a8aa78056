#include "adapter/index/deferred.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarvo::adapter::index {

namespace {

constexpr DeferredIndex kDeferred[] = {
    {"chunks_by_source", "chunks", "CREATE INDEX chunks_by_source ON chunks (source_id, vault_id)"},
    {"chunks_by_parent", "chunks", "CREATE INDEX chunks_by_parent ON chunks (parent)"},
    {"chunks_by_vault", "chunks", "CREATE INDEX chunks_by_vault ON chunks (vault_id, id)"},
    {"chunks_by_vault_parent", "chunks",
     "CREATE INDEX chunks_by_vault_parent ON chunks (vault_id, parent, id)"},
    {"chunks_by_hash", "chunks", "CREATE INDEX chunks_by_hash ON chunks (hash)"},
    {"links_by_target", "links", "CREATE INDEX links_by_target ON links (scheme, value)"},
    {"links_by_name", "links", "CREATE INDEX links_by_name ON links (value_base)"},
};

// Below this many notes, keeping the indexes up costs less than a second; their rebuild would
// not pay for itself.
constexpr int64_t kWorthNotes = 1000;

// How many terms a full-text table holds in memory before it writes them out as a segment; the
// default (1 MiB) makes a large scan write thousands of small segments and merge them again.
// The setting is kept in the index file.
constexpr int64_t kHashBytes = 16 << 20;

// How many segments of one size the full-text tables let pile up before they merge them: while
// a scan loads, 16 (a 100,000-note scan spends a quarter less time merging and waiting for the
// disk, and its questions afterwards are as fast), else FTS5's default of 4, which keeps each
// commit's share of merging small.
constexpr int kMergeSegments = 4;
constexpr int kLoadingMergeSegments = 16;

constexpr const char* kFullText[] = {"chunks_fts", "titles_fts", "headings_fts"};

// Sets a setting of every full-text table.
base::Status SetFullText(Conn& conn, std::string_view setting, int64_t value) {
  for (const char* table : kFullText) {
    if (auto ok = conn.Exec(
            fmt::format("INSERT INTO {0}({0}, rank) VALUES ('{1}', {2})", table, setting, value));
        !ok)
      return ok;
  }
  return base::Ok();
}

base::Result<bool> Exists(Conn& conn, std::string_view type, std::string_view name) {
  auto st = conn.Prepare("SELECT count(*) FROM sqlite_schema WHERE type = ? AND name = ?");
  if (!st) return std::unexpected(st.error());
  st->With(type, name);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  return *row && st->Int(0) > 0;
}

// The deferred indexes to build: those missing beside their table.
base::Result<std::vector<const DeferredIndex*>> Missing(Conn& conn) {
  std::vector<const DeferredIndex*> out;
  for (const DeferredIndex& ix : kDeferred) {
    auto there = Exists(conn, "index", ix.name);
    if (!there) return std::unexpected(there.error());
    if (*there) continue;
    auto table = Exists(conn, "table", ix.table);
    if (!table) return std::unexpected(table.error());
    if (*table) out.push_back(&ix);
  }
  return out;
}

}  // namespace

std::span<const DeferredIndex> DeferredIndexes() {
  return kDeferred;
}

bool WorthDeferring(int64_t notes, int64_t held) {
  return notes >= kWorthNotes && notes >= held;
}

base::Status SetIndexesAside(Conn& conn) {
  auto tx = conn.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto ok = SetFullText(conn, "hashsize", kHashBytes); !ok) return ok;
  if (auto ok = SetFullText(conn, "automerge", kLoadingMergeSegments); !ok) return ok;
  for (const DeferredIndex& ix : kDeferred) {
    if (auto ok = conn.Exec(fmt::format("DROP INDEX IF EXISTS {}", ix.name)); !ok) return ok;
  }
  return tx->Commit();
}

base::Status BuildMissingIndexes(Conn& conn) {
  auto missing = Missing(conn);
  if (!missing) return std::unexpected(missing.error());
  if (missing->empty()) return base::Ok();
  auto tx = conn.Begin();
  if (!tx) return std::unexpected(tx.error());
  for (const DeferredIndex* ix : *missing) {
    if (auto ok = conn.Exec(ix->definition); !ok) {
      return std::unexpected(base::Wrap(ok.error(), fmt::format("build {}", ix->name)));
    }
  }
  if (auto ok = SetFullText(conn, "automerge", kMergeSegments); !ok) return ok;
  if (auto ok = tx->Commit(); !ok) return ok;
  // The longer log a load left goes into the file, and the log file back to nothing. It only
  // gives disk space back: a reader holding an older snapshot past the busy timeout leaves the
  // log as it is, and the indexes stand built all the same.
  (void)conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return base::Ok();
}

}  // namespace tarvo::adapter::index
