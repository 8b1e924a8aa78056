/*
 * Checks the text functions with tables of cases, where each row holds an input and its expected
 * result and the failure message names the row. Expected positions are byte offsets into the text
 * as given, so a curly quote or a long dash counts three. Rows that need a looser reading also
 * check that the result is mapped back to the original bytes.
 */
#include "core/markdown/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo::core::markdown {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// In "\r\r\n\n" the breaks are "\r", "\r\n" and "\n", hence three newlines and not four.
TEST(Normalised, TurnsEveryLineBreakIntoNewline) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"a\r\nb\rc\n", "a\nb\nc\n"},
                                         {"\r\r\n\n", "\n\n\n"},
                                         {"no breaks", "no breaks"},
                                         {"end\r", "end\n"}})
    EXPECT_EQ(Normalised(c.in), c.out) << c.in;
}

// A text passes when the heading parser hands it back unchanged, so outer spaces and closing
// hashes fail. A lone "#" passes because the heading text needs at least one character.
TEST(Headable, AcceptsExactlyWhatAHeadingLineSays) {
  struct Case {
    std::string text;
    bool ok;
  };
  for (const auto& c :
       std::vector<Case>{{"Plans", true},
                         {"Plans and goals", true},
                         {"C#", false},  // the closing "#" is read as a closing mark
                         {"", false},
                         {" lead", false},
                         {"trail ", false},
                         {"ends with #", false},
                         {"two\nlines", false},
                         {"carriage\rreturn", false},
                         {"#", true}})
    EXPECT_EQ(Headable(c.text), c.ok) << c.text;
}

// The curly row ends at 12: four bytes of "say ", then 3 + 2 + 3 for the quoted word. The two rows
// with repeated beginnings make the search fall back to a shorter partial match instead of
// starting again.
TEST(Where, FindsExactThenPlainThenLooseReadings) {
  struct Case {
    std::string name, text, wanted;
    std::vector<Stretch> at;
    bool plainly;
  };
  std::vector<Case> cases = {
      {"empty wanted", "abc", "", {}, false},
      {"two exact, no overlap", "aaaa", "aa", {{0, 2}, {2, 4}}, false},
      {"straight quotes find curly ones", "say \u201Chi\u201D now", "\"hi\"", {{4, 12}}, true},
      {"exact wins over loose", "it\u2019s and it's", "it's", {{11, 15}}, false},
      {"dashes and no-break spaces", "a\u2014b\u00A0c", "a-b c", {{0, 8}}, true},
      {"runs of spaces and tabs", "one  \t two", "one two", {{0, 10}}, true},
      {"loose on both sides", "x  y", "x \t y", {{0, 4}}, true},
      {"absent", "abc", "abd", {}, false},
      {"bytes that are not UTF-8", "\xff\xfe a", "\xfe a", {{1, 4}}, false},
      {"a beginning that is also an ending", "abababac ababac", "ababac", {{2, 8}, {9, 15}},
       false},
      {"overlapping candidates", "aabaabaaab", "aaab", {{6, 10}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Found f = Where(c.text, c.wanted);
    EXPECT_EQ(f.At, c.at);
    EXPECT_EQ(f.Plainly, c.plainly);
  }
}

// The longest beginning of a text that another holds, in one pass whatever the two hold: a near
// miss of 30,000 bytes in a note of a megabyte once cost seconds of searching.
TEST(LongestBeginning, FindsTheMostOfTheWantedTextInOnePass) {
  struct Case {
    std::string name, text, wanted;
    std::size_t length, at;
  };
  // With nothing but "a" in the text, the wanted text fails at its last byte from each start, the
  // worst case for a search that restarts.
  const std::string many_a(1 << 20, 'a');
  const std::string near(30'000, 'a');
  std::vector<Case> cases = {
      {"nothing of it", "xyz", "abc", 0, 0},
      {"all of it", "say hello", "hello", 5, 4},
      {"a beginning", "one two three", "two thirds", 6, 4},
      {"the longest, not the first", "ab abc abcd", "abcde", 4, 7},
      {"read plainly", "say \u201Chi\u201D", "\"hi there", 3, 4},
      {"squeezed spaces", "one  \t two", "one two!", 7, 0},
      {"a near miss of 30,000 bytes in a megabyte", many_a, near + "b", near.size(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = LongestBeginning(c.text, c.wanted);
    EXPECT_EQ(b.Length, c.length);
    // A length of zero means nothing was found, so the position is not compared.
    if (c.length > 0) {
      EXPECT_EQ(b.At, c.at);
    }
  }
  // Where must handle the same near miss, and with one "b" appended it must find the single match
  // at the very end.
  EXPECT_TRUE(Where(many_a, near + "b").At.empty());
  EXPECT_EQ(Where(many_a + "b", near + "b").At, (std::vector<Stretch>{{
                                                    int64_t(many_a.size() - near.size()),
                                                    int64_t(many_a.size() + 1)}}));
}

// For "cat" and "cow" the shared "c" is given back, so the range starts at the word, 4. In "a b c"
// to "a b x c" the shared "c" has no space before it inside the remaining old text, so it is
// replaced along with the insertion.
TEST(Differs, WidensToWholeWords) {
  struct Case {
    std::string was, now;
    Stretch range;
    std::string text;
  };
  std::vector<Case> cases = {
      {"the cat sat", "the cow sat", {4, 7}, "cow"},
      {"the cat", "the cap", {4, 7}, "cap"},
      {"same", "same", {4, 4}, ""},
      {"", "new", {0, 0}, "new"},
      {"gone", "", {0, 4}, ""},
      {"a b c", "a b x c", {4, 5}, "x c"},
      {"caf\u00e9 ok", "cafe ok", {0, 5}, "cafe"},
      {"one\ntwo\n", "one\nTwo\n", {4, 7}, "Two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.was + " -> " + c.now);
    Difference d = Differs(c.was, c.now);
    EXPECT_EQ(d.Range, c.range);
    EXPECT_EQ(d.Text, c.text);
    // Applying the difference gives the new text.
    std::string applied = c.was;
    applied.replace(d.Range.From, d.Range.To - d.Range.From, d.Text);
    EXPECT_EQ(applied, c.now);
  }
}

TEST(Counted, CountsUtf16Units) {
  // The characters take 1, 1, 1, 2 and 1 units: the emoji needs a surrogate pair and the stray
  // byte counts as one. An offset past the end gives the total, 6.
  std::string s = "a\u00e9\u4e2d\U0001F600\xff";  // 1 + 2 + 3 + 4 + 1 bytes
  EXPECT_EQ(Counted(s, 0), 0);
  EXPECT_EQ(Counted(s, 3), 2);
  EXPECT_EQ(Counted(s, 6), 3);
  EXPECT_EQ(Counted(s, 10), 5);
  EXPECT_EQ(Counted(s, 11), 6);
  EXPECT_EQ(Counted(s, 1000), 6);
}

}  // namespace
}  // namespace tarvo::core::markdown
