#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/vault_path.hpp"
#include "core/usecase/note/detail.hpp"
#include "core/usecase/note/moving.hpp"

namespace tarvo::core::usecase::note {

namespace {

// The vault's own trash folder, which no walk or watch sees (its name begins with a dot).
constexpr std::string_view kTrash = ".trash";
// How many places in the trash are tried for one note.
constexpr int kTrashTries = 100;

// The place in the trash for the `n`th try: the note's own path, then with "-n" put before its
// extension.
std::string TrashPlace(const std::string& path, int n) {
  if (n == 1) return base::JoinPath(kTrash, path);
  std::string ext = base::ExtOf(path);
  std::string stem = path.substr(0, path.size() - ext.size());
  return base::JoinPath(kTrash, fmt::format("{}-{}{}", stem, n, ext));
}

// What removing the note at `path` needs before the file goes: the cleaned path, the note
// looked at (so a note that is not there fails before anything happens), and the notes
// whose links will dangle.
struct Going {
  std::string Path;
  std::vector<std::string> Dangling;
};

base::Result<Going> Prepare(const base::Context& ctx, const Remove& uc, const domain::Vault& vault,
                            std::string_view given) {
  if (auto st = ctx.Err(); !st) return base::Fail(st.error());
  auto inside = detail::Inside(given);
  if (!inside) return base::Fail(inside.error());
  Going g{std::move(*inside), {}};
  auto reader = uc.Readers.Open(vault);
  if (!reader) return base::Fail(reader.error());
  if (auto seen = (*reader)->Stat(ctx, g.Path); !seen) {
    if (base::Is(seen.error(), base::ErrNotExist))
      return base::Fail(base::Wrap(ErrNoNote, fmt::format("remove {}", g.Path)));
    return base::Fail(seen.error());
  } else if (seen->Kind != domain::KindNote) {
    return base::Fail(base::Wrap(port::ErrNotANote, g.Path));
  }
  auto backlinks = uc.Links.Backlinks(ctx, vault.ID, g.Path);
  if (!backlinks) return base::Fail(backlinks.error());
  // A link the note makes to itself goes with it.
  for (const auto& b : *backlinks)
    if (b.From != g.Path) g.Dangling.push_back(b.From);
  return g;
}

// The vault's write lock, held for the whole removal: the backlinks are then still true when
// the note goes, and a move of this process cannot run in between.
base::Result<port::Release> Hold(const base::Context& ctx, const Remove& uc,
                                 const domain::Vault& vault) {
  if (auto st = ctx.Err(); !st) return base::Fail(st.error());
  return uc.Writers.Hold(ctx, vault);
}

// The note is gone: the record stands even when the index refresh after it fails.
Outcome<Removed> Finish(const base::Context& ctx, const Remove& uc, const domain::Vault& vault,
                        Going g, std::string trashed) {
  Outcome<Removed> out{Removed{g.Path, std::move(trashed), std::move(g.Dangling)}, base::Ok(),
                       Stage::Written};
  if (uc.Index) out.Status = uc.Index(ctx, vault, {g.Path});
  if (out.Status) out.Stage = Stage::Indexed;
  return out;
}

Outcome<Removed> Failed(base::Error err) {
  return {Removed{}, base::Fail(std::move(err))};
}

base::Error Gone(const base::Error& err, const std::string& path) {
  if (base::Is(err, base::ErrNotExist))
    return base::Wrap(ErrNoNote, fmt::format("remove {}", path));
  return err;
}

}  // namespace

// Takes the note at `path` out of the vault under the vault's write lock: `away` removes the
// file with the writer and gives where it went (empty when it is deleted).
Outcome<Removed> Remove::away(
    const base::Context& ctx, const domain::Vault& vault, std::string_view path,
    const std::function<base::Result<std::string>(const port::VaultWriter&, const std::string&)>&
        how) const {
  auto held = Hold(ctx, *this, vault);
  if (!held) return Failed(held.error());
  auto g = Prepare(ctx, *this, vault, path);
  if (!g) return Failed(g.error());
  auto writer = Writers.Open(vault);
  if (!writer) return Failed(writer.error());
  auto went = how(**writer, g->Path);
  if (!went) return Failed(went.error());
  return Finish(ctx, *this, vault, std::move(*g), std::move(*went));
}

Outcome<Removed> Remove::Execute(const base::Context& ctx, const domain::Vault& vault,
                                 std::string_view path) const {
  return away(
      ctx, vault, path,
      [&](const port::VaultWriter& writer, const std::string& note) -> base::Result<std::string> {
        for (int n = 1; n <= kTrashTries; ++n) {
          std::string place = TrashPlace(note, n);
          auto moved = writer.Move(ctx, note, place);
          if (moved) return place;
          if (!base::Is(moved.error(), port::ErrOccupied))
            return base::Fail(Gone(moved.error(), note));
        }
        return base::Failf("remove {}: the trash already holds it", note);
      });
}

Outcome<Removed> Remove::Destroy(const base::Context& ctx, const domain::Vault& vault,
                                 std::string_view path) const {
  return away(
      ctx, vault, path,
      [&](const port::VaultWriter& writer, const std::string& note) -> base::Result<std::string> {
        if (auto gone = writer.Remove(ctx, note); !gone)
          return base::Fail(Gone(gone.error(), note));
        return std::string();
      });
}

}  // namespace tarvo::core::usecase::note
