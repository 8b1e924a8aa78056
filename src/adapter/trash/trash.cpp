#include "adapter/trash/trash.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/xdg.hpp"

namespace tarvo::adapter::trash {

namespace {

// What a failure to move across file systems tests as: the home trash is not for this item.
const base::Error errAcross = base::Error::New("the item lies on another file system");

std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes `path` a folder of mode 0700 unless it is one already (a symbolic link is no folder).
base::Status Folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return base::Ok();
  if (errno != EEXIST) return base::Fail(base::SystemError(path, errno));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::SystemError(path, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::SystemError(path, ENOTDIR));
  return base::Ok();
}

std::string Info(std::string_view recorded, std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={:%Y-%m-%dT%H:%M:%S}\n",
                     Encoded(recorded), local);
}

// Puts the item at `path` into the trash folder `trash`, recording `recorded` as where it was.
base::Status Into(const std::string& trash, const std::string& path, std::string_view recorded,
                  std::chrono::system_clock::time_point at) {
  const std::string files = trash + "/files";
  const std::string info = trash + "/info";
  // The trash itself may be the first thing made below the data folder.
  if (auto st = base::MakeFolders(trash, 0700); !st) return st;
  for (const auto& f : {files, info})
    if (auto st = Folder(f); !st) return st;

  // Reserve a name: the item's own, then ".2", ".3", ...: free when nothing is in "files" under
  // it and its info file can be made exclusively.
  const std::string name = Name(path);
  std::string reserved, infoFile;
  base::Fd fd;
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{}.{}", name, n);
    struct stat st;
    if (::lstat((files + "/" + candidate).c_str(), &st) == 0) continue;
    std::string candidateInfo = info + "/" + candidate + ".trashinfo";
    fd.Reset(::open(candidateInfo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return base::Fail(base::SystemError(candidateInfo, errno));
    }
    reserved = candidate;
    infoFile = std::move(candidateInfo);
    break;
  }

  auto undo = [&](base::Error err) {
    ::unlink(infoFile.c_str());
    return base::Fail(std::move(err));
  };
  auto written = base::WriteAll(fd.Get(), Info(recorded, at), infoFile);
  if (written && ::fsync(fd.Get()) != 0) written = base::Fail(base::SystemError(infoFile, errno));
  if (auto closed = fd.Close(infoFile); !closed && written) written = closed;
  if (!written) return undo(written.error());
  // Never over something that appeared under the reserved name meanwhile.
  const std::string target = files + "/" + reserved;
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    if (e == EXDEV) return undo(errAcross);
    return undo(base::SystemError(fmt::format("move {} into the trash", path), e));
  }
  base::SyncFolder(files);
  return base::Ok();
}

// The top folder of the volume `path` lies on: the highest folder above it on the same device.
base::Result<std::string> TopOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::SystemError(path, errno));
  const dev_t dev = st.st_dev;
  std::string top = path;
  while (top != "/") {
    std::string up = Parent(top);
    if (::lstat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = std::move(up);
  }
  return top;
}

// The volume's trash folder for this user, made when missing.
std::optional<std::string> VolumeTrash(const std::string& top) {
  const std::string base = top == "/" ? "" : top;
  const auto uid = std::to_string(::getuid());
  struct stat st;
  const std::string shared = base + "/.Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = shared + "/" + uid;
    if (Folder(mine)) return mine;
  }
  const std::string own = base + "/.Trash-" + uid;
  if (Folder(own)) return own;
  return std::nullopt;
}

}  // namespace

std::string Encoded(std::string_view path) {
  static constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       kKept.find(static_cast<char>(c)) != kKept.npos;
    if (plain)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

base::Status Trash::Put(std::string_view given) const {
  std::string path(given);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.front() != '/' || path == "/")
    return base::Failf("{}: only a folder or file named by its absolute path can be trashed", path);
  const auto at = Now ? Now() : std::chrono::system_clock::now();

  if (auto data = base::DataHome()) {
    auto home = Into(*data + "/Trash", path, path, at);
    if (home || !base::Is(home.error(), errAcross)) return home;
  }

  auto top = TopOf(path);
  if (!top) return base::Fail(top.error());
  auto trash = VolumeTrash(*top);
  if (!trash) return base::Fail(base::Wrap(core::port::ErrNoTrash, *top));
  const std::string recorded = *top == "/" ? path.substr(1) : path.substr(top->size() + 1);
  return Into(*trash, path, recorded, at);
}

}  // namespace tarvo::adapter::trash
