/*
 * One thread polls an inotify descriptor together with a wake descriptor and reports to the
 * Reader: batches of events through Read, an expired deadline through Due, and Ended as the loop's
 * last act. With no deadline set the poll has no timeout, so stopping relies on the wake
 * descriptor.
 */
#include "base/inotify_loop.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace tarvo::base {

namespace {

// Bytes read at once: room for a few hundred events with long names.
constexpr std::size_t kBuffer = 64 * 1024;

}  // namespace

Result<std::unique_ptr<InotifyLoop>> InotifyLoop::Open(std::string_view what, std::size_t room) {
  base::Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  if (!inotify) return Fail(SystemError(what, errno));
  std::unique_ptr<InotifyLoop> loop(new InotifyLoop(std::move(inotify), room));
  if (!loop->wake_.Valid()) return Fail(SystemError(what, loop->wake_.Failure()));
  return loop;
}

InotifyLoop::InotifyLoop(base::Fd inotify, std::size_t room)
    : inotify_(std::move(inotify)),
      room_(room ? room : 1),
      buffer_(std::make_unique<char[]>(kBuffer)) {}

InotifyLoop::~InotifyLoop() {
  Stop();
}

void InotifyLoop::Start(const Context& ctx, Reader& reader) {
  // Set before the thread exists, because Run reads ctx_ in its first check.
  ctx_ = ctx;
  thread_ = std::jthread([this, &reader](std::stop_token stop) { Run(stop, reader); });
  wake_.WakeWhenDone(ctx_);
}

void InotifyLoop::Stop() {
  if (!thread_.joinable()) return;
  // Requested before the wake, so the woken thread finds the stop set and leaves its loop.
  thread_.request_stop();
  wake_.Wake();
  thread_.join();
}

void InotifyLoop::Arm(Clock::duration after) {
  // A pending deadline stays: armed for 50 ms at 0 and again at 30, it still falls at 50.
  if (!due_) due_ = Clock::now() + after;
}

void InotifyLoop::Run(std::stop_token stop, Reader& reader) {
  while (!stop.stop_requested() && !ctx_.Done()) {
    int timeout = -1;
    if (due_) {
      auto left = *due_ - Clock::now();
      // Rounded up, 0.4 ms left waits 1 ms; rounded down it would give 0 and spin until the
      // deadline.
      timeout = left <= Clock::duration::zero()
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stop.stop_requested() || ctx_.Done()) break;
    if (fds[0].revents & POLLIN) {
      if (!Drain(reader)) break;
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      break;
    }
    if (due_ && Clock::now() >= *due_) {
      // Cleared first, so an Arm from within Due sets a new deadline instead of being ignored.
      due_.reset();
      reader.Due();
    }
  }
  inotify_.Reset();
  reader.Ended();
}

bool InotifyLoop::Drain(Reader& reader) {
  batch_.clear();
  std::size_t count = 0;
  while (count < room_) {
    ssize_t n = ::read(inotify_.Get(), buffer_.get(), kBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return false;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n; ++count) {
      inotify_event ev;
      std::memcpy(&ev, buffer_.get() + at, sizeof ev);
      const char* name = buffer_.get() + at + sizeof(inotify_event);
      // The name field is padded with null bytes up to ev.len, so strnlen finds its real end.
      batch_.push_back(Event{ev.wd, ev.mask, std::string(name, ::strnlen(name, ev.len))});
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
    }
  }
  // A buffer once read is parsed whole, so count can pass room_; the flag tells the reader the
  // limit was reached.
  if (!batch_.empty()) reader.Read(batch_, count >= room_);
  batch_.clear();
  return true;
}

}  // namespace tarvo::base
