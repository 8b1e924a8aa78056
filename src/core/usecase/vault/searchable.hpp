// Making a vault answerable: the scan of its notes, the reading of its books into windows, and
// the making of vectors for every window that owes one, chained. A failed scan stops the chain;
// books that could not be read do not stop the vectors unless the work was cancelled.
//
// Searchable only borrows its three use cases and holds nothing between calls; it is safe from
// any thread as they are.
#pragma once

#include <functional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/usecase/outcome.hpp"
#include "core/usecase/source/embed.hpp"
#include "core/usecase/source/extract.hpp"
#include "core/usecase/vault/scan.hpp"

namespace tarvo::core::usecase::vault {

struct SearchableResult {
  ScanResult Notes;
  source::ExtractResult Books;
  source::EmbedResult Vectors;
};

struct Searchable {
  const Scan& Notes;
  const source::Extract& Books;
  const source::Embed& Vectors;

  // The three passes; both failures of books and vectors joined, the books' first.
  Outcome<SearchableResult> Execute(const base::Context& ctx, const domain::Vault& vault) const;
  // The books, with `progress` told as they are read (may be empty).
  base::Result<source::ExtractResult> ReadBooks(
      const base::Context& ctx, const domain::Vault& vault,
      std::function<void(const source::ExtractResult&)> progress = {}, bool rebuild = false) const;
  // The vectors, with `progress` told after every batch (may be empty).
  Outcome<source::EmbedResult> MakeVectors(
      const base::Context& ctx, const domain::Vault& vault,
      std::function<void(const source::EmbedResult&)> progress = {}) const;
};

}  // namespace tarvo::core::usecase::vault
