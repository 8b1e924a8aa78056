#include "adapter/filesystem/reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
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

// Looks at each entry without following links; an entry gone since the listing is marked so.
base::Status LookAt(const std::string& rel, int dir, std::vector<Entry>& entries) {
  for (auto& en : entries) {
    if (::fstatat(dir, en.name.c_str(), &en.st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    int err = errno;
    if (err == ENOENT) {
      en.gone = true;
      continue;
    }
    return Fail(base::SystemError("walk " + (rel.empty() ? en.name : rel + "/" + en.name), err));
  }
  return base::Ok();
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
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  if (auto st = LookAt(rel, dir, entries); !st) return Fail(st.error());
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// What one entry of a folder is to the walk: a note or book, a folder to walk (its path), or
// nothing.
struct Visited {
  std::optional<domain::FileRef> file;
  std::optional<std::string> folder;
};

// The folder `name` of the folder open as `dir`, opened without following a link; nothing when
// it went or was swapped for something else since the folder was read.
base::Result<base::Fd> OpenFolder(int dir, const std::string& name, const std::string& rel) {
  base::Fd sub{::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!sub && errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
    return Fail(base::SystemError("walk " + rel, errno));
  return sub;
}

Visited Visit(const Folder& f, const std::string& rel, const Entry& en) {
  Visited v;
  if (en.gone) return v;
  const Options& o = f.Opts();
  std::string child = rel.empty() ? en.name : rel + "/" + en.name;
  if (S_ISDIR(en.st.st_mode)) {
    if (en.name == o.ServiceDir || f.Excluded(child, true)) return v;
    v.folder = std::move(child);
    return v;
  }
  domain::SourceKind kind = o.KindOf(en.name);
  if (kind.empty() || f.Excluded(child, false)) return v;
  struct stat st = en.st;
  if (S_ISLNK(st.st_mode)) {
    // A link counts as the file it leads to, when that is a file inside the vault.
    auto seen = f.Tree().Look(child, true, child, child);
    if (!seen) return v;
    st = *seen;
  }
  if (!S_ISREG(st.st_mode)) return v;
  v.file = domain::FileRef{std::move(child), kind, static_cast<int64_t>(st.st_size),
                           base::MTimeOf(st)};
  return v;
}

// Walks the folder open as `dir`; each folder below is opened relative to it without following
// links, so the walk never leaves the vault however the tree changes meanwhile.
base::Status WalkFolder(const base::Context& ctx, const core::port::WalkFunc& fn, const Folder& f,
                        const std::string& rel, int dir) {
  auto entries = ReadFolder(ctx, rel, dir);
  if (!entries) return Fail(entries.error());
  for (const Entry& en : *entries) {
    if (auto st = ctx.Err(); !st) return st;
    Visited v = Visit(f, rel, en);
    if (v.file) {
      if (auto r = fn(*v.file); !r) return r;
    } else if (v.folder) {
      auto sub = OpenFolder(dir, en.name, *v.folder);
      if (!sub) return Fail(sub.error());
      if (!*sub) continue;
      if (auto st = WalkFolder(ctx, fn, f, *v.folder, sub->Get()); !st) return st;
    }
  }
  return base::Ok();
}

// One entry of the vault's top folder: a file, or a folder walked whole into `found`.
struct Part {
  std::optional<domain::FileRef> file;
  std::string name;                   // of a folder
  std::optional<std::string> folder;  // its path
  std::vector<domain::FileRef> found;
  base::Status walked = base::Ok();
};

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
  auto entries = ReadFolder(ctx, "", root.Get());
  if (!entries) return Fail(entries.error());
  std::vector<Part> parts;
  std::size_t folders = 0;
  for (const Entry& en : *entries) {
    Visited v = Visit(*folder_, "", en);
    if (!v.file && !v.folder) continue;
    folders += v.folder ? 1 : 0;
    parts.push_back(Part{std::move(v.file), en.name, std::move(v.folder), {}});
  }
  // Looking at each file costs a system call, which is most of a walk that reads nothing: the
  // top folder's folders are walked by two threads, and what they found is handed on in order.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < parts.size();) {
      Part& p = parts[i];
      if (!p.folder) continue;
      auto sub = OpenFolder(root.Get(), p.name, *p.folder);
      if (!sub) {
        p.walked = Fail(sub.error());
        continue;
      }
      if (!*sub) continue;
      p.walked = WalkFolder(
          ctx,
          [&](const domain::FileRef& ref) -> base::Status {
            p.found.push_back(ref);
            return base::Ok();
          },
          *folder_, *p.folder, sub->Get());
    }
  };
  {
    std::jthread other;
    if (folders > 1) other = std::jthread(work);
    work();
  }
  auto hand = [&](const domain::FileRef& ref) -> base::Status {
    if (auto st = ctx.Err(); !st) return st;
    return fn(ref);
  };
  for (Part& p : parts) {
    if (p.file) {
      if (auto r = hand(*p.file); !r) return r;
      continue;
    }
    if (!p.walked) return p.walked;
    for (const auto& ref : p.found)
      if (auto r = hand(ref); !r) return r;
  }
  return base::Ok();
}

base::Result<std::string> VaultReader::Read(const base::Context& ctx, std::string_view path,
                                            std::size_t most) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto cleaned = folder_->Within(path);
  if (!cleaned) return Fail(cleaned.error());
  const std::string what = fmt::format("read {}", path);
  struct stat st {};
  auto f = folder_->Tree().OpenFile(*cleaned, what, *cleaned, &st);
  if (!f) return Fail(f.error());
  return base::ReadAll(f->Get(), what, static_cast<std::size_t>(st.st_size), most);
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
