// Extracting a vault's books into windows for search. The index keeps no text of a book, only
// windows (byte ranges) of the text its reader gives, under the recipe that cut them; a run
// records the books that are new or changed, removes those that went, resets those whose
// recognised reading a person deleted, cuts every book that owes its windows, and removes
// recognised readings that no book holds any more.
//
// A run is sequential and holds nothing between runs; it stops between books once its context
// ends. A book that cannot be read is counted and left owing, for the next run to try again.
// Extract is immutable once built and safe to run from several threads (the repositories
// serialise their writes), though one vault is meant to have one run at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/sources.hpp"
#include "core/port/vault_folder.hpp"
#include "core/text/document.hpp"
#include "core/window/window.hpp"

namespace tarvo::core::usecase::source {

struct ExtractResult {
  int Seen = 0;        // book files met on the walk
  int Recorded = 0;    // books recorded because they are new or changed
  int Unchanged = 0;
  int Extracted = 0;   // books cut and saved
  int Chunks = 0;      // windows saved: large windows and the small ones in them
  int Unreadable = 0;
  int Removed = 0;     // books whose files are gone
  int Forgotten = 0;   // books whose reading was deleted by hand, reset
  int Vanished = 0;    // files gone between listing and reading
  std::string Reading;  // the book being read now
  bool operator==(const ExtractResult&) const = default;
};

// The recipe of a reader's cut with these sizes ("pdf-1/large=200+40/small=50+10/limit=1000"),
// the sizes' zeros taken as the defaults.
std::string Recipe(const std::string& reader, const window::Sizes& sizes);

// The windows of a document for the index: each large window located where it starts and named
// by the parts it opens, with its small windows.
std::vector<port::SourceWindow> WindowsOf(const text::Document& doc, const window::Sizes& sizes);

struct Extract {
  const port::VaultReaders* Readers = nullptr;
  port::SourceRepository* Sources = nullptr;
  port::SourceQueries* Owing = nullptr;
  // Opens a vault's derived store; may be absent: no reading is looked for.
  const port::DerivedStores* Derived = nullptr;
  port::Documents* Documents = nullptr;
  std::string Area;  // the producer whose readings are looked for; "ocr" when empty
  window::Sizes Sizes;
  bool RebuildIndex = false;  // record every book again, changed or not
  std::function<void(const ExtractResult&)> OnProgress;

  // The whole extraction of the vault's books.
  base::Result<ExtractResult> Execute(const base::Context& ctx, const domain::Vault& vault) const;
  // Cuts the book at `path` now, whatever the index believes about it.
  base::Result<ExtractResult> One(const base::Context& ctx, const domain::Vault& vault,
                                  const std::string& path) const;
};

}  // namespace tarvo::core::usecase::source
