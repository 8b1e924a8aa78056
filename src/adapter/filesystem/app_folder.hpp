// The application's own folder inside a vault (<vault>/.tarvo), reached as every other vault
// path is: by descriptors from the vault's root, links followed by the vault's rules. Whatever
// lies below it (the configuration, the record of moves, the derived store) is reached through
// here, so nothing is read or written outside the vault through it.
//
// A `.tarvo` that is a symbolic link is followed while it stays inside the vault; one that leads
// out is refused with ErrAppFolderOutside (which also tests as ErrOutside), whose message says
// what to do.
//
// Internal to this package. Immutable; safe from several threads.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "adapter/filesystem/beneath.hpp"
#include "base/error.hpp"
#include "base/fd.hpp"

namespace tarvo::adapter::filesystem {

// The refusal of an application folder that is a link leading out of its vault.
extern const base::Error ErrAppFolderOutside;

namespace detail {

class AppFolder {
 public:
  // The application folder `service_dir` of the vault folder `root` (made absolute; it need not
  // exist, nor the application folder).
  static base::Result<AppFolder> Of(std::string_view root, std::string_view service_dir);

  // The name of the folder relative to the vault (".tarvo").
  const std::string& Name() const { return name_; }

  // Opens the folder at `rest` below the application folder ("" or "." for the folder itself),
  // making it and the folders above it when `make`. ENOENT when missing otherwise.
  base::Result<base::Fd> OpenFolder(std::string_view rest, bool make, std::string_view what) const;
  // Opens the regular file at `rest` for reading (see Beneath::OpenFile).
  base::Result<base::Fd> OpenFile(std::string_view rest, std::string_view what,
                                  std::string_view shown, struct stat* seen = nullptr) const;
  // The folder and name of the entry at `rest` (see Beneath::Resolve); a link below the folder
  // that leads out is refused as "<shown>: not a path inside the vault".
  base::Result<Place> Resolve(std::string_view rest, Reach how, std::string_view what,
                              std::string_view shown) const;

 private:
  AppFolder(Beneath tree, std::string root, std::string name)
      : tree_(std::move(tree)), root_(std::move(root)), name_(std::move(name)) {}
  std::string Path(std::string_view rest) const;
  // Refuses an application folder that is a link leading out of the vault; nothing otherwise.
  base::Status Inside() const;
  // `err` with the application folder's own refusal in place of a plain ErrOutside.
  base::Error Named(base::Error err) const;

  Beneath tree_;
  std::string root_;
  std::string name_;
};

}  // namespace detail
}  // namespace tarvo::adapter::filesystem
