#include "base/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/fd.hpp"

namespace tarvo::base {

namespace {

// "." + name + "." + tag + "-" + six random letters or digits, cut to fit in one file name: a
// note whose name is near the limit still gets a temporary file beside it.
std::string TemporaryName(std::string_view name, std::string_view tag) {
  static constexpr std::string_view kAlphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // Without the kernel's randomness the address of a stack slot and the time still vary.
    uint64_t seed = reinterpret_cast<uintptr_t>(&random) ^ static_cast<uint64_t>(::time(nullptr));
    for (auto& r : random) r = static_cast<unsigned char>(seed >>= 5);
  }
  std::string suffix = "." + std::string(tag) + "-";
  for (unsigned char r : random) suffix.push_back(kAlphabet[r % kAlphabet.size()]);
  std::size_t room = NAME_MAX - 1 - suffix.size();
  if (name.size() > room) {
    name = name.substr(0, room);
    // Never end inside a UTF-8 sequence.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
      name.remove_suffix(1);
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.remove_suffix(1);
  }
  return "." + std::string(name) + suffix;
}

// A finished temporary file in a folder: written, flushed and closed, named `name` there.
struct Temporary {
  std::string name;
  FileStamp stamp;
};

Result<Temporary> WriteTemporary(int dir, std::string_view name, std::string_view tag,
                                 std::string_view bytes, mode_t mode, std::string_view label) {
  Temporary t;
  Fd f;
  for (int tries = 0; !f && tries < 100; ++tries) {
    t.name = TemporaryName(name, tag);
    f.Reset(
        ::openat(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f && errno != EEXIST) break;
  }
  if (!f) return Fail(SystemError(fmt::format("create a temporary file beside {}", label), errno));
  auto fail = [&](Error err) -> Result<Temporary> {
    f.Reset();
    ::unlinkat(dir, t.name.c_str(), 0);
    return Fail(std::move(err));
  };
  const std::string what = fmt::format("write {}", label);
  if (::fchmod(f.Get(), mode) != 0) return fail(SystemError(what, errno));
  if (auto st = WriteAll(f.Get(), bytes, what); !st) return fail(st.error());
  if (::fsync(f.Get()) != 0) return fail(SystemError(what, errno));
  struct stat written {};
  if (::fstat(f.Get(), &written) != 0) return fail(SystemError(what, errno));
  t.stamp = FileStamp{static_cast<int64_t>(written.st_size), MTimeOf(written)};
  if (auto closed = f.Close(what); !closed) return fail(closed.error());
  return t;
}

}  // namespace

int64_t MTimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!f) return Fail(SystemError("open " + path.string(), errno));
  struct stat st {};
  if (::fstat(f.Get(), &st) != 0) return Fail(SystemError("stat " + path.string(), errno));
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read " + path.string(), EISDIR));
  return ReadAll(f.Get(), "read " + path.string(), static_cast<std::size_t>(st.st_size));
}

Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto stamped = ReplaceFileStamped(target, bytes, mode);
  if (!stamped) return Fail(stamped.error());
  return Ok();
}

Result<FileStamp> ReplaceFileStamped(const std::filesystem::path& target, std::string_view bytes,
                                     mode_t mode, const Guard& guard) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string label = target.string();
  Fd d{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!d) return Fail(SystemError(fmt::format("create a temporary file beside {}", label), errno));
  return ReplaceFileAt(d.Get(), target.filename().string(), bytes, mode, guard, label);
}

Result<FileStamp> ReplaceFileAt(int dir, std::string_view name, std::string_view bytes, mode_t mode,
                                const Guard& guard, std::string_view label) {
  auto tmp = WriteTemporary(dir, name, "tmp", bytes, mode, label);
  if (!tmp) return Fail(tmp.error());
  auto fail = [&](Error err) -> Result<FileStamp> {
    ::unlinkat(dir, tmp->name.c_str(), 0);
    return Fail(std::move(err));
  };
  const std::string target(name);
  if (guard) {
    if (auto ok = guard(dir, target); !ok) return fail(ok.error());
    // Another writer may still rename its file in between that look and ours. Exchanging the
    // two names keeps whatever was there, so it can be looked at again and put back.
    struct stat mine {};
    if (::fstatat(dir, tmp->name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(SystemError(fmt::format("look at the new {}", label), errno));
    if (::renameat2(dir, tmp->name.c_str(), dir, target.c_str(), RENAME_EXCHANGE) == 0) {
      if (auto still = guard(dir, tmp->name); !still) {
        // Put the other file back, unless yet another writer replaced ours meanwhile.
        struct stat now {};
        if (::fstatat(dir, target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == mine.st_ino && now.st_dev == mine.st_dev &&
            ::renameat2(dir, tmp->name.c_str(), dir, target.c_str(), RENAME_EXCHANGE) == 0) {
          ::unlinkat(dir, tmp->name.c_str(), 0);
        }
        SyncFolder(dir);
        return Fail(still.error());
      }
      ::unlinkat(dir, tmp->name.c_str(), 0);
      SyncFolder(dir);
      return tmp->stamp;
    }
    // Nothing there to exchange with, or a file system that cannot exchange: a plain rename.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return fail(SystemError(fmt::format("rename to {}", label), errno));
  }
  if (::renameat(dir, tmp->name.c_str(), dir, target.c_str()) != 0)
    return fail(SystemError(fmt::format("rename to {}", label), errno));
  // The rename is only durable once the folder that holds it is.
  SyncFolder(dir);
  return tmp->stamp;
}

Status CreateFileAt(int dir, std::string_view name, std::string_view bytes, mode_t mode,
                    std::string_view label) {
  const std::string target(name);
  const std::string what = fmt::format("create {}", label);
  auto tmp = WriteTemporary(dir, name, "new", bytes, mode, label);
  if (!tmp) return Fail(tmp.error());
  // linkat() puts the finished file in place only where nothing is, atomically.
  if (::linkat(dir, tmp->name.c_str(), dir, target.c_str(), 0) == 0) {
    ::unlinkat(dir, tmp->name.c_str(), 0);
    SyncFolder(dir);
    return Ok();
  }
  int err = errno;
  ::unlinkat(dir, tmp->name.c_str(), 0);
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return Fail(SystemError(what, err));
  // A file system without hard links: create the target exclusively and write into it.
  Fd t{::openat(dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (!t) return Fail(SystemError(what, errno));
  auto undo = [&](Error e) -> Status {
    t.Reset();
    ::unlinkat(dir, target.c_str(), 0);
    return Fail(std::move(e));
  };
  if (::fchmod(t.Get(), mode) != 0) return undo(SystemError(what, errno));
  if (auto st = WriteAll(t.Get(), bytes, what); !st) return undo(st.error());
  if (::fsync(t.Get()) != 0) return undo(SystemError(what, errno));
  if (auto closed = t.Close(what); !closed) return undo(closed.error());
  SyncFolder(dir);
  return Ok();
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
