#include "core/markdown/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo::core::markdown {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Found f = Where(c.text, c.wanted);
    EXPECT_EQ(f.At, c.at);
    EXPECT_EQ(f.Plainly, c.plainly);
  }
}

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
