#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/moving.hpp"

namespace tarvo::core::usecase::note {

namespace {

// Ends a title change that has nothing to write: the file name alone says the title.
const base::Error errFilenameNamesIt = base::Error::New("the filename says it");

}  // namespace

Outcome<Renamed> Rename::Execute(const base::Context& ctx, const domain::Vault& vault,
                                 std::string_view given, std::string_view title) const {
  Outcome<Renamed> out;
  out.Result.Path = std::string(given);
  out.Result.Title = std::string(base::TrimSpace(title));
  auto fail = [&](base::Error err) {
    out.Status = base::Fail(std::move(err));
    return std::move(out);
  };
  if (auto st = ctx.Err(); !st) return fail(st.error());
  auto inside = detail::Inside(given);
  if (!inside) return fail(inside.error());
  const std::string path = std::move(*inside);
  out.Result.Path = path;
  const std::string& trimmed = out.Result.Title;
  auto named = detail::nameOf(trimmed);
  if (!named) return fail(named.error());
  const std::string target =
      base::JoinPath(base::DirOf(path), named->first + base::ExtOf(base::BaseOf(path)));

  // A destination that is taken fails the rename before the title is written, so that a
  // refused rename changes nothing.
  if (target != path) {
    auto reader = Move.Readers.Open(vault);
    if (!reader) return fail(reader.error());
    auto there = (*reader)->Stat(ctx, target);
    if (there || !base::Is(there.error(), base::ErrNotExist)) {
      if (!there && !base::Is(there.error(), port::ErrNotANote)) return fail(there.error());
      return fail(base::Wrap(port::ErrOccupied, fmt::format("move {} to {}", path, target)));
    }
  }

  Naming by;
  const bool exact = named->second;
  // When the file is to move, the index learns of the title from the move's own refresh, which
  // runs under the vault's write lock: a refresh of its own, after the lock is given back,
  // could read the note before a concurrent move repaired a link in it and save that older
  // version last.
  const bool moving = target != path;
  detail::editing edit{Move.Readers, Move.Writers, moving ? Indexing{} : Move.Index, Now, {},
                       false,        std::nullopt};
  auto wrote = edit.apply(ctx, vault, path, [&](markdown::Document& doc) -> base::Status {
    if (doc.Title().second) {
      by = ByFrontmatter;
      return doc.SetTitle(trimmed);
    }
    auto headed = doc.SetHeading(trimmed);
    if (!headed) return base::Fail(headed.error());
    if (*headed) {
      by = ByHeading;
      return base::Ok();
    }
    if (exact) {
      by = ByFilename;
      return base::Fail(errFilenameNamesIt);
    }
    by = ByHeading;
    return doc.InsertHeading(trimmed);
  });
  out.Result.By = by;
  base::Status failed;
  if (!wrote.Status && !base::Is(wrote.Status.error(), errFilenameNamesIt)) {
    // Written, but the index refresh after it failed: the rename goes on.
    if (wrote.Result.Path.empty()) return fail(wrote.Status.error());
    failed = wrote.Status;
  }

  if (!moving) {
    out.Status = std::move(failed);
    return out;
  }
  auto moved = Move.Execute(ctx, vault, path, target);
  auto keep = [&](const base::Status& st) {
    if (!st) failed = failed ? st : base::Fail(base::Join(failed.error(), st.error()));
  };
  keep(moved.Status);
  if (moved.Result.Landed) {
    out.Result.Path = moved.Result.To;
    out.Result.Moved = std::move(moved.Result);
  } else if (wrote.Status && Move.Index) {
    // The title was written but the file stayed: the index still has to learn of it.
    keep(Move.Index(ctx, vault, {path}));
  }
  out.Status = std::move(failed);
  return out;
}

}  // namespace tarvo::core::usecase::note
