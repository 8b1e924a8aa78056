#include "adapter/filesystem/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapter/filesystem/folder.hpp"
#include "base/fd.hpp"
#include "base/inotify_loop.hpp"

namespace tarvo::adapter::filesystem {

namespace {

using base::Fail;
using core::port::WatchEvent;
using detail::Folder;

// Created, removed, written (while open, and once closed), renamed; plus the watched folder
// itself going away. Events of files already unlinked (a temporary file still open) are noise.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

std::string Child(const std::string& rel, std::string_view name) {
  return rel == "." ? std::string(name) : rel + "/" + std::string(name);
}

// An error saying the thing is no longer there as a folder.
bool Vanished(int err) {
  return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

// The folders of the vault known to exist (the root is "."), each with its inotify watch.
// A folder keeps its place here after the kernel dropped its watch, so that its removal is
// still recognised when the parent's event arrives; -1 stands for no watch at all (a folder the
// vault leaves alone that could not be watched). Used by one thread.
class FolderMemory {
 public:
  FolderMemory(int inotify, std::shared_ptr<const Folder> folder, std::string label)
      : fd_(inotify), folder_(std::move(folder)), label_(std::move(label)) {}

  // Remembers and watches the folder `rel` and every folder below it, adding the paths of the
  // files the vault holds below it to `files` when given. Folders that vanish meanwhile, or
  // cannot be listed, are skipped. Fails when the root cannot be watched, or a folder the vault
  // holds cannot (the watch limit reached, say); the rest of the tree is still remembered.
  base::Status Remember(const std::string& rel, std::vector<std::string>* files) {
    std::optional<base::Error> failed;
    Tree(rel, LeftAlone(rel), files, failed);
    if (failed) return Fail(*failed);
    return base::Ok();
  }

  // Forgets `rel` and every folder below it, dropping their watches.
  void Forget(const std::string& rel) {
    if (rel == ".") {
      Clear();
      return;
    }
    if (auto it = by_path_.find(rel); it != by_path_.end()) Drop(it);
    std::string prefix = rel + "/";
    for (auto it = by_path_.lower_bound(prefix);
         it != by_path_.end() && it->first.starts_with(prefix);)
      it = Drop(it);
  }

  // Watches the whole tree afresh, after events were missed: folders made meanwhile get their
  // watches, folders gone are forgotten. Fails as Remember does.
  base::Status Resync() {
    auto old = std::move(by_wd_);
    by_wd_.clear();
    by_path_.clear();
    auto st = Remember(".", nullptr);
    for (const auto& [wd, rel] : old)
      if (!by_wd_.contains(wd)) ::inotify_rm_watch(fd_, wd);
    return st;
  }

  // Forgets everything and drops every watch.
  void Clear() {
    for (const auto& [wd, rel] : by_wd_) ::inotify_rm_watch(fd_, wd);
    by_wd_.clear();
    by_path_.clear();
  }

  bool Knows(const std::string& rel) const { return by_path_.contains(rel); }

  // The folder a live watch belongs to.
  std::optional<std::string> PathOf(int wd) const {
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return std::nullopt;
    return it->second;
  }

  // The kernel dropped the watch (its folder is gone, or was unmounted).
  void Dropped(int wd) { by_wd_.erase(wd); }

 private:
  // True when the vault leaves the folder `rel` alone: it, or a folder above it, is the
  // application's folder or matched by the patterns.
  bool LeftAlone(const std::string& rel) const {
    if (rel == ".") return false;
    for (std::size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
      std::string prefix = rel.substr(0, end);
      std::string_view name = prefix;
      if (auto k = name.rfind('/'); k != std::string_view::npos) name.remove_prefix(k + 1);
      if (name == folder_->Opts().ServiceDir || folder_->Excluded(prefix, true)) return true;
      if (end == std::string::npos) return false;
    }
  }

  std::string Abs(const std::string& rel) const {
    return rel == "." ? folder_->Root() : folder_->Join(rel);
  }

  void Tree(const std::string& rel, bool left_alone, std::vector<std::string>* files,
            std::optional<base::Error>& failed) {
    const bool top = rel == ".";
    const std::string abs = Abs(rel);
    // The vault folder may be given through a link; links below it are never followed.
    uint32_t mask = kEvents | IN_ONLYDIR | (top ? 0 : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(fd_, abs.c_str(), mask);
    if (wd < 0) {
      int err = errno;
      if (top) {
        if (!failed) failed = base::SystemError(label_, err);
        return;
      }
      if (Vanished(err)) return;
      if (!left_alone && !failed) failed = base::Wrap(base::SystemError(rel, err), label_);
    }
    Set(rel, wd);

    base::Fd dir{::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW))};
    if (!dir) return;
    DIR* d = ::fdopendir(dir.Get());
    if (!d) return;
    dir.Release();
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        is_dir = S_ISDIR(st.st_mode);
      }
      entries.emplace_back(std::string(name), is_dir);
    }
    ::closedir(d);

    for (const auto& [name, is_dir] : entries) {
      std::string child = Child(rel, name);
      if (is_dir) {
        bool alone =
            left_alone || name == folder_->Opts().ServiceDir || folder_->Excluded(child, true);
        Tree(child, alone, files, failed);
      } else if (files && !left_alone && folder_->ReaderHolds(child)) {
        files->push_back(std::move(child));
      }
    }
  }

  void Set(const std::string& rel, int wd) {
    if (wd >= 0) {
      // The same folder seen under a new path (moved while events were missed).
      if (auto it = by_wd_.find(wd); it != by_wd_.end() && it->second != rel) {
        if (auto p = by_path_.find(it->second); p != by_path_.end() && p->second == wd)
          by_path_.erase(p);
      }
      by_wd_[wd] = rel;
    }
    by_path_[rel] = wd;
  }

  std::map<std::string, int>::iterator Drop(std::map<std::string, int>::iterator it) {
    int wd = it->second;
    if (auto w = by_wd_.find(wd); wd >= 0 && w != by_wd_.end() && w->second == it->first) {
      by_wd_.erase(w);
      ::inotify_rm_watch(fd_, wd);
    }
    return by_path_.erase(it);
  }

  int fd_;
  std::shared_ptr<const Folder> folder_;
  std::string label_;                           // "watch <vault path>", for errors
  std::unordered_map<int, std::string> by_wd_;  // live watches
  std::map<std::string, int> by_path_;          // every remembered folder, sorted
};

using RawEvent = base::InotifyLoop::Event;

// One running watch: the loop that reads the inotify descriptor, the fold of its events (on the
// loop's thread), and the hand-over to the consumer.
class FolderWatch final : public core::port::Watching, private base::InotifyLoop::Reader {
 public:
  FolderWatch(std::shared_ptr<const Folder> folder, std::unique_ptr<base::InotifyLoop> loop,
              FolderMemory memory)
      : folder_(std::move(folder)),
        hold_(folder_->Opts().Hold),
        loop_(std::move(loop)),
        memory_(std::move(memory)) {}

  // Starts the loop; called once the object has its final place.
  void Start(const base::Context& ctx) { loop_->Start(ctx, *this); }

  ~FolderWatch() override { loop_->Stop(); }

  std::optional<WatchEvent> Next(const base::Context& ctx) override {
    std::unique_lock lock(mu_);
    if (!ctx.Wait(cv_, lock, [&] { return ended_ || lost_ || !ready_.empty(); }))
      return std::nullopt;
    if (ended_) return std::nullopt;
    if (lost_) {
      lost_ = false;
      return WatchEvent{true, {}};
    }
    in_ready_.clear();
    return WatchEvent{false, std::exchange(ready_, {})};
  }

 private:
  // Folds a batch of raw events; a batch that filled the room of the raw queue is a loss, as
  // whatever came next may have been missed.
  void Read(const std::vector<RawEvent>& events, bool full) override {
    if (full) {
      Lose(true);
    } else {
      for (const RawEvent& ev : events) Take(ev);
    }
    if (losing_) Settle();
  }

  // The settling time is over.
  void Due() override { Fire(); }

  void Ended() override {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  void Take(const RawEvent& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      Lose(true);
      return;
    }
    if (root_gone_) return;
    auto dir = memory_.PathOf(ev.wd);
    if (!dir) return;  // a watch given up already; its folder was forgotten
    if (ev.mask & IN_IGNORED) {
      memory_.Dropped(ev.wd);
      if (*dir == ".") RootGone();
      return;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // A folder below the root going away is seen in its parent's event; the root has none.
      if (*dir == ".") {
        RootGone();
      } else if (ev.mask & IN_UNMOUNT) {
        Lose(true);
      }
      return;
    }
    if (ev.name.empty()) return;
    Concerns(Child(*dir, ev.name));
  }

  // What an event on the vault-relative path `rel` means.
  void Concerns(const std::string& rel) {
    struct stat st {};
    bool there = ::lstat(folder_->Join(rel).c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) {
      // A folder made or moved in: watch it and report what it already holds.
      std::vector<std::string> files;
      auto remembered = memory_.Remember(rel, &files);
      for (auto& f : files) Add(std::move(f));
      if (!remembered) Lose(false);
      return;
    }
    if (memory_.Knows(rel)) {
      // A folder removed, moved away or replaced: the notes it held cannot be named.
      memory_.Forget(rel);
      Lose(false);
      return;
    }
    if (folder_->ReaderHolds(rel)) Add(rel);
  }

  void Add(std::string rel) {
    pending_.insert(std::move(rel));
    loop_->Arm(hold_);
  }

  void RootGone() {
    root_gone_ = true;
    memory_.Clear();
    Lose(false);
  }

  // Drops whatever was pending; the loss is handed over once the current events are read.
  void Lose(bool resync) {
    pending_.clear();
    loop_->Disarm();
    losing_ = true;
    resync_ = resync_ || resync;
  }

  // Hands a loss over. After missed events the folders are watched afresh first, so that every
  // change after the consumer hears of the loss is seen.
  void Settle() {
    if (resync_ && !root_gone_) {
      if (auto st = memory_.Resync(); !st && !memory_.Knows(".")) RootGone();
    }
    losing_ = false;
    resync_ = false;
    std::lock_guard lock(mu_);
    ready_.clear();
    in_ready_.clear();
    lost_ = true;
    cv_.notify_all();
  }

  // The settling time is over: everything pending becomes ready, each path once.
  void Fire() {
    if (pending_.empty()) return;
    std::lock_guard lock(mu_);
    for (const auto& p : pending_)
      if (in_ready_.insert(p).second) ready_.push_back(p);
    pending_.clear();
    cv_.notify_all();
  }

  const std::shared_ptr<const Folder> folder_;
  const std::chrono::nanoseconds hold_;
  const std::unique_ptr<base::InotifyLoop> loop_;

  // The fold's own state, touched only by the loop's thread.
  FolderMemory memory_;
  std::unordered_set<std::string> pending_;  // the settling timer is the loop's
  bool losing_ = false;
  bool resync_ = false;
  bool root_gone_ = false;

  // Shared with the consumer.
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::string> ready_;
  std::unordered_set<std::string> in_ready_;
  bool lost_ = false;
  bool ended_ = false;
};

}  // namespace

base::Result<std::unique_ptr<core::port::Watching>> Watcher::Watch(
    const base::Context& ctx, const domain::Vault& vault) const {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  auto folder = Folder::Open(vault.Path, opts_);
  if (!folder) return Fail(folder.error());
  const std::string label = "watch " + vault.Path;
  auto loop = base::InotifyLoop::Open(label, queue_);
  if (!loop) return Fail(loop.error());
  // Each folder is watched before it is listed, so nothing made in between goes unseen.
  FolderMemory memory((*loop)->Fd(), *folder, label);
  if (auto st = memory.Remember(".", nullptr); !st) return Fail(st.error());
  auto w = std::make_unique<FolderWatch>(std::move(*folder), std::move(*loop), std::move(memory));
  w->Start(ctx);
  return std::unique_ptr<core::port::Watching>(std::move(w));
}

}  // namespace tarvo::adapter::filesystem
