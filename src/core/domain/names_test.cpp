#include "core/domain/names.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"

namespace tarvo::core::domain {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Filename, MakesASafeNameAndSaysWhetherItIsExact) {
  struct Case {
    std::string title;
    std::string name;
    bool exact;
  } cases[] = {
      {"Plans", "Plans", true},
      {"  Plans \t", "Plans", true},  // exactness is judged against the trimmed title
      {"What now?", "What now-", false},
      {"a/b", "a-b", false},
      {R"(\:*?"<>#|)", "---------", false},
      {"...", "", false},
      {"", "", false},
      {" \n ", "", false},
      {"..hidden..", "hidden", false},
      {". x .", "x", false},  // dots and spaces are trimmed together, repeatedly
      {"[[x]]", "[x]", false},
      {"[x]", "[x]", true},
      {"[[[deep]]]", "[deep]", false},
      {"a\tb\x01"
       "c\x7f"
       "d\u0085e",
       "abcde", false},  // C0, DEL and C1 controls are dropped
      {"Zürich – 東京", "Zürich – 東京", true},
      {"café.notes", "café.notes", true},
      {"bad\xff"
       "byte",
       "bad\uFFFDbyte", false},
  };
  for (const auto& c : cases) {
    auto [name, exact] = Filename(c.title);
    EXPECT_EQ(name, c.name) << "title: \"" << c.title << "\"";
    EXPECT_EQ(exact, c.exact) << "title: \"" << c.title << "\"";
  }
}

TEST(Filename, CutsLongTitlesAtACharacterBoundary) {
  // 200 two-byte letters give the first 60 of them.
  auto [name, exact] = Filename(Repeat("é", 200));
  EXPECT_EQ(name, Repeat("é", 60));
  EXPECT_FALSE(exact);

  // 119 ASCII bytes then a two-byte letter: the letter would be split, so it goes.
  auto [cut, cut_exact] = Filename(Repeat("a", 119) + "éé");
  EXPECT_EQ(cut, Repeat("a", 119));
  EXPECT_FALSE(cut_exact);

  // A title of exactly 120 bytes stays whole and exact.
  EXPECT_EQ(Filename(Repeat("b", 120)), std::make_pair(Repeat("b", 120), true));

  // What the cut leaves at the end is trimmed again.
  auto [trimmed, trimmed_exact] = Filename(Repeat("c", 117) + " . more words");
  EXPECT_EQ(trimmed, Repeat("c", 117));
  EXPECT_FALSE(trimmed_exact);

  // Every result is valid UTF-8 and within the limit.
  for (const std::string& t : {Repeat("€", 100), Repeat("😀", 50), Repeat("x€", 70)}) {
    auto [n, e] = Filename(t);
    EXPECT_LE(n.size(), kMaxFilenameBytes);
    EXPECT_TRUE(base::ValidUtf8(n)) << n;
    EXPECT_FALSE(e);
  }
}

TEST(Basename, DropsFolderAndExtension) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"a/b.c.md", "b.c"},         {"plans.md", "plans"}, {"a/b/c", "c"}, {".profile", ".profile"},
      {"a/.profile", ".profile"},  {"a/.x.md", ".x"},     {"a/b.", "b"},  {"", ""},
      {"dir.v2/readme", "readme"},
  };
  for (const auto& c : cases) EXPECT_EQ(Basename(c.path), c.want) << c.path;
}

TEST(Nameable, OnlyNamesThatReadBackUnchanged) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"Plans", true},
      {"projects/plan", true},
      {"What now-", true},
      {"a b://x", true},  // not a scheme form, so it reads back as a name
      {"Zürich", true},
      {"", false},
      {"Plans ", false},
      {" Plans", false},
      {"Plans\u00a0", false},
      {"x#y", false},
      {"x|y", false},
      {"https://example.org", false},
      {"note://01ARZ3NDEKTSV4RRFFQ69G5FAV", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a[[b", false},
      {"a]]b", false},
      // Single brackets break the prose form: "[[a]b]]" is no link and "[[[x]]]" reaches "x".
      {"[x]", false},
      {"a]b", false},
      {"a[b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Nameable(c.name), c.want) << "\"" << c.name << "\"";
}

TEST(Nameable, EveryExactFilenameWithoutBracketsIsNameable) {
  for (const char* title : {"Plans", "Zürich – 東京", "café.notes", "What - now", "(draft) 2"}) {
    auto [name, exact] = Filename(title);
    ASSERT_TRUE(exact) << title;
    EXPECT_TRUE(Nameable(name)) << title;
  }
}

}  // namespace
}  // namespace tarvo::core::domain
