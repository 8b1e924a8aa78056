// What the core asks of the index about vaults, notes, names and links. Implementations run
// on the index database: repositories on its single writer connection (each call one
// transaction), questions on its pool of readers. Every operation is safe from any thread.
// A vault is named by its identifier; questions about a vault the index does not hold answer
// empty, without error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index_maintenance.hpp"

namespace tarvo::core::port {

// "vault not in the index": a note repository asked about a vault it does not hold.
inline const base::Error ErrVaultNotIndexed = base::Error::New("vault not in the index");

class VaultRepository {
 public:
  virtual ~VaultRepository() = default;
  // Registers the vault or updates its name and path.
  virtual base::Status Save(const base::Context& ctx, const domain::Vault& vault) = 0;
  // Removes the vault and everything filed under it; vectors stay. Unknown vaults succeed.
  virtual base::Status Forget(const base::Context& ctx, std::string_view vaultID) = 0;
};

class NoteRepository {
 public:
  virtual ~NoteRepository() = default;
  // Stores the parsed notes in one transaction, replacing what was stored under their paths.
  virtual base::Status Save(const base::Context& ctx, std::string_view vaultID,
                            const std::vector<domain::Note>& notes) = 0;
  // Drops the notes at these paths in one transaction; paths that are no note are skipped.
  virtual base::Status Remove(const base::Context& ctx, std::string_view vaultID,
                              const std::vector<std::string>& paths) = 0;
};

class NoteQueries {
 public:
  virtual ~NoteQueries() = default;
  // Every note of the vault with its fingerprint as last saved (Path, Size, MTime).
  virtual base::Result<std::map<std::string, domain::FileRef>> Fingerprints(
      const base::Context& ctx, std::string_view vaultID) = 0;
  // Paths of the notes whose basename is `name` without regard to case, in path order.
  virtual base::Result<std::vector<std::string>> Named(const base::Context& ctx,
                                                       std::string_view vaultID,
                                                       std::string_view name) = 0;
  // The palette: titles and headings matching what is being typed.
  virtual base::Result<std::vector<domain::NameMatch>> Names(const base::Context& ctx,
                                                             std::string_view vaultID,
                                                             std::string_view typed,
                                                             int limit) = 0;
  // The notes at these paths; paths that are no note are left out.
  virtual base::Result<std::map<std::string, domain::NoteRef>> Notes(
      const base::Context& ctx, std::string_view vaultID,
      const std::vector<std::string>& paths) = 0;
  // The note a vault opens on (the first stored); nothing when it has none.
  virtual base::Result<std::optional<domain::NoteRef>> Opening(const base::Context& ctx,
                                                              std::string_view vaultID) = 0;
  // Notes whose text matches all the words, best first.
  virtual base::Result<std::vector<domain::NoteMatch>> Search(const base::Context& ctx,
                                                              std::string_view vaultID,
                                                              std::string_view typed,
                                                              int limit) = 0;
  virtual base::Result<domain::VaultSummary> Summary(const base::Context& ctx,
                                                     std::string_view vaultID) = 0;
};

class LinkQueries {
 public:
  virtual ~LinkQueries() = default;
  // The links written in the note at `from`, resolved, without duplicates.
  virtual base::Result<std::vector<domain::ResolvedLink>> Links(const base::Context& ctx,
                                                                std::string_view vaultID,
                                                                std::string_view from) = 0;
  // The links of the vault that reach the note at `to`.
  virtual base::Result<std::vector<domain::ResolvedLink>> Backlinks(const base::Context& ctx,
                                                                    std::string_view vaultID,
                                                                    std::string_view to) = 0;
};

class ProblemQueries {
 public:
  virtual ~ProblemQueries() = default;
  virtual base::Result<std::vector<domain::AmbiguousLink>> Ambiguous(
      const base::Context& ctx, std::string_view vaultID) = 0;
  virtual base::Result<std::vector<domain::ResolvedLink>> Dangling(const base::Context& ctx,
                                                                   std::string_view vaultID) = 0;
  // Problems recorded on notes when they were read (Path, Detail).
  virtual base::Result<std::vector<domain::VaultProblem>> Noted(const base::Context& ctx,
                                                                std::string_view vaultID) = 0;
  // Notes whose frontmatter could not be read (Path, Detail = the reader's message).
  virtual base::Result<std::vector<domain::VaultProblem>> Unreadable(
      const base::Context& ctx, std::string_view vaultID) = 0;
};

}  // namespace tarvo::core::port
