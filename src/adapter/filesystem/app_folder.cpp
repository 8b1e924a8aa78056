/*
 * Gives access to the application's own folder inside a vault and refuses it when that folder is a
 * symbolic link leading out. Of fixes the vault's root and the folder's name; OpenFolder, OpenFile
 * and Resolve then share one pattern: Inside looks at the link first, the tree held in tree_ does
 * the work on a path built by Path, and Named picks the clearest error if that fails.
 */
#include "adapter/filesystem/app_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "adapter/filesystem/folder.hpp"
#include "adapter/filesystem/options.hpp"
#include "base/vault_path.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem {

// Wraps ErrOutside, so a caller that tests for the general error matches this one too.
const base::Error ErrAppFolderOutside = base::Error::Wrapping(
    "the application's folder of this vault is a symbolic link that leads out of the vault",
    {core::port::ErrOutside});

namespace detail {

using base::Fail;

base::Result<AppFolder> AppFolder::Of(std::string_view root, std::string_view service_dir) {
  auto abs = Absolute(root);
  if (!abs) return Fail(abs.error());
  auto real = RealForm(*abs);
  if (!real) return Fail(real.error());
  std::string name(service_dir.empty() ? kServiceDir : service_dir);
  return AppFolder(Beneath(*abs, *real), *abs, std::move(name));
}

std::string AppFolder::Path(std::string_view rest) const {
  // An empty rest or "." means the folder itself.
  if (rest.empty() || rest == ".") return name_;
  return name_ + "/" + base::CleanPath(rest);
}

base::Error AppFolder::Named(base::Error err) const {
  // Refused on the way: because the folder itself leads out (it may have become a link since
  // it was looked at), or because of a link below it, which the error names already.
  if (!base::Is(err, core::port::ErrOutside)) return err;
  // Looks a second time, because the folder may have changed between the first look and the
  // failure.
  if (auto st = Inside(); !st) return st.error();
  return err;
}

base::Status AppFolder::Inside() const {
  // Only a link can lead out; looking at it costs one system call when it is none.
  struct stat st {};
  base::Fd root{::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!root) return base::Ok();  // the resolution itself says why
  if (::fstatat(root.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
    return base::Ok();
  char buf[PATH_MAX];
  // readlinkat writes no terminating zero, so the length is taken from n. A full buffer may hold a
  // cut target, and no verdict is based on that.
  ssize_t n = ::readlinkat(root.Get(), name_.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return base::Ok();
  std::string target(buf, static_cast<std::size_t>(n));
  std::string abs = target.front() == '/' ? base::CleanPath(target)
                                          : base::CleanPath(base::JoinPath(root_, target));
  auto real = RealForm(abs);
  // Both sides are compared in resolved form, so a root that is itself reached through a link
  // still matches.
  auto real_root = RealForm(root_);
  if (!real || !real_root) return base::Ok();
  const std::string& r = *real_root;
  // The slash after the prefix matters: with root /v/notes, /v/notes/app is inside, but /v/notes2
  // is not, although it starts with the same text. A root of "/" contains everything and is
  // handled apart.
  const bool in = *real == r || r == "/" ||
                  (real->size() > r.size() && real->starts_with(r) && (*real)[r.size()] == '/');
  if (in) return base::Ok();
  return Fail(base::Error::Wrapping(
      fmt::format("{}: {}; make {} a folder inside the vault (move what it holds in and remove "
                  "the link)",
                  name_, ErrAppFolderOutside.Message(), name_),
      {ErrAppFolderOutside}));
}

base::Result<base::Fd> AppFolder::OpenFolder(std::string_view rest, bool make,
                                             std::string_view what) const {
  if (auto st = Inside(); !st) return Fail(st.error());
  // Path(rest) is passed twice, as the path to open and as the name to show.
  auto f = tree_.OpenFolder(Path(rest), make, what, Path(rest));
  if (!f) return Fail(Named(f.error()));
  return f;
}

base::Result<base::Fd> AppFolder::OpenFile(std::string_view rest, std::string_view what,
                                           std::string_view shown, struct stat* seen) const {
  if (auto st = Inside(); !st) return Fail(st.error());
  auto f = tree_.OpenFile(Path(rest), what, shown, seen);
  if (!f) return Fail(Named(f.error()));
  return f;
}

base::Result<Place> AppFolder::Resolve(std::string_view rest, Reach how, std::string_view what,
                                       std::string_view shown) const {
  if (auto st = Inside(); !st) return Fail(st.error());
  auto p = tree_.Resolve(Path(rest), how, what, shown);
  if (!p) return Fail(Named(p.error()));
  return p;
}

}  // namespace detail
}  // namespace tarvo::adapter::filesystem
