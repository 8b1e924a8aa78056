#include "adapter/filesystem/reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "adapter/filesystem/folder.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::ErrNotANote;
using detail::Folder;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One entry of a folder as it was when the folder was read.
struct Entry {
  std::string name;
  struct stat st {};
  bool gone = false;
};

bool Vanished(int err) {
  return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

std::string Shown(const std::string& rel) {
  return rel.empty() ? "." : rel;
}

// The entries of the folder `abs` (relative path `rel`), sorted by name, each looked at without
// following links. `gone` is set when the folder itself is no longer there.
base::Result<std::vector<Entry>> ReadFolder(const base::Context& ctx, const std::string& rel,
                                            const std::string& abs, bool top, bool& gone) {
  gone = false;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW);
  int fd = ::open(abs.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    // A folder removed (or swapped for something else) since its parent was read.
    if (!top && Vanished(err)) {
      gone = true;
      return std::vector<Entry>{};
    }
    return Fail(base::SystemError("walk " + Shown(rel), err));
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return Fail(base::SystemError("walk " + Shown(rel), err));
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      if (err != 0 && err != ENOENT) {
        ::closedir(d);
        return Fail(base::SystemError("walk " + Shown(rel), err));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(Entry{std::string(name)});
  }
  int dfd = ::dirfd(d);
  for (auto& en : entries) {
    if (auto st = ctx.Err(); !st) {
      ::closedir(d);
      return Fail(st.error());
    }
    if (::fstatat(dfd, en.name.c_str(), &en.st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT) {
        en.gone = true;
        continue;
      }
      ::closedir(d);
      return Fail(base::SystemError("walk " + (rel.empty() ? en.name : rel + "/" + en.name), err));
    }
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

base::Status WalkFolder(const base::Context& ctx, const core::port::WalkFunc& fn, const Folder& f,
                        const std::string& rel, const std::string& abs, bool top) {
  bool gone = false;
  auto entries = ReadFolder(ctx, rel, abs, top, gone);
  if (!entries) return Fail(entries.error());
  if (gone) return base::Ok();
  const Options& o = f.Opts();
  for (const Entry& en : *entries) {
    if (auto st = ctx.Err(); !st) return st;
    if (en.gone) continue;
    std::string child = rel.empty() ? en.name : rel + "/" + en.name;
    std::string child_abs = abs == "/" ? "/" + en.name : abs + "/" + en.name;
    if (S_ISDIR(en.st.st_mode)) {
      if (en.name == o.ServiceDir || f.Excluded(child, true)) continue;
      if (auto st = WalkFolder(ctx, fn, f, child, child_abs, false); !st) return st;
      continue;
    }
    domain::SourceKind kind = o.KindOf(en.name);
    if (kind.empty() || f.Excluded(child, false)) continue;
    struct stat st = en.st;
    if (S_ISLNK(st.st_mode)) {
      // A link counts as the file it leads to, when that is a file inside the vault.
      auto real = detail::RealForm(child_abs);
      if (!real || !detail::Inside(*real, f.RealRoot())) continue;
      if (::stat(child_abs.c_str(), &st) != 0) continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    domain::FileRef ref{child, kind, static_cast<int64_t>(st.st_size), detail::MTimeOf(st)};
    if (auto r = fn(ref); !r) return r;
  }
  return base::Ok();
}

}  // namespace

VaultReader::VaultReader(std::shared_ptr<const Folder> folder) : folder_(std::move(folder)) {}

const std::string& VaultReader::Root() const {
  return folder_->Root();
}

base::Status VaultReader::Walk(const base::Context& ctx, const core::port::WalkFunc& fn) const {
  if (auto st = ctx.Err(); !st) return st;
  return WalkFolder(ctx, fn, *folder_, "", folder_->Root(), true);
}

base::Result<std::string> VaultReader::Read(const base::Context& ctx, std::string_view path) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto w = folder_->Within(path);
  if (!w) return Fail(w.error());
  // Not blocking on open, so that a named pipe cannot hold the reader up.
  Fd f{::open(w->target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return Fail(base::SystemError(fmt::format("open {}", path), errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail(base::SystemError(fmt::format("stat {}", path), errno));
  if (S_ISDIR(st.st_mode)) return Fail(base::SystemError(fmt::format("read {}", path), EISDIR));
  if (!S_ISREG(st.st_mode)) return base::Failf("read {}: not a regular file", path);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::SystemError(fmt::format("read {}", path), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

base::Result<domain::FileRef> VaultReader::Stat(const base::Context& ctx,
                                                std::string_view path) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto w = folder_->Within(path);
  if (!w) return Fail(base::SystemError(fmt::format("stat {}", path), ENOENT));
  if (folder_->ReaderHolds(w->cleaned)) {
    struct stat st {};
    if (::stat(w->target.c_str(), &st) != 0)
      return Fail(base::SystemError(fmt::format("stat {}", path), errno));
    if (S_ISREG(st.st_mode))
      return domain::FileRef{std::string(path), folder_->Opts().KindOf(base::BaseOf(w->cleaned)),
                             static_cast<int64_t>(st.st_size), detail::MTimeOf(st)};
  }
  struct stat st {};
  if (::lstat(w->target.c_str(), &st) != 0)
    return Fail(base::SystemError(fmt::format("stat {}", path), errno));
  return Fail(base::Wrap(ErrNotANote, path));
}

base::Result<VaultReader> Open(std::string_view root, const Options& options) {
  auto f = Folder::Open(root, options);
  if (!f) return Fail(f.error());
  return VaultReader(std::move(*f));
}

base::Result<std::unique_ptr<core::port::VaultReader>> Readers::Open(
    const domain::Vault& vault) const {
  auto r = filesystem::Open(vault.Path, opts_);
  if (!r) return Fail(r.error());
  return std::make_unique<VaultReader>(std::move(*r));
}

}  // namespace tarvo::adapter::filesystem
