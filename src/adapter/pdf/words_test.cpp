/*
 * Checks Words on hand-made characters: how they join into words and byte ranges, where a word
 * lands for each quarter turn, and what happens at the page's edges or with a page of no width. No
 * PDF is read, so each expected number can be worked out from the boxes in the test.
 */
#include "adapter/pdf/words.hpp"

#include <gtest/gtest.h>

namespace tarvo::adapter::pdf {
namespace {

// Character's fields run Left, Top, Right, Bottom, so the top (bottom + height) comes before the
// right edge.
Character At(double left, double width, double bottom = 100, double height = 10, int bytes = 1) {
  return Character{bytes, false, left, bottom + height, left + width, bottom};
}
Character Blank(int bytes = 1) { return Character{bytes, true, 0, 0, 0, 0}; }

TEST(Words, JoinCharactersThatFollowCloselyOnOneLine) {
  // With height 10 the widest gap that joins is 2.5. At(10, 5) ends at 15, so a start at 16 joins
  // and one at 18 does not.
  const Frame page{600, 800, 0};
  struct Case {
    const char* name;
    std::vector<Character> chars;
    std::vector<std::pair<int, int>> words;  // start, length
  } cases[] = {
      {"1 point apart, height 10", {At(10, 5), At(16, 5)}, {{0, 2}}},
      {"3 points apart is more than a quarter of the height", {At(10, 5), At(18, 5)}, {{0, 1}, {1, 1}}},
      {"a blank between them", {At(10, 5), Blank(), At(15.5, 5)}, {{0, 1}, {2, 1}}},
      {"a character with an empty box parts words and counts its bytes",
       {At(10, 5), At(15, 0), At(15, 5)}, {{0, 1}, {2, 1}}},
      {"text-less characters move nothing", {At(10, 5), At(15, 5, 100, 10, 0), At(15, 5)}, {{0, 2}}},
      {"the next line", {At(10, 5), At(15, 5, 80)}, {{0, 1}, {1, 1}}},
      {"half the height shared still joins", {At(10, 5, 100, 10), At(15, 5, 105, 10)}, {{0, 2}}},
      {"going back to the left starts a word", {At(10, 5), At(5, 4)}, {{0, 1}, {1, 1}}},
      {"multi-byte characters", {At(10, 5, 100, 10, 3), At(15, 5, 100, 10, 2), Blank(), At(30, 5)},
       {{0, 5}, {6, 1}}},
  };
  for (const auto& c : cases) {
    auto boxes = Words(4, 0, c.chars, page);
    ASSERT_EQ(boxes.size(), c.words.size()) << c.name;
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].Page, 4) << c.name;
      EXPECT_EQ(boxes[i].Start, c.words[i].first) << c.name;
      EXPECT_EQ(boxes[i].Length, c.words[i].second) << c.name;
    }
  }
}

TEST(Words, PlaceTheWordOnThePageAsShownForEveryTurn) {
  // A word near the left edge of the unturned 600 x 800 page, halfway up.
  const std::vector<Character> chars = {At(0, 60, 380, 40)};
  struct Case {
    int turns;
    float minX, minY, maxX, maxY;
  } cases[] = {
      {0, 0.0f, 0.475f, 0.1f, 0.525f},
      {1, 0.475f, 0.0f, 0.525f, 0.1f},   // near the top of the shown page
      {2, 0.9f, 0.475f, 1.0f, 0.525f},
      {3, 0.475f, 0.9f, 0.525f, 1.0f},
  };
  for (const auto& c : cases) {
    // The word spans 0 to 60 across and 380 to 420 upwards. One quarter turn gives MinX 380 / 800
    // = 0.475 and MaxY 60 / 600 = 0.1.
    auto boxes = Words(0, 7, chars, Frame{600, 800, c.turns});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Start, 7);
    EXPECT_NEAR(boxes[0].MinX, c.minX, 1e-6) << c.turns;
    EXPECT_NEAR(boxes[0].MinY, c.minY, 1e-6) << c.turns;
    EXPECT_NEAR(boxes[0].MaxX, c.maxX, 1e-6) << c.turns;
    EXPECT_NEAR(boxes[0].MaxY, c.maxY, 1e-6) << c.turns;
  }
}

TEST(Words, ClampBoxesToThePageAndNeedAMeasuredPage) {
  // Before clamping, this box gives -0.033 and 1.133 across, and a top edge of (800 - 820) / 800 =
  // -0.025.
  auto boxes = Words(0, 0, std::vector<Character>{At(-20, 700, 790, 30)}, Frame{600, 800, 0});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].MinX, 0.0f);
  EXPECT_EQ(boxes[0].MaxX, 1.0f);
  EXPECT_EQ(boxes[0].MinY, 0.0f);
  EXPECT_TRUE(Words(0, 0, std::vector<Character>{At(1, 2)}, Frame{0, 800, 0}).empty());
}

}  // namespace
}  // namespace tarvo::adapter::pdf
