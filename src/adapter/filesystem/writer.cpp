#include "adapter/filesystem/writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "adapter/filesystem/folder.hpp"
#include "base/files.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::ErrChanged;
using core::port::ErrNotANote;
using core::port::ErrOccupied;
using detail::Folder;

// "<path>: not a note this vault holds", testing also as what refused the path, if anything.
base::Error NotANote(std::string_view path, const base::Error* why = nullptr) {
  std::string text = fmt::format("{}: {}", path, ErrNotANote.Message());
  if (why) return base::Error::Wrapping(std::move(text), {ErrNotANote, *why});
  return base::Error::Wrapping(std::move(text), {ErrNotANote});
}

// The write lock of one vault folder.
struct FolderLock {
  std::mutex mu;
  std::condition_variable_any freed;
  bool held = false;
};

std::shared_ptr<FolderLock> LockOf(const std::string& key) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<FolderLock>> locks;
  std::lock_guard g(mu);
  auto& l = locks[key];
  if (!l) l = std::make_shared<FolderLock>();
  return l;
}

// The canonical form of a vault folder: absolute with links resolved, else absolute, else as
// given.
std::string CanonicalFolder(const std::string& path) {
  auto abs = detail::Absolute(path);
  if (!abs) return path;
  if (char* r = ::realpath(abs->c_str(), nullptr)) {
    std::string out(r);
    std::free(r);
    return out;
  }
  return *abs;
}

}  // namespace

VaultWriter::VaultWriter(std::shared_ptr<const Folder> folder) : folder_(std::move(folder)) {}

const std::string& VaultWriter::Root() const {
  return folder_->Root();
}

base::Result<std::string> VaultWriter::Note(std::string_view path) const {
  auto w = folder_->Within(path);
  if (!w) return Fail(NotANote(path, &w.error()));
  if (!folder_->WriterHolds(w->cleaned)) return Fail(NotANote(path));
  return std::move(w->target);
}

base::Result<std::string> VaultWriter::File(std::string_view path) const {
  auto w = folder_->Within(path);
  if (!w) return Fail(NotANote(path, &w.error()));
  if (!folder_->WriterHolds(w->cleaned)) return Fail(NotANote(path));
  auto rel = folder_->RelativeToRealRoot(w->real);
  if (!rel) return Fail(base::Wrap(core::port::ErrOutside, path));
  if (!folder_->WriterHolds(*rel)) return Fail(NotANote(*rel));
  return std::move(w->real);
}

base::Result<domain::FileRef> VaultWriter::Write(const base::Context& ctx, std::string_view path,
                                                 std::string_view content,
                                                 const domain::FileRef& fingerprint) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto real = File(path);
  if (!real) return Fail(real.error());
  std::string what = fmt::format("write {}", path);
  bool guarded = !(fingerprint == domain::FileRef{});
  mode_t mode = 0644;
  // The file must still be what the caller read: looked at before the new bytes are written, and
  // again once they are durable, right before they take its place.
  auto unchanged = [&]() -> base::Status {
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(base::SystemError(what, errno));
      if (guarded) return Fail(base::Wrap(ErrChanged, what));
      return base::Ok();
    }
    if (S_ISDIR(st.st_mode)) return base::Failf("{}: it is a directory", what);
    if (guarded && (static_cast<int64_t>(st.st_size) != fingerprint.Size ||
                    detail::MTimeOf(st) != fingerprint.MTime))
      return Fail(base::Wrap(ErrChanged, what));
    mode = st.st_mode & 07777;
    return base::Ok();
  };
  if (auto ok = unchanged(); !ok) return Fail(ok.error());
  if (auto made = base::MakeFolders(base::DirOf(*real)); !made) return Fail(made.error());
  auto put = base::ReplaceFileStamped(*real, content, mode,
                                      guarded ? std::function<base::Status()>(unchanged) : nullptr);
  if (!put) return Fail(put.error());
  return domain::FileRef{std::string(path), {}, put->Size, put->MTime};
}

base::Status VaultWriter::Create(const base::Context& ctx, std::string_view path,
                                 std::string_view content) const {
  if (auto st = ctx.Err(); !st) return st;
  auto target = Note(path);
  if (!target) return Fail(target.error());
  if (auto made = base::MakeFolders(base::DirOf(*target)); !made) return made;
  auto made = detail::CreateExclusive(*target, content, 0644);
  if (!made && base::SystemCode(made.error()) == EEXIST)
    return Fail(base::Wrap(ErrOccupied, fmt::format("create {}", path)));
  return made;
}

base::Status VaultWriter::Move(const base::Context& ctx, std::string_view from,
                               std::string_view to) const {
  if (auto st = ctx.Err(); !st) return st;
  auto source = Note(from);
  if (!source) return Fail(source.error());
  auto dest = folder_->Within(to);
  if (!dest) return Fail(dest.error());
  if (!folder_->WriterHolds(dest->cleaned) &&
      !detail::BelowFolderNamed(dest->cleaned, folder_->Opts().ServiceDir) &&
      !detail::BelowFolderNamed(dest->cleaned, ".trash"))
    return Fail(NotANote(to));
  if (*source == dest->target) return base::Ok();
  std::string what = fmt::format("move {} to {}", from, to);
  struct stat st {};
  if (::lstat(dest->target.c_str(), &st) == 0) return Fail(base::Wrap(ErrOccupied, what));
  if (errno != ENOENT) return Fail(base::SystemError(what, errno));
  std::string dir = base::DirOf(dest->target);
  if (auto made = base::MakeFolders(dir); !made) return made;
  // Never replaces what appeared at the destination since it was looked at.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, dest->target.c_str(), RENAME_NOREPLACE) !=
      0) {
    int err = errno;
    if (err == EEXIST) return Fail(base::Wrap(ErrOccupied, what));
    if (err != EINVAL && err != ENOSYS) return Fail(base::SystemError(what, err));
    if (::rename(source->c_str(), dest->target.c_str()) != 0)
      return Fail(base::SystemError(what, errno));
  }
  detail::SyncFolder(dir);
  detail::SyncFolder(base::DirOf(*source));
  return base::Ok();
}

base::Status VaultWriter::Remove(const base::Context& ctx, std::string_view path) const {
  if (auto st = ctx.Err(); !st) return st;
  auto target = Note(path);
  if (!target) return Fail(target.error());
  if (::unlink(target->c_str()) != 0 && errno != ENOENT)
    return Fail(base::SystemError(fmt::format("remove {}", path), errno));
  return base::Ok();
}

base::Result<VaultWriter> OpenForWriting(std::string_view root, const Options& options) {
  auto f = Folder::Open(root, options);
  if (!f) return Fail(f.error());
  return VaultWriter(std::move(*f));
}

base::Result<std::unique_ptr<core::port::VaultWriter>> Writers::Open(
    const domain::Vault& vault) const {
  auto w = OpenForWriting(vault.Path, opts_);
  if (!w) return Fail(w.error());
  return std::make_unique<VaultWriter>(std::move(*w));
}

base::Result<core::port::Release> Writers::Hold(const base::Context& ctx,
                                                const domain::Vault& vault) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto lock = LockOf(CanonicalFolder(vault.Path));
  {
    std::unique_lock lk(lock->mu);
    if (!ctx.Wait(lock->freed, lk, [&] { return !lock->held; })) return Fail(ctx.Err().error());
    lock->held = true;
  }
  return core::port::Release([lock] {
    {
      std::lock_guard g(lock->mu);
      lock->held = false;
    }
    lock->freed.notify_one();
  });
}

}  // namespace tarvo::adapter::filesystem
