/*
 * Checks the stored form of vectors and the grouping of texts against values worked out by hand,
 * including the rounding, clamping and limit edges.
 */
#include "core/embedding/vectors.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::embedding {
namespace {

TEST(Bytes, ScalesByAFortiethAndRoundsHalvesAwayFromZero) {
  struct Case {
    float x;
    int want;
  };
  // The scale is 127 / 0.4 = 317.5: 0.2 gives 63.5 and rounds to 64, 0.1 gives 31.75 and rounds to
  // 32, and 1.0 gives 317.5 and is clamped to 127.
  for (auto [x, want] : std::vector<Case>{{0.4f, 127},
                                          {-0.5f, -127},
                                          {1.0f, 127},
                                          {0.2f, 64},
                                          {-0.2f, -64},
                                          {0.0f, 0},
                                          {0.1f, 32},
                                          {-0.0031496f, -1}}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(Bytes({x})[0], want);
  }
}

TEST(Coarse, PacksPositiveBytesMostSignificantFirst) {
  // Values 0 and 3 are positive, so the first byte is 0x80 | 0x10 = 0x90; the ninth value opens a
  // second byte at its top bit.
  EXPECT_EQ(Coarse({5, -3, 0, 1, 0, 0, 0, 0, 7}), (std::vector<std::uint8_t>{0x90, 0x80}));
  EXPECT_EQ(Coarse({}), std::vector<std::uint8_t>{});
}

TEST(Normalise, MakesUnitLengthAndLeavesZeroAlone) {
  std::vector<float> v{3, 4};
  Normalise(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  std::vector<float> zero{0, 0};
  Normalise(zero);
  EXPECT_EQ(zero, (std::vector<float>{0, 0}));
}

TEST(Batches, GroupsByCodePointsWithinTheLimit) {
  auto text = [](std::size_t n, std::string unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    int limit;
    std::vector<std::size_t> want;
  };
  // A limit of 0 selects 32000: 20000 + 15000 is over it, so the first text stands alone, while
  // 15000 + 5000 fit together. Empty texts add no characters and so join even a full group.
  std::vector<Case> cases{
      {"the default limit", {text(20000), text(15000), text(5000)}, 0, {1, 2}},
      {"one text above the limit stands alone", {text(40000)}, 0, {1}},
      {"a long one between short ones", {text(3), text(40000), text(3)}, 0, {1, 1, 1}},
      {"characters, not bytes", {text(5, "é"), text(5, "ж")}, 10, {2}},
      {"exactly at the limit stays", {text(5), text(5)}, 10, {2}},
      {"one above starts anew", {text(5), text(6)}, 10, {1, 1}},
      {"no texts", {}, 10, {}},
      {"empty texts ride along", {"", "", text(10), ""}, 10, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BatchSizes(c.texts, c.limit), c.want);
    auto batches = Batches(c.texts, c.limit);
    std::vector<std::string> joined;
    for (auto& b : batches) joined.insert(joined.end(), b.begin(), b.end());
    // Joining the groups must give the input back, with no text lost, repeated or moved.
    EXPECT_EQ(joined, c.texts);
    EXPECT_EQ(batches.size(), c.want.size());
  }
}

}  // namespace
}  // namespace tarvo::core::embedding
