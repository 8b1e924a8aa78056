// The cutter checked against a plain reading of its rules: every window's text decoded again
// for its length and legibility, character by character. The cutter itself scans each stretch
// once and answers from running sums; on any text, places and sizes the two must agree.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "core/window/window.hpp"

namespace tarvo::core::window {
namespace {
namespace plain {

using base::DecodeRune;
using base::IsSpace;
using base::Rune;

// A word: the bytes [start, end) of the text.
struct Word {
  std::size_t start;
  std::size_t end;
};

// A stretch of the text between two section starts, with the title that governs it.
struct Span {
  std::size_t from;
  std::size_t to;
  std::string_view title;
};

// ASCII is answered without the tables: most text is ASCII, and these run on every character
// a window is cut from. The answers are the tables' own.
bool IsLetter(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsMark(char32_t cp) {
  if (cp < 0x80) return false;  // the first combining mark is U+0300
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

// Up to U+00FF only the ASCII digits count; above, any decimal digit.
bool IsDigit(char32_t cp) {
  if (cp <= 0xFF) return cp >= '0' && cp <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

// Code points in text[from, to). An invalid byte counts as one.
std::size_t CodePoints(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
    } else {
      i += DecodeRune(text.substr(0, to), i).len;
    }
    ++n;
  }
  return n;
}

// A word is spelled when, trimmed of everything but letters and digits at both ends, it holds
// only letters, marks, digits, apostrophes, hyphens and full stops. Pure punctuation trims to
// nothing and counts as spelled.
bool Spelled(std::string_view word) {
  auto core = [](char32_t cp) { return IsLetter(cp) || IsDigit(cp); };
  std::size_t from = word.size(), to = 0;
  for (std::size_t i = 0; i < word.size();) {
    Rune r = DecodeRune(word, i);
    if (core(r.cp)) {
      if (from == word.size()) from = i;
      to = i + r.len;
    }
    i += r.len;
  }
  for (std::size_t i = from; i < to;) {
    Rune r = DecodeRune(word, i);
    i += r.len;
    if (IsLetter(r.cp) || IsMark(r.cp) || IsDigit(r.cp)) continue;
    switch (r.cp) {
      case U'\'':
      case U'-':
      case U'.':
      case U'\u2011':
      case U'\u2019':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Whether a window's text reads as prose: enough letters among its characters, and few enough
// words that are not spelled.
bool Legible(std::string_view text, const Sizes& s) {
  std::size_t chars = 0, letters = 0;
  std::size_t words = 0, unspelled = 0;
  std::size_t wordStart = 0;
  bool inWord = false;
  auto endWord = [&](std::size_t end) {
    ++words;
    if (!Spelled(text.substr(wordStart, end - wordStart))) ++unspelled;
  };
  for (std::size_t i = 0; i < text.size();) {
    Rune r = DecodeRune(text, i);
    if (IsSpace(r.cp)) {
      if (inWord) endWord(i);
      inWord = false;
    } else {
      ++chars;
      if (IsLetter(r.cp) || IsMark(r.cp)) ++letters;
      if (!inWord) wordStart = i;
      inWord = true;
    }
    i += r.len;
  }
  if (inWord) endWord(text.size());
  if (chars == 0) return false;
  if (static_cast<double>(letters) / static_cast<double>(chars) < s.Alphabetic) return false;
  if (s.Dirty < 0) return true;
  return static_cast<double>(unspelled) / static_cast<double>(words) <= s.Dirty;
}

std::vector<Span> Spans(std::string_view text, std::span<const Place> places) {
  std::vector<const Place*> inside;
  inside.reserve(places.size());
  for (const Place& p : places) {
    if (p.Offset >= 0 && static_cast<std::size_t>(p.Offset) < text.size()) inside.push_back(&p);
  }
  std::stable_sort(inside.begin(), inside.end(),
                   [](const Place* a, const Place* b) { return a->Offset < b->Offset; });
  std::vector<Span> spans;
  std::size_t at = 0;
  std::string_view title;
  for (const Place* p : inside) {
    auto off = static_cast<std::size_t>(p->Offset);
    if (at < off) spans.push_back({at, off, title});
    at = off;
    title = p->Title;
  }
  spans.push_back({at, text.size(), title});
  return spans;
}

// The words of text[from, to); a word still open at `to` ends there.
void WordsOf(std::string_view text, std::size_t from, std::size_t to, std::vector<Word>& out) {
  out.clear();
  std::string_view upto = text.substr(0, to);
  bool inWord = false;
  std::size_t start = 0;
  for (std::size_t i = from; i < to;) {
    Rune r = DecodeRune(upto, i);
    if (IsSpace(r.cp)) {
      if (inWord) out.push_back({start, i});
      inWord = false;
    } else if (!inWord) {
      start = i;
      inWord = true;
    }
    i += r.len;
  }
  if (inWord) out.push_back({start, to});
}

class Cutter {
 public:
  Cutter(std::string_view text, const Sizes& s) : text_(text), s_(s) {}

  // Small windows over `words`, appended to `out`.
  void SmallWindows(const std::vector<Word>& words, std::string_view location,
                    std::vector<Window>& out) const {
    const std::size_t n = words.size();
    if (n == 0) return;
    const auto step = static_cast<std::size_t>(s_.Small - s_.SmallOverlap);
    const auto limit = static_cast<std::size_t>(s_.Limit);
    for (std::size_t i = 0;; i += step) {
      std::size_t end = std::min(i + static_cast<std::size_t>(s_.Small), n);
      if (CodePoints(text_, words[i].start, words[end - 1].end) <= limit) {
        Piece(words, i, end, location, out);
      } else {
        // Greedy pieces. The running count is the code points from the piece's first word to
        // the current word's end, plus one: a single blank between words counts one, and a
        // wider gap (a paragraph break, indentation) counts what it holds, so that no piece
        // grows past the limit and is lost.
        std::size_t from = i;
        std::size_t running = 0;
        for (std::size_t k = i; k < end; ++k) {
          std::size_t word = CodePoints(text_, words[k].start, words[k].end);
          if (k == from) {
            running = word + 1;
            continue;
          }
          std::size_t add = CodePoints(text_, words[k - 1].end, words[k].start) + word;
          if (running + add > limit) {
            Piece(words, from, k, location, out);
            from = k;
            running = word + 1;
          } else {
            running += add;
          }
        }
        Piece(words, from, end, location, out);
      }
      if (end == n) break;
    }
  }

  // The large windows of one span, each with its small windows.
  void CutSpan(const Span& span, std::vector<Word>& words, std::vector<Window>& out) const {
    WordsOf(text_, span.from, span.to, words);
    const std::size_t n = words.size();
    if (n == 0) return;
    const std::size_t first = out.size();
    const auto step = static_cast<std::size_t>(s_.Large - s_.LargeOverlap);
    for (std::size_t i = 0;; i += step) {
      std::size_t end = std::min(i + static_cast<std::size_t>(s_.Large), n);
      std::size_t a = words[i].start, b = words[end - 1].end;
      if (Legible(text_.substr(a, b - a), s_)) out.push_back(Make(a, b, span.title));
      if (end == n) break;
    }
    std::vector<Window> smalls;
    SmallWindows(words, span.title, smalls);
    // Walk both lists forward: a small window goes to the first kept large window that ends
    // after its middle, unless that window begins after the middle too (its own large window
    // was dropped as illegible).
    std::size_t li = first;
    for (Window& sw : smalls) {
      int64_t middle = sw.Start + sw.Length / 2;
      while (li < out.size() && out[li].Start + out[li].Length <= middle) ++li;
      if (li == out.size()) break;
      if (out[li].Start > middle) continue;
      out[li].Small.push_back(std::move(sw));
    }
  }

  // One large window over the whole text, holding the small windows of every span.
  void CutWhole(const std::vector<Span>& spans, std::vector<Window>& out) const {
    std::vector<Word> words;
    WordsOf(text_, 0, text_.size(), words);
    if (words.empty()) return;
    std::size_t a = words.front().start, b = words.back().end;
    if (!Legible(text_.substr(a, b - a), s_)) return;
    Window whole = Make(a, b, {});
    for (const Span& span : spans) {
      WordsOf(text_, span.from, span.to, words);
      SmallWindows(words, span.title, whole.Small);
    }
    out.push_back(std::move(whole));
  }

 private:
  Window Make(std::size_t a, std::size_t b, std::string_view location) const {
    Window w;
    w.Start = static_cast<int64_t>(a);
    w.Length = static_cast<int64_t>(b - a);
    w.Location = std::string(location);
    return w;
  }

  // A small window over words [from, to), kept when it fits the limit and is legible.
  void Piece(const std::vector<Word>& words, std::size_t from, std::size_t to,
             std::string_view location, std::vector<Window>& out) const {
    std::size_t a = words[from].start, b = words[to - 1].end;
    if (CodePoints(text_, a, b) > static_cast<std::size_t>(s_.Limit)) return;
    if (!Legible(text_.substr(a, b - a), s_)) return;
    out.push_back(Make(a, b, location));
  }

  std::string_view text_;
  Sizes s_;
};


std::vector<Window> Cut(std::string_view text, std::span<const Place> places, const Sizes& sizes) {
  const Sizes s = sizes.resolve();
  const std::vector<Span> spans = Spans(text, places);
  const Cutter cutter(text, s);
  std::vector<Window> out;
  if (s.Large == -1) {
    cutter.CutWhole(spans, out);
    return out;
  }
  std::vector<Word> words;
  for (const Span& span : spans) cutter.CutSpan(span, words, out);
  return out;
}

}  // namespace plain

TEST(CutTest, AgreesWithAPlainReadingOfTheRules) {
  std::mt19937 rng(11);
  // Letters, marks, digits of both kinds, the punctuation a spelled word may hold, symbols,
  // every kind of white space, and broken UTF-8.
  const std::vector<std::string> pieces = {
      "word", "Word", "don't", "well-known", "e.g.", "\u00e9t\u00e9", "e\u0301", "\u6f22\u5b57",
      "\u0663\u0664", "12", "\u00b2", "x@y", "--", "(a)", "\u2011", "\u2019s", "\U0001F600",
      " ", " ", " ", "\n\n", "\t", "\u00a0", "\u3000", "\u2003", "\xff", "\xe2\x82", "\xc3",
      "long" + std::string(40, 'o')};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 600);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    std::vector<Place> places;
    const int p = static_cast<int>(rng() % 6);
    for (int i = 0; i < p; ++i) {
      places.push_back(
          {"t" + std::to_string(i), static_cast<int64_t>(rng() % (text.size() + 3)) - 1});
    }
    Sizes sizes{.Large = static_cast<int>(rng() % 40) - 2,
                .Small = static_cast<int>(rng() % 14),
                .LargeOverlap = static_cast<int>(rng() % 10) - 1,
                .SmallOverlap = static_cast<int>(rng() % 6) - 1,
                .Limit = static_cast<int>(rng() % 80),
                .Alphabetic = (rng() % 3) ? 0.0 : 0.3,
                .Dirty = (rng() % 3 == 0) ? -1.0 : (rng() % 2 ? 0.0 : 0.5)};
    ASSERT_EQ(Cut(text, places, sizes), plain::Cut(text, places, sizes)) << "round " << round;
  }
  // The program's own sizes on prose.
  std::string prose;
  for (int i = 0; i < 3000; ++i) prose += pieces[rng() % 8] + (i % 17 ? " " : ".\n\n");
  std::vector<Place> places = {{"a", 0}, {"b", 4000}, {"c", 9000}};
  EXPECT_EQ(Cut(prose, places, {}), plain::Cut(prose, places, {}));
  EXPECT_EQ(Cut(prose, places, {.Large = -1}), plain::Cut(prose, places, {.Large = -1}));
}

}  // namespace
}  // namespace tarvo::core::window
