// The questions of the note index about one vault: which notes exist and how they looked at the
// last scan, which titles and headings match what a person types in the palette, which notes
// match words, which notes a name means, where each link of a note leads, which links lead to a
// note, and which links are dangling or ambiguous.
//
// Links are stored as written; where one leads is decided here, when asked, by one procedure
// (Resolve below) shared by Links, Backlinks and Ambiguous, so adding or removing a note changes
// where links lead without touching them. A vault the index does not hold gets empty answers.
//
// Queries runs on the index's reader pool; every operation is safe from any thread and sees the
// last committed state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/index/db.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"

namespace tarvo::adapter::index::note {

// How many headings one note may contribute to the palette.
inline constexpr int kHeadingsPerNote = 2;

// The palette's marks around a matched run, as the full-text index writes them.
inline constexpr std::string_view kMarkOpen = "\x02";
inline constexpr std::string_view kMarkClose = "\x03";

// `marked` without its marks, and where each marked run stood in UTF-16 code units of the
// unmarked text. An unopened or empty run is no span.
std::pair<std::string, std::vector<core::domain::Span>> Unmark(std::string_view marked);

// Which of `candidates` (paths in path order) a link to `name` written in the note at `from`
// means, and whether that had to be guessed. In order: the note the name names with ".md" added
// when it has no extension (without regard to case); the same beside `from`; the only
// candidate; else, guessed, the one whose folder shares the most leading folders with `from`'s
// (the earliest on a tie). No candidate: no path.
std::pair<std::string, bool> Pick(std::string_view from, std::string_view name,
                                  const std::vector<std::string>& candidates);

class Queries : public core::port::NoteQueries,
                public core::port::LinkQueries,
                public core::port::ProblemQueries {
 public:
  // Over the index's read pool (DB::ReadPool()).
  explicit Queries(Pool read) : read_(std::move(read)) {}

  // NoteQueries
  base::Result<std::map<std::string, core::domain::FileRef>> Fingerprints(
      const base::Context& ctx, std::string_view vaultID) override;
  base::Result<std::vector<std::string>> Named(const base::Context& ctx, std::string_view vaultID,
                                               std::string_view name) override;
  // Titles first, then headings (at most kHeadingsPerNote per note), best first in each; the
  // last word typed is a prefix. A limit below 1 fails.
  base::Result<std::vector<core::domain::NameMatch>> Names(const base::Context& ctx,
                                                           std::string_view vaultID,
                                                           std::string_view typed,
                                                           int limit) override;
  base::Result<std::map<std::string, core::domain::NoteRef>> Notes(
      const base::Context& ctx, std::string_view vaultID,
      const std::vector<std::string>& paths) override;
  base::Result<std::optional<core::domain::NoteRef>> Opening(const base::Context& ctx,
                                                             std::string_view vaultID) override;
  // Notes with a window matching every word, best window first. A limit below 1 fails.
  base::Result<std::vector<core::domain::NoteMatch>> Search(const base::Context& ctx,
                                                            std::string_view vaultID,
                                                            std::string_view typed,
                                                            int limit) override;
  base::Result<core::domain::VaultSummary> Summary(const base::Context& ctx,
                                                   std::string_view vaultID) override;

  // LinkQueries
  base::Result<std::vector<core::domain::ResolvedLink>> Links(const base::Context& ctx,
                                                              std::string_view vaultID,
                                                              std::string_view from) override;
  base::Result<std::vector<core::domain::ResolvedLink>> Backlinks(const base::Context& ctx,
                                                                  std::string_view vaultID,
                                                                  std::string_view to) override;

  // ProblemQueries
  base::Result<std::vector<core::domain::AmbiguousLink>> Ambiguous(
      const base::Context& ctx, std::string_view vaultID) override;
  base::Result<std::vector<core::domain::ResolvedLink>> Dangling(const base::Context& ctx,
                                                                 std::string_view vaultID) override;
  base::Result<std::vector<core::domain::VaultProblem>> Noted(const base::Context& ctx,
                                                              std::string_view vaultID) override;
  base::Result<std::vector<core::domain::VaultProblem>> Unreadable(
      const base::Context& ctx, std::string_view vaultID) override;

 private:
  // The problems one statement lists for the vault, as (path, detail) rows.
  base::Result<std::vector<core::domain::VaultProblem>> Problems(const base::Context& ctx,
                                                                 std::string_view vaultID,
                                                                 std::string_view statement);
  Pool read_;
};

}  // namespace tarvo::adapter::index::note
