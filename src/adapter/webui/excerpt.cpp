/*
 * Cuts a short piece out of a long text around a search hit and says which parts of it match the
 * query. ExcerptOf first narrows the text to a window of bytes around the hit, so the cost does
 * not grow with the text; Marks finds the query's words in that window, and Around picks the part
 * to show and moves the marks to fit it. The hit comes in as a byte offset, but spans and lengths
 * are in UTF-16 units, so each conversion has to be made against the same string that the offset
 * refers to.
 */
#include "adapter/webui/excerpt.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf.hpp"

namespace tarvo::adapter::webui {

using core::domain::Span;

namespace {

constexpr int64_t kExcerpt = 240;    // units shown
constexpr int64_t kLeadIn = 60;      // units shown before the anchor
// Valid UTF-8 takes at most three bytes per UTF-16 unit, so 1920 bytes hold at least 640 units,
// well over kExcerpt.
constexpr int64_t kWindow = 1920;    // bytes looked at on either side of a hit
constexpr std::string_view kEllipsis = "\u2026";

// The characters of a text, lowered, with the UTF-16 offset of each and of the end.
struct Folded {
  // The three lists share one index, the character's position in the text.
  std::vector<char32_t> Lower;
  std::vector<bool> Word;  // a letter or a digit
  std::vector<int64_t> At;  // one more than Lower: the end
};

// Decides where words begin and end. Spaces, punctuation, underscores and combining marks all
// count as breaks.
bool LetterOrDigit(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Each character is lowered to exactly one character, so indexes stay aligned with the source.
// Offsets count the original characters: "a", an emoji and "b" give 0, 1, 3 and the end 4, as a
// character above 0xFFFF takes two units.
Folded Fold(std::string_view s) {
  Folded f;
  int64_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const base::Rune r = base::DecodeRune(s, i);
    f.Lower.push_back(
        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp))));
    f.Word.push_back(LetterOrDigit(r.cp));
    f.At.push_back(units);
    units += r.cp > 0xFFFF ? 2 : 1;
    i += r.len;
  }
  f.At.push_back(units);
  return f;
}

// True for a byte inside a multi-byte character, where a cut would split it; false at the end of
// the text.
bool Continuation(std::string_view s, std::size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

}  // namespace

// Each query word must start at a word start. All but the last must also end at a word end, while
// the last may match a prefix. In "Notes and note", the query "note" marks 0-4 and 10-14, but
// "note and" marks only 6-9 and 10-14, because "Notes" is no longer accepted. The result is sorted
// and free of overlaps.
std::vector<Span> Marks(std::string_view text, std::string_view query) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < query.size();) {
    while (i < query.size() && base::IsSpace(base::DecodeRune(query, i).cp))
      i += base::DecodeRune(query, i).len;
    const std::size_t start = i;
    while (i < query.size() && !base::IsSpace(base::DecodeRune(query, i).cp))
      i += base::DecodeRune(query, i).len;
    if (i > start) words.push_back(query.substr(start, i - start));
  }
  if (words.empty() || text.empty()) return {};

  const Folded t = Fold(text);
  const std::size_t n = t.Lower.size();
  std::vector<Span> spans;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Folded word = Fold(words[w]);
    const std::size_t len = word.Lower.size();
    const bool last = w + 1 == words.size();
    // Written as a sum because `n - len` would wrap for a word longer than the text.
    for (std::size_t i = 0; i + len <= n; ++i) {
      if (i > 0 && t.Word[i - 1]) continue;
      if (!std::equal(word.Lower.begin(), word.Lower.end(), t.Lower.begin() + i)) continue;
      if (!last && i + len < n && t.Word[i + len]) continue;
      spans.push_back({t.At[i], t.At[i + len]});
    }
  }
  // Spans were collected word by word, so they are out of text order, and the merge below compares
  // each only with the one before it.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.From < b.From; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    // Touching spans are joined too: 0-2 and 2-4 become 0-4. Taking the larger end keeps a long
    // span whole when a shorter one lies inside it.
    if (!merged.empty() && s.From <= merged.back().To)
      merged.back().To = std::max(merged.back().To, s.To);
    else
      merged.push_back(s);
  }
  return merged;
}

// `hit` counts only when there are no marks; otherwise the first mark is the anchor. With 1000
// units and an anchor at 500 the piece is 440-680. An anchor at 950 would end at 1130, so the
// piece slides back to 760-1000 and keeps its full length.
Excerpt Around(std::string_view text, const std::vector<Span>& marks, int64_t hit) {
  const auto total = static_cast<int64_t>(base::Utf16Length(text));
  if (total <= kExcerpt) return {std::string(text), marks};
  const int64_t anchor = marks.empty() ? hit : marks.front().From;
  int64_t start = std::max<int64_t>(0, anchor - kLeadIn);
  int64_t end = start + kExcerpt;
  if (end > total) {
    end = total;
    start = end - kExcerpt;
  }
  // Whole characters: from the one holding `start` to the first boundary at or after `end`.
  std::size_t from = base::Utf16ToBytes(text, static_cast<std::size_t>(start));
  std::size_t to = base::Utf16ToBytes(text, static_cast<std::size_t>(end));
  if (static_cast<int64_t>(base::BytesToUtf16(text, to)) < end && to < text.size())
    to += static_cast<std::size_t>(base::DecodeRune(text, to).len);
  // Widening to whole characters may have moved both edges, and the marks must be shifted by where
  // the piece really starts.
  start = static_cast<int64_t>(base::BytesToUtf16(text, from));
  end = static_cast<int64_t>(base::BytesToUtf16(text, to));

  Excerpt out;
  const bool before = from > 0, after = to < text.size();
  if (before) out.Text += kEllipsis;
  out.Text.append(text.substr(from, to - from));
  if (after) out.Text += kEllipsis;
  for (const Span& m : marks) {
    // Marks are clipped to the piece, and those wholly outside it are dropped.
    const int64_t a = std::max(m.From, start), b = std::min(m.To, end);
    if (a >= b) continue;
    // The leading ellipsis is one UTF-16 unit, so it moves each mark right by one. With `start` at
    // 440, a mark at 500-504 lands on 61-65.
    const int64_t shift = start - (before ? 1 : 0);
    out.At.push_back({a - shift, b - shift});
  }
  return out;
}

// An offset outside the text is clamped to its nearest end. The window edges then move outwards to
// whole characters, so decoding never starts in the middle of one.
Excerpt ExcerptOf(std::string_view text, int64_t hitAt, std::string_view query) {
  const auto size = static_cast<int64_t>(text.size());
  const int64_t hit = std::clamp<int64_t>(hitAt, 0, size);
  auto from = static_cast<std::size_t>(std::max<int64_t>(0, hit - kWindow));
  auto to = static_cast<std::size_t>(std::min(size, hit + kWindow));
  while (from > 0 && Continuation(text, from)) --from;
  while (to < text.size() && Continuation(text, to)) ++to;
  const std::string_view window = text.substr(from, to - from);
  // The hit is now counted from the start of the window. `from` only ever moves down from a point
  // at or before the hit, so the subtraction cannot wrap.
  const auto at = static_cast<int64_t>(base::BytesToUtf16(window, static_cast<std::size_t>(hit) - from));
  return Around(window, Marks(window, query), at);
}

}  // namespace tarvo::adapter::webui
