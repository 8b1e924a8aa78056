/*
 * Lists the themes a person can choose from and fetches the CSS of one by name. A name is split
 * into shelf and title: presets come from the built-in table, the person's own from files that
 * pass through readBeneath, which decides what counts as a readable theme. Themes leaves out
 * whatever cannot be read, Text reports why, and Applied turns such a failure into the default
 * theme. Titles must pass Plain before they become file names, because readBeneath does not check
 * them.
 */
#include "adapter/theme/catalogue.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/utf.hpp"

namespace tarvo::adapter::theme {

const base::Error ErrNoFolder = base::Error::New("there is no themes folder");

namespace {

constexpr std::string_view kPreset = "preset";
constexpr std::string_view kMine = "mine";
constexpr std::string_view kEnding = ".css";

// The file `name` directly inside `dir`, read up to kMostBytes. A symbolic link, a folder, a
// pipe or a device is not read: only a regular file lying in the folder itself.
base::Result<std::string> readBeneath(const std::string& dir, const std::string& name) {
  // Holding the folder open ties the lookup below to this very folder, even if its path is renamed
  // meanwhile.
  base::Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return base::Fail(base::SystemError(dir, errno));
  // O_NOFOLLOW makes opening a symbolic link fail, and O_NONBLOCK keeps a pipe without a writer
  // from blocking the open before its type can be checked.
  base::Fd file(::openat(folder.Get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const std::string path = dir + "/" + name;
  if (!file) return base::Fail(base::SystemError(path, errno));
  struct stat st;
  // Asks about the open descriptor, so the file checked is the one read, even if the name is
  // replaced in between.
  if (::fstat(file.Get(), &st) != 0) return base::Fail(base::SystemError(path, errno));
  if (!S_ISREG(st.st_mode)) return base::Failf("{}: not a file", path);
  std::string out;
  // The extra byte reveals an oversized file: got reaches 262145 only when there is more than the
  // limit.
  out.resize(kMostBytes + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    // A read may return less than asked for, so the loop goes on until end of file or a full
    // buffer.
    ssize_t n = ::read(file.Get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SystemError(path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMostBytes) return base::Failf("{}: a theme is read up to {} bytes", path, kMostBytes);
  out.resize(got);
  // A style sheet is text: bytes that are not (a picture, a program) would reach the page and
  // the RPC messages, whose strings must be UTF-8.
  if (!base::ValidUtf8(out) || out.find('\0') != std::string::npos)
    return base::Failf("{}: a theme is text, and this file is not", path);
  return out;
}

const Preset* presetTitled(std::string_view title) {
  for (std::size_t i = 0; i < kPresetCount; ++i)
    if (kPresets[i].title == title) return &kPresets[i];
  return nullptr;
}

Theme described(std::string_view shelf, std::string_view title, std::string_view css) {
  return Theme{.Name = fmt::format("{}:{}", shelf, title),
               .Title = std::string(title),
               .Shelf = std::string(shelf),
               .Pinned = Pins(css)};
}

// The title of a theme file's name, when it names one: "x.css" with a plain "x".
std::optional<std::string_view> titleOf(std::string_view file) {
  // For ".css" alone the rest is empty and Plain refuses it. The match is by exact case, so
  // "x.CSS" is no theme.
  if (!file.ends_with(kEnding)) return std::nullopt;
  file.remove_suffix(kEnding.size());
  if (!Plain(file)) return std::nullopt;
  return file;
}

}  // namespace

bool Plain(std::string_view title) {
  if (title.empty() || title == "." || title == "..") return false;
  // The length 3 is needed: without it the view would end before the NUL and not search for it.
  return title.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool Pins(std::string_view css) {
  std::string bare;
  bare.reserve(css.size());
  for (std::size_t at = 0; at < css.size();) {
    if (css.compare(at, 2, "/*") == 0) {
      auto end = css.find("*/", at + 2);
      // A comment that is never closed hides the rest of the text.
      if (end == std::string_view::npos) break;
      at = end + 2;
      continue;
    }
    bare.push_back(css[at++]);
  }
  constexpr std::string_view kWord = "color-scheme";
  // Tries each occurrence: in "transition: color-scheme; color-scheme: dark" the first is followed
  // by ";", the second by a colon.
  for (auto at = bare.find(kWord); at != std::string::npos; at = bare.find(kWord, at + 1)) {
    auto next = bare.find_first_not_of(" \t\r\n", at + kWord.size());
    if (next != std::string::npos && bare[next] == ':') return true;
  }
  return false;
}

std::vector<Theme> Catalogue::Themes() const {
  std::vector<Theme> out;
  for (std::size_t i = 0; i < kPresetCount; ++i)
    out.push_back(described(kPreset, kPresets[i].title, kPresets[i].css));
  if (dir_.empty()) return out;
  DIR* d = ::opendir(dir_.c_str());
  // A folder that cannot be opened is no error here; the presets remain available.
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // Only a shortcut: some file systems report no type, and readBeneath makes the real check.
    if (e->d_type == DT_DIR) continue;
    if (titleOf(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir promises no order. This one goes by bytes, so "Zed.css" precedes "ant.css".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto css = readBeneath(dir_, name);
    if (!css) continue;
    out.push_back(described(kMine, *titleOf(name), *css));
  }
  return out;
}

base::Result<std::string> Catalogue::Text(std::string_view name) const {
  // Only the first colon divides, so "mine:a:b" means the file "a:b.css". Without a colon the
  // title is empty and is refused below.
  const auto colon = name.find(':');
  const std::string_view shelf = name.substr(0, colon);
  const std::string_view title =
      colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  if ((shelf != kPreset && shelf != kMine) || !Plain(title))
    return base::Failf("{}: a theme is named by its shelf and one file in the themes folder",
                       name);
  if (shelf == kPreset) {
    if (const Preset* p = presetTitled(title)) return std::string(p->css);
    return base::Failf("{}: this build ships no such theme", name);
  }
  if (dir_.empty()) return base::Fail(base::Wrap(ErrNoFolder, name));
  auto css = readBeneath(dir_, fmt::format("{}{}", title, kEnding));
  if (!css) return base::Fail(base::Wrap(css.error(), name));
  return css;
}

std::pair<std::string, std::string> Catalogue::Applied(std::string_view name) const {
  if (name.empty()) return {std::string(kDefault), {}};
  // The text is read in full just to learn whether it can be, so an oversized file falls back like
  // a missing one.
  if (!Text(name)) return {std::string(kDefault), std::string(name)};
  return {std::string(name), {}};
}

}  // namespace tarvo::adapter::theme
