/*
 * Keeps the files of one area below a vault's application folder and grants claims on names there.
 * An operation on a name first puts it through the naming rules, which look at text only, then
 * walks by descriptors from the vault's root to a folder and a last name, and acts relative to
 * that folder. Reading, appending and claiming follow a link in the last element by the vault's
 * rules, while writing and removing work on the link's own entry. A store holds only strings, so
 * each call sees the tree as it then is.
 */
#include "adapter/filesystem/derived.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "adapter/filesystem/app_folder.hpp"
#include "adapter/filesystem/beneath.hpp"
#include "adapter/filesystem/folder.hpp"
#include "adapter/filesystem/identity.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/quote.hpp"
#include "base/vault_path.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::ErrClaimed;
using core::port::ErrOutside;

}  // namespace

base::Result<std::string> Derived::Named(std::string_view name) const {
  if (!base::IsLocalPath(name)) return Fail(Refused(name));
  std::string cleaned = base::CleanPath(name);
  // The character after the area has to be a slash: "ocrx/y.txt" starts with "ocr" but is refused.
  // The index is in range, since a name that starts with the area and differs from it is longer.
  if (cleaned != area_ && !(cleaned.starts_with(area_) && cleaned[area_.size()] == '/'))
    return Fail(Refused(name));
  return cleaned;
}

base::Error Derived::Refused(std::string_view name) const {
  return base::Error::Wrapping(
      fmt::format("{} is not in the {} store: {}", name, area_, ErrOutside.Message()),
      {ErrOutside});
}

base::Result<detail::Place> Derived::Reached(std::string_view cleaned, detail::Reach how,
                                             std::string_view what,
                                             std::string_view name) const {
  // Reached afresh each time from the vault's root: the application folder may be made, or
  // become a link, after the store was opened; it may not lead out of the vault.
  auto app = detail::AppFolder::Of(vault_, service_dir_);
  if (!app) return Fail(app.error());
  return app->Resolve(cleaned, how, what, name);
}

base::Result<std::string> Derived::Read(const base::Context&, std::string_view name) const {
  auto cleaned = Named(name);
  if (!cleaned) return Fail(cleaned.error());
  auto app = detail::AppFolder::Of(vault_, service_dir_);
  if (!app) return Fail(app.error());
  const std::string what = fmt::format("read {}", name);
  struct stat st {};
  // OpenFile fills st from the descriptor it opened, so the size used below belongs to the very
  // file being read.
  auto f = app->OpenFile(*cleaned, what, name, &st);
  if (!f) return Fail(f.error());
  return base::ReadAll(f->Get(), what, static_cast<std::size_t>(st.st_size),
                       core::port::kMaxReadBytes);
}

base::Status Derived::Write(const base::Context&, std::string_view name,
                            std::string_view content) const {
  auto cleaned = Named(name);
  if (!cleaned) return Fail(cleaned.error());
  const std::string what = fmt::format("write {}", name);
  // With follow off, a link as the last element is not resolved: the replacement is aimed at the
  // link's own name, not at its target.
  auto place = Reached(*cleaned, {.follow = false, .make = true}, what, name);
  if (!place) return Fail(place.error());
  auto put = base::ReplaceFileAt(place->dir.Get(), place->name, content, 0644, {}, name);
  if (!put) return Fail(put.error());
  return base::Ok();
}

base::Status Derived::Append(const base::Context&, std::string_view name,
                             std::string_view content) const {
  auto cleaned = Named(name);
  if (!cleaned) return Fail(cleaned.error());
  const std::string what = fmt::format("append {}", name);
  auto place = Reached(*cleaned, {.follow = true, .make = true}, what, name);
  if (!place) return Fail(place.error());
  const int dir = place->dir.Get();
  // Tried without O_CREAT first, so that made tells whether the name may be new. If another caller
  // creates the file between the two opens, the second opens that file and the only cost is an
  // extra folder sync.
  base::Fd f{::openat(dir, place->name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
  bool made = false;
  if (!f && errno == ENOENT) {
    f.Reset(::openat(dir, place->name.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    made = true;
  }
  if (!f) return Fail(base::SystemError(what, errno));
  if (auto st = base::WriteAll(f.Get(), content, what); !st) return st;
  if (::fsync(f.Get()) != 0) return Fail(base::SystemError(what, errno));
  if (auto st = f.Close(what); !st) return st;
  // A new file's name is only durable once its folder is.
  if (made) base::SyncFolder(dir);
  return base::Ok();
}

base::Result<core::port::Release> Derived::Claim(const base::Context&,
                                                 std::string_view name) const {
  // Checked twice: first the caller's name, so a refusal shows it as given, then the name with its
  // suffix. The bare area "ocr" passes the first check but becomes "ocr.claim", which lies beside
  // the area and is refused.
  if (auto cleaned = Named(name); !cleaned) return Fail(cleaned.error());
  std::string claim_name = base::CleanPath(name) + ".claim";
  auto cleaned = Named(claim_name);
  if (!cleaned) return Fail(cleaned.error());
  const std::string what = fmt::format("claim {}", claim_name);
  auto place = Reached(*cleaned, {.follow = true, .make = true}, what, claim_name);
  if (!place) return Fail(place.error());
  // Close-on-exec: a program this process starts must not keep the lock alive after the claim
  // is released or this process ends.
  base::Fd f{::openat(place->dir.Get(), place->name.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (!f) return Fail(base::SystemError(what, errno));
  for (;;) {
    if (::flock(f.Get(), LOCK_EX | LOCK_NB) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return Fail(base::Wrap(ErrClaimed, root_ + "/" + *cleaned));
    return Fail(base::SystemError(what, err));
  }
  // From here the returned Release owns the descriptor; f gives it up so that leaving this
  // function does not close it and drop the lock.
  int fd = f.Release();
  return core::port::Release([fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

base::Status Derived::Remove(const base::Context&, std::string_view name) const {
  auto cleaned = Named(name);
  if (!cleaned) return Fail(cleaned.error());
  const std::string what = fmt::format("remove {}", name);
  auto place = Reached(*cleaned, {.follow = false}, what, name);
  if (!place) {
    // A missing folder on the way means the file cannot be there either, so this counts as
    // removed, as does ENOENT from unlinkat below.
    if (base::SystemCode(place.error()) == ENOENT) return base::Ok();
    return Fail(place.error());
  }
  if (::unlinkat(place->dir.Get(), place->name.c_str(), 0) != 0 && errno != ENOENT)
    return Fail(base::SystemError(what, errno));
  return base::Ok();
}

base::Result<Derived> OpenDerived(std::string_view vault_root, const Options& options,
                                  std::string_view area) {
  if (area.empty()) area = kDerivedArea;
  // The length 3 is given because the set ends in a NUL, which a plain literal would lose.
  if (area == "." || area == ".." ||
      area.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return base::Failf("{} is not one folder", base::Quote(area));
  if (auto st = Readable(vault_root); !st) return Fail(st.error());
  auto abs = detail::Absolute(vault_root);
  if (!abs) return Fail(abs.error());
  const std::string service_dir = options.WithDefaults().ServiceDir;
  // Serves Root() and the text of a claim refusal; the operations reach their files from the vault
  // path and service_dir instead.
  std::string root = base::JoinPath(*abs, service_dir);
  return Derived(std::move(root), std::string(area), *abs, service_dir);
}

base::Result<std::unique_ptr<core::port::DerivedStore>> DerivedStores::Open(
    const domain::Vault& vault) const {
  auto d = OpenDerived(vault.Path, opts_, area_);
  if (!d) return Fail(d.error());
  return std::make_unique<Derived>(std::move(*d));
}

}  // namespace tarvo::adapter::filesystem
