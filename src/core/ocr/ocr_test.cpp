/*
 * Checks the choice of regions, the joining of lines and the stored form of pages with small
 * hand-computed boxes. The region, line and reading tests run tables of named cases, and the name
 * is printed when a case fails. The page test feeds what Write returns to Read and cuts the text
 * at the reported offsets, so the two functions are held to the same way of counting.
 */
#include "core/ocr/ocr.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::ocr {
namespace {

// Takes two corners, not a corner and a size.
Rect R(int x0, int y0, int x1, int y1) { return Rect{{x0, y0}, {x1, y1}}; }

std::vector<std::string> Labels(const std::vector<Region>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.Label);
  return out;
}

TEST(Distinct, KeepsTheBestOfOverlappingRegionsInTheirOrder) {
  // a and b overlap by 0.6 (intersection 60 of union 100): 0..80 and 20..100 on one row.
  const Region a{"a", 0.9f, R(0, 0, 80, 10), 2}, b{"b", 0.8f, R(20, 0, 100, 10), 1};
  // Its overlap with a is 624 / 800 = 0.78, below the bound of 0.99 in its case, so only the rule
  // about lying inside a kept region can drop it.
  const Region inner{"inner", 0.7f, R(1, 1, 79, 9), 0};  // inside a
  // Lowest score but first position: it shows that scores decide who stays and Order decides the
  // sequence of the answer.
  const Region far{"far", 0.1f, R(0, 50, 10, 60), 0};
  struct Case {
    const char* name;
    std::vector<Region> regions;
    double most;
    std::vector<std::string> kept;
  } cases[] = {
      {"overlap above the bound", {a, b}, 0.5, {"a"}},
      {"overlap below the bound", {a, b}, 0.7, {"b", "a"}},
      {"inside a kept one", {a, inner}, 0.99, {"a"}},
      {"in their order, whatever their scores", {far, a}, 0.5, {"far", "a"}},
      {"the better one of two is kept even when it comes second", {b, a}, 0.5, {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Labels(Distinct(c.regions, c.most)), c.kept) << c.name;
}

// The first two cases sit on either side of the row limit. Boxes 0..20 and 10..30 share 10 of 20
// pixels, exactly half, and make one row; moving the second down by one leaves 9 of 20, and it
// starts a new row. Both list the later line first, so input order can't produce the expected
// text.
TEST(Assemble, PutsLinesInRowsAndRowsInOrder) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::string text;
    // Starts and lengths are bytes, and a removed hyphen shortens its span: "exam-" ends with
    // length 4 and "ple" starts at 4. The soft hyphen takes two bytes, so that span goes from 8 to
    // 6.
    std::vector<Span> spans;
  } cases[] = {
      {"sharing exactly half the height: one row, left to right",
       {{R(100, 10, 150, 30), "right"}, {R(0, 0, 50, 20), "left"}}, "left right",
       {{R(0, 0, 50, 20), 0, 4}, {R(100, 10, 150, 30), 5, 5}}},
      {"sharing less than half: two rows",
       {{R(100, 11, 150, 31), "lower"}, {R(0, 0, 50, 20), "upper"}}, "upper lower",
       {{R(0, 0, 50, 20), 0, 5}, {R(100, 11, 150, 31), 6, 5}}},
      {"a word hyphenated at the row's end",
       {{R(0, 0, 50, 20), "exam-"}, {R(0, 30, 50, 50), "ple"}}, "example",
       {{R(0, 0, 50, 20), 0, 4}, {R(0, 30, 50, 50), 4, 3}}},
      {"a soft hyphen after a letter", {{R(0, 0, 50, 20), "Stra\xC3\x9F\xC2\xAD"}, {R(0, 30, 50, 50), "e"}},
       "Stra\xC3\x9F" "e", {{R(0, 0, 50, 20), 0, 6}, {R(0, 30, 50, 50), 6, 1}}},
      {"a digit and a hyphen keep the blank", {{R(0, 0, 50, 20), "1-"}, {R(0, 30, 50, 50), "2"}}, "1- 2",
       {{R(0, 0, 50, 20), 0, 2}, {R(0, 30, 50, 50), 3, 1}}},
      {"two hyphens are no hyphenation", {{R(0, 0, 50, 20), "a--"}, {R(0, 30, 50, 50), "b"}}, "a-- b",
       {{R(0, 0, 50, 20), 0, 3}, {R(0, 30, 50, 50), 4, 1}}},
      {"blank lines give nothing", {{R(0, 0, 50, 20), "  "}, {R(60, 0, 90, 20), " x "}, {R(0, 30, 5, 50), "\t"}},
       "x", {{R(60, 0, 90, 20), 0, 1}}},
      {"no lines", {}, "", {}},
  };
  for (const auto& c : cases) {
    auto a = Assemble(c.lines);
    EXPECT_EQ(a.Text, c.text) << c.name;
    EXPECT_EQ(a.Spans, c.spans) << c.name;
  }
}

// The default size of 100 by 200 makes the expected fractions easy to work out by hand.
Page OnePage(int at, std::vector<Block> blocks, int w = 100, int h = 200) {
  return Page{at, w, h, std::move(blocks)};
}

TEST(Format, WritesPagesAndReadsThemBack) {
  auto w = Write(std::vector<Page>{OnePage(0, {{"text", "A"}, {"text", "B"}})});
  EXPECT_EQ(w.File, std::string("\f\f\nA\n\nB\n"));
  auto r = Read(w.File);
  EXPECT_EQ(r.Text, "A\n\nB\n");
  // The page header is not part of the text, so the first page starts at 0.
  EXPECT_EQ(r.Marks, std::vector<Mark>{{0}});

  // Two pages with a heading and spans: offsets point at the right bytes of the text.
  Block head{"title", "Intro", true, 1, {{R(10, 20, 60, 40), 0, 5}}};
  Block body{"text", "one two", false, 0, {{R(10, 50, 30, 60), 0, 3}, {R(40, 50, 70, 60), 4, 3}}};
  std::vector<Page> pages = {OnePage(0, {{"text", "A"}, {"text", "B"}}), OnePage(7, {head, body})};
  auto two = Write(pages);
  auto back = Read(two.File);
  // The first page gives "A\n\nB\n", five bytes, so the second starts at 5, and so does its
  // heading.
  EXPECT_EQ(back.Marks, (std::vector<Mark>{{0}, {5}}));
  ASSERT_EQ(two.Parts, (std::vector<Part>{{5, 5, 1}}));
  EXPECT_EQ(back.Text.substr(5, 5), "Intro");
  ASSERT_EQ(two.Boxes.size(), 3u);
  // Boxes carry the page's own number, 7, not its position 1 in the list. The first page has no
  // spans and adds no box.
  EXPECT_EQ(two.Boxes[0].Page, 7);
  // The body starts at 5 + 5 + 2 = 12, after the heading and the empty line, which puts "two" at
  // 16.
  EXPECT_EQ(back.Text.substr(two.Boxes[2].Start, two.Boxes[2].Length), "two");
  // 40 of 100 pixels across, and below it 60 of 200 down.
  EXPECT_FLOAT_EQ(two.Boxes[2].MinX, 0.4f);
  EXPECT_FLOAT_EQ(two.Boxes[2].MaxY, 0.3f);

  // A page without a size writes its text and parts but no boxes.
  auto unmeasured = Write(std::vector<Page>{OnePage(0, {head}, 0, 0)});
  EXPECT_TRUE(unmeasured.Boxes.empty());
  EXPECT_EQ(unmeasured.Parts.size(), 1u);
}

TEST(Format, ReadsNotesLabelsAndPlainText) {
  struct Case {
    const char* name;
    // Files with a zero byte are built with an explicit length, since a plain literal would end at
    // that byte.
    std::string file;
    std::string text;
    std::vector<Mark> marks;
  } cases[] = {
      {"no form feed: plain text", "just text\n", "just text\n", {}},
      {"a note is dropped", std::string("\f\f\nA\n\0note\nB\n", 14), "A\nB\n", {{0}}},
      {"a note on the first line", std::string("\0x\n\f\f\nA\n", 8), "A\n", {{0}}},
      {"labels are dropped", "\fxii\f\nA\n\fxiii\fB", "A\nB", {{0}, {2}}},
      {"a lone form feed at the end", "A\fB", "AB", {}},
      {"text before the first page", "pre\f\f\nA", "preA", {{3}}},
  };
  for (const auto& c : cases) {
    auto r = Read(c.file);
    EXPECT_EQ(r.Text, c.text) << c.name;
    EXPECT_EQ(r.Marks, c.marks) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::core::ocr
