#include "adapter/filesystem/gitignore.hpp"

#include <cctype>
#include <cstring>

namespace tarvo::adapter::filesystem {

namespace {

// Outcomes of matching a pattern from some position on. The two abort outcomes tell enclosing
// stars that extending themselves cannot help either, which keeps patterns with many stars
// linear in practice instead of exponential.
enum class Wild { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar };

bool IsWildcard(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Bytes at the front of `p` without any wildcard or escape.
std::size_t LiteralPrefix(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size() && !IsWildcard(p[i])) ++i;
  return i;
}

bool InNamedClass(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

bool KnownClass(std::string_view name) {
  for (const char* k : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                        "punct", "space", "upper", "xdigit"})
    if (name == k) return true;
  return false;
}

// Matches pattern `pat` from byte `p` against `text` from byte `t`. With `pathname`, "*", "?"
// and classes do not match "/" and "**" crosses folders only as a whole element; without it
// (names without "/") every star is the same.
Wild WildMatch(std::string_view pat, std::size_t p, std::string_view text, std::size_t t,
               bool pathname) {
  auto at = [](std::string_view s, std::size_t i) -> unsigned char {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
  };
  for (; p < pat.size(); ++p, ++t) {
    unsigned char pc = at(pat, p);
    unsigned char tc = at(text, t);
    if (t >= text.size() && pc != '*') return Wild::kAbortAll;
    switch (pc) {
      case '\\': {
        // The next byte stands for itself; a trailing backslash matches nothing.
        ++p;
        if (p >= pat.size() || tc != at(pat, p)) return Wild::kNoMatch;
        continue;
      }
      case '?':
        if (pathname && tc == '/') return Wild::kNoMatch;
        continue;
      case '*': {
        bool cross;  // whether this star may take "/"
        std::size_t first = p;
        if (at(pat, p + 1) == '*') {
          while (at(pat, p + 1) == '*') ++p;
          ++p;  // first byte after the stars
          if (!pathname) {
            cross = true;
          } else if ((first == 0 || pat[first - 1] == '/') &&
                     (p == pat.size() || pat[p] == '/' ||
                      (pat[p] == '\\' && at(pat, p + 1) == '/'))) {
            // "**/" may also stand for no folder at all.
            if (p < pat.size() && pat[p] == '/' &&
                WildMatch(pat, p + 1, text, t, pathname) == Wild::kMatch)
              return Wild::kMatch;
            cross = true;
          } else {
            cross = false;
          }
        } else {
          ++p;
          cross = !pathname;
        }
        if (p == pat.size()) {
          // A trailing star takes the rest, unless the rest crosses a folder it may not cross.
          if (!cross && text.find('/', t) != std::string_view::npos) return Wild::kNoMatch;
          return Wild::kMatch;
        }
        if (!cross && pat[p] == '/') {
          // One star before a "/" takes the rest of this element; the loop's step then moves
          // both past their "/".
          std::size_t slash = text.find('/', t);
          if (slash == std::string_view::npos) return Wild::kNoMatch;
          t = slash;
          continue;
        }
        for (; t < text.size(); ++t) {
          Wild w = WildMatch(pat, p, text, t, pathname);
          if (w != Wild::kNoMatch) {
            if (!cross || w != Wild::kAbortToDoubleStar) return w;
          } else if (!cross && text[t] == '/') {
            return Wild::kAbortToDoubleStar;
          }
        }
        return Wild::kAbortAll;
      }
      case '[': {
        ++p;
        unsigned char c = at(pat, p);
        bool negated = false;
        if (c == '!' || c == '^') {
          negated = true;
          ++p;
          c = at(pat, p);
        }
        bool matched = false;
        unsigned char prev = 0;  // the member before a "-"; 0 where no range may start
        // The first member is taken as one even when it is "]".
        do {
          if (p >= pat.size()) return Wild::kAbortAll;  // no closing "]"
          if (c == '\\') {
            if (++p >= pat.size()) return Wild::kAbortAll;
            c = at(pat, p);
            if (tc == c) matched = true;
          } else if (c == '-' && prev && p + 1 < pat.size() && pat[p + 1] != ']') {
            c = at(pat, ++p);
            if (c == '\\') {
              if (++p >= pat.size()) return Wild::kAbortAll;
              c = at(pat, p);
            }
            if (tc >= prev && tc <= c) matched = true;
            c = 0;  // no range starts right after a range
          } else if (c == '[' && at(pat, p + 1) == ':') {
            std::size_t from = p + 2;
            std::size_t close = from;
            while (close < pat.size() && pat[close] != ']') ++close;
            if (close >= pat.size()) return Wild::kAbortAll;
            if (close == from || pat[close - 1] != ':') {
              // Not "[:name:]" after all: this "[" is an ordinary member.
              if (tc == c) matched = true;
            } else {
              std::string_view name = pat.substr(from, close - 1 - from);
              if (!KnownClass(name)) return Wild::kAbortAll;
              if (InNamedClass(name, tc)) matched = true;
              p = close;
              c = 0;
            }
          } else if (tc == c) {
            matched = true;
          }
          prev = c;
          c = at(pat, ++p);
        } while (p >= pat.size() || c != ']');
        if (matched == negated || (pathname && tc == '/')) return Wild::kNoMatch;
        continue;
      }
      default:
        if (tc != pc) return Wild::kNoMatch;
        continue;
    }
  }
  return t < text.size() ? Wild::kNoMatch : Wild::kMatch;
}

// Drops trailing spaces that are not escaped with a backslash.
std::string_view TrimTrailingSpaces(std::string_view s) {
  std::size_t keep = s.size();
  std::size_t last_space = std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
    } else if (s[i] == '\\') {
      ++i;
      if (i >= s.size()) return s;
      last_space = std::string_view::npos;
    } else {
      last_space = std::string_view::npos;
    }
  }
  if (last_space != std::string_view::npos) keep = last_space;
  return s.substr(0, keep);
}

}  // namespace

Gitignore Gitignore::Compile(const std::vector<std::string>& lines) {
  Gitignore g;
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = TrimTrailingSpaces(line);
    Pattern pat;
    if (!line.empty() && line.front() == '!') {
      pat.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      pat.dir_only = true;
      line.remove_suffix(1);
    }
    pat.base_name = line.find('/') == std::string_view::npos;
    if (!pat.base_name && line.front() == '/') line.remove_prefix(1);
    pat.text = std::string(line);
    pat.literal = LiteralPrefix(pat.text);
    g.patterns_.push_back(std::move(pat));
  }
  return g;
}

bool Gitignore::Match(std::string_view path, bool dir) const {
  std::string_view base = path;
  if (auto k = path.rfind('/'); k != std::string_view::npos) base = path.substr(k + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& pat = *it;
    if (pat.dir_only && !dir) continue;
    bool hit;
    if (pat.base_name) {
      hit = WildMatch(pat.text, 0, base, 0, false) == Wild::kMatch;
    } else {
      // The literal front is compared first and the wildcards matched on what follows, so a
      // "**" right after the literal front counts as standing at an element's start (git does
      // the same).
      std::string_view text = pat.text;
      if (pat.literal > path.size() || path.substr(0, pat.literal) != text.substr(0, pat.literal)) {
        hit = false;
      } else {
        std::string_view rest_pat = text.substr(pat.literal);
        std::string_view rest = path.substr(pat.literal);
        hit = (rest_pat.empty() && rest.empty()) ||
              WildMatch(rest_pat, 0, rest, 0, true) == Wild::kMatch;
      }
    }
    if (hit) return !pat.negated;
  }
  return false;
}

bool Gitignore::Ignored(std::string_view path, bool dir) const {
  if (patterns_.empty()) return false;
  for (std::size_t k = path.find('/'); k != std::string_view::npos; k = path.find('/', k + 1))
    if (Match(path.substr(0, k), true)) return true;
  return Match(path, dir);
}

}  // namespace tarvo::adapter::filesystem
