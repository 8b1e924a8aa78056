/*
 * Checks the packed record layout and the edges of the two overlap searches. The Marks and
 * PagesTouched tests run tables of named cases against shared fixtures, and the name is printed on
 * failure to tell which row broke. Offsets in the rows depend on the fixture values, so changing a
 * fixture means working the rows out again.
 */
#include "core/placed/placed.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::placed {
namespace {

TEST(Packed, RoundTripsAndIgnoresATrailingPartialRecord) {
  std::vector<Box> boxes = {{0, 0, 5, 0.1f, 0.2f, 0.3f, 0.4f},
                            {1, 6, 3, 0.5f, 0.25f, 1.0f, 0.75f},
                            {-1, 2147483647, 0, -0.0f, 1e-9f, 2.5f, 3.5f}};
  std::string packed = Pack(boxes);
  ASSERT_EQ(packed.size(), 84u);
  EXPECT_EQ(Unpack(packed), boxes);
  // 30 bytes hold one 28-byte record and two left over; 27 bytes fall one short of any record.
  EXPECT_EQ(Unpack(packed.substr(0, 30)), std::vector<Box>{boxes[0]});
  EXPECT_TRUE(Unpack(packed.substr(0, 27)).empty());
  // Little-endian on the wire whatever the machine: page 1 of the second record.
  EXPECT_EQ(packed.substr(28, 4), std::string("\x01\x00\x00\x00", 4));
}

// Words "alpha beta" on page 2 and "gamma delta" on page 3.
const std::vector<Box> kWords = {{2, 0, 5, 0.1f, 0.8f, 0.2f, 0.9f},
                                 {2, 6, 4, 0.3f, 0.8f, 0.4f, 0.9f},
                                 {3, 11, 5, 0.1f, 0.1f, 0.2f, 0.2f},
                                 {3, 17, 5, 0.3f, 0.1f, 0.4f, 0.2f}};

TEST(Marks, TakeTheWordsAStretchTouchesPageByPage) {
  // In each row, pages and rects run in parallel, one element per expected Page entry.
  struct Case {
    const char* name;
    int64_t start, length;
    std::vector<int> pages;  // page of each Page entry
    std::vector<size_t> rects;
  } cases[] = {
      {"the last word of a page and the first of the next", 6, 10, {2, 3}, {1, 1}},
      {"inside one word", 1, 2, {2}, {1}},
      {"white space between words", 5, 1, {}, {}},
      {"empty", 3, 0, {}, {}},
      {"negative length", 3, -4, {}, {}},
      {"beyond the text", 40, 5, {}, {}},
      {"everything", 0, 22, {2, 3}, {2, 2}},
  };
  for (const auto& c : cases) {
    auto marks = Marks(kWords, c.start, c.length);
    // Sizes must match before the loop indexes the expected vectors, so this asserts and ends the
    // test on a mismatch.
    ASSERT_EQ(marks.size(), c.pages.size()) << c.name;
    for (size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(marks[i].Page, c.pages[i]) << c.name;
      EXPECT_EQ(marks[i].Rects.size(), c.rects[i]) << c.name;
    }
  }
  // The stretch [6, 16) takes "beta" and "gamma", so the second entry begins with the box of
  // "gamma".
  EXPECT_EQ(Marks(kWords, 6, 10)[1].Rects[0], (Rect{0.1f, 0.1f, 0.2f, 0.2f}));
}

TEST(Marks, AStretchGoingBackToAPageGivesThatPageAgain) {
  // Corners are left at zero because only the page order 0, 1, 0 matters here.
  std::vector<Box> boxes = {{0, 0, 1}, {1, 2, 1}, {0, 4, 1}};
  auto marks = Marks(boxes, 0, 5);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[2].Page, 0);
}

TEST(PagesTouched, GathersThePagesOfAllRunsOnceInOrder) {
  const std::vector<int64_t> starts = {0, 10, 20, 20, 30};  // page 3 is empty
  struct Case {
    const char* name;
    std::vector<placed::Run> runs;
    std::vector<int> pages;
  } cases[] = {
      {"within one page", {{12, 3}}, {1}},
      {"across a page start", {{8, 4}}, {0, 1}},
      {"after an empty page", {{20, 5}}, {3}},
      {"runs out of order and repeated", {{31, 2}, {1, 2}, {31, 1}}, {0, 4}},
      {"clipped at the end of the text", {{35, 100}}, {4}},
      {"starting beyond the text", {{45, 3}}, {}},
      {"empty", {{5, 0}}, {}},
  };
  // The text length of 40 ends the last page: a run at 35 of length 100 is cut to [35, 40), and
  // one at 45 touches nothing.
  for (const auto& c : cases) EXPECT_EQ(PagesTouched(c.runs, starts, 40), c.pages) << c.name;
  EXPECT_TRUE(PagesTouched(std::vector<placed::Run>{{0, 5}}, {}, 40).empty());
}

}  // namespace
}  // namespace tarvo::core::placed
