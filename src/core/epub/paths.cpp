/*
 * Works on archive paths, references and attribute text purely as strings; nothing is looked up on
 * disk or in an archive. Resolve splits off the fragment, decodes the path, puts the folder of the
 * referring file in front and lets Clean settle the result. Collapsed relies on SpaceAt to
 * recognise white space beyond ASCII.
 */
#include "core/epub/paths.hpp"

#include <vector>

namespace tarvo::core::epub {

// Kept segments act as a stack that ".." pops: "a/./b/../c" gives "a/c", while "../../x" keeps
// both leading "..".
std::string Clean(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t i = 0;
  // With `<=` an empty path or a trailing "/" gives one last empty segment, which is dropped; `i`
  // then passes the end.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else kept.push_back(seg);
    } else {
      kept.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded, or the text as written when an escape is broken.
std::string Unescaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // One broken escape leaves the whole text undecoded, so "%41%4" stays as it is and does not
    // become "A%4".
    if (i + 2 >= s.size()) return std::string(s);
    int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::string(s);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

// The fragment is cut off before decoding, so an escaped "#" stays in the path: "a%23b#c" gives
// path "a#b" and fragment "c". The fragment itself is not decoded.
Reference Resolve(std::string_view from, std::string_view href) {
  Reference ref;
  std::string_view path = href;
  if (auto hash = href.find('#'); hash != std::string_view::npos) {
    path = href.substr(0, hash);
    ref.Fragment = std::string(href.substr(hash + 1));
  }
  // A bare "#x" gives an empty reference, without its fragment.
  if (path.empty()) return Reference{};
  std::string decoded = Unescaped(path);
  if (decoded.starts_with('/')) {
    ref.Path = Clean(decoded);
  } else {
    auto slash = from.rfind('/');
    std::string folder = slash == std::string_view::npos ? "" : std::string(from.substr(0, slash));
    // From "OEBPS/text/c1.xhtml", "../img/a.png" becomes "OEBPS/img/a.png".
    ref.Path = Clean(folder.empty() ? decoded : folder + "/" + decoded);
  }
  if (ref.Path.empty()) return Reference{};
  return ref;
}

bool HasToken(std::string_view list, std::string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r' || list[i] == '\f')) ++i;
    size_t j = i;
    while (j < list.size() && !(list[j] == ' ' || list[j] == '\t' || list[j] == '\n' || list[j] == '\r' || list[j] == '\f')) ++j;
    // Requiring `j > i` means an empty token matches nothing.
    if (j > i && j - i == token.size()) {
      bool same = true;
      for (size_t k = 0; k < token.size() && same; ++k) {
        char a = list[i + k], b = token[k];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        same = a == b;
      }
      if (same) return true;
    }
    i = j;
  }
  return false;
}

// `s` must not be empty. When the answer is false, `*bytes` is 1 whatever the character's real
// length.
bool SpaceAt(std::string_view s, int* bytes) {
  const auto c0 = static_cast<unsigned char>(s[0]);
  *bytes = 1;
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return true;
  if (c0 < 0x80) return false;
  // Reads 0 past the end, so a truncated sequence matches none of the cases.
  const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
    *bytes = 2;
    return true;
  }
  if (c0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) {  // U+1680
    *bytes = 3;
    return true;
  }
  if (c0 == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    *bytes = 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    return true;
  }
  if ((c0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) ||  // U+205F
      (c0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80)) {  // U+3000
    *bytes = 3;
    return true;
  }
  return false;
}

std::string Collapsed(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    int n;
    if (SpaceAt(text.substr(i), &n)) {
      // Leading space opens no gap, and a gap at the end is never written out.
      gap = !out.empty();
      i += n;
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    // Copying byte by byte keeps longer characters whole, since no continuation byte is taken for
    // white space.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace tarvo::core::epub
