// Moving, renaming and removing notes. Links reach notes mostly by name, so after a move every
// link that reached the note is resolved again: links that now reach nothing are re-aimed at the
// note's new name in the notes that hold them, links that now reach another note (one sharing
// the name) are reported and left alone. Renaming writes the new title where the note keeps it
// (frontmatter, level-one heading, or only the file name) and moves the file to the matching
// name. Removing puts the note into the vault's own ".trash" folder at the same relative path,
// or deletes it, and reports the notes whose links now dangle.
//
// With a move log, a move writes down what it is about to do before the file moves and ends the
// record once the links are repaired; Resume finishes the moves whose records a crash left.
//
// No state; safe from any thread. A move (and Resume) holds the vault's write lock from the
// moment it asks the index for the backlinks until the last repair is written, index refreshes
// included, so that moves of one vault never interleave with each other or with guarded edits.
// The lock is not re-entrant: the Moving hook and the Index refresh run under it and must not
// take it. A removal holds the lock for its whole length as well.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/index.hpp"
#include "core/port/move_log.hpp"
#include "core/port/vault_folder.hpp"
#include "core/usecase/note/notes.hpp"
#include "core/usecase/outcome.hpp"

namespace tarvo::core::usecase::note {

// Told of every note moved, so that the window can follow it; called under the vault's write
// lock.
using Moving = std::function<void(const base::Context&, const domain::Went&)>;

struct Retargeted {
  std::string In;          // the note holding the link
  domain::Address Target;  // as written
  std::string Now;         // the note the link reaches after the move
  bool operator==(const Retargeted&) const = default;
};

struct Moved {
  std::string From;
  std::string To;
  bool Landed = false;                // the file was moved
  std::vector<std::string> Repaired;  // notes whose links were re-aimed
  std::vector<note::Retargeted> Retargeted;
};

// Where the title of a note is kept.
using Naming = domain::Named<struct NamingTag>;
inline const Naming ByFrontmatter{"frontmatter"};
inline const Naming ByHeading{"heading"};
inline const Naming ByFilename{"filename"};

struct Renamed {
  std::string Path;  // after the rename
  std::string Title;
  Naming By;
  std::optional<note::Moved> Moved;  // when the file moved
};

struct Removed {
  std::string Path;                   // the note's old path
  std::string Trashed;                // its path under ".trash"; empty when destroyed
  std::vector<std::string> Dangling;  // notes that linked to it, one entry per link
};

struct Move {
  const port::VaultReaders& Readers;
  const port::VaultWriters& Writers;
  port::LinkQueries& Links;
  Indexing Index;
  note::Moving Moving;  // may be empty
  // When given, repaired links are aimed at the note's path without extension instead of its
  // bare name whenever other notes answer to that name too; may be null.
  port::NoteQueries* Names = nullptr;
  // When given, every move is written down there until its links are repaired; may be null.
  const port::MoveLog* Log = nullptr;

  // The record stands as far as it got, also on failure. With a log, a failure to write the
  // move down fails the move before anything moved; the record is ended once every backlink
  // was looked at (failed repairs are reported, not tried again), so only a move cut short by
  // a crash, a cancelled context or a failed index refresh leaves it for Resume.
  Outcome<Moved> Execute(const base::Context& ctx, const domain::Vault& vault,
                         std::string_view from, std::string_view to) const;

  // Finishes the moves the log still holds, oldest first. A move that landed (the note is at
  // its new path and gone from the old one) has the index refreshed for both paths, the window
  // told, and the recorded backlinks repaired as Execute would; its Moved record is returned.
  // A move that never landed, or whose paths no longer say what became of the note (both or
  // neither hold something), is only ended. A record whose finishing failed before the repairs
  // stays for the next time. Without a log there is nothing to do.
  Outcome<std::vector<Moved>> Resume(const base::Context& ctx, const domain::Vault& vault) const;
};

struct Rename {
  note::Move Move;
  Clock Now;

  // The title is written even when the move then fails. The title is written under its own
  // hold of the vault's write lock, before the move takes it; when the file moves, the index
  // learns of the title from the move's refresh, under the lock.
  Outcome<Renamed> Execute(const base::Context& ctx, const domain::Vault& vault,
                           std::string_view path, std::string_view title) const;
};

struct Remove {
  const port::VaultReaders& Readers;
  const port::VaultWriters& Writers;
  port::LinkQueries& Links;
  Indexing Index;

  // Into the vault's ".trash" folder. The record's Path is set once the note is gone, also when
  // the index refresh after it failed.
  Outcome<Removed> Execute(const base::Context& ctx, const domain::Vault& vault,
                           std::string_view path) const;
  // Deleted for good.
  Outcome<Removed> Destroy(const base::Context& ctx, const domain::Vault& vault,
                           std::string_view path) const;

 private:
  Outcome<Removed> away(
      const base::Context& ctx, const domain::Vault& vault, std::string_view path,
      const std::function<base::Result<std::string>(const port::VaultWriter&, const std::string&)>&
          how) const;
};

// The path that moving the note at `path` into `folder` gives.
std::string Into(std::string_view folder, std::string_view path);

}  // namespace tarvo::core::usecase::note
