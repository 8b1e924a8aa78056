/*
 * Cuts a note into frontmatter and body and recognises fences, headings and wiki links. Results
 * are views into the caller's bytes, which must outlive them. Patterns are compiled on first use
 * and match bytes, so text that is not UTF-8 is handled too.
 */
#include "core/markdown/syntax.hpp"

#include "base/utf.hpp"

namespace tarvo::core::markdown::syntax {
namespace {

bool IsMarker(std::string_view line) {
  // One "\r" is dropped so CRLF files work; "--- " with a trailing space is no marker.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == "---";
}

re2::RE2::Options Bytes() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

}  // namespace

Split SplitNote(std::string_view raw) {
  Split s;
  std::string_view rest = raw;
  if (rest.starts_with(kBom)) {
    s.bom = rest.substr(0, kBom.size());
    rest.remove_prefix(kBom.size());
  }
  std::size_t nl = rest.find('\n');
  std::string_view first = rest.substr(0, nl);
  if (!IsMarker(first)) {
    s.body = rest;
    return s;
  }
  if (nl == std::string_view::npos) {  // "---" and nothing after it
    s.body = rest;
    s.unterminated = true;
    return s;
  }
  std::size_t front_start = nl + 1;
  std::size_t at = front_start;
  while (at < rest.size()) {
    std::size_t next = rest.find('\n', at);
    std::size_t stop = next == std::string_view::npos ? rest.size() : next;
    // In "---\na: 1\n---\nx" this matches at 9, giving front [4, 9), shut [9, 13) and body "x".
    if (IsMarker(rest.substr(at, stop - at))) {
      std::size_t after = next == std::string_view::npos ? rest.size() : next + 1;
      s.open = rest.substr(0, front_start);
      s.front = rest.substr(front_start, at - front_start);
      s.shut = rest.substr(at, after - at);
      s.body = rest.substr(after);
      return s;
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  // The opening line stays in the body, so the runs still join up to the whole file.
  s.body = rest;
  s.unterminated = true;
  return s;
}

bool IsFence(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

std::optional<HeadingLine> MatchHeading(std::string_view line) {
  if (line.empty() || line[0] != '#') return std::nullopt;
  // The lazy text group leaves closing hashes and spaces outside: "# C#" yields "C".
  static const re2::RE2 pattern(R"(^(#{1,6})\s+(.+?)\s*#*\s*$)", Bytes());
  re2::StringPiece hashes, text;
  if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), pattern, &hashes, &text))
    return std::nullopt;
  return HeadingLine{static_cast<int>(hashes.size()), std::string_view(text.data(), text.size())};
}

const re2::RE2& LinkPattern() {
  static const re2::RE2 pattern(R"(\[\[([^\]\[]+)\]\])", Bytes());
  return pattern;
}

}  // namespace tarvo::core::markdown::syntax
