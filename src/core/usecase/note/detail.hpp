// What the note use cases' sources share: the guarded change of an existing note, and small
// helpers. Not part of the package's interface. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/markdown/document.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/note/notes.hpp"

namespace tarvo::core::usecase::note::detail {

// "<cause's message>: <more>", testing as `cause`: the named error first, then what it is about.
base::Error Saying(const base::Error& cause, std::string_view more);

// ErrTooLarge for a text of `size` bytes over the limit; success otherwise.
base::Status Sized(std::size_t size);
// ErrTooLarge when the file at `path` would be `size` bytes, frontmatter included, which is more
// than a read accepts: what is written must read back.
base::Status ReadsBack(std::string_view path, std::size_t size);

// ErrBodyRefused for a body whose first line, after a byte-order mark, is "---": written below
// no frontmatter it would open one.
base::Status Prose(std::string_view body);

// The vault path cleaned ("a/../b.md" is "b.md"); an empty path stays empty so that the folder
// ports can say it is empty.
std::string Cleaned(std::string_view path);

// A path a caller names inside the vault, cleaned; ErrOutside when it leaves the vault.
base::Result<std::string> Inside(std::string_view path);

// No fingerprint given: neither size nor time set.
bool Unset(const domain::FileRef& ref);

// The clock's time, or the system clock's when none is given.
std::chrono::system_clock::time_point Time(const Clock& now);

// The guarded change of an existing note; see notes.hpp.
struct editing {
  const port::VaultReaders& readers;
  const port::VaultWriters& writers;
  Indexing index;
  Clock now;
  domain::FileRef fingerprint;  // the version the caller read; empty: none given
  bool overwrite = false;       // a missing file counts as empty; no identity is added
  std::optional<Seen> seen;

  // Runs `change` on the note's document under the vault's write lock and writes the result.
  // The written fingerprint comes back even when the index refresh after it failed.
  Outcome<domain::FileRef> apply(
      const base::Context& ctx, const domain::Vault& vault, std::string_view path,
      const std::function<base::Status(markdown::Document&)>& change) const;
};

// Tells the window of edits as they happen, each under one identity: begins() tells the edit
// (Done false) and hands back the function that tells its end (Done true). Without a teller
// nothing is told.
struct liveEdit {
  Teller tell;
  std::function<void()> begins(const base::Context& ctx, domain::Editing said) const;
};

// The path without the extension of its last element (a leading dot is no extension).
std::string withoutExtension(std::string_view path);
// The file name a title gives and whether it says the title exactly; ErrUnnameable when the
// trimmed title leaves nothing a file can be named after or holds a line break.
base::Result<std::pair<std::string, bool>> nameOf(std::string_view title);

}  // namespace tarvo::core::usecase::note::detail
