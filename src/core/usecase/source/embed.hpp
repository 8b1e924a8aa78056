// Filling a vault's index with vectors: every small window owes one under the recipe of the
// model in use. A run walks the windows that owe in id order, reuses every vector already made
// for the same text under the same recipe (whichever window, source or vault asked for it), asks
// the embedder for the rest in batches bounded by characters, and stores each vector made unit
// length and one byte a dimension, with its coarse bits.
//
// A run always asks the index for what still owes, so a run stopped at any point is continued
// by the next. Embed is immutable once built and safe from several threads; one vault is meant
// to have one run at a time.
#pragma once

#include <functional>
#include <string>

#include "base/context.hpp"
#include "core/domain/types.hpp"
#include "core/port/derived_store.hpp"
#include "core/port/documents.hpp"
#include "core/port/embedder.hpp"
#include "core/port/vault_folder.hpp"
#include "core/port/vectors.hpp"
#include "core/usecase/outcome.hpp"
#include "core/usecase/source/texts.hpp"

namespace tarvo::core::usecase::source {

struct EmbedResult {
  int Owing = 0;      // small windows found owing a vector
  int Embedded = 0;   // vectors written, made or reused
  int Reused = 0;     // of them, found already made for the same text and recipe
  int Vanished = 0;   // windows whose source could not be read
  int Displaced = 0;  // windows that no longer fit inside their source's text
  std::string Reading;  // the source being read now
  bool operator==(const EmbedResult&) const = default;
};

struct Embed {
  const port::VaultReaders* Readers = nullptr;
  port::VectorQueries* Chunks = nullptr;
  port::VectorRepository* Vectors = nullptr;
  const port::DerivedStores* Derived = nullptr;  // recognised readings; may be absent
  port::Documents* Documents = nullptr;
  Texts* Cache = nullptr;  // texts of books by fingerprint; may be absent
  // The embedder to fill with (the view that waits for it); absent: nothing is done.
  port::Embedder* Embedder = nullptr;
  int BatchCharacters = 0;  // the most characters a request; 32000 when not positive
  std::function<void(const EmbedResult&)> OnProgress;

  // What the run did, and the failure that ended it (the result is then what was done so far).
  Outcome<EmbedResult> Execute(const base::Context& ctx, const domain::Vault& vault) const;
};

}  // namespace tarvo::core::usecase::source
