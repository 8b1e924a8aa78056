#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tarvo::base {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status WriteAll(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError(what, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return Fail(SystemError("open " + path.string(), errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Fail(SystemError("stat " + path.string(), errno));
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read " + path.string(), EISDIR));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read " + path.string(), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto stamped = ReplaceFileStamped(target, bytes, mode);
  if (!stamped) return Fail(stamped.error());
  return Ok();
}

Result<FileStamp> ReplaceFileStamped(const std::filesystem::path& target, std::string_view bytes,
                                     mode_t mode, const std::function<Status()>& before) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  Fd f{::mkostemp(tmpl.data(), O_CLOEXEC)};
  if (f.fd < 0)
    return Fail(SystemError("create a temporary file beside " + target.string(), errno));
  auto fail = [&](Error err) -> Result<FileStamp> {
    ::unlink(tmpl.c_str());
    return Fail(std::move(err));
  };
  if (::fchmod(f.fd, mode) != 0) return fail(SystemError("chmod " + tmpl, errno));
  if (auto st = WriteAll(f.fd, bytes, "write " + tmpl); !st) return fail(st.error());
  if (::fsync(f.fd) != 0) return fail(SystemError("sync " + tmpl, errno));
  struct stat written {};
  if (::fstat(f.fd, &written) != 0) return fail(SystemError("stat " + tmpl, errno));
  FileStamp stamp{
      static_cast<int64_t>(written.st_size),
      static_cast<int64_t>(written.st_mtim.tv_sec) * 1'000'000'000 + written.st_mtim.tv_nsec};
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return fail(SystemError("close " + tmpl, errno));
  }
  f.fd = -1;
  if (before)
    if (auto ok = before(); !ok) return fail(ok.error());
  if (::rename(tmpl.c_str(), target.c_str()) != 0)
    return fail(SystemError("rename to " + target.string(), errno));
  // The rename is only durable once the folder that holds it is.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return stamp;
}

Status MakeFolders(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return Ok();
  std::string p = dir.string();
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
      return Fail(SystemError("mkdir " + part, errno));
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Fail(SystemError("mkdir " + p, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(SystemError("mkdir " + p, ENOTDIR));
  return Ok();
}

}  // namespace tarvo::base
