#include "core/markdown/text.hpp"

#include <optional>

#include "base/utf.hpp"
#include "core/markdown/syntax.hpp"

namespace tarvo::core::markdown {
namespace {

// A text as read for a looser search: the read bytes, and for each of them the byte of the
// given text it came from, plus one final entry holding the given text's length.
struct Reading {
  std::string text;
  std::vector<std::size_t> from;
};

std::optional<char> PlainForm(char32_t cp) {
  if (cp == 0x00A0 || (cp >= 0x2002 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
      cp == 0x3000)
    return ' ';
  if (cp == 0x00AB || cp == 0x00BB || (cp >= 0x201C && cp <= 0x201F)) return '"';
  if ((cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212) return '-';
  if ((cp >= 0x2018 && cp <= 0x201B) || cp == 0x2039 || cp == 0x203A) return '\'';
  return std::nullopt;
}

Reading Read(std::string_view s, bool loose) {
  Reading r;
  r.text.reserve(s.size());
  r.from.reserve(s.size() + 1);
  bool in_run = false;  // the last byte written was a space of a squeezed run
  for (std::size_t at = 0; at < s.size();) {
    base::Rune rune = base::DecodeRune(s, at);
    std::size_t len = static_cast<std::size_t>(rune.len);
    std::optional<char> plain = (s[at] & 0x80) ? PlainForm(rune.cp) : std::nullopt;
    char single = plain ? *plain : (len == 1 ? s[at] : '\0');
    if (loose && (single == ' ' || single == '\t') && (plain || len == 1)) {
      if (!in_run) {
        r.text.push_back(' ');
        r.from.push_back(at);
        in_run = true;
      }
      at += len;
      continue;
    }
    in_run = false;
    if (plain) {
      r.text.push_back(*plain);
      r.from.push_back(at);
    } else {
      for (std::size_t i = 0; i < len; ++i) {
        r.text.push_back(s[at + i]);
        r.from.push_back(at + i);
      }
    }
    at += len;
  }
  r.from.push_back(s.size());
  return r;
}

// For each length k of a beginning of `w`, the length of its longest proper border (a
// beginning that is also an ending): the failure links of Knuth, Morris and Pratt.
std::vector<std::size_t> Borders(std::string_view w) {
  std::vector<std::size_t> b(w.size() + 1, 0);
  for (std::size_t k = 1, q = 0; k < w.size(); ++k) {
    while (q > 0 && w[k] != w[q]) q = b[q];
    if (w[k] == w[q]) ++q;
    b[k + 1] = q;
  }
  return b;
}

// Occurrences left to right, without overlaps, in one pass over `text`: a search that restarts
// at every byte costs the product of the lengths on a near miss.
std::vector<Stretch> Exact(std::string_view text, std::string_view wanted) {
  std::vector<Stretch> out;
  if (wanted.empty() || wanted.size() > text.size()) return out;
  // The common case is quick as it is: nothing there at all.
  if (text.find(wanted.front()) == std::string_view::npos) return out;
  const std::vector<std::size_t> b = Borders(wanted);
  std::size_t q = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (q > 0 && text[i] != wanted[q]) q = b[q];
    if (text[i] == wanted[q]) ++q;
    if (q == wanted.size()) {
      out.push_back({static_cast<int64_t>(i + 1 - q), static_cast<int64_t>(i + 1)});
      q = 0;
    }
  }
  return out;
}

// The longest beginning of `wanted` in `text` and where it first ends, in one pass.
Beginning Longest(std::string_view text, std::string_view wanted) {
  Beginning best;
  if (wanted.empty()) return best;
  const std::vector<std::size_t> b = Borders(wanted);
  std::size_t q = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (q > 0 && (q == wanted.size() || text[i] != wanted[q])) q = b[q];
    if (text[i] == wanted[q]) ++q;
    if (q > best.Length) best = {q, i + 1 - q};
    if (q == wanted.size()) break;
  }
  return best;
}

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string Normalised(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool Headable(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  std::string line = "# ";
  line.append(text);
  auto h = syntax::MatchHeading(line);
  return h && h->level == 1 && h->text == text;
}

Found Where(std::string_view text, std::string_view wanted) {
  Found found;
  if (wanted.empty()) return found;
  found.At = Exact(text, wanted);
  if (!found.At.empty()) return found;
  for (bool loose : {false, true}) {
    Reading t = Read(text, loose);
    Reading w = Read(wanted, loose);
    if (w.text.empty()) continue;
    std::vector<Stretch> at = Exact(t.text, w.text);
    if (at.empty()) continue;
    for (Stretch& s : at) {
      s.From = static_cast<int64_t>(t.from[static_cast<std::size_t>(s.From)]);
      s.To = static_cast<int64_t>(t.from[static_cast<std::size_t>(s.To)]);
    }
    found.At = std::move(at);
    found.Plainly = true;
    return found;
  }
  return found;
}

Beginning LongestBeginning(std::string_view text, std::string_view wanted) {
  Beginning best = Longest(text, wanted);
  if (best.Length == wanted.size()) return best;
  for (bool loose : {false, true}) {
    Reading t = Read(text, loose);
    Reading w = Read(wanted, loose);
    Beginning read = Longest(t.text, w.text);
    if (read.Length == 0) continue;
    // Back in the given texts' bytes: the beginning ends where its last read byte came from.
    const std::size_t length = w.from[read.Length];
    if (length > best.Length) best = {length, t.from[read.At]};
  }
  return best;
}

Difference Differs(std::string_view was, std::string_view now) {
  if (was == now) return {{static_cast<int64_t>(was.size()), static_cast<int64_t>(was.size())}, ""};
  std::size_t shorter = std::min(was.size(), now.size());
  std::size_t head = 0;
  while (head < shorter && was[head] == now[head]) ++head;
  while (head > 0 && !IsWhite(was[head - 1])) --head;
  std::size_t tail = 0;
  while (tail < shorter - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
  while (tail > 0 && !IsWhite(was[was.size() - tail])) --tail;
  Difference d;
  d.Range = {static_cast<int64_t>(head), static_cast<int64_t>(was.size() - tail)};
  d.Text = std::string(now.substr(head, now.size() - tail - head));
  return d;
}

int64_t Counted(std::string_view text, std::size_t at) {
  return static_cast<int64_t>(base::BytesToUtf16(text, at));
}

}  // namespace tarvo::core::markdown
