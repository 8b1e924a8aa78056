// The vault folder as the core sees it: readers that list and read the files of a vault,
// writers that change its notes, the write lock of a vault, and the identity a folder carries.
// Every path that crosses these ports is relative to the vault folder, uses "/" and is cleaned;
// absolute paths stay inside the adapter.
//
// Readers and writers are immutable once opened and every operation is safe from several
// threads at once. Writers serialise edits within the process only through Hold; between
// processes the fingerprint given to Write and the exclusive creation of Create detect
// collisions.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/release.hpp"

namespace tarvo::core::port {

// Refusals of the folder ports; callers test them with base::Is through any wrapping.
inline const base::Error ErrOutside = base::Error::New("not a path inside the vault");
inline const base::Error ErrNotANote = base::Error::New("not a note this vault holds");
inline const base::Error ErrChanged = base::Error::New("the note changed since it was read");
inline const base::Error ErrOccupied = base::Error::New("a file is already there");
// A name, or the whole path, longer than the file system can hold.
inline const base::Error ErrNameTooLong =
    base::Error::New("the name is longer than the file system allows");

// The largest file a reader reads whole when its caller names no smaller bound.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 30;

// Called for every file a walk finds; an error ends the walk and is returned by it.
using WalkFunc = std::function<base::Status(const domain::FileRef&)>;

class VaultReader {
 public:
  virtual ~VaultReader() = default;
  // The absolute path of the vault folder.
  virtual const std::string& Root() const = 0;
  // Every note and book of the vault, folder by folder in lexical order.
  virtual base::Status Walk(const base::Context& ctx, const WalkFunc& fn) const = 0;
  // The whole file at `path` (any file inside the vault and outside the application's folder).
  // A file larger than `most` bytes is not read: base::ErrTooLarge, decided from its size
  // before anything is read (and again while reading, should it grow meanwhile).
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view path,
                                         std::size_t most = kMaxReadBytes) const = 0;
  // The fingerprint of the note or book at `path`.
  virtual base::Result<domain::FileRef> Stat(const base::Context& ctx,
                                             std::string_view path) const = 0;
};

class VaultReaders {
 public:
  virtual ~VaultReaders() = default;
  virtual base::Result<std::unique_ptr<VaultReader>> Open(const domain::Vault& vault) const = 0;
};

class VaultWriter {
 public:
  virtual ~VaultWriter() = default;
  virtual const std::string& Root() const = 0;
  // Replaces the note at `path` (or writes a missing one). A `fingerprint` other than the empty
  // FileRef must still describe the file on disk, else ErrChanged. Gives the new fingerprint
  // (with an empty kind).
  virtual base::Result<domain::FileRef> Write(const base::Context& ctx, std::string_view path,
                                              std::string_view content,
                                              const domain::FileRef& fingerprint) const = 0;
  // Makes a new note; ErrOccupied when anything is at `path` already.
  virtual base::Status Create(const base::Context& ctx, std::string_view path,
                              std::string_view content) const = 0;
  // Moves a note to a free place; ErrOccupied when the destination is taken.
  virtual base::Status Move(const base::Context& ctx, std::string_view from,
                            std::string_view to) const = 0;
  // Deletes a note; a note already gone counts as removed.
  virtual base::Status Remove(const base::Context& ctx, std::string_view path) const = 0;
};

class VaultWriters {
 public:
  virtual ~VaultWriters() = default;
  virtual base::Result<std::unique_ptr<VaultWriter>> Open(const domain::Vault& vault) const = 0;
  // Waits for the write lock of the vault's folder (one per folder for the whole process) or
  // for `ctx` to end; the Release gives the lock back.
  virtual base::Result<Release> Hold(const base::Context& ctx,
                                     const domain::Vault& vault) const = 0;
};

class VaultIdentity {
 public:
  virtual ~VaultIdentity() = default;
  // The identity recorded in the folder; nothing when the folder holds no configuration.
  virtual base::Result<std::optional<std::string>> Of(std::string_view root) const = 0;
  // The folder's identity, made (for time `at`) when the folder has none yet.
  virtual base::Result<std::string> Ensure(std::string_view root,
                                           std::chrono::system_clock::time_point at) const = 0;
  // Succeeds exactly when the folder can be opened as a vault (it exists and is a folder).
  virtual base::Status Readable(std::string_view root) const = 0;
};

}  // namespace tarvo::core::port
