// The note repository: stores parsed notes in the index (the source row, the note row with its
// names and frontmatter, headings and their full-text rows, the title's full-text row, links as
// written, problems, and the body cut into windows) and removes notes by path. Each call is one
// transaction: a batch is seen whole or not at all. Re-saving a note keeps the chunk rows, and
// so the vectors, of every window whose text did not change.
//
// Runs on the index's single writer connection; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapter/index/chunk/repository.hpp"
#include "adapter/index/db.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/window/window.hpp"

namespace tarvo::adapter::index::note {

// The windows a note is cut into, with offsets into the file. Sections begin at the headings.
// A large window's text is the title, a newline and its bytes of the body (so a new title gives
// every large window a new hash); a small window's text is its bytes alone. A body that yields
// no window gets one large window over the whole body whose text is the title.
std::vector<chunk::Window> Windows(const core::domain::Note& note,
                                   const core::window::Sizes& sizes);

class Repository : public core::port::NoteRepository {
 public:
  // Over the index's write pool (DB::WritePool()), cutting notes with `sizes` (zero fields
  // take the window cutter's defaults).
  explicit Repository(Pool write, core::window::Sizes sizes = {})
      : write_(std::move(write)), sizes_(sizes) {}

  // A repository over the same pool that cuts with other sizes.
  Repository Cut(const core::window::Sizes& sizes) const { return Repository(write_, sizes); }
  const core::window::Sizes& Sizes() const { return sizes_; }

  // Stores the notes in one transaction; an empty list does nothing. A failure names the
  // note's path ("notes/a.md: insert_link: ...") and leaves the index as it was. An unknown
  // vault fails with core::port::ErrVaultNotIndexed.
  base::Status Save(const base::Context& ctx, std::string_view vaultID,
                    const std::vector<core::domain::Note>& notes) override;
  // Removes the notes at these paths in one transaction, with their chunks, names, headings,
  // links and problems (vectors stay). Paths that are no note are skipped.
  base::Status Remove(const base::Context& ctx, std::string_view vaultID,
                      const std::vector<std::string>& paths) override;

 private:
  Pool write_;
  core::window::Sizes sizes_;
};

}  // namespace tarvo::adapter::index::note
