// Changing the notes of a vault folder: guarded replacement (Write), exclusive creation
// (Create), moving to a free place (Move) and deleting (Remove), plus the per-folder write lock
// (Writers::Hold). Writers only ever touch notes the vault holds; every file is replaced
// atomically, so a reader sees the old bytes or the new ones, never a mix, and a failed write
// leaves the old file in place. Links are resolved before anything is written and nothing is
// written outside the vault: a note that is a link to a note inside the vault is written
// through the link, and the link stays a link.
//
// A VaultWriter is immutable once opened and every operation is safe from several threads;
// operations do not lock anything themselves (callers that read, change and write hold the
// vault's lock through Writers::Hold).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapter/filesystem/options.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem {

namespace detail {
class Folder;
struct Place;
struct Reach;
}

class VaultWriter : public core::port::VaultWriter {
 public:
  const std::string& Root() const override;

  // Replaces the note at `path`, or writes it when missing (permissions 0644; an existing file
  // keeps its own). A non-empty `fingerprint` must match the file's size and modification time,
  // and a missing file with a non-empty fingerprint has changed too: "write <path>: the note
  // changed since it was read" (ErrChanged). Missing folders above are made (0755). Gives the
  // new file's fingerprint with the path as given and an empty kind.
  base::Result<domain::FileRef> Write(const base::Context& ctx, std::string_view path,
                                      std::string_view content,
                                      const domain::FileRef& fingerprint) const override;

  // Makes a new note (0644, folders above made 0755); "create <path>: a file is already there"
  // (ErrOccupied) when anything, even a dangling link, is at the path. The note appears whole
  // or not at all.
  base::Status Create(const base::Context& ctx, std::string_view path,
                      std::string_view content) const override;

  // Moves the note `from` to `to`, which must be a note the vault holds or lie below a folder
  // named like the application's folder or ".trash". Moving onto itself does nothing; anything
  // at `to` gives "move <from> to <to>: a file is already there" (ErrOccupied) and is never
  // replaced.
  base::Status Move(const base::Context& ctx, std::string_view from,
                    std::string_view to) const override;

  // Deletes the note (a link is deleted, not what it leads to); one already gone is success.
  base::Status Remove(const base::Context& ctx, std::string_view path) const override;

  explicit VaultWriter(std::shared_ptr<const detail::Folder> folder);

 private:
  // The cleaned form of a path naming a note the writer holds.
  base::Result<std::string> Note(std::string_view path) const;
  // The folder and name of `cleaned` (given as `path`), reached below the root by descriptors;
  // a link leading out of the vault is refused as not a note too.
  base::Result<detail::Place> Reached(std::string_view cleaned, detail::Reach how,
                                      std::string_view what, std::string_view path) const;

  std::shared_ptr<const detail::Folder> folder_;
};

// Opens a writer on the folder `root`, as Open does a reader.
base::Result<VaultWriter> OpenForWriting(std::string_view root, const Options& options);

// The writer port: opens writers, and keeps one write lock per vault folder for the whole
// process, keyed by the folder's canonical path (absolute, links resolved). Locks are made at
// first use and never dropped. Safe from several threads.
class Writers : public core::port::VaultWriters {
 public:
  explicit Writers(Options options) : opts_(std::move(options)) {}
  base::Result<std::unique_ptr<core::port::VaultWriter>> Open(
      const domain::Vault& vault) const override;
  // Waits until the vault's lock is free or `ctx` ends (then the context's error, and nothing
  // is held).
  base::Result<core::port::Release> Hold(const base::Context& ctx,
                                         const domain::Vault& vault) const override;

 private:
  Options opts_;
};

}  // namespace tarvo::adapter::filesystem
