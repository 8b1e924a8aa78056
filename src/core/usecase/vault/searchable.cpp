/*
 * Runs a vault's note scan, book reading and vector making in that order, and prefixes a failure
 * with the pass and the vault's name. The results of the scan and of the vectors are copied out
 * before their status is tested, so a failed Execute still reports what was done. ReadBooks and
 * MakeVectors also work on their own, for a caller that wants progress.
 */
#include "core/usecase/vault/searchable.hpp"

#include <fmt/format.h>

namespace tarvo::core::usecase::vault {

base::Result<source::ExtractResult> Searchable::ReadBooks(
    const base::Context& ctx, const domain::Vault& vault,
    std::function<void(const source::ExtractResult&)> progress, bool rebuild) const {
  // A copy takes this call's callback and rebuild flag, so the borrowed use case stays as it was;
  // a rebuild it already asks for cannot be turned off here.
  source::Extract books = Books;
  if (progress) books.OnProgress = std::move(progress);
  books.RebuildIndex = books.RebuildIndex || rebuild;
  auto read = books.Execute(ctx, vault);
  if (!read)
    return base::Fail(base::Wrap(read.error(), fmt::format("reading the books of {}", vault.Name)));
  return read;
}

Outcome<source::EmbedResult> Searchable::MakeVectors(
    const base::Context& ctx, const domain::Vault& vault,
    std::function<void(const source::EmbedResult&)> progress) const {
  source::Embed vectors = Vectors;
  if (progress) vectors.OnProgress = std::move(progress);
  auto made = vectors.Execute(ctx, vault);
  if (!made.Status)
    made.Status =
        base::Fail(base::Wrap(made.Status.error(), fmt::format("embedding {}", vault.Name)));
  return made;
}

Outcome<SearchableResult> Searchable::Execute(const base::Context& ctx,
                                              const domain::Vault& vault) const {
  Outcome<SearchableResult> out;
  auto scanned = Notes.Execute(ctx, vault);
  out.Result.Notes = scanned.Result;
  if (!scanned.Status) {
    out.Status = base::Fail(
        base::Wrap(scanned.Status.error(), fmt::format("reading the notes of {}", vault.Name)));
    return out;
  }
  auto books = ReadBooks(ctx, vault);
  if (books) out.Result.Books = *books;
  // Tested before the vectors, since a cancelled run would otherwise go on to embed.
  if (!books && ctx.Done()) {
    out.Status = base::Fail(books.error());
    return out;
  }
  auto vectors = MakeVectors(ctx, vault);
  out.Result.Vectors = vectors.Result;
  if (!books && !vectors.Status)
    out.Status = base::Fail(base::Join(books.error(), vectors.Status.error()));
  else if (!books)
    out.Status = base::Fail(books.error());
  else
    out.Status = vectors.Status;
  return out;
}

}  // namespace tarvo::core::usecase::vault
