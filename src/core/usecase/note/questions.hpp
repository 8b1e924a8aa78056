// Questions is what either front door asks about the notes of a vault, answered one way for both:
// the note a vault opens on, the names matching what is typed, the notes at some paths, the
// notes filed under one name, what the vault holds at a path, and the target a new link should
// name. It holds no state and borrows its ports for one call; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::core::usecase::note {

// "this vault holds nothing at <path>"
inline const base::Error ErrNothingThere = base::Error::New("this vault holds nothing there");

struct Questions {
  port::NoteQueries& Index;
  const port::VaultReaders& Readers;

  // The note the vault opens on; nothing when it has none.
  base::Result<std::optional<domain::NoteRef>> Opening(const base::Context& ctx,
                                                      const domain::Vault& vault) const;
  // Titles and headings matching what is being typed, at most `limit`.
  base::Result<std::vector<domain::NameMatch>> Names(const base::Context& ctx,
                                                     const domain::Vault& vault,
                                                     std::string_view typed, int limit) const;
  // The notes at these paths; paths that are no note are left out.
  base::Result<std::map<std::string, domain::NoteRef>> Notes(
      const base::Context& ctx, const domain::Vault& vault,
      const std::vector<std::string>& paths) const;
  // How many notes and headings the vault holds.
  base::Result<domain::VaultSummary> Summary(const base::Context& ctx,
                                             const domain::Vault& vault) const;
  // The notes filed under the name `name` ends with, without regard to case, in path order.
  base::Result<std::vector<std::string>> Named(const base::Context& ctx,
                                               const domain::Vault& vault,
                                               std::string_view name) const;
  // The file the vault holds at `path`, with its kind; ErrNothingThere when it holds none.
  base::Result<domain::FileRef> Holding(const base::Context& ctx, const domain::Vault& vault,
                                        std::string_view path) const;
  // The target by which a new link should reach the note at `path`: its bare name, or its path
  // without extension when another note shares that name.
  base::Result<domain::Address> Addressed(const base::Context& ctx, const domain::Vault& vault,
                                          std::string_view path) const;
};

}  // namespace tarvo::core::usecase::note
