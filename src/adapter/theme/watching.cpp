// The watch of the themes folder: the program's inotify loop reads the folder's descriptor, and
// the names of theme files that changed are gathered; the first name of a quiet spell arms the
// loop's timer for `hold`, and when it comes due the names gathered join the list the consumer
// takes whole. Nothing is reported of a lost track (the kernel's queue overflowing): the next
// change of a file is seen again.
#include <fmt/format.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "adapter/theme/catalogue.hpp"
#include "base/inotify_loop.hpp"

namespace tarvo::adapter::theme {

namespace {

constexpr std::size_t kRawRoom = 256;  // raw events read in one go

class FolderChanges final : public Changes, private base::InotifyLoop::Reader {
 public:
  FolderChanges(std::unique_ptr<base::InotifyLoop> loop, base::Clock::duration hold)
      : loop_(std::move(loop)), hold_(hold) {}

  void Start(const base::Context& ctx) { loop_->Start(ctx, *this); }

  ~FolderChanges() override { loop_->Stop(); }

  std::optional<std::vector<std::string>> Next(const base::Context& ctx) override {
    std::unique_lock lock(mu_);
    if (!ctx.Wait(cv_, lock, [&] { return ended_ || !ready_.empty(); })) return std::nullopt;
    if (ready_.empty()) return std::nullopt;
    return std::exchange(ready_, {});
  }

 private:
  // A batch that filled the room is read all the same; the rest comes in the next.
  void Read(const std::vector<base::InotifyLoop::Event>& events, bool) override {
    for (const auto& ev : events) {
      if (ev.mask & IN_ISDIR) continue;
      std::string_view file = ev.name;
      if (!file.ends_with(".css")) continue;
      file.remove_suffix(4);
      if (!Plain(file)) continue;
      pending_.insert(fmt::format("mine:{}", file));
      loop_->Arm(hold_);
    }
  }

  void Due() override {
    std::lock_guard lock(mu_);
    for (auto& name : pending_)
      if (std::find(ready_.begin(), ready_.end(), name) == ready_.end()) ready_.push_back(name);
    pending_.clear();
    cv_.notify_all();
  }

  void Ended() override {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  const std::unique_ptr<base::InotifyLoop> loop_;
  const base::Clock::duration hold_;
  std::set<std::string> pending_;  // the loop's thread's alone

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::string> ready_;
  bool ended_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Changes>> Catalogue::Watching(const base::Context& ctx,
                                                           base::Clock::duration hold) const {
  if (dir_.empty()) return base::Fail(ErrNoFolder);
  if (hold <= base::Clock::duration::zero()) hold = std::chrono::milliseconds(50);
  const auto failed = [this](int code) {
    return base::Fail(base::SystemError(fmt::format("watch {}", dir_), code));
  };
  auto loop = base::InotifyLoop::Open(fmt::format("watch {}", dir_), kRawRoom);
  if (!loop) return base::Fail(loop.error());
  constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
  if (::inotify_add_watch((*loop)->Fd(), dir_.c_str(), kMask) < 0) return failed(errno);
  auto changes = std::make_unique<FolderChanges>(std::move(*loop), hold);
  changes->Start(ctx);
  return std::unique_ptr<Changes>(std::move(changes));
}

}  // namespace tarvo::adapter::theme
