#include "core/domain/names.hpp"

#include "base/utf.hpp"
#include "core/domain/address.hpp"

namespace tarvo::core::domain {

namespace {

bool Replaced(char32_t cp) {
  switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '#':
    case '|':
      return true;
    default:
      return false;
  }
}

bool Control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// The text without dots and white space at either end.
std::string_view TrimDotsAndSpace(std::string_view s) {
  for (;;) {
    std::string_view t = base::TrimSpace(s);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.size() == s.size()) return t;
    s = t;
  }
}

}  // namespace

std::pair<std::string, bool> Filename(std::string_view title) {
  std::string_view trimmed = base::TrimSpace(title);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    base::Rune r = base::DecodeRune(trimmed, i);
    i += r.len;
    if (Control(r.cp)) continue;
    if (Replaced(r.cp)) {
      out += '-';
    } else if ((r.cp == '[' || r.cp == ']') && !out.empty() &&
               out.back() == static_cast<char>(r.cp)) {
      continue;  // "[[x]]" becomes "[x]"
    } else {
      base::AppendUtf8(out, r.cp);
    }
  }
  std::string name(TrimDotsAndSpace(out));
  if (name.size() > kMaxFilenameBytes)
    name = std::string(TrimDotsAndSpace(base::Utf8Prefix(name, kMaxFilenameBytes)));
  if (name.empty()) return {"", false};
  bool exact = name == trimmed;
  return {std::move(name), exact};
}

std::string Basename(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0)
    path = path.substr(0, dot);
  return std::string(path);
}

bool Nameable(std::string_view name) {
  if (name.empty() || base::TrimSpace(name).size() != name.size()) return false;
  // A square bracket of any kind ends or breaks a link in the prose: "[[a]b]]" is no link at
  // all and "[[[a]]]" reaches "a". Such a name cannot be written back into "[[ ]]".
  if (name.find_first_of("\n\r[]") != std::string_view::npos) return false;
  Address a = ParseAddress(name);
  return a.Scheme == "name" && a.Value == name;
}

}  // namespace tarvo::core::domain
