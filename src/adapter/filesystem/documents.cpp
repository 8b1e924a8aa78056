/*
 * Finds one path by trying sources in turn, looking up the home folder first because both sources
 * and the fallback need it. Documents() takes the environment variable or, when that is unset or
 * empty, the first matching line that FromUserDirs reads. Either value passes through Expand
 * before it is tested for being absolute. No folder is created or looked for, so the path may not
 * exist yet.
 */
#include "adapter/filesystem/documents.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/vault_path.hpp"

namespace tarvo::adapter::filesystem {

namespace {

std::string Home() {
  // An empty HOME counts as unset, and the account's entry in the user database answers instead.
  // There pw_dir points into buf, so it has to be copied into the returned string while buf still
  // lives.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains `what` cannot loop
  // forever.
  for (std::size_t k = s.find(what); k != std::string::npos; k = s.find(what, k + with.size()))
    s.replace(k, what.size(), with);
}

// A value as the file writes it: in double quotes with backslash escapes (taken as the raw text
// when it is not such a string), "$HOME" and "${HOME}" standing for the home folder.
std::string Expand(std::string_view raw, const std::string& home) {
  std::string v(raw);
  // A bare quote inside, or a backslash with nothing after it, leaves v as the raw text: "a\"b"
  // gives a"b, while "a"b" stays as written, outer quotes included.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string out;
    bool ok = true;
    std::string_view in = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '"') {
        ok = false;
        break;
      }
      if (in[i] == '\\') {
        if (++i >= in.size()) {
          ok = false;
          break;
        }
      }
      out += in[i];
    }
    if (ok) v = std::move(out);
  }
  ReplaceAll(v, "${HOME}", home);
  ReplaceAll(v, "$HOME", home);
  return v;
}

std::optional<std::string> FromUserDirs(const std::string& home) {
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c) {
    config = c;
  } else {
    config = home + "/.config";
  }
  auto text = base::ReadFile(config + "/user-dirs.dirs");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // On a last line without a newline nl is npos, and substr takes all that is left.
    std::string_view line = Trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != "XDG_DOCUMENTS_DIR") continue;
    return Expand(Trim(line.substr(eq + 1)), home);
  }
  return std::nullopt;
}

}  // namespace

std::string Documents() {
  std::string home = Home();
  std::optional<std::string> found;
  if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v && *v) {
    found = Expand(v, home);
  } else {
    found = FromUserDirs(home);
  }
  if (found && !found->empty() && found->front() == '/') return base::CleanPath(*found);
  return base::JoinPath(home, "Documents");
}

}  // namespace tarvo::adapter::filesystem
