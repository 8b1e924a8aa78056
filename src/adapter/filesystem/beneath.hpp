// Reaching an entry below a root folder by descriptors, so that no change of the tree while a
// call runs can lead it out. The root is opened once per call; every folder on the way is
// opened relative to the one before without following links (O_NOFOLLOW), and a link met on the
// way is read and followed here, by the path rules: a relative link is joined to the folder
// that holds it, an absolute one names the root (as given or with its links resolved) or
// something below it, and either must stay below the root once cleaned; one that leaves by its
// text but comes back through another name of the root (its real form lies below the real
// root) goes on from the root with that remainder. The caller then acts
// on the entry relative to the folder's descriptor (openat, unlinkat, renameat2, linkat), so
// swapping a folder for a link between the look and the use can no longer take it outside.
//
// A link that leads out of the root fails with ErrOutside, unless nothing is where it leads (a
// dangling link is judged as a missing entry, as the path rules' real form judges it). A name
// too long for the file system fails with ErrNameTooLong.
//
// Internal to this package. Immutable; safe from several threads.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace tarvo::adapter::filesystem::detail {

// An entry reached below the root: the folder holding it, open by descriptor (O_PATH), and its
// name there. `rel` is where it lies relative to the root once every link was followed. An
// entry that resolves to the root itself has the name ".".
struct Place {
  base::Fd dir;
  std::string name;
  std::string rel;
};

// How far to go.
struct Reach {
  bool follow = true;  // follow a link in the last element too (links on the way always are)
  bool make = false;   // make the missing folders on the way (0755)
};

// The error of a system call on a vault path, "<what>: <reason>"; a name too long also tests
// as ErrNameTooLong.
base::Error PathError(std::string_view what, int code);

class Beneath {
 public:
  // `root` absolute and cleaned; `real_root` its real form.
  Beneath(std::string root, std::string real_root)
      : root_(std::move(root)), real_root_(std::move(real_root)) {}

  // The entry at `cleaned` (relative, cleaned, not "." or ".."). What is missing at the end is
  // no error: the place is where it would be. A missing folder on the way fails with ENOENT
  // unless `how.make`. System errors read "<what>: <reason>"; ErrOutside is "<shown>: ...".
  base::Result<Place> Resolve(std::string_view cleaned, Reach how, std::string_view what,
                              std::string_view shown) const;

  // What is at the end of `cleaned`, links followed when `follow` (looked at without following
  // once reached, so a link put there meanwhile is followed again by the rules). Nothing there
  // gives the system's ENOENT.
  base::Result<struct stat> Look(std::string_view cleaned, bool follow, std::string_view what,
                                 std::string_view shown) const;

  // Opens the folder at `cleaned` itself (below the root, never the root), following links by
  // the rules and making it and the folders above when `make`; ENOENT when missing otherwise.
  base::Result<base::Fd> OpenFolder(std::string_view cleaned, bool make, std::string_view what,
                                    std::string_view shown) const;

  // Opens the regular file at `cleaned` for reading, following links by the rules. Anything
  // else there is refused before it is opened (a named pipe or a device is never opened):
  // "<what>: is a directory" or "<what>: not a regular file", both ErrNotANote.
  // `seen`, when given, receives how the opened file looks.
  base::Result<base::Fd> OpenFile(std::string_view cleaned, std::string_view what,
                                  std::string_view shown, struct stat* seen = nullptr) const;

 private:
  std::string root_;
  std::string real_root_;
};

}  // namespace tarvo::adapter::filesystem::detail
