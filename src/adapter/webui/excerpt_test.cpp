#include "adapter/webui/excerpt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo::adapter::webui {
namespace {

using core::domain::Span;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Marks, WholeWordsButTheLastWhichMayGrow) {
  struct Case {
    const char* text;
    const char* query;
    std::vector<Span> want;
  } cases[] = {
      // "Fo" is not the last word, so it must end a word: Food is not marked.
      {"Food bar baz", "Fo ba", {{5, 7}, {9, 11}}},
      {"Food bar baz", "ba Fo", {{0, 2}}},
      {"a CAFÉ here", "café", {{2, 6}}},
      // An emoji counts two units.
      {"\xF0\x9F\x98\x80 gas", "gas", {{3, 6}}},
      // Inside a word is no match; after punctuation is.
      {"megas (gas)", "gas", {{7, 10}}},
      // Overlapping and touching matches merge.
      {"new york", "new york new", {{0, 3}, {4, 8}}},
      // A match starts a word: "aa" inside "aaaa" is only its start.
      {"aaaa", "aa", {{0, 2}}},
      {"", "x", {}},
      {"text", "   ", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Marks(c.text, c.query), c.want) << c.text << " / " << c.query;
}

TEST(Around, CutsAroundTheFirstMarkWithEllipses) {
  const std::string text(300, 'x');
  Excerpt e = Around(text, {{250, 253}}, 0);
  EXPECT_EQ(e.Text, "\u2026" + std::string(240, 'x'));
  EXPECT_THAT(e.At, ElementsAre(Span{191, 194}));

  const std::string exact(240, 'y');
  e = Around(exact, {{0, 3}}, 0);
  EXPECT_EQ(e.Text, exact);
  EXPECT_THAT(e.At, ElementsAre(Span{0, 3}));

  // No marks: the hit anchors; both ends cut; a mark outside is dropped.
  e = Around(std::string(1000, 'z'), {}, 500);
  EXPECT_EQ(e.Text, "\u2026" + std::string(240, 'z') + "\u2026");
  EXPECT_THAT(e.At, IsEmpty());

  // A cut never splits a surrogate pair.
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";
  e = Around(emoji, {}, 101);
  EXPECT_TRUE(e.Text.starts_with("\u2026\xF0\x9F\x98\x80"));
}

TEST(ExcerptOf, LooksAroundTheHitInBytesAndMarksTheQuery) {
  std::string text = std::string(5000, 'a') + " needle " + std::string(5000, 'b');
  Excerpt e = ExcerptOf(text, 5001, "needle");
  ASSERT_EQ(e.At.size(), 1u);
  EXPECT_EQ(e.Text.substr(0, 3), "\u2026");
  EXPECT_EQ(e.At[0].To - e.At[0].From, 6);
  EXPECT_EQ(e.At[0].From, 61);  // 60 units before the mark, after the ellipsis
}

}  // namespace
}  // namespace tarvo::adapter::webui
