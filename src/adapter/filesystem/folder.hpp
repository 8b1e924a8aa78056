// What the readers and writers of one vault share: the absolute and the real (links resolved)
// root, the options with the configuration's ignore list in place, the compiled patterns, the
// rules that decide whether a relative path names something inside the vault and whether the
// vault holds it, and the tree through which every entry is reached. Internal to this package. A Folder is immutable once opened and safe from several
// threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapter/filesystem/beneath.hpp"
#include "adapter/filesystem/gitignore.hpp"
#include "adapter/filesystem/options.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::filesystem::detail {

// `p` made absolute against the working folder and cleaned lexically. Fails on an empty path.
base::Result<std::string> Absolute(std::string_view p);

// The real form of an absolute path: symbolic links resolved on the deepest part that exists,
// the rest appended unchanged. Fails only when not even "/" resolves.
base::Result<std::string> RealForm(const std::string& abs);

// True when some folder above the last element of the cleaned path is named `name`.
bool BelowFolderNamed(std::string_view cleaned, std::string_view name);

class Folder {
 public:
  // Opens the vault folder at `root` (made absolute; it must exist and be a folder) and reads
  // its configuration, whose ignore list, when not empty, replaces options.Ignore. A missing or
  // unreadable configuration is ignored here.
  static base::Result<std::shared_ptr<const Folder>> Open(std::string_view root,
                                                          const Options& options);

  const std::string& Root() const { return root_; }
  const std::string& RealRoot() const { return real_root_; }
  const Options& Opts() const { return opts_; }

  // The path rules a path must pass before the disk is touched, giving it cleaned: not empty,
  // relative, no NUL byte, inside after cleaning, not the application's folder. That it stays
  // inside once links are followed is decided at the moment of use, by Tree().
  base::Result<std::string> Within(std::string_view path) const;
  // The vault's tree, for reaching entries below the root by descriptors.
  const Beneath& Tree() const { return tree_; }

  // Whether a reader holds a cleaned relative path: it has a kind and neither it nor a folder
  // above it is left alone (by the patterns or by being the application's folder).
  bool ReaderHolds(std::string_view cleaned) const;
  // Whether a writer holds it: the same, for notes only.
  bool WriterHolds(std::string_view cleaned) const;
  // The patterns' verdict on one walked entry (folders above it already passed).
  bool Excluded(std::string_view rel, bool dir) const { return ignored_.Match(rel, dir); }

  // The absolute path of a cleaned relative path.
  std::string Join(std::string_view cleaned) const;

 private:
  std::string root_;
  std::string real_root_;
  Options opts_;
  Gitignore ignored_;
  Beneath tree_{"/", "/"};
};

}  // namespace tarvo::adapter::filesystem::detail
