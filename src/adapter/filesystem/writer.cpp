/*
 * Changes notes in stages: an operation checks the context, cleans the path and tests it against
 * what the writer holds, resolves it to a folder descriptor plus a name, and then works on that
 * pair instead of the full path. Failures a caller can act on come back as port errors such as
 * ErrNotANote, ErrChanged and ErrOccupied. The write lock stands apart from this: Hold takes it
 * from a process-wide table and no operation takes or checks it, so a caller that reads, changes
 * and writes back calls Hold first and keeps the release until the write is done.
 */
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

#include "adapter/filesystem/beneath.hpp"
#include "adapter/filesystem/folder.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::ErrChanged;
using core::port::ErrNotANote;
using core::port::ErrOccupied;
using detail::Folder;

// A failure of the base file functions, testing also as ErrNameTooLong where that is the cause.
base::Error Refined(const base::Error& err) {
  if (base::SystemCode(err) != ENAMETOOLONG) return err;
  // Wrapping both errors keeps the message and the system code, so a caller can test for either.
  return base::Error::Wrapping(err.Message(), {err, core::port::ErrNameTooLong});
}

// "<path>: not a note this vault holds", testing also as what refused the path, if anything.
base::Error NotANote(std::string_view path, const base::Error* why = nullptr) {
  std::string text = fmt::format("{}: {}", path, ErrNotANote.Message());
  // The cause stays beside ErrNotANote: "../x.md" tests as not a note and as outside the vault.
  if (why) return base::Error::Wrapping(std::move(text), {ErrNotANote, *why});
  return base::Error::Wrapping(std::move(text), {ErrNotANote});
}

// The write lock of one vault folder.
struct FolderLock {
  std::mutex mu;
  std::condition_variable_any freed;
  // Guarded by mu. A flag marks the holder instead of a locked mutex because a std::mutex must be
  // unlocked by the thread that locked it, while a release may be called from another one.
  bool held = false;
};

std::shared_ptr<FolderLock> LockOf(const std::string& key) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<FolderLock>> locks;
  // Covers the lookup alone, so waiting for one folder's lock does not hold up callers asking for
  // another's.
  std::lock_guard g(mu);
  auto& l = locks[key];
  // A new key starts with an empty pointer; filling it under the table's mutex gives two first
  // callers the same lock.
  if (!l) l = std::make_shared<FolderLock>();
  return l;
}

// The canonical form of a vault folder: absolute with links resolved, else absolute, else as
// given.
std::string CanonicalFolder(const std::string& path) {
  auto abs = detail::Absolute(path);
  if (!abs) return path;
  // With a null buffer realpath allocates the result, which is why it is freed here. It fails when
  // the folder does not exist, and the absolute path then serves.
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
  auto cleaned = folder_->Within(path);
  if (!cleaned) return Fail(NotANote(path, &cleaned.error()));
  if (!folder_->WriterHolds(*cleaned)) return Fail(NotANote(path));
  return cleaned;
}

base::Result<detail::Place> VaultWriter::Reached(std::string_view cleaned, detail::Reach how,
                                                 std::string_view what,
                                                 std::string_view path) const {
  auto place = folder_->Tree().Resolve(cleaned, how, what, cleaned);
  // Other failures pass through unchanged, because Write, Move and Remove look for ENOENT in them.
  if (!place && base::Is(place.error(), core::port::ErrOutside))
    return Fail(NotANote(path, &place.error()));
  return place;
}

base::Result<domain::FileRef> VaultWriter::Write(const base::Context& ctx, std::string_view path,
                                                 std::string_view content,
                                                 const domain::FileRef& fingerprint) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto cleaned = Note(path);
  if (!cleaned) return Fail(cleaned.error());
  std::string what = fmt::format("write {}", path);
  // A default fingerprint means there is no earlier version to protect; the write then replaces a
  // regular file whatever its size and time.
  const bool guarded = !(fingerprint == domain::FileRef{});
  // Through links to where the note really is; missing folders are made only once it is clear
  // the write may go on.
  auto place = Reached(*cleaned, {.follow = true}, what, path);
  if (!place && base::SystemCode(place.error()) == ENOENT) {
    // A fingerprint says the note once existed, so a missing folder means it has changed.
    // Returning before the second pass leaves no new folders behind.
    if (guarded) return Fail(base::Wrap(ErrChanged, what));
    place = Reached(*cleaned, {.follow = true, .make = true}, what, path);
  }
  if (!place) return Fail(place.error());
  // Note judged the path as given; the place the links lead to must be a note too. A link
  // "real/config.md" to ".tarvo/config.json" passes the first test and is refused here.
  if (!folder_->WriterHolds(place->rel)) return Fail(NotANote(place->rel));
  const int dir = place->dir.Get();
  // For a new file; unchanged() replaces it with the permissions of an existing one.
  mode_t mode = 0644;
  // The file must still be what the caller read: looked at before the new bytes are written, and
  // again once they are durable, right before they take its place.
  auto unchanged = [&](int in, std::string_view name) -> base::Status {
    struct stat st {};
    if (::fstatat(in, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Fail(detail::PathError(what, errno));
      if (guarded) return Fail(base::Wrap(ErrChanged, what));
      return base::Ok();
    }
    // A link put there since the note was reached: another program changed it.
    if (S_ISLNK(st.st_mode)) return Fail(base::Wrap(ErrChanged, what));
    if (S_ISDIR(st.st_mode))
      return Fail(base::Error::Wrapping(fmt::format("{}: it is a directory", what), {ErrNotANote}));
    if (!S_ISREG(st.st_mode))
      return Fail(
          base::Error::Wrapping(fmt::format("{}: not a regular file", what), {ErrNotANote}));
    if (guarded && (static_cast<int64_t>(st.st_size) != fingerprint.Size ||
                    base::MTimeOf(st) != fingerprint.MTime))
      return Fail(base::Wrap(ErrChanged, what));
    // Masks off the file type: 0100600 becomes 0600.
    mode = st.st_mode & 07777;
    return base::Ok();
  };
  // Runs for unguarded writes as well, since it refuses folders and pipes and sets mode before
  // ReplaceFileAt is given it.
  if (auto ok = unchanged(dir, place->name); !ok) return Fail(ok.error());
  auto put = base::ReplaceFileAt(dir, place->name, content, mode,
                                 guarded ? base::Guard(unchanged) : base::Guard(), path);
  if (!put) return Fail(Refined(put.error()));
  return domain::FileRef{std::string(path), {}, put->Size, put->MTime};
}

base::Status VaultWriter::Create(const base::Context& ctx, std::string_view path,
                                 std::string_view content) const {
  if (auto st = ctx.Err(); !st) return st;
  auto cleaned = Note(path);
  if (!cleaned) return Fail(cleaned.error());
  std::string what = fmt::format("create {}", path);
  // A link at the path itself is not followed, so even a dangling one counts as occupied and no
  // note is made where it points.
  auto place = Reached(*cleaned, {.follow = false, .make = true}, what, path);
  if (!place) return Fail(place.error());
  auto made = base::CreateFileAt(place->dir.Get(), place->name, content, 0644, path);
  if (!made && base::SystemCode(made.error()) == EEXIST) return Fail(base::Wrap(ErrOccupied, what));
  if (!made) return Fail(Refined(made.error()));
  return made;
}

base::Status VaultWriter::Move(const base::Context& ctx, std::string_view from,
                               std::string_view to) const {
  if (auto st = ctx.Err(); !st) return st;
  auto source = Note(from);
  if (!source) return Fail(source.error());
  auto dest = folder_->Within(to);
  if (!dest) return Fail(dest.error());
  // The destination may be a place the source may not: "b.md" can go to ".trash/2024/b.md", but
  // Note refuses that path as a source.
  if (!folder_->WriterHolds(*dest) &&
      !detail::BelowFolderNamed(*dest, folder_->Opts().ServiceDir) &&
      !detail::BelowFolderNamed(*dest, ".trash"))
    return Fail(NotANote(to));
  // Compares cleaned forms, so "./a.md" equals "a.md". Without this the note would be found
  // occupying its own destination.
  if (*source == *dest) return base::Ok();
  std::string what = fmt::format("move {} to {}", from, to);
  auto here = Reached(*source, {.follow = false}, what, from);
  if (!here) return Fail(here.error());
  auto there = Reached(*dest, {.follow = false}, what, to);
  if (!there && base::SystemCode(there.error()) == ENOENT)
    there = Reached(*dest, {.follow = false, .make = true}, what, to);
  if (!there) return Fail(there.error());
  const int from_dir = here->dir.Get();
  const int to_dir = there->dir.Get();
  struct stat st {};
  // Looks at the entry itself, so a dangling link counts as occupied.
  if (::fstatat(to_dir, there->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return Fail(base::Wrap(ErrOccupied, what));
  if (errno != ENOENT) return Fail(detail::PathError(what, errno));
  // Never replaces what appeared at the destination since it was looked at.
  if (::renameat2(from_dir, here->name.c_str(), to_dir, there->name.c_str(), RENAME_NOREPLACE) !=
      0) {
    int err = errno;
    if (err == EEXIST) return Fail(base::Wrap(ErrOccupied, what));
    if (err != EINVAL && err != ENOSYS) return Fail(detail::PathError(what, err));
    if (::renameat(from_dir, here->name.c_str(), to_dir, there->name.c_str()) != 0)
      return Fail(detail::PathError(what, errno));
  }
  // A rename changes an entry in both folders, so both are synced.
  base::SyncFolder(to_dir);
  base::SyncFolder(from_dir);
  return base::Ok();
}

base::Status VaultWriter::Remove(const base::Context& ctx, std::string_view path) const {
  if (auto st = ctx.Err(); !st) return st;
  auto cleaned = Note(path);
  if (!cleaned) return Fail(cleaned.error());
  std::string what = fmt::format("remove {}", path);
  auto place = Reached(*cleaned, {.follow = false}, what, path);
  if (!place) {
    // A folder on the way is gone: so is the note.
    if (base::SystemCode(place.error()) == ENOENT) return base::Ok();
    return Fail(place.error());
  }
  // Without flags unlinkat deletes a name but not a folder, and a link goes without its target.
  if (::unlinkat(place->dir.Get(), place->name.c_str(), 0) != 0 && errno != ENOENT) {
    if (errno == EISDIR)
      return Fail(base::Error::Wrapping(fmt::format("{}: it is a directory", what), {ErrNotANote}));
    return Fail(detail::PathError(what, errno));
  }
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
  // Looked at first so that an ended context does not take a lock that happens to be free.
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto lock = LockOf(CanonicalFolder(vault.Path));
  {
    std::unique_lock lk(lock->mu);
    // The condition is tested under mu, and the flag is set before mu is let go, so two waiters
    // cannot both get the lock.
    if (!ctx.Wait(lock->freed, lk, [&] { return !lock->held; })) return Fail(ctx.Err().error());
    lock->held = true;
  }
  // The release shares ownership of the lock, so it still works after this Writers object is gone.
  return core::port::Release([lock] {
    {
      std::lock_guard g(lock->mu);
      lock->held = false;
    }
    // Notified after mu is let go, so the woken waiter can take it; one is enough, as a single
    // waiter can win.
    lock->freed.notify_one();
  });
}

}  // namespace tarvo::adapter::filesystem
