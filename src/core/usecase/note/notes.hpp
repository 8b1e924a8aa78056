// What people and agents do to notes: read a note's prose, write it, create a note, replace one
// stretch of it. Every change of an existing note goes through one guarded path (`editing`):
// take the vault's write lock, read the file, check it is still the version the caller knew,
// change the parsed document (every byte the change does not concern stays as it was), give the
// note an identity when it has none, write the file atomically with the folder's fingerprint
// check, release the lock, then refresh the index for that note.
//
// The use cases hold no state; they borrow their ports for one call and are safe from any
// thread. Changes of notes in one vault are serialised in the process by the vault's write lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/markdown/document.hpp"
#include "core/port/index.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/note/errors.hpp"
#include "core/usecase/outcome.hpp"

namespace tarvo::core::usecase::note {

// Refreshes the index for the paths just written, so that it learns of them at once.
using Indexing = std::function<base::Status(const base::Context&, const domain::Vault&,
                                            const std::vector<std::string>&)>;
// The clock; the system clock when empty.
using Clock = std::function<std::chrono::system_clock::time_point()>;
// Passes a live edit to the window.
using Teller = std::function<void(const base::Context&, const domain::Editing&)>;

// What reading a note found.
enum class Found {
  Ok,
  Missing,     // nothing is there
  NotANote,    // a file or folder that is no note of the vault, or a path outside it
  TooLarge,    // larger than kMaxNoteBytes
  NotText,     // not valid UTF-8
  Unreadable,  // its frontmatter does not open
};
// The word for what was found: "ok", "missing", "not a note", "too large", "not text",
// "unreadable".
std::string_view Word(Found found);

struct Contents {
  std::string Path;
  Found Outcome = Found::Ok;
  std::string Body;     // the prose below the frontmatter, line breaks normalised to "\n"
  domain::FileRef Ref;  // the fingerprint to guard a later write with (too large: its size)
};

// What the writer last saw of a note.
struct Seen {
  std::string Prose;   // the body as last seen
  domain::FileRef At;  // the file's fingerprint then
};

struct NewNote {
  std::string Title;
  std::string Body;
  std::string Folder;
  std::vector<domain::Link> Links;
};

struct Created {
  std::string Path;
  std::string Identifier;  // the new note's ULID
  std::string Title;
  std::vector<std::string> Shares;  // other notes answering to the same name
};

struct Replaced {
  domain::FileRef At;    // the written file
  domain::Span Stretch;  // byte range of the new text in the new body
  std::string Stood;     // what stood there before, exactly as the note had it
  bool Plainly = false;  // found only when typographic marks were read plainly
};

struct Read {
  const port::VaultReaders& Readers;
  // Never fails on a problem of the note itself: the outcome says what was found.
  base::Result<Contents> Execute(const base::Context& ctx, const domain::Vault& vault,
                                 std::string_view path) const;
};

struct Write {
  const port::VaultReaders& Readers;
  const port::VaultWriters& Writers;
  Indexing Index;
  Clock Now;
  Teller Telling;

  // Replaces the prose of an existing note, guarded by `fingerprint` (empty: by the version
  // read just now). Tells the window of the edit; adds an identity when the note has none.
  // Refuses a body that opens a frontmatter block (ErrBodyRefused) or exceeds kMaxNoteBytes
  // (ErrTooLarge); a missing note is ErrNoNote.
  Outcome<domain::FileRef> Execute(const base::Context& ctx, const domain::Vault& vault,
                                   std::string_view path, std::string_view body,
                                   const domain::FileRef& fingerprint) const;
  // The window's editor saving what a person typed; may create the file. With `seen`, a file
  // whose body changed since and whose fingerprint moved is a conflict (ErrChanged).
  Outcome<domain::FileRef> Save(const base::Context& ctx, const domain::Vault& vault,
                                std::string_view path, std::string_view body,
                                const std::optional<Seen>& seen) const;
};

struct Create {
  const port::VaultWriters& Writers;
  port::NoteQueries* Names = nullptr;
  Indexing Index;
  std::string Extension;  // ".md" when empty
  Clock Now;

  // The result's Path is set once the file exists, even when a later step failed.
  Outcome<Created> Execute(const base::Context& ctx, const domain::Vault& vault,
                           const NewNote& note) const;
};

struct Replace {
  const port::VaultReaders& Readers;
  const port::VaultWriters& Writers;
  Indexing Index;
  Teller Telling;
  Clock Now;

  Outcome<Replaced> Execute(const base::Context& ctx, const domain::Vault& vault,
                            std::string_view path, std::string_view stood,
                            std::string_view becomes) const;
};

// Whether a link can be written into a note: a known role and a target with a value.
base::Status Writable(const domain::Link& link);
}  // namespace tarvo::core::usecase::note
