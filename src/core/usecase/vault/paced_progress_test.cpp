/*
 * Drives the pacing with a clock that the fake index moves on by its cost at each count, so waits
 * are exact and no test sleeps. The fake answers with how often it was asked: a repeated number
 * means a kept answer, a higher one a new count.
 */
#include "core/usecase/vault/paced_progress.hpp"

#include <gtest/gtest.h>

namespace tarvo::core::usecase::vault {
namespace {

using namespace std::chrono_literals;

// An index whose count takes `cost` of the test's clock and answers how often it was asked.
struct Counting : core::port::IndexProgress {
  base::Clock::time_point now{};
  base::Clock::duration cost = 5ms;
  int asked = 0;
  bool failing = false;

  base::Result<core::port::Progress> Progress(const base::Context&, std::string_view,
                                              std::string_view) override {
    now += cost;
    ++asked;
    if (failing) return base::Fail("the index is gone");
    return core::port::Progress{.Chunks = 100, .Embedded = asked};
  }
};

struct PacedProgressTest : ::testing::Test {
  Counting index;
  PacedProgress paced{[this] { return index.now; }};

  int64_t Embedded(std::string_view vault = "v1", std::string_view recipe = "r",
                   bool ready = true) {
    auto p = paced.Get(base::Context::Background(), index, vault, recipe, ready);
    // No count can give -1, since the fake's answers start at 1.
    return p ? p->Embedded : -1;
  }
};

TEST_F(PacedProgressTest, AnswersAgainFromTheLastCountForASecondAtLeast) {
  EXPECT_EQ(Embedded(), 1);
  // The count ended at 5 ms and is kept until 1005 ms: at 905 ms it still answers, at 1005 ms it
  // does not.
  index.now += 900ms;
  EXPECT_EQ(Embedded(), 1);
  EXPECT_EQ(index.asked, 1);
  index.now += 100ms;
  EXPECT_EQ(Embedded(), 2);
}

TEST_F(PacedProgressTest, ADearCountIsKeptTenTimesWhatItCost) {
  index.cost = 400ms;
  EXPECT_EQ(Embedded(), 1);
  // Counted from 0 to 400 ms and kept 4000 ms more, so 4300 ms is still fresh and 4400 ms is not.
  index.now += 3900ms;
  EXPECT_EQ(Embedded(), 1);
  index.now += 100ms;
  EXPECT_EQ(Embedded(), 2);
}

TEST_F(PacedProgressTest, AnotherVaultRecipeOrReadinessIsCountedAtOnce) {
  EXPECT_EQ(Embedded("v1", "r", false), 1);
  EXPECT_EQ(Embedded("v1", "r", true), 2);  // the first scan has just ended
  EXPECT_EQ(Embedded("v2", "r", true), 3);
  EXPECT_EQ(Embedded("v2", "s", true), 4);
  EXPECT_EQ(Embedded("v2", "s", true), 4);
}

TEST_F(PacedProgressTest, TheBackgroundWorkCountsAlwaysAndStateTakesItsCount) {
  EXPECT_EQ(Embedded(), 1);
  auto fresh = paced.Count(base::Context::Background(), index, "v1", "r", true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Embedded, 2);
  index.now += 900ms;
  EXPECT_EQ(Embedded(), 2);
  EXPECT_EQ(index.asked, 2);
}

TEST_F(PacedProgressTest, AFailureIsNotKept) {
  EXPECT_EQ(Embedded(), 1);
  index.now += 2s;
  index.failing = true;
  EXPECT_EQ(Embedded(), -1);
  index.failing = false;
  // The failed call was the second, so 3 shows the index was asked anew although the test added no
  // time.
  EXPECT_EQ(Embedded(), 3);
}

}  // namespace
}  // namespace tarvo::core::usecase::vault
