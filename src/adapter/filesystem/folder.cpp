#include "adapter/filesystem/folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "adapter/filesystem/identity.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem::detail {

namespace {

using base::Fail;
using core::port::ErrOutside;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

base::Status WriteAll(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(base::SystemError(what, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

}  // namespace

bool BelowFolderNamed(std::string_view cleaned, std::string_view name) {
  std::size_t start = 0;
  for (std::size_t k = cleaned.find('/'); k != std::string_view::npos;
       k = cleaned.find('/', start)) {
    if (cleaned.substr(start, k - start) == name) return true;
    start = k + 1;
  }
  return false;
}

base::Result<std::string> Absolute(std::string_view p) {
  if (p.empty()) return base::Fail("no folder given: the path is empty");
  if (p.front() == '/') return base::CleanPath(p);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Fail(base::SystemError("find the working folder", errno));
  return base::JoinPath(buf, p);
}

base::Result<std::string> RealForm(const std::string& abs) {
  std::string head = abs;
  std::string tail;
  for (;;) {
    if (char* r = ::realpath(head.c_str(), nullptr)) {
      std::string out(r);
      std::free(r);
      if (tail.empty()) return out;
      return out == "/" ? "/" + tail : out + "/" + tail;
    }
    int err = errno;
    if (head == "/" || head.empty()) return Fail(base::SystemError("resolve " + abs, err));
    auto k = head.rfind('/');
    std::string last = head.substr(k + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = k == 0 ? "/" : head.substr(0, k);
  }
}

bool Inside(std::string_view real, std::string_view root) {
  if (root == "/") return !real.empty() && real.front() == '/';
  return real == root ||
         (real.size() > root.size() && real.starts_with(root) && real[root.size()] == '/');
}

int64_t MTimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void SyncFolder(const std::string& dir) {
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
}

base::Status CreateExclusive(const std::string& target, std::string_view bytes, mode_t mode) {
  std::string dir = base::DirOf(target);
  std::string tmp = dir + "/." + base::BaseOf(target) + ".new-XXXXXX";
  Fd f{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (f.fd < 0) return Fail(base::SystemError("create a file beside " + target, errno));
  auto fail = [&](base::Error err) -> base::Status {
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (::fchmod(f.fd, mode) != 0) return fail(base::SystemError("chmod " + tmp, errno));
  if (auto st = WriteAll(f.fd, bytes, "write " + tmp); !st) return fail(st.error());
  if (::fsync(f.fd) != 0) return fail(base::SystemError("sync " + tmp, errno));
  int closed = ::close(f.fd);
  f.fd = -1;
  if (closed != 0) return fail(base::SystemError("close " + tmp, errno));
  // link() puts the finished file in place only where nothing is, atomically.
  if (::link(tmp.c_str(), target.c_str()) == 0) {
    ::unlink(tmp.c_str());
    SyncFolder(dir);
    return base::Ok();
  }
  int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) {
    return fail(base::SystemError("create " + target, err));
  }
  // A file system without hard links: create the target exclusively and copy into it.
  ::unlink(tmp.c_str());
  Fd t{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (t.fd < 0) return Fail(base::SystemError("create " + target, errno));
  auto undo = [&](base::Error e) -> base::Status {
    ::unlink(target.c_str());
    return Fail(std::move(e));
  };
  if (::fchmod(t.fd, mode) != 0) return undo(base::SystemError("chmod " + target, errno));
  if (auto st = WriteAll(t.fd, bytes, "write " + target); !st) return undo(st.error());
  if (::fsync(t.fd) != 0) return undo(base::SystemError("sync " + target, errno));
  closed = ::close(t.fd);
  t.fd = -1;
  if (closed != 0) return undo(base::SystemError("close " + target, errno));
  SyncFolder(dir);
  return base::Ok();
}

base::Result<std::shared_ptr<const Folder>> Folder::Open(std::string_view root,
                                                         const Options& options) {
  if (auto st = Readable(root); !st) return Fail(st.error());
  auto abs = Absolute(root);
  if (!abs) return Fail(abs.error());
  auto real = RealForm(*abs);
  if (!real) return Fail(real.error());
  auto f = std::make_shared<Folder>();
  f->root_ = *abs;
  f->real_root_ = *real;
  f->opts_ = options.WithDefaults();
  if (auto cfg = ReadConfig(*abs, f->opts_.ServiceDir); cfg && !cfg->Ignore.empty())
    f->opts_.Ignore = cfg->Ignore;
  std::vector<std::string> patterns{".*"};
  patterns.insert(patterns.end(), f->opts_.Ignore.begin(), f->opts_.Ignore.end());
  f->ignored_ = Gitignore::Compile(patterns);
  return std::shared_ptr<const Folder>(std::move(f));
}

base::Result<Folder::Resolved> Folder::Within(std::string_view path) const {
  if (path.empty())
    return Fail(
        base::Error::Wrapping(fmt::format("{}: it is empty", ErrOutside.Message()), {ErrOutside}));
  if (path.front() == '/' || path.find('\0') != std::string_view::npos)
    return Fail(base::Wrap(ErrOutside, path));
  std::string cleaned = base::CleanPath(path);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../"))
    return Fail(base::Wrap(ErrOutside, path));
  const std::string& sd = opts_.ServiceDir;
  if (cleaned == sd ||
      (cleaned.size() > sd.size() && cleaned.starts_with(sd) && cleaned[sd.size()] == '/'))
    return Fail(base::Error::Wrapping(
        fmt::format("{} belongs to the application, not to the vault", path), {ErrOutside}));
  std::string target = Join(cleaned);
  auto real = RealForm(target);
  if (!real) return Fail(real.error());
  if (!Inside(*real, real_root_)) return Fail(base::Wrap(ErrOutside, cleaned));
  return Resolved{std::move(cleaned), std::move(target), std::move(*real)};
}

bool Folder::ReaderHolds(std::string_view cleaned) const {
  if (opts_.KindOf(base::BaseOf(cleaned)).empty()) return false;
  if (BelowFolderNamed(cleaned, opts_.ServiceDir)) return false;
  return !ignored_.Ignored(cleaned, false);
}

bool Folder::WriterHolds(std::string_view cleaned) const {
  return opts_.KindOf(base::BaseOf(cleaned)) == domain::KindNote && ReaderHolds(cleaned);
}

std::optional<std::string> Folder::RelativeToRealRoot(std::string_view real) const {
  if (!Inside(real, real_root_)) return std::nullopt;
  if (real == real_root_) return std::string(".");
  if (real_root_ == "/") return std::string(real.substr(1));
  return std::string(real.substr(real_root_.size() + 1));
}

std::string Folder::Join(std::string_view cleaned) const {
  return root_ == "/" ? "/" + std::string(cleaned) : root_ + "/" + std::string(cleaned);
}

}  // namespace tarvo::adapter::filesystem::detail
