/*
 * Answers questions about a vault's notes from two sources. Most calls go straight to the index
 * with the vault's ID, so they tell what the index knows, and its errors pass through unchanged.
 * Holding instead asks the vault's reader, and Addressed builds a link target from an index
 * lookup. Nothing is kept between calls, so they can come in any order.
 */
#include "core/usecase/note/questions.hpp"

#include <fmt/format.h>

#include "core/domain/names.hpp"
#include "core/usecase/note/detail.hpp"

namespace tarvo::core::usecase::note {

base::Result<std::optional<domain::NoteRef>> Questions::Opening(const base::Context& ctx,
                                                               const domain::Vault& vault) const {
  return Index.Opening(ctx, vault.ID);
}

base::Result<std::vector<domain::NameMatch>> Questions::Names(const base::Context& ctx,
                                                              const domain::Vault& vault,
                                                              std::string_view typed,
                                                              int limit) const {
  return Index.Names(ctx, vault.ID, typed, limit);
}

base::Result<std::map<std::string, domain::NoteRef>> Questions::Notes(
    const base::Context& ctx, const domain::Vault& vault,
    const std::vector<std::string>& paths) const {
  return Index.Notes(ctx, vault.ID, paths);
}

base::Result<domain::VaultSummary> Questions::Summary(const base::Context& ctx,
                                                      const domain::Vault& vault) const {
  return Index.Summary(ctx, vault.ID);
}

base::Result<std::vector<std::string>> Questions::Named(const base::Context& ctx,
                                                        const domain::Vault& vault,
                                                        std::string_view name) const {
  // The index is asked for the last part of the name only, so folders typed before it do not
  // narrow the answer.
  return Index.Named(ctx, vault.ID, domain::Basename(name));
}

base::Result<domain::FileRef> Questions::Holding(const base::Context& ctx,
                                                 const domain::Vault& vault,
                                                 std::string_view path) const {
  auto reader = Readers.Open(vault);
  if (!reader) return base::Fail(reader.error());
  // The kind is not checked here: a file that is no note is returned too, and the caller must look
  // at its Kind.
  auto ref = (*reader)->Stat(ctx, path);
  if (ref) return ref;
  // Both errors become ErrNothingThere, which callers can test for while the message names the
  // path; other failures stay as they are, so a failed look is not taken for an absent file.
  if (base::Is(ref.error(), base::ErrNotExist) || base::Is(ref.error(), port::ErrNotANote))
    return base::Fail(base::Error::Wrapping(fmt::format("this vault holds nothing at {}", path),
                                            {ErrNothingThere}));
  return base::Fail(ref.error());
}

base::Result<domain::Address> Questions::Addressed(const base::Context& ctx,
                                                   const domain::Vault& vault,
                                                   std::string_view path) const {
  std::string name = domain::Basename(path);
  if (name.empty()) return base::Fail("a link needs a note to go to");
  auto sharing = Index.Named(ctx, vault.ID, name);
  if (!sharing) return base::Fail(sharing.error());
  // Zero or one note of that name leaves the bare name usable. With a/plan.md and b/plan.md both
  // indexed the count is 2, and a/plan.md is addressed as a/plan.
  if (sharing->size() < 2) return domain::Address{"name", std::move(name)};
  return domain::Address{"name", detail::withoutExtension(detail::Cleaned(path))};
}

}  // namespace tarvo::core::usecase::note
