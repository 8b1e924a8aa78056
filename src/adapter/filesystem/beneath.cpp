#include "adapter/filesystem/beneath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <vector>

#include "adapter/filesystem/folder.hpp"
#include "base/vault_path.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem::detail {

namespace {

using base::Fail;

// Links followed in one resolution before it counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// How often an entry that turned into a link between the look and the use is looked at again.
constexpr int kRetries = 8;
// Folders one resolution may make (a folder removed as fast as it is made ends it).
constexpr int kMaxMade = 256;

std::deque<std::string> Elements(std::string_view cleaned) {
  std::deque<std::string> out;
  std::size_t start = 0;
  while (start <= cleaned.size()) {
    std::size_t k = cleaned.find('/', start);
    if (k == std::string_view::npos) k = cleaned.size();
    std::string_view el = cleaned.substr(start, k - start);
    if (!el.empty() && el != ".") out.emplace_back(el);
    start = k + 1;
  }
  return out;
}

// The part of the absolute `path` below `root`, when it lies there ("" for the root itself).
bool Below(std::string_view path, std::string_view root, std::string& rest) {
  if (root == "/") {
    rest = path.substr(1);
    return true;
  }
  if (path == root) {
    rest.clear();
    return true;
  }
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    rest = path.substr(root.size() + 1);
    return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& names, std::string_view last = {}) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '/';
    out += n;
  }
  if (!last.empty()) {
    if (!out.empty()) out += '/';
    out += last;
  }
  return out.empty() ? "." : out;
}

// The text of the link `name` in the folder `dir`; errno tells why when there is none (EINVAL:
// it is not a link).
std::optional<std::string> ReadLink(int dir, const std::string& name) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) == sizeof buf) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  if (n == 0) {
    errno = ENOENT;
    return std::nullopt;
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

base::Error NotAFile(std::string_view what, std::string_view why) {
  return base::Error::Wrapping(fmt::format("{}: {}", what, why), {core::port::ErrNotANote});
}

}  // namespace

base::Error PathError(std::string_view what, int code) {
  base::Error err = base::SystemError(what, code);
  if (code == ENAMETOOLONG)
    return base::Error::Wrapping(err.Message(), {err, core::port::ErrNameTooLong});
  return err;
}

base::Result<Place> Beneath::Resolve(std::string_view cleaned, Reach how, std::string_view what,
                                     std::string_view shown) const {
  std::deque<std::string> todo = Elements(cleaned);
  // Longer than a path may be: the walk, the watcher and other programs could never reach it.
  if (root_.size() + 1 + cleaned.size() >= PATH_MAX) return Fail(PathError(what, ENAMETOOLONG));
  for (const auto& el : todo)
    if (el.size() > NAME_MAX) return Fail(PathError(what, ENAMETOOLONG));

  base::Fd root{::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!root) return Fail(PathError(what, errno));
  std::vector<base::Fd> dirs;  // the folders reached, the root first
  std::vector<std::string> names;  // their names below the root
  dirs.push_back(std::move(root));
  int links = 0;
  int made = 0;

  // Goes on from the root along the link `target`, met in the folder `names` holds.
  auto follow = [&](const std::string& target) -> base::Status {
    if (++links > kMaxLinks) return Fail(PathError(what, ELOOP));
    std::string abs;
    std::string below;
    if (target.front() == '/') {
      abs = target;
      std::string rest;
      if (Below(target, root_, rest) || Below(target, real_root_, rest))
        below = base::CleanPath(rest);
      else
        below = "..";
    } else {
      const std::string folder = Joined(names);
      abs = base::JoinPath(base::JoinPath(root_, folder), target);
      below = base::JoinPath(folder, target);
    }
    if (below == ".." || below.starts_with("../")) {
      // Out by its text; it may still come back in through another name of the vault's folder.
      // Only where it lands is taken from that look: the walk goes on by descriptors from the
      // root as for any other path.
      auto real = RealForm(abs);
      std::string rest;
      if (real && Below(*real, real_root_, rest)) {
        below = base::CleanPath(rest);
      } else {
        // A link to nothing at all is judged as the missing entry it stands for.
        struct stat st {};
        if (::stat(abs.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
          return Fail(PathError(what, ENOENT));
        return Fail(base::Wrap(core::port::ErrOutside, shown));
      }
    }
    dirs.resize(1);
    names.clear();
    auto els = Elements(below);
    todo.insert(todo.begin(), els.begin(), els.end());
    return base::Ok();
  };

  while (!todo.empty()) {
    std::string el = std::move(todo.front());
    todo.pop_front();
    // Cleaned paths hold no "..": one here would let the kernel climb past the root.
    if (el == "..") return Fail(base::Wrap(core::port::ErrOutside, shown));
    const int at = dirs.back().Get();
    if (todo.empty()) {
      if (how.follow) {
        if (auto target = ReadLink(at, el)) {
          if (auto ok = follow(*target); !ok) return Fail(ok.error());
          continue;
        }
        if (errno != EINVAL && errno != ENOENT) return Fail(PathError(what, errno));
      }
      std::string rel = Joined(names, el);
      return Place{std::move(dirs.back()), std::move(el), std::move(rel)};
    }
    base::Fd next{::openat(at, el.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next) {
      dirs.push_back(std::move(next));
      names.push_back(std::move(el));
      continue;
    }
    int err = errno;
    if (err == ENOENT && how.make && made++ < kMaxMade) {
      if (::mkdirat(at, el.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(PathError(what, errno));
      todo.push_front(std::move(el));
      continue;
    }
    if (err == ENOTDIR || err == ELOOP) {
      // A link, or something that is not a folder.
      if (auto target = ReadLink(at, el)) {
        if (auto ok = follow(*target); !ok) return Fail(ok.error());
        continue;
      }
      err = errno == EINVAL ? ENOTDIR : errno;
    }
    return Fail(PathError(what, err));
  }
  // The path ended on a folder (through a link to "." or ".."): its parent holds it.
  if (names.empty()) return Place{std::move(dirs.front()), ".", "."};
  std::string last = std::move(names.back());
  names.pop_back();
  dirs.pop_back();
  std::string rel = Joined(names, last);
  return Place{std::move(dirs.back()), std::move(last), std::move(rel)};
}

base::Result<struct stat> Beneath::Look(std::string_view cleaned, bool follow,
                                        std::string_view what, std::string_view shown) const {
  for (int i = 0; i < kRetries; ++i) {
    auto p = Resolve(cleaned, Reach{.follow = follow}, what, shown);
    if (!p) return Fail(p.error());
    struct stat st {};
    if (::fstatat(p->dir.Get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(PathError(what, errno));
    // Became a link after it was read: follow that one by the rules too.
    if (follow && S_ISLNK(st.st_mode)) continue;
    return st;
  }
  return Fail(PathError(what, ELOOP));
}

base::Result<base::Fd> Beneath::OpenFolder(std::string_view cleaned, bool make,
                                           std::string_view what, std::string_view shown) const {
  for (int i = 0; i < kRetries; ++i) {
    auto p = Resolve(cleaned, Reach{.follow = true, .make = make}, what, shown);
    if (!p) return Fail(p.error());
    if (p->rel == ".") return Fail(base::Wrap(core::port::ErrOutside, shown));
    const int at = p->dir.Get();
    base::Fd f{::openat(at, p->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (f) return f;
    int err = errno;
    if (err == ENOENT && make) {
      if (::mkdirat(at, p->name.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(PathError(what, errno));
      continue;
    }
    // Became a link after it was read: follow that one by the rules too.
    if (err == ELOOP || err == ENOTDIR) {
      struct stat st {};
      if (::fstatat(at, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        continue;
      err = ENOTDIR;
    }
    return Fail(PathError(what, err));
  }
  return Fail(PathError(what, ELOOP));
}

base::Result<base::Fd> Beneath::OpenFile(std::string_view cleaned, std::string_view what,
                                         std::string_view shown, struct stat* seen) const {
  for (int i = 0; i < kRetries; ++i) {
    auto p = Resolve(cleaned, Reach{}, what, shown);
    if (!p) return Fail(p.error());
    struct stat st {};
    if (::fstatat(p->dir.Get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(PathError(what, errno));
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) return Fail(NotAFile(what, "is a directory"));
    if (!S_ISREG(st.st_mode)) return Fail(NotAFile(what, "not a regular file"));
    // Not blocking, and never the controlling terminal: what is opened may have been swapped
    // for a named pipe or a device since the look.
    base::Fd f{::openat(p->dir.Get(), p->name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!f) {
      if (errno == ELOOP) continue;
      return Fail(PathError(what, errno));
    }
    if (::fstat(f.Get(), &st) != 0) return Fail(PathError(what, errno));
    if (!S_ISREG(st.st_mode)) return Fail(NotAFile(what, "not a regular file"));
    if (seen) *seen = st;
    return f;
  }
  return Fail(PathError(what, ELOOP));
}

}  // namespace tarvo::adapter::filesystem::detail
