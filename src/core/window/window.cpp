#include "core/window/window.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/utf.hpp"

namespace tarvo::core::window {
namespace {

using base::DecodeRune;
using base::IsSpace;
using base::Rune;

// A stretch of the text between two section starts, with the title that governs it.
struct Span {
  std::size_t from;
  std::size_t to;
  std::string_view title;
};

// What the cutter asks of a character: white space, a letter, a digit, a combining mark, or
// punctuation that a spelled word may hold inside (marks may be inside too). ASCII is answered
// from a table without decoding: most text is ASCII, and this runs on every character.
enum : unsigned char { kSpace = 1, kLetter = 2, kDigit = 4, kInside = 8, kMark = 16 };

constexpr auto kAscii = [] {
  std::array<unsigned char, 128> t{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) t[static_cast<unsigned char>(c)] = kSpace;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (char c : {'\'', '-', '.'}) t[static_cast<unsigned char>(c)] = kInside;
  return t;
}();

// The class of a character above ASCII, from one look at the Unicode tables. Up to U+00FF
// only the ASCII digits count as digits; above, any decimal digit.
unsigned char ClassOf(char32_t cp) {
  if (IsSpace(cp)) return kSpace;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return kLetter;
    case UTF8PROC_CATEGORY_ND:
      return cp > 0xFF ? kDigit : 0;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return kMark | kInside;
    default:
      return cp == U'\u2011' || cp == U'\u2019' ? kInside : 0;
  }
}

// A word: the bytes [start, end) of the text, with what the cutter asks of it. `cpStart` and
// `cpEnd` count code points from the start of the stretch the word was found in, so the code
// points between two words' bounds are a difference. `letters` counts letters and marks.
//
// A word is spelled when, trimmed of everything but letters and digits at both ends, it holds
// only letters, marks, digits, apostrophes, hyphens and full stops; pure punctuation trims to
// nothing and counts as spelled.
struct Word {
  std::size_t start;
  std::size_t end;
  std::size_t cpStart;
  std::size_t cpEnd;
  std::size_t letters;
  bool spelled;
};

// The words of text[from, to) with their sums, found in one pass; a word still open at `to`
// ends there (its last character decoded as far as `to`). Sums run from the first word, so the
// characters, letters and unspelled words of a run of words are differences of two entries.
class Words {
 public:
  void Scan(std::string_view text, std::size_t from, std::size_t to) {
    words_.clear();
    chars_.assign(1, 0);
    letters_.assign(1, 0);
    unspelled_.assign(1, 0);
    const std::string_view upto = text.substr(0, to);
    std::size_t cp = 0;
    bool inWord = false;
    Word w{};
    // The spelling of the open word: a core character (letter or digit) seen, and a character
    // that no spelled word holds seen since the last core one.
    bool core = false, stray = false;
    for (std::size_t i = from; i < to;) {
      const auto byte = static_cast<unsigned char>(upto[i]);
      unsigned char cls;
      int len = 1;
      if (byte < 0x80) {
        cls = kAscii[byte];
      } else {
        Rune r = DecodeRune(upto, i);
        cls = ClassOf(r.cp);
        len = r.len;
      }
      if (cls == kSpace) {
        if (inWord) Close(w, i, cp);
        inWord = false;
      } else {
        if (!inWord) {
          w = Word{i, 0, cp, 0, 0, true};
          core = stray = false;
          inWord = true;
        }
        if (cls & (kLetter | kDigit)) {
          if (core && stray) w.spelled = false;
          core = true;
          stray = false;
        } else if (core && !(cls & kInside)) {
          stray = true;
        }
        if (cls & (kLetter | kMark)) ++w.letters;
      }
      i += static_cast<std::size_t>(len);
      ++cp;
    }
    if (inWord) Close(w, to, cp);
  }

  std::size_t size() const { return words_.size(); }
  bool empty() const { return words_.empty(); }
  const Word& operator[](std::size_t i) const { return words_[i]; }

  // Code points from the start of word `from` to the end of word `last`.
  std::size_t CodePoints(std::size_t from, std::size_t last) const {
    return words_[last].cpEnd - words_[from].cpStart;
  }

  // Whether words [from, to) read as prose: enough letters among their characters, and few
  // enough words that are not spelled.
  bool Legible(std::size_t from, std::size_t to, const Sizes& s) const {
    const std::size_t chars = chars_[to] - chars_[from];
    const std::size_t letters = letters_[to] - letters_[from];
    if (chars == 0) return false;
    if (static_cast<double>(letters) / static_cast<double>(chars) < s.Alphabetic) return false;
    if (s.Dirty < 0) return true;
    const std::size_t unspelled = unspelled_[to] - unspelled_[from];
    return static_cast<double>(unspelled) / static_cast<double>(to - from) <= s.Dirty;
  }

 private:
  void Close(Word& w, std::size_t end, std::size_t cp) {
    w.end = end;
    w.cpEnd = cp;
    words_.push_back(w);
    chars_.push_back(chars_.back() + (w.cpEnd - w.cpStart));
    letters_.push_back(letters_.back() + w.letters);
    unspelled_.push_back(unspelled_.back() + (w.spelled ? 0 : 1));
  }

  std::vector<Word> words_;
  std::vector<std::size_t> chars_, letters_, unspelled_;
};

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

// Cuts with the words of each stretch scanned once: every window's length in code points and
// its legibility are then differences of running sums, so no window's text is read again.
class Cutter {
 public:
  Cutter(std::string_view text, const Sizes& s) : text_(text), s_(s) {}

  // Small windows over `words`, appended to `out`.
  void SmallWindows(const Words& words, std::string_view location,
                    std::vector<Window>& out) const {
    const std::size_t n = words.size();
    if (n == 0) return;
    const auto step = static_cast<std::size_t>(s_.Small - s_.SmallOverlap);
    const auto limit = static_cast<std::size_t>(s_.Limit);
    for (std::size_t i = 0;; i += step) {
      std::size_t end = std::min(i + static_cast<std::size_t>(s_.Small), n);
      if (words.CodePoints(i, end - 1) <= limit) {
        Piece(words, i, end, location, out);
      } else {
        // Greedy pieces. The running count is the code points from the piece's first word to
        // the current word's end, plus one: a single blank between words counts one, and a
        // wider gap (a paragraph break, indentation) counts what it holds, so that no piece
        // grows past the limit and is lost.
        std::size_t from = i;
        std::size_t running = 0;
        for (std::size_t k = i; k < end; ++k) {
          const std::size_t word = words[k].cpEnd - words[k].cpStart;
          if (k == from) {
            running = word + 1;
            continue;
          }
          const std::size_t add = words[k].cpEnd - words[k - 1].cpEnd;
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
  void CutSpan(const Span& span, Words& words, std::vector<Window>& smalls,
               std::vector<Window>& out) const {
    words.Scan(text_, span.from, span.to);
    const std::size_t n = words.size();
    if (n == 0) return;
    const std::size_t first = out.size();
    const auto step = static_cast<std::size_t>(s_.Large - s_.LargeOverlap);
    for (std::size_t i = 0;; i += step) {
      std::size_t end = std::min(i + static_cast<std::size_t>(s_.Large), n);
      if (words.Legible(i, end, s_)) out.push_back(Make(words[i].start, words[end - 1].end, span.title));
      if (end == n) break;
    }
    smalls.clear();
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
    Words words;
    words.Scan(text_, 0, text_.size());
    if (words.empty()) return;
    if (!words.Legible(0, words.size(), s_)) return;
    Window whole = Make(words[0].start, words[words.size() - 1].end, {});
    for (const Span& span : spans) {
      words.Scan(text_, span.from, span.to);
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
  void Piece(const Words& words, std::size_t from, std::size_t to, std::string_view location,
             std::vector<Window>& out) const {
    if (words.CodePoints(from, to - 1) > static_cast<std::size_t>(s_.Limit)) return;
    if (!words.Legible(from, to, s_)) return;
    out.push_back(Make(words[from].start, words[to - 1].end, location));
  }

  std::string_view text_;
  Sizes s_;
};

}  // namespace

Sizes Sizes::resolve() const {
  Sizes s = *this;
  if (s.Large == 0) s.Large = 200;
  if (s.Small <= 0) s.Small = 50;
  if (s.LargeOverlap == 0) s.LargeOverlap = 40;
  if (s.SmallOverlap == 0) s.SmallOverlap = 10;
  if (s.Alphabetic == 0) s.Alphabetic = 0.65;
  if (s.Dirty == 0) s.Dirty = 0.25;
  if (s.Large < 0) s.Large = -1;
  if (s.LargeOverlap < 0) {
    s.LargeOverlap = 0;
  } else if (s.Large > 0 && s.LargeOverlap >= s.Large) {
    s.LargeOverlap = s.Large - 1;
  }
  if (s.SmallOverlap < 0) {
    s.SmallOverlap = 0;
  } else if (s.SmallOverlap >= s.Small) {
    s.SmallOverlap = s.Small - 1;
  }
  if (s.Limit <= 0) s.Limit = 1000;
  return s;
}

std::vector<Window> Cut(std::string_view text, std::span<const Place> places, const Sizes& sizes) {
  const Sizes s = sizes.resolve();
  const std::vector<Span> spans = Spans(text, places);
  const Cutter cutter(text, s);
  std::vector<Window> out;
  if (s.Large == -1) {
    cutter.CutWhole(spans, out);
    return out;
  }
  Words words;
  std::vector<Window> smalls;
  for (const Span& span : spans) cutter.CutSpan(span, words, smalls, out);
  return out;
}

}  // namespace tarvo::core::window
