#include "adapter/filesystem/reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "adapter/filesystem/folder.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::ErrNotANote;
using detail::Folder;

// One entry of a folder as it was when the folder was read.
struct Entry {
  std::string name;
  struct stat st {};
  bool gone = false;
};

std::string Shown(const std::string& rel) {
  return rel.empty() ? "." : rel;
}

// The entries of the folder open as `dir` (relative path `rel`), sorted by name, each looked at
// without following links.
base::Result<std::vector<Entry>> ReadFolder(const base::Context& ctx, const std::string& rel,
                                            int dir) {
  // The listing takes a descriptor of its own (closedir closes it); `dir` stays for the looks.
  int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(base::SystemError("walk " + Shown(rel), errno));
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
  ::closedir(d);
  for (auto& en : entries) {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    if (::fstatat(dir, en.name.c_str(), &en.st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (err == ENOENT) {
        en.gone = true;
        continue;
      }
      return Fail(base::SystemError("walk " + (rel.empty() ? en.name : rel + "/" + en.name), err));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Walks the folder open as `dir`; each folder below is opened relative to it without following
// links, so the walk never leaves the vault however the tree changes meanwhile.
base::Status WalkFolder(const base::Context& ctx, const core::port::WalkFunc& fn, const Folder& f,
                        const std::string& rel, int dir) {
  auto entries = ReadFolder(ctx, rel, dir);
  if (!entries) return Fail(entries.error());
  const Options& o = f.Opts();
  for (const Entry& en : *entries) {
    if (auto st = ctx.Err(); !st) return st;
    if (en.gone) continue;
    std::string child = rel.empty() ? en.name : rel + "/" + en.name;
    if (S_ISDIR(en.st.st_mode)) {
      if (en.name == o.ServiceDir || f.Excluded(child, true)) continue;
      base::Fd sub{
          ::openat(dir, en.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      if (!sub) {
        // Removed (or swapped for something else) since the folder was read.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
        return Fail(base::SystemError("walk " + child, errno));
      }
      if (auto st = WalkFolder(ctx, fn, f, child, sub.Get()); !st) return st;
      continue;
    }
    domain::SourceKind kind = o.KindOf(en.name);
    if (kind.empty() || f.Excluded(child, false)) continue;
    struct stat st = en.st;
    if (S_ISLNK(st.st_mode)) {
      // A link counts as the file it leads to, when that is a file inside the vault.
      auto seen = f.Tree().Look(child, true, child, child);
      if (!seen) continue;
      st = *seen;
    }
    if (!S_ISREG(st.st_mode)) continue;
    domain::FileRef ref{child, kind, static_cast<int64_t>(st.st_size), base::MTimeOf(st)};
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
  // The vault folder may be given through a link; links below it are never followed.
  base::Fd root{::open(folder_->Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!root) return Fail(base::SystemError("walk .", errno));
  return WalkFolder(ctx, fn, *folder_, "", root.Get());
}

base::Result<std::string> VaultReader::Read(const base::Context& ctx, std::string_view path) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto cleaned = folder_->Within(path);
  if (!cleaned) return Fail(cleaned.error());
  const std::string what = fmt::format("read {}", path);
  struct stat st {};
  auto f = folder_->Tree().OpenFile(*cleaned, what, *cleaned, &st);
  if (!f) return Fail(f.error());
  return base::ReadAll(f->Get(), what, static_cast<std::size_t>(st.st_size));
}

base::Result<domain::FileRef> VaultReader::Stat(const base::Context& ctx,
                                                std::string_view path) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  const std::string what = fmt::format("stat {}", path);
  auto cleaned = folder_->Within(path);
  if (!cleaned) return Fail(base::SystemError(what, ENOENT));
  // A link that leads out of the vault names nothing in it.
  auto look = [&](bool follow) -> base::Result<struct stat> {
    auto st = folder_->Tree().Look(*cleaned, follow, what, *cleaned);
    if (!st && base::Is(st.error(), core::port::ErrOutside))
      return Fail(base::SystemError(what, ENOENT));
    return st;
  };
  if (folder_->ReaderHolds(*cleaned)) {
    auto st = look(true);
    if (!st) return Fail(st.error());
    if (S_ISREG(st->st_mode))
      return domain::FileRef{std::string(path), folder_->Opts().KindOf(base::BaseOf(*cleaned)),
                             static_cast<int64_t>(st->st_size), base::MTimeOf(*st)};
  }
  if (auto st = look(false); !st) return Fail(st.error());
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
