/*
 * Opens a vault root once and then answers path questions from the state fixed at that moment.
 * Folder::Open works out the root in two forms, merges the configuration into the options and
 * compiles the ignore patterns. A raw path goes through Within first; ReaderHolds, WriterHolds and
 * Join expect its cleaned result and do no cleaning of their own.
 */
#include "adapter/filesystem/folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "adapter/filesystem/identity.hpp"
#include "base/utf.hpp"
#include "base/vault_path.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::filesystem::detail {

namespace {

using base::Fail;
using core::port::ErrOutside;

}  // namespace

bool BelowFolderNamed(std::string_view cleaned, std::string_view name) {
  std::size_t start = 0;
  for (std::size_t k = cleaned.find('/'); k != std::string_view::npos;
       k = cleaned.find('/', start)) {
    // An element is compared only when a "/" follows it. For "notes/.app/x.md" and ".app", the
    // slash at 5 rules out "notes" and the slash at 10 gives the match; "notes/.app" alone gives
    // false.
    if (cleaned.substr(start, k - start) == name) return true;
    start = k + 1;
  }
  return false;
}

base::Result<std::string> Absolute(std::string_view p) {
  if (p.empty()) return base::Fail("no folder given: the path is empty");
  if (p.front() == '/') return base::CleanPath(p);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Fail(base::SystemError("find the working folder", errno));
  return base::JoinPath(buf, p);
}

base::Result<std::string> RealForm(const std::string& abs) {
  // The path must be absolute, since each round cuts at a "/" and reaching "/" ends the loop. If
  // only "/a" of "/a/b/c" exists, tail grows to "c", then "b/c", and is appended to the real form
  // of "/a".
  std::string head = abs;
  std::string tail;
  for (;;) {
    if (char* r = ::realpath(head.c_str(), nullptr)) {
      std::string out(r);
      std::free(r);
      if (tail.empty()) return out;
      return out == "/" ? "/" + tail : out + "/" + tail;
    }
    int err = errno;
    if (head == "/" || head.empty()) return Fail(base::SystemError("resolve " + abs, err));
    auto k = head.rfind('/');
    std::string last = head.substr(k + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = k == 0 ? "/" : head.substr(0, k);
  }
}

base::Result<std::shared_ptr<const Folder>> Folder::Open(std::string_view root,
                                                         const Options& options) {
  if (auto st = Readable(root); !st) return Fail(st.error());
  auto abs = Absolute(root);
  if (!abs) return Fail(abs.error());
  auto real = RealForm(*abs);
  if (!real) return Fail(real.error());
  auto f = std::make_shared<Folder>();
  f->root_ = *abs;
  f->real_root_ = *real;
  f->opts_ = options.WithDefaults();
  if (auto cfg = ReadConfig(*abs, f->opts_.ServiceDir); cfg && !cfg->Ignore.empty())
    f->opts_.Ignore = cfg->Ignore;
  // The last matching pattern wins, so ".*" goes first: a listed "!.keep.md" can then bring back
  // that dotted name.
  std::vector<std::string> patterns{".*"};
  patterns.insert(patterns.end(), f->opts_.Ignore.begin(), f->opts_.Ignore.end());
  f->ignored_ = Gitignore::Compile(patterns);
  f->tree_ = Beneath(*abs, *real);
  return std::shared_ptr<const Folder>(std::move(f));
}

base::Result<std::string> Folder::Within(std::string_view path) const {
  if (path.empty())
    return Fail(
        base::Error::Wrapping(fmt::format("{}: it is empty", ErrOutside.Message()), {ErrOutside}));
  if (path.front() == '/' || path.find('\0') != std::string_view::npos)
    return Fail(base::Wrap(ErrOutside, path));
  std::string cleaned = base::CleanPath(path);
  // Tested after cleaning, so "a/../../b" is caught as "../b", while "..a" remains an ordinary
  // name.
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../"))
    return Fail(base::Wrap(ErrOutside, path));
  const std::string& sd = opts_.ServiceDir;
  // Requiring the "/" spares names that merely begin alike: with ".app" as ServiceDir, ".app/x" is
  // refused and ".apple.md" passes.
  if (cleaned == sd ||
      (cleaned.size() > sd.size() && cleaned.starts_with(sd) && cleaned[sd.size()] == '/'))
    return Fail(base::Error::Wrapping(
        fmt::format("{} belongs to the application, not to the vault", path), {ErrOutside}));
  return cleaned;
}

bool Folder::ReaderHolds(std::string_view cleaned) const {
  if (opts_.KindOf(base::BaseOf(cleaned)).empty()) return false;
  if (BelowFolderNamed(cleaned, opts_.ServiceDir)) return false;
  // The path itself is matched as a file; Ignored tests the folders above it as folders.
  return !ignored_.Ignored(cleaned, false);
}

bool Folder::WriterHolds(std::string_view cleaned) const {
  return opts_.KindOf(base::BaseOf(cleaned)) == domain::KindNote && ReaderHolds(cleaned);
}

std::string Folder::Join(std::string_view cleaned) const {
  // A root of "/" already ends in the separator, and adding another would give "//a".
  return root_ == "/" ? "/" + std::string(cleaned) : root_ + "/" + std::string(cleaned);
}

}  // namespace tarvo::adapter::filesystem::detail
