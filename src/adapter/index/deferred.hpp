// The secondary indexes a large first scan builds at its end instead of row by row: questions
// and later changes read them, a scan of notes the index never held does not. Sorting the rows
// once is several times cheaper than keeping a b-tree up for every window inserted in no order
// of its key, and the cost of the latter grows with the size of the index.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "adapter/index/sqlite.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

// The log's length, in pages, past which it is copied into the file while a scan loads (it is
// SQLite's 1000 otherwise): each copy syncs the file, and a large scan that copies every 4 MiB
// spends a third of its time waiting for the disk.
inline constexpr int kLoadingCheckpointPages = 16384;

struct DeferredIndex {
  std::string_view name;
  std::string_view table;
  std::string_view definition;  // as the schema's own CREATE INDEX
};

// Every index a large scan may set aside, defined as the migrations define it.
std::span<const DeferredIndex> DeferredIndexes();

// Whether saving `notes` new notes is worth setting the indexes aside when the index already
// holds `held` sources: building them again covers every row, of every vault.
bool WorthDeferring(int64_t notes, int64_t held);

// Drops the deferred indexes, gives the full-text tables room to hold a scan's terms in memory
// longer and lets their segments pile up higher before merging, in one transaction on `conn`
// (the writer).
base::Status SetIndexesAside(Conn& conn);

// Creates the deferred indexes that do not exist and sets the full-text tables' merging back,
// in one transaction on `conn` (the writer); nothing when all exist (or their tables do not: a
// schema of other migrations). Run when a scan ends, and when the index opens, after a scan that
// was stopped before it could build them.
base::Status BuildMissingIndexes(Conn& conn);

}  // namespace tarvo::adapter::index
