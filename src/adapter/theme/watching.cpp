// The watch of the themes folder: one thread reads the folder's inotify descriptor and gathers
// the names of theme files that changed; the first name of a quiet spell arms a timer of `hold`,
// and when it fires the names gathered join the list the consumer takes whole.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "adapter/theme/catalogue.hpp"
#include "base/fd.hpp"

namespace tarvo::adapter::theme {

namespace {

constexpr std::size_t kRawRoom = 256;  // raw events read in one go

class FolderChanges final : public Changes {
 public:
  FolderChanges(base::Context ctx, base::Fd inotify, base::Fd wake, base::Clock::duration hold)
      : ctx_(std::move(ctx)), inotify_(std::move(inotify)), wake_(std::move(wake)), hold_(hold) {}

  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    onCancel_.emplace(ctx_.Token(), Waker{wake_.Get()});
  }

  ~FolderChanges() override {
    onCancel_.reset();
    thread_.request_stop();
    Waker{wake_.Get()}();
    if (thread_.joinable()) thread_.join();
  }

  std::optional<std::vector<std::string>> Next(const base::Context& ctx) override {
    std::unique_lock lock(mu_);
    if (!ctx.Wait(cv_, lock, [&] { return ended_ || !ready_.empty(); })) return std::nullopt;
    if (ready_.empty()) return std::nullopt;
    return std::exchange(ready_, {});
  }

 private:
  struct Waker {
    int fd;
    void operator()() const {
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
  };

  void run(std::stop_token stop) {
    while (!stop.stop_requested() && !ctx_.Done()) {
      int timeout = -1;
      if (deadline_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - base::Clock::now());
        timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
      }
      pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stop.stop_requested() || ctx_.Done()) break;
      if (fds[0].revents & POLLIN) {
        if (!drain()) break;
      } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        break;
      }
      if (deadline_ && base::Clock::now() >= *deadline_) fire();
    }
    inotify_.Reset();
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  bool drain() {
    alignas(inotify_event) char buf[kRawRoom * (sizeof(inotify_event) + 256)];
    for (std::size_t count = 0; count < kRawRoom;) {
      ssize_t n = ::read(inotify_.Get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN;
      }
      if (n == 0) return true;
      for (ssize_t at = 0; at < n; ++count) {
        inotify_event ev;
        std::memcpy(&ev, buf + at, sizeof ev);
        const char* name = buf + at + sizeof(inotify_event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
        if (ev.mask & IN_ISDIR) continue;
        std::string_view file(name, ::strnlen(name, ev.len));
        if (!file.ends_with(".css")) continue;
        file.remove_suffix(4);
        if (!Plain(file)) continue;
        pending_.insert(fmt::format("mine:{}", file));
        if (!deadline_) deadline_ = base::Clock::now() + hold_;
      }
    }
    return true;
  }

  void fire() {
    deadline_.reset();
    std::lock_guard lock(mu_);
    for (auto& name : pending_)
      if (std::find(ready_.begin(), ready_.end(), name) == ready_.end()) ready_.push_back(name);
    pending_.clear();
    cv_.notify_all();
  }

  base::Context ctx_;
  base::Fd inotify_;
  base::Fd wake_;
  const base::Clock::duration hold_;
  std::optional<base::Clock::time_point> deadline_;  // the reading thread's alone
  std::set<std::string> pending_;                    // the reading thread's alone

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::string> ready_;
  bool ended_ = false;

  std::jthread thread_;
  std::optional<std::stop_callback<Waker>> onCancel_;
};

}  // namespace

base::Result<std::unique_ptr<Changes>> Catalogue::Watching(const base::Context& ctx,
                                                           base::Clock::duration hold) const {
  if (dir_.empty()) return base::Fail(ErrNoFolder);
  if (hold <= base::Clock::duration::zero()) hold = std::chrono::milliseconds(50);
  const auto failed = [this](int code) {
    return base::Fail(base::SystemError(fmt::format("watch {}", dir_), code));
  };
  base::Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return failed(errno);
  constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
  if (::inotify_add_watch(inotify.Get(), dir_.c_str(), kMask) < 0) return failed(errno);
  base::Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return failed(errno);
  auto changes = std::make_unique<FolderChanges>(ctx, std::move(inotify), std::move(wake), hold);
  changes->Start();
  return std::unique_ptr<Changes>(std::move(changes));
}

}  // namespace tarvo::adapter::theme
