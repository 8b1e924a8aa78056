/*
 * Checks how `Cut` turns a text, a list of places and a `Sizes` into large windows that carry
 * their small windows, and how `Sizes::resolve` fills in and bounds the settings. The helpers
 * build texts whose word boundaries are known in advance and turn the byte ranges of a window back
 * into word numbers, text or code point counts, so expectations can be written in those terms.
 * Most tests fix one rule with hand-worked inputs. The last one feeds pseudo-random bytes, places
 * and sizes and checks only properties that must hold for any input.
 */
#include "core/window/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf.hpp"

namespace tarvo::core::window {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A word made of letters only: "wa", "wb", ..., "wz", "wba", ...
std::string Name(int i) {
  std::string s;
  // The loop body runs before the test so that 0 still yields a letter. Digits are taken in base
  // 26, lowest first, and put in front: 27 gives 'b', then 27 / 26 = 1 gives another 'b', so the
  // word is "wbb". Different numbers therefore give different words.
  do {
    s.insert(s.begin(), static_cast<char>('a' + i % 26));
    i /= 26;
  } while (i > 0);
  return "w" + s;
}

// A text of `n` words joined by `sep`, with the byte range of every word.
struct Words {
  std::string text;
  // Half-open byte ranges: `second` is the offset just past the word. Entry i belongs to
  // `Name(i)`.
  std::vector<std::pair<int64_t, int64_t>> spans;

  explicit Words(int n, std::string_view sep = " ") {
    for (int i = 0; i < n; ++i) {
      // The separator goes before every word but the first, so the text ends exactly where the
      // last span ends.
      if (i > 0) text += sep;
      auto start = static_cast<int64_t>(text.size());
      text += Name(i);
      spans.emplace_back(start, static_cast<int64_t>(text.size()));
    }
  }
  // (first word, last word) of a window; -1 where a bound is not a word boundary.
  std::pair<int, int> Range(const Window& w) const {
    // Both bounds must match a span exactly. A window that starts or ends inside a word, or takes
    // in a neighbouring blank, keeps -1 on that side and fails the comparison in the test.
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(spans.size()); ++i) {
      if (spans[i].first == w.Start) first = i;
      if (spans[i].second == w.Start + w.Length) last = i;
    }
    return {first, last};
  }
  std::vector<int> SmallStarts(const Window& large) const {
    std::vector<int> out;
    for (const Window& s : large.Small) out.push_back(Range(s).first);
    return out;
  }
};

std::string_view TextOf(std::string_view text, const Window& w) {
  // The result is a view into `text`, so the text must outlive it and stay unmodified. A start
  // beyond the end makes `substr` throw, while a length that is too large is silently cut short.
  return text.substr(static_cast<std::size_t>(w.Start), static_cast<std::size_t>(w.Length));
}

std::size_t CodePointsOf(std::string_view s) {
  std::size_t n = 0;
  // Steps by the length each decode reports, so the loop relies on that length being above zero,
  // for broken bytes too.
  for (std::size_t i = 0; i < s.size(); i += base::DecodeRune(s, i).len) ++n;
  return n;
}

// The last character of a non-empty text (U+FFFD when it is not whole).
char32_t LastRune(std::string_view s) {
  // The text must not be empty, or the subtraction wraps around. From the last byte the loop backs
  // over continuation bytes (10xxxxxx), at most three, since a UTF-8 character has at most four
  // bytes.
  std::size_t at = s.size() - 1;
  while (at > 0 && s.size() - at < 4 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  auto r = base::DecodeRune(s, at);
  // The decoded character must end exactly where the text does. For "a" followed by two stray
  // continuation bytes the loop stops at "a", whose length 1 is not 3, so U+FFFD is returned.
  return at + static_cast<std::size_t>(r.len) == s.size() ? r.cp : U'\uFFFD';
}

TEST(SizesTest, ResolveAppliesDefaultsAndBounds) {
  struct Case {
    const char* name;
    Sizes in;
    Sizes want;
  };
  // The expected values are positional: large, small, large overlap, small overlap, limit,
  // alphabetic share, dirty share. An overlap is held to at most its window minus one, so that
  // each window starts at least one word after the previous one: a large window of 20 turns the
  // default overlap of 40 into 19. A negative value means something different per field: whole
  // text for the large size, the default for the small size and limit, zero for overlaps.
  const Case cases[] = {
      {"all defaults", {}, {200, 50, 40, 10, 1000, 0.65, 0.25}},
      {"negative large means whole text", {.Large = -7}, {-1, 50, 40, 10, 1000, 0.65, 0.25}},
      {"large overlap below its window",
       {.Large = 30, .LargeOverlap = 30},
       {30, 50, 29, 10, 1000, 0.65, 0.25}},
      {"default large overlap clipped", {.Large = 20}, {20, 50, 19, 10, 1000, 0.65, 0.25}},
      {"negative overlaps become zero",
       {.LargeOverlap = -3, .SmallOverlap = -1},
       {200, 50, 0, 0, 1000, 0.65, 0.25}},
      {"negative small takes default", {.Small = -2}, {200, 50, 40, 10, 1000, 0.65, 0.25}},
      {"small overlap below its window",
       {.Small = 5, .SmallOverlap = 7},
       {200, 5, 40, 4, 1000, 0.65, 0.25}},
      {"default small overlap clipped", {.Small = 3}, {200, 3, 40, 2, 1000, 0.65, 0.25}},
      {"negative limit takes default", {.Limit = -7}, {200, 50, 40, 10, 1000, 0.65, 0.25}},
      {"given values stay",
       {.Limit = 512, .Alphabetic = 0.5, .Dirty = -1},
       {200, 50, 40, 10, 512, 0.5, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.resolve(), c.want) << c.name;
}

TEST(CutTest, EmptyOrBlankTextGivesNoWindows) {
  // The last text holds only non-ASCII blanks: an ideographic space, a no-break space and a line
  // separator.
  for (std::string_view text : {"", "   \n\t  ", "\u3000\u00a0 \u2028"}) {
    EXPECT_TRUE(Cut(text, {}, {}).empty()) << "text: " << text;
  }
}

TEST(CutTest, FourHundredFiftyWordsOverlapAsConfigured) {
  Words w(450);
  auto got = Cut(w.text, {}, {});
  // Windows of 200 words with an overlap of 40 start every 160 words: 0, 160 and 320. The third
  // already reaches word 449, so no fourth follows. This is an assertion because the lines below
  // index into the result.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(w.Range(got[0]), std::make_pair(0, 199));
  EXPECT_EQ(w.Range(got[1]), std::make_pair(160, 359));
  EXPECT_EQ(w.Range(got[2]), std::make_pair(320, 449));
  // Small windows of 50 words every 40; each goes to the first large window that ends after
  // its middle.
  EXPECT_EQ(w.SmallStarts(got[0]), (std::vector<int>{0, 40, 80, 120, 160}));
  // The small window at 320 covers words 320 to 369. Its middle lies near word 345, before the end
  // of the second large window at 359, so it stays there, although the third window also contains
  // it.
  EXPECT_EQ(w.SmallStarts(got[1]), (std::vector<int>{200, 240, 280, 320}));
  EXPECT_EQ(w.SmallStarts(got[2]), (std::vector<int>{360, 400}));
  EXPECT_EQ(w.Range(got[2].Small.back()), std::make_pair(400, 449));
  EXPECT_EQ(w.Range(got[0].Small[1]), std::make_pair(40, 89));
  for (const auto& large : got) {
    EXPECT_EQ(large.Location, "");
    for (const auto& small : large.Small) EXPECT_TRUE(small.Small.empty());
  }
}

TEST(CutTest, ExactlyOneLargeWindowOfWords) {
  Words w(200);
  auto got = Cut(w.text, {}, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(w.Range(got[0]), std::make_pair(0, 199));
  // The small window at 120 ends at word 169, so a shorter one of 40 words is still needed at 160
  // to cover the rest.
  EXPECT_EQ(w.SmallStarts(got[0]), (std::vector<int>{0, 40, 80, 120, 160}));
  EXPECT_EQ(w.Range(got[0].Small.back()), std::make_pair(160, 199));
}

TEST(CutTest, SectionsGiveLocationsAndAreNeverCrossed) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Place> places;
    std::vector<std::pair<std::string, std::string>> want;  // (text, location) of large windows
  };
  const std::string twoHeadings = "# Alpha\none two\n# Beta\nthree four";
  // Places are byte offsets into the text, so the offset is looked up and not counted in words or
  // lines.
  const auto beta = static_cast<int64_t>(twoHeadings.find("# Beta"));
  const Case cases[] = {
      {"heading at the start",
       twoHeadings,
       {{"Alpha", 0}, {"Beta", beta}},
       {{"# Alpha\none two", "Alpha"}, {"# Beta\nthree four", "Beta"}}},
      {"text before the first heading",
       "intro words\n# Alpha\nmore words",
       {{"Alpha", 12}},
       {{"intro words", ""}, {"# Alpha\nmore words", "Alpha"}}},
      {"places out of order",
       twoHeadings,
       {{"Beta", beta}, {"Alpha", 0}},
       {{"# Alpha\none two", "Alpha"}, {"# Beta\nthree four", "Beta"}}},
      {"two places at one offset: the later names the section",
       "one two three",
       {{"First", 0}, {"Second", 0}},
       {{"one two three", "Second"}}},
      {"places at or past the end, or before the start, are ignored",
       "one two three",
       {{"End", 13}, {"Past", 99}, {"Before", -1}},
       {{"one two three", ""}}},
      {"a place inside a word splits it",
       "alphabet soup",
       {{"Mid", 5}},
       {{"alpha", ""}, {"bet soup", "Mid"}}},
  };
  for (const Case& c : cases) {
    auto got = Cut(c.text, c.places, {});
    std::vector<std::pair<std::string, std::string>> have;
    // Comparing text and location together also shows that the line break before the next heading
    // belongs to neither window.
    for (const auto& w : got) have.emplace_back(TextOf(c.text, w), w.Location);
    EXPECT_EQ(have, c.want) << c.name;
  }

  // 300 words with a section starting at word 100: the first section is one window of 100
  // words, the second begins exactly at the section start.
  Words w(300);
  // Without this place the first large window would run to word 199. With it, the second section
  // has exactly 200 words left and fits one window.
  auto at = w.spans[100].first;
  auto got = Cut(w.text, std::vector<Place>{{"Second", at}}, {});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(w.Range(got[0]), std::make_pair(0, 99));
  EXPECT_EQ(w.Range(got[1]), std::make_pair(100, 299));
  EXPECT_EQ(got[1].Location, "Second");
  for (const auto& large : got) {
    for (const auto& small : large.Small) {
      // Only a window with the section start strictly inside it fails; ending or starting right
      // there is fine.
      EXPECT_FALSE(small.Start < at && small.Start + small.Length > at) << "crosses the section";
    }
  }
}

TEST(CutTest, Legibility) {
  struct Case {
    const char* name;
    std::string text;
    Sizes sizes;
    bool legible;
  };
  // By default the letters must reach a share of 0.65 and words with symbols may not exceed 0.25.
  // "ab 123 cd" has 4 letters among 7 non-blank characters, about 0.57, so it passes only when 0.5
  // is asked for. One bad word in five is 0.2 and passes; two are 0.4 and fail. The superscript
  // case has letters enough, 12 of 15, and is refused for its three bad words in five.
  const Case cases[] = {
      {"plain prose", "The quick brown fox jumps over the lazy dog.", {}, true},
      {"a table of numbers", "12 34 56 78 90 11.5 3.14 2024 Total", {}, false},
      {"digits are not letters", "a1 b2 c3 d4 e5", {}, false},
      {"punctuation only", "... --- !!! ???", {}, false},
      {"one word in five with a symbol", "alpha be@ta gamma delta epsilon", {}, true},
      {"two words in five with symbols", "alpha be@ta gam#ma delta epsilon", {}, false},
      {"symbol heavy words with the test off",
       "alpha be@ta gam#ma delta epsilon",
       {.Dirty = -1},
       true},
      {"apostrophes, hyphens, stops and quotes are spelled",
       "don't well-known e.g. it\u2019s non\u2011breaking (quoted), \"words\"!",
       {},
       true},
      {"a symbol inside a word is not spelled", "x\u00b2y a\u00b2b c\u00b3d ok fine", {}, false},
      {"decimal digits above Latin-1 are digits", "ab\u0663c de\u0664f gh\u0665i jk", {}, true},
      {"combining marks count as letters", "cafe\u0301 nai\u0308ve re\u0301sume\u0301", {}, true},
      {"other scripts",
       "\u03b1\u03bb\u03c6\u03b1 \u0434\u043e\u043c \u6f22\u5b57\u304b\u306a",
       {},
       true},
      {"broken text layer", "\xff\xfe\xfd \xc3 abc \x80\x80\x80", {}, false},
      {"lower alphabetic share accepted", "ab 123 cd", {.Alphabetic = 0.5}, true},
      {"default alphabetic share refused", "ab 123 cd", {}, false},
  };
  for (const Case& c : cases) {
    // Each text fits a single large window, so an empty result means that this window was judged
    // illegible.
    auto got = Cut(c.text, {}, c.sizes);
    EXPECT_EQ(!got.empty(), c.legible) << c.name;
  }
}

TEST(CutTest, SmallWindowsStayUnderTheLimitInCodePoints) {
  {
    // 50 two-letter words count 3 each: pieces of 13 words (39 counted characters).
    std::string text;
    for (int i = 0; i < 50; ++i) text += (i ? " " : "") + std::string(1, 'a' + i % 26) + "x";
    auto got = Cut(text, {}, {.Limit = 40});
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::size_t> lengths;
    for (const auto& s : got[0].Small) lengths.push_back(CodePointsOf(TextOf(text, s)));
    // Thirteen words span 13 * 2 letters and 12 blanks, which is 38; a fourteenth would pass the
    // limit. Three such pieces leave 11 words: 22 + 10 = 32.
    EXPECT_THAT(lengths, ElementsAre(38, 38, 38, 32));
  }
  {
    // A single 60-letter word forms a piece of its own, which is dropped.
    std::string big(60, 'q');
    std::string text = "alpha beta " + big + " gamma delta";
    auto got = Cut(text, {}, {.Limit = 40});
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string_view> smalls;
    for (const auto& s : got[0].Small) smalls.push_back(TextOf(text, s));
    // The words on either side of the dropped piece are not joined across it, while the large
    // window itself survives.
    EXPECT_THAT(smalls, ElementsAre("alpha beta", "gamma delta"));
  }
  {
    // The limit counts code points, not bytes: 9 code points in 17 bytes fit a limit of 9.
    std::string text = "\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9";
    auto got = Cut(text, {}, {.Limit = 9});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].Small.size(), 1u);
    // Lengths are reported in bytes even though the limit is measured in code points.
    EXPECT_EQ(got[0].Small[0].Length, 17);
  }
}

TEST(CutTest, WideGapsBetweenWordsLoseNoPiece) {
  // Words of four letters four line breaks apart: counting a blank as one character would make
  // pieces of eight words spanning 60 code points, all over the limit and all dropped.
  std::string text;
  // Word i is its own letter four times, so each can be searched for. Five words with their gaps
  // span 36 code points and six span 44, so a piece within the limit of 40 holds five at most.
  for (int i = 0; i < 20; ++i) text += (i ? "\n\n\n\n" : "") + std::string(4, 'a' + i);
  auto got = Cut(text, {}, {.Limit = 40});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(got[0].Small.empty());
  std::string covered;
  for (const auto& s : got[0].Small) {
    EXPECT_LE(CodePointsOf(TextOf(text, s)), 40u);
    covered += TextOf(text, s);
    // The separator keeps the end of one piece and the start of the next from forming a word that
    // neither contains.
    covered += "\n\n\n\n";
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(covered.find(std::string(4, 'a' + i)), std::string::npos) << "word " << i;
  }
}

TEST(CutTest, SmallWindowsOfAnIllegibleLargeWindowAreDropped) {
  // Large windows of six words, small windows of two, no overlaps. The middle large window is
  // mostly numbers; its last small window ("gg hh") reads well but has no large window to go to.
  std::string text = "aa bb cc dd ee ff 11 22 33 44 gg hh";
  // The overlaps are negative to get zero. Left out, they would take their defaults and be clipped
  // to 5 and 1, and the windows would overlap.
  Sizes sizes{.Large = 6, .Small = 2, .LargeOverlap = -1, .SmallOverlap = -1};
  auto got = Cut(text, {}, sizes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(TextOf(text, got[0]), "aa bb cc dd ee ff");
  std::vector<std::string_view> smalls;
  for (const auto& s : got[0].Small) smalls.push_back(TextOf(text, s));
  EXPECT_THAT(smalls, ElementsAre("aa bb", "cc dd", "ee ff"));

  // With a legible window after it, the small windows resume there.
  text += " ii jj kk ll mm nn";
  got = Cut(text, {}, sizes);
  ASSERT_EQ(got.size(), 2u);
  // The old views point into the buffer that the append may have moved, so they must be discarded
  // before the list is used again.
  smalls.clear();
  for (const auto& s : got[1].Small) smalls.push_back(TextOf(text, s));
  EXPECT_THAT(smalls, ElementsAre("ii jj", "kk ll", "mm nn"));
}

TEST(CutTest, WholeTextIsOneWindowWithTheSmallWindowsOfEverySection) {
  std::string text = "alpha beta gamma\ndelta epsilon";
  std::vector<Place> places{{"A", 0}, {"B", static_cast<int64_t>(text.find("delta"))}};
  // A negative large size ignores the places for the large window, but the small windows are still
  // cut per section: "gamma" stays alone instead of pairing with "delta".
  auto got = Cut(text, places, {.Large = -1, .Small = 2, .SmallOverlap = -1});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Start, 0);
  EXPECT_EQ(got[0].Length, static_cast<int64_t>(text.size()));
  EXPECT_EQ(got[0].Location, "");
  std::vector<std::pair<std::string_view, std::string>> smalls;
  for (const auto& s : got[0].Small) smalls.emplace_back(TextOf(text, s), s.Location);
  EXPECT_THAT(smalls,
              ElementsAre(Pair("alpha beta", "A"), Pair("gamma", "A"), Pair("delta epsilon", "B")));

  // Illegible as a whole, even though its first section reads well.
  std::string numbers = "# A\nalpha beta\n# B\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17";
  std::vector<Place> at{{"A", 0}, {"B", static_cast<int64_t>(numbers.find("# B"))}};
  // Taken whole, the text has 11 letters among 38 non-blank characters, so the single window is
  // dropped together with all its small windows. Cut by section, the first part is judged alone
  // and is kept.
  EXPECT_TRUE(Cut(numbers, at, {.Large = -1}).empty());
  EXPECT_FALSE(Cut(numbers, at, {}).empty());
}

// Any bytes, any places: windows are word-bounded ranges of the text inside one section, and
// small windows respect the limit.
TEST(CutTest, ArbitraryInputKeepsTheInvariants) {
  // The fixed seed, with plain remainders instead of library distributions, gives the same inputs
  // on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The pieces are joined without separators, so words can run together. They include a lone
  // invalid byte, a truncated three-byte character and a 34-letter word that exceeds many of the
  // limits drawn below.
  const std::vector<std::string> pieces = {
      "word", "\u00e9t\u00e9", "\u6f22\u5b57", " ",   "\n\n",   "\t",
      "\xff", "\xe2\x82",      "12",           "x@y", "\u3000", "long" + std::string(30, 'o')};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    std::vector<Place> places;
    int p = static_cast<int>(rng() % 5);
    for (int i = 0; i < p; ++i) {
      places.push_back(
          {"t" + std::to_string(i), static_cast<int64_t>(rng() % (text.size() + 3)) - 1});
    }
    // The casts come before the subtractions, since the generator is unsigned and would wrap
    // instead of going negative. The large size runs from -2 to 27, which covers whole-text
    // windows too.
    Sizes sizes{.Large = static_cast<int>(rng() % 30) - 2,
                .Small = static_cast<int>(rng() % 12),
                .LargeOverlap = static_cast<int>(rng() % 8) - 1,
                .SmallOverlap = static_cast<int>(rng() % 5) - 1,
                .Limit = static_cast<int>(rng() % 60),
                .Dirty = (rng() % 2) ? -1.0 : 0.0};
    // `Cut` gets the raw sizes, but the checks below need the values after defaults and bounds are
    // applied.
    const Sizes r = sizes.resolve();
    // The range assertions come first because decoding and `LastRune` need a non-empty range
    // inside the text. A failed one leaves only this lambda, and the loops go on.
    auto bounded = [&](const Window& w) {
      ASSERT_GE(w.Start, 0);
      ASSERT_GT(w.Length, 0);
      ASSERT_LE(static_cast<std::size_t>(w.Start + w.Length), text.size());
      auto first = base::DecodeRune(text, static_cast<std::size_t>(w.Start));
      EXPECT_FALSE(base::IsSpace(first.cp));
      EXPECT_FALSE(base::IsSpace(LastRune(TextOf(text, w))));
    };
    for (const auto& large : Cut(text, places, sizes)) {
      bounded(large);
      for (const auto& small : large.Small) {
        bounded(small);
        EXPECT_LE(CodePointsOf(TextOf(text, small)), static_cast<std::size_t>(r.Limit));
        // Only the middle has to lie in the parent window: with overlaps a small window may reach
        // past its end, as words 160 to 209 do under the window 0 to 199 in the 450-word test.
        int64_t middle = small.Start + small.Length / 2;
        EXPECT_GE(middle, large.Start);
        EXPECT_LT(middle, large.Start + large.Length);
      }
      // A whole-text window spans all sections, so the crossing check applies only to a positive
      // large size.
      if (r.Large > 0) {
        for (const auto& pl : places) {
          // Places outside the text start no section, so they set no bound to check.
          if (pl.Offset < 0 || static_cast<std::size_t>(pl.Offset) >= text.size()) continue;
          EXPECT_FALSE(large.Start < pl.Offset && pl.Offset < large.Start + large.Length);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::core::window
