// The owner of one file descriptor, and the few loops every user of raw descriptors needs: write
// all of a buffer, read to the end, flush a folder. These are the only copies in the program;
// take them from here rather than writing them again next to a system call.
//
// An Fd is movable, not copyable, and closes what it owns when it goes out of scope. It is not
// safe to use one Fd from several threads at once; the functions below are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tarvo::base {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Hands the descriptor on; the Fd owns nothing afterwards.
  int Release() { return std::exchange(fd_, -1); }
  // Closes what it owns (errors ignored) and takes `fd` instead.
  void Reset(int fd = -1);
  // Closes what it owns and reports a failure of close, which on some file systems is where a
  // failed write shows: "<what>: <reason>".
  Status Close(std::string_view what);

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, going on after short writes and interruptions; a failure reads
// "<what>: <reason>".
Status WriteAll(int fd, std::string_view bytes, std::string_view what);

// Reads until the end, at most `most` bytes: a file that holds more fails with ErrTooLarge
// (base/error.hpp), and
// neither the buffer nor the reading ever goes past `most` + 1 bytes. `expect` (the size, when
// known) sizes the buffer and is checked against `most` before anything is read; the file may
// still grow or shrink meanwhile. A failure reads "<what>: <reason>".
inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1) / 2;
Result<std::string> ReadAll(int fd, std::string_view what, std::size_t expect = 0,
                            std::size_t most = kNoLimit);

// Flushes a folder so that the names made, renamed or removed in it survive a crash. `dir` may be
// a descriptor opened with O_PATH. Failures are ignored: the change itself has been made.
void SyncFolder(int dir);
void SyncFolder(const std::string& path);

}  // namespace tarvo::base
