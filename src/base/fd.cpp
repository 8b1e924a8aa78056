#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tarvo::base {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status Fd::Close(std::string_view what) {
  if (fd_ < 0) return Ok();
  // The descriptor is gone after close whatever it answers; never close it twice.
  if (::close(Release()) != 0 && errno != EINTR) return Fail(SystemError(what, errno));
  return Ok();
}

Status WriteAll(int fd, std::string_view bytes, std::string_view what) {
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

Result<std::string> ReadAll(int fd, std::string_view what, std::size_t expect, std::size_t most) {
  if (expect > most) return Fail(TooLargeError(what, expect, most));
  std::string out;
  // One byte more than expected, so that a file read whole meets its end in the first loop; one
  // byte past the bound at most, to know that the file goes past it.
  constexpr std::size_t kChunk = 65536;
  std::size_t chunk = expect > 0 ? expect + 1 : kChunk;
  for (;;) {
    std::size_t had = out.size();
    if (had > most) return Fail(TooLargeError(what, had, most, false));
    chunk = std::min(chunk, most + 1 - had);
    out.resize(had + chunk);
    ssize_t n = ::read(fd, out.data() + had, chunk);
    if (n < 0) {
      out.resize(had);
      if (errno == EINTR) continue;
      return Fail(SystemError(what, errno));
    }
    out.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
    // Past what was expected: the file grew. Grow the buffer by half of it at a time.
    chunk = std::max(kChunk, out.size() / 2);
  }
  return out;
}

void SyncFolder(int dir) {
  // fsync needs a descriptor opened for reading; one opened with O_PATH is reopened through ".".
  Fd d{::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d) ::fsync(d.Get());
}

void SyncFolder(const std::string& path) {
  Fd d{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d) ::fsync(d.Get());
}

}  // namespace tarvo::base
