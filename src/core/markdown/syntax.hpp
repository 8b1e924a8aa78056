// The pieces of note syntax that the reader and the editor must agree on: where a frontmatter
// block starts and ends, fence lines, heading lines and wiki links. Internal to the package.
// Pure functions; the compiled patterns are built once and are safe from any thread.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core::markdown::syntax {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A note file cut into its runs. bom + open + front + shut + body is the file.
struct Split {
  std::string_view bom;       // the byte-order mark, or empty
  std::string_view open;      // the opening "---" line with its line break, or empty
  std::string_view front;     // the lines between the opening and the closing line
  std::string_view shut;      // the closing line with its line break (if it has one), or empty
  std::string_view body;      // everything after
  bool unterminated = false;  // an opening line that no line closes
};
Split SplitNote(std::string_view raw);

// Walks `text` line by line, split at "\n". `fn(line, offset, index)` gets each line without its
// "\n" and without a trailing "\r", the byte offset of its start and its number from 0. A text
// that ends with "\n" has one more, empty, last line. `fn` returns false to stop.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  std::size_t index = 0;
  for (;;) {
    std::size_t nl = text.find('\n', at);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line, at, index)) return;
    if (nl == std::string_view::npos) return;
    at = nl + 1;
    ++index;
  }
}

// A line that opens or closes a fenced block: trimmed, it begins with "```" or "~~~".
bool IsFence(std::string_view line);

struct HeadingLine {
  int level;
  std::string_view text;  // a view into the line
};
// The heading a line (without its line break) is, if any.
std::optional<HeadingLine> MatchHeading(std::string_view line);

// The wiki-link pattern: two opening square brackets, text without square brackets, two closing
// ones; group 1 is the inside. Bytes are matched as bytes, so text that is not UTF-8 is read
// like any other.
const re2::RE2& LinkPattern();

// Lines longer than this end the scan for prose links.
inline constexpr std::size_t kMaxLinkLine = 4u << 20;

}  // namespace tarvo::core::markdown::syntax
