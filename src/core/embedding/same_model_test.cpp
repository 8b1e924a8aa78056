/*
 * Checks the cosine on vectors whose angle is known, then the yes-or-no answer on both sides of
 * its bound and on input that cannot be compared.
 */
#include "core/embedding/same_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::core::embedding {
namespace {

using Vectors = std::vector<std::vector<float>>;

TEST(Cosine, DividesOutBothLengthsAndRefusesWhatCannotBeCompared) {
  EXPECT_DOUBLE_EQ(*Cosine({1, 0}, {0, 1}), 0);
  EXPECT_DOUBLE_EQ(*Cosine({1, 2, 3}, {2, 4, 6}), 1);  // not unit length: only the angle counts
  EXPECT_DOUBLE_EQ(*Cosine({1, 0}, {-3, 0}), -1);
  // The dot product is 1 and the squared lengths are 2 and 1, so the result is 1 / sqrt(2), which
  // is sqrt(0.5).
  EXPECT_NEAR(*Cosine({1, 1}, {1, 0}), std::sqrt(0.5), 1e-12);
  EXPECT_FALSE(Cosine({}, {}));
  EXPECT_FALSE(Cosine({1, 0}, {1, 0, 0}));
  EXPECT_FALSE(Cosine({0, 0}, {1, 0}));
  EXPECT_FALSE(Cosine({1, 0}, {0, 0}));
}

TEST(SameModel, OneVectorEachWithinTheLeastCosine) {
  // The angle whose cosine is just above or below 0.99.
  const float in = static_cast<float>(std::acos(0.991)), out = static_cast<float>(std::acos(0.989));
  // The near-bound vectors are (cos, sin) of an angle, so against {1, 0} their cosine is that
  // angle's: 0.991 passes the bound of 0.99, 0.989 does not.
  struct Case {
    const char* name;
    Vectors first, second;
    bool same;
  } cases[] = {
      {"the same vector", {{0.6f, 0.8f}}, {{0.6f, 0.8f}}, true},
      {"the same direction, another length", {{0.6f, 0.8f}}, {{3, 4}}, true},
      {"just within", {{1, 0}}, {{std::cos(in), std::sin(in)}}, true},
      {"just outside", {{1, 0}}, {{std::cos(out), std::sin(out)}}, false},
      {"opposite", {{1, 0}}, {{-1, 0}}, false},
      {"other dimensions", {{1, 0}}, {{1, 0, 0}}, false},
      {"empty vectors", {{}}, {{}}, false},
      {"an all-zero vector", {{0, 0}}, {{0, 0}}, false},
      {"no vector", {}, {{1, 0}}, false},
      {"two vectors for one sentence", {{1, 0}, {1, 0}}, {{1, 0}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameModel(c.first, c.second), c.same) << c.name;
}

}  // namespace
}  // namespace tarvo::core::embedding
