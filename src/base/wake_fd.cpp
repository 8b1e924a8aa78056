#include "base/wake_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarvo::base {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_) failure_ = errno;
}

void WakeFd::Ring::operator()() const noexcept {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // The counter cannot fill before the waiter stops waiting, and a waker has nobody to tell.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void WakeFd::WakeWhenDone(const Context& ctx) {
  if (!on_done_) on_done_.emplace(ctx.Token(), Ring{fd_.Get()});
}

}  // namespace tarvo::base
