#include "adapter/filesystem/derived.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

base::Result<std::string> Derived::At(std::string_view name) const {
  auto refuse = [&] {
    return Fail(base::Error::Wrapping(
        fmt::format("{} is not in the {} store: {}", name, area_, ErrOutside.Message()),
        {ErrOutside}));
  };
  if (!base::IsLocalPath(name)) return refuse();
  std::string cleaned = base::CleanPath(name);
  if (cleaned != area_ && !(cleaned.starts_with(area_) && cleaned[area_.size()] == '/'))
    return refuse();
  std::string file = root_ + "/" + cleaned;
  // Links are resolved afresh each time: the application folder may itself be a link, made or
  // changed after the store was opened.
  auto real = detail::RealForm(file);
  if (!real) return Fail(real.error());
  auto real_root = detail::RealForm(root_);
  if (!real_root) return Fail(real_root.error());
  if (!detail::Inside(*real, *real_root)) return Fail(base::Wrap(ErrOutside, name));
  return file;
}

base::Result<std::string> Derived::Read(const base::Context&, std::string_view name) const {
  auto file = At(name);
  if (!file) return Fail(file.error());
  return base::ReadFile(*file);
}

base::Status Derived::Write(const base::Context&, std::string_view name,
                            std::string_view content) const {
  auto file = At(name);
  if (!file) return Fail(file.error());
  if (auto st = base::MakeFolders(base::DirOf(*file)); !st) return st;
  return base::ReplaceFile(*file, content, 0644);
}

base::Status Derived::Append(const base::Context&, std::string_view name,
                             std::string_view content) const {
  auto file = At(name);
  if (!file) return Fail(file.error());
  std::string dir = base::DirOf(*file);
  if (auto st = base::MakeFolders(dir); !st) return st;
  const std::string what = fmt::format("append {}", name);
  base::Fd f{::open(file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
  bool made = false;
  if (!f && errno == ENOENT) {
    f.Reset(::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    made = true;
  }
  if (!f) return Fail(base::SystemError(what, errno));
  if (auto st = base::WriteAll(f.Get(), content, what); !st) return st;
  if (::fsync(f.Get()) != 0) return Fail(base::SystemError(what, errno));
  if (::close(f.Release()) != 0) return Fail(base::SystemError(what, errno));
  // A new file's name is only durable once its folder is.
  if (made) base::SyncFolder(dir);
  return base::Ok();
}

base::Result<core::port::Release> Derived::Claim(const base::Context&,
                                                 std::string_view name) const {
  if (auto file = At(name); !file) return Fail(file.error());
  std::string claim_name = base::CleanPath(name) + ".claim";
  auto file = At(claim_name);
  if (!file) return Fail(file.error());
  if (auto st = base::MakeFolders(base::DirOf(*file)); !st) return Fail(st.error());
  // Close-on-exec: a program this process starts must not keep the lock alive after the claim
  // is released or this process ends.
  base::Fd f{::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
  if (!f) return Fail(base::SystemError(fmt::format("claim {}", claim_name), errno));
  for (;;) {
    if (::flock(f.Get(), LOCK_EX | LOCK_NB) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return Fail(base::Wrap(ErrClaimed, *file));
    return Fail(base::SystemError(fmt::format("claim {}", claim_name), err));
  }
  int fd = f.Release();
  return core::port::Release([fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

base::Status Derived::Remove(const base::Context&, std::string_view name) const {
  auto file = At(name);
  if (!file) return Fail(file.error());
  if (::unlink(file->c_str()) != 0 && errno != ENOENT)
    return Fail(base::SystemError(fmt::format("remove {}", name), errno));
  return base::Ok();
}

base::Result<Derived> OpenDerived(std::string_view vault_root, const Options& options,
                                  std::string_view area) {
  if (area.empty()) area = kDerivedArea;
  if (area == "." || area == ".." ||
      area.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return base::Failf("{} is not one folder", base::Quote(area));
  if (auto st = Readable(vault_root); !st) return Fail(st.error());
  auto abs = detail::Absolute(vault_root);
  if (!abs) return Fail(abs.error());
  std::string root = base::JoinPath(*abs, options.WithDefaults().ServiceDir);
  return Derived(std::move(root), std::string(area));
}

base::Result<std::unique_ptr<core::port::DerivedStore>> DerivedStores::Open(
    const domain::Vault& vault) const {
  auto d = OpenDerived(vault.Path, opts_, area_);
  if (!d) return Fail(d.error());
  return std::make_unique<Derived>(std::move(*d));
}

}  // namespace tarvo::adapter::filesystem
