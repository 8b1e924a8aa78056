/*
 * Joins two answers of the index by path: the fingerprints supply the list and its order, and the
 * recorded readings supply the flag.
 */
#include "core/usecase/source/list.hpp"

#include <set>

namespace tarvo::core::usecase::source {

base::Result<std::vector<Listed>> List::Execute(const base::Context& ctx,
                                                const domain::Vault& vault) const {
  auto books = Sources.Fingerprints(ctx, vault.ID, domain::KindBook);
  if (!books) return base::Fail(books.error());
  auto recognised = Sources.Recognised(ctx, vault.ID, domain::KindBook);
  if (!recognised) return base::Fail(recognised.error());
  // An entry with an empty From names no reading, so its book is listed unflagged.
  std::set<std::string> read;
  for (const auto& r : *recognised)
    if (!r.From.empty()) read.insert(r.Path);
  std::vector<Listed> out;
  out.reserve(books->size());
  for (const auto& [path, ref] : *books) out.push_back({path, read.contains(path)});
  return out;
}

}  // namespace tarvo::core::usecase::source
