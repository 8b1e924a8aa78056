/*
 * Works on paths as text alone and never asks the file system, so a symbolic link is not followed.
 * CleanPath splits at "/" and keeps the elements on a stack; IsLocalPath, JoinPath and DirOf rest
 * on its result, while BaseOf and ExtOf just cut the text they are given. No state is kept between
 * calls.
 */
#include "base/vault_path.hpp"

#include <vector>

namespace tarvo::base {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // In "a/b/../../.." the first two ".." pop b and a, and the third finds an empty stack and
      // is kept. Under a root it is dropped instead: "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);  // a relative path that climbs out keeps its ".."
      }
      continue;
    }
    parts.push_back(el);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  out.reserve(p.size() + 1);
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k].data(), parts[k].size());
  }
  return out;
}

bool IsLocalPath(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\0') != std::string_view::npos) return false;
  // Cleaning comes before the test, so "a/../../x" is seen as "../x" and refused.
  std::string c = CleanPath(p);
  return c != "." && c != ".." && !c.starts_with("../");
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return CleanPath(s);
}

std::string DirOf(std::string_view p) {
  auto k = p.rfind('/');
  if (k == std::string_view::npos) return ".";
  if (k == 0) return "/";
  return CleanPath(p.substr(0, k));
}

std::string BaseOf(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

std::string ExtOf(std::string_view p) {
  for (std::size_t i = p.size(); i > 0; --i) {
    if (p[i - 1] == '/') break;
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

}  // namespace tarvo::base
