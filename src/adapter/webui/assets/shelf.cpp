/*
 * Keeps pictures as files reached through one folder descriptor that stays open. Put writes under
 * a random temporary name, renames the file to the shot's hashed name and adds up the bytes
 * written; enough of them start a sweep on a separate thread. Get renews a file's modification
 * time, and Sweep deletes in the order of those times, so the two together make the least recently
 * used files go first.
 */
#include "adapter/webui/assets/shelf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/files.hpp"

namespace tarvo::adapter::webui::assets {

base::Result<std::unique_ptr<Shelf>> Shelf::At(const std::string& dir, int64_t most) {
  if (auto made = base::MakeFolders(dir, 0755); !made) return base::Fail(made.error());
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::SystemError(dir, errno));
  return std::unique_ptr<Shelf>(new Shelf(dir, fd, most));
}

Shelf::~Shelf() {
  // The sweep works through fd_, so it has to end before the descriptor is closed.
  if (sweeping_.joinable()) sweeping_.join();
  ::close(fd_);
}

std::string Shelf::Named(const Shot& shot) {
  // The vault's folder, path, size, time, page and width, a NUL between each.
  const std::string text = shot.Key();
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sum);
  std::string name;
  for (unsigned char c : sum) name += fmt::format("{:02x}", c);
  return name + ".jpg";
}

std::optional<std::string> Shelf::Get(const Shot& shot) {
  const std::string name = Named(shot);
  base::Fd f(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f) return std::nullopt;
  struct stat st;
  // The opened descriptor is examined, not the name, so the checks hold for the very file that is
  // read. An empty file counts as missing, and the picture is drawn again.
  if (::fstat(f.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  // A picture is never larger than the memory's whole share of pictures; anything larger there
  // is no picture of ours.
  constexpr std::size_t kMostPicture = std::size_t{64} << 20;
  auto bytes = base::ReadAll(f.Get(), name, static_cast<std::size_t>(st.st_size), kMostPicture);
  if (!bytes || bytes->empty()) return std::nullopt;
  ::futimens(f.Get(), nullptr);  // used now: the sweep keeps it longer
  return std::move(*bytes);
}

void Shelf::Put(const Shot& shot, const std::string& jpeg) {
  if (jpeg.empty()) return;
  unsigned char r[8];
  if (RAND_bytes(r, sizeof r) != 1) return;
  std::string temp = "drawing-";
  for (unsigned char c : r) temp += fmt::format("{:02x}", c);
  {
    // O_EXCL makes the open fail when the name exists, so two writers never share a temporary
    // file.
    base::Fd f(::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644));
    if (!f) return;
    // Some write errors show only when the file is closed, so the close has to succeed as well
    // before the rename.
    if (!base::WriteAll(f.Get(), jpeg, temp) || !f.Close(temp)) {
      ::unlinkat(fd_, temp.c_str(), 0);
      return;
    }
  }
  // The rename replaces an existing file in one step. When two threads store the same shot, the
  // later one wins and the file is whole either way.
  if (::renameat(fd_, temp.c_str(), fd_, Named(shot).c_str()) != 0) {
    ::unlinkat(fd_, temp.c_str(), 0);
    return;
  }
  bool sweep = false;
  {
    std::lock_guard lock(mu_);
    since_ += static_cast<int64_t>(jpeg.size());
    if (since_ >= kSweepEvery) {
      since_ = 0;
      // One sweep at a time; one already running covers this one.
      sweep = swept_.exchange(false);
      // swept_ was true, so the earlier thread has finished sweeping and this join under mu_ waits
      // only for its exit.
      if (sweep && sweeping_.joinable()) sweeping_.join();
      if (sweep)
        sweeping_ = std::jthread([this] {
          Sweep();
          swept_ = true;
        });
    }
  }
}

void Shelf::Sweep() {
  struct file {
    std::string name;
    int64_t size;
    struct timespec mtime;
  };
  std::vector<file> files;
  int64_t total = 0;
  // closedir also closes the descriptor behind the stream, so the stream gets a duplicate and fd_
  // stays open. Both share one read position, which is why the stream is rewound before reading.
  int fd = ::dup(fd_);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    // Each regular file counts whatever its name, so a leftover temporary file is swept in its
    // turn. Links and folders are passed over.
    if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({e->d_name, st.st_size, st.st_mtim});
    total += st.st_size;
  }
  ::closedir(d);
  if (total <= most_) return;
  std::sort(files.begin(), files.end(), [](const file& a, const file& b) {
    return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec) < std::tie(b.mtime.tv_sec, b.mtime.tv_nsec);
  });
  for (const auto& f : files) {
    if (total <= most_) break;
    // Only a file that was really removed lowers the total. With 520 MiB on disk and a limit of
    // 512, the oldest files go until at least 8 MiB are freed.
    if (::unlinkat(fd_, f.name.c_str(), 0) == 0) total -= f.size;
  }
}

}  // namespace tarvo::adapter::webui::assets
