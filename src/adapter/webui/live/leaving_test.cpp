#include "adapter/webui/live/leaving.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "base/test_waits.hpp"

namespace tarvo::adapter::webui::live {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass in a test that works; the decisions below must not wait for it.
constexpr auto kLong = 60s;

using base::testing::Within;

// The flush request the page was sent, waiting for it.
std::optional<std::string> Asked(Leaving::Listener& page) {
  return page.queue().Pop(Within(10s));
}

class LeavingTest : public ::testing::Test {
 protected:
  // Runs settling in the background.
  std::future<bool> Settle(std::chrono::milliseconds limit) {
    return std::async(std::launch::async,
                      [this, limit] { return settling(Within(limit), leaving_, writing_); });
  }

  Leaving leaving_;
  Writing writing_;
};

TEST_F(LeavingTest, NoPageSettlesAtOnceAndSealsTheGate) {
  EXPECT_TRUE(settling(Within(kLong), leaving_, writing_));
  EXPECT_FALSE(writing_.Enter());
  auto round = leaving_.current();
  ASSERT_TRUE(round);  // the round stays current after a settle for closing
  EXPECT_TRUE(round->fired().written);
}

TEST_F(LeavingTest, APageThatNeverAnswersHoldsOnlyUntilTheLimit) {
  auto quick = leaving_.listen();
  auto silent = leaving_.listen();
  EXPECT_NE(quick.token(), silent.token());
  auto settled = Settle(200ms);
  ASSERT_EQ(Asked(quick), quick.token());
  ASSERT_EQ(Asked(silent), silent.token());
  leaving_.flushed(quick.token(), Owed::kWritten);
  EXPECT_TRUE(settled.get());
  EXPECT_FALSE(leaving_.current()->fired().written);
  EXPECT_FALSE(writing_.Enter());
}

TEST_F(LeavingTest, SettlingWaitsForTheWritesStillRunning) {
  auto page = leaving_.listen();
  ASSERT_TRUE(writing_.Enter());
  auto settled = Settle(kLong);
  ASSERT_TRUE(Asked(page));
  leaving_.flushed(page.token(), Owed::kWritten);
  EXPECT_EQ(settled.wait_for(50ms), std::future_status::timeout);
  writing_.Leave();
  EXPECT_TRUE(settled.get());
}

TEST_F(LeavingTest, AnAskingPageHoldsTheWindowUntilItHasWritten) {
  auto asking = leaving_.listen();
  auto other = leaving_.listen();
  auto settled = Settle(kLong);
  ASSERT_TRUE(Asked(asking));
  leaving_.flushed(other.token(), Owed::kWritten);
  leaving_.flushed(asking.token(), Owed::kAsking);
  EXPECT_FALSE(settled.get());
  EXPECT_TRUE(writing_.Enter());  // the gate stays open
  writing_.Leave();

  auto answered =
      std::async(std::launch::async, [&] { return answering(Within(kLong), leaving_); });
  EXPECT_EQ(answered.wait_for(50ms), std::future_status::timeout);
  leaving_.flushed(asking.token(), Owed::kWritten);  // the person answered; the edits are written
  EXPECT_TRUE(answered.get());
}

TEST_F(LeavingTest, AnsweringGivesUp) {
  EXPECT_FALSE(answering(Within(kLong), leaving_));  // no round
  auto page = leaving_.listen();
  leaving_.ask();
  EXPECT_FALSE(answering(Within(20ms), leaving_));  // the context ends first
  auto answered =
      std::async(std::launch::async, [&] { return answering(Within(kLong), leaving_); });
  EXPECT_EQ(answered.wait_for(20ms), std::future_status::timeout);
  leaving_.over();  // a switch ended the round
  EXPECT_FALSE(answered.get());
  EXPECT_FALSE(leaving_.current());
}

TEST_F(LeavingTest, APageOpenedDuringARoundIsAskedAtOnce) {
  auto before = leaving_.listen();
  EXPECT_FALSE(before.queue().TryPop());  // no round yet: nothing asked
  auto round = leaving_.ask();
  auto late = leaving_.listen();
  EXPECT_EQ(late.queue().TryPop(), late.token());
  leaving_.flushed(before.token(), Owed::kWritten);
  EXPECT_FALSE(round->fired().written);  // the new page owes an answer too
  leaving_.flushed(late.token(), Owed::kWritten);
  EXPECT_TRUE(round->fired().written);
}

TEST_F(LeavingTest, ASecondAskEndsTheFirstRound) {
  auto page = leaving_.listen();
  auto settled = Settle(kLong);
  ASSERT_TRUE(Asked(page));  // settling's round has begun
  auto second = leaving_.ask();
  EXPECT_FALSE(settled.get());
  EXPECT_EQ(leaving_.current(), second);
  EXPECT_EQ(Asked(page), page.token());  // asked again for the new round
  EXPECT_TRUE(writing_.Enter());
  writing_.Leave();
}

TEST_F(LeavingTest, OneRequestWaitsAtMostPerPage) {
  auto page = leaving_.listen();
  leaving_.ask();
  leaving_.ask();
  EXPECT_EQ(page.queue().Size(), 1u);
}

TEST_F(LeavingTest, UnknownTokensAndPagesThatLeftAreIgnored) {
  auto page = leaving_.listen();
  auto round = leaving_.ask();
  leaving_.flushed("nobody", Owed::kAsking);
  leaving_.flushed("", Owed::kAsking);
  EXPECT_FALSE(round->fired().questions);
  std::string token = page.token();
  page.leave();
  EXPECT_TRUE(round->fired().written);  // the only page left without owing anything
  leaving_.flushed(token, Owed::kAsking);
  EXPECT_FALSE(round->fired().questions);
  EXPECT_EQ(leaving_.pages(), 0u);
}

TEST_F(LeavingTest, APageThatLeavesWhileAskingStaysCountedUntilTheNextPage) {
  auto stays = leaving_.listen();
  std::optional<Leaving::Listener> goes(leaving_.listen());
  auto round = leaving_.ask();
  leaving_.flushed(goes->token(), Owed::kAsking);
  EXPECT_TRUE(round->fired().questions);
  goes->leave();
  EXPECT_TRUE(goes->queue().Closed());
  leaving_.flushed(stays.token(), Owed::kWritten);
  EXPECT_FALSE(round->fired().written);  // the gone page still counts as not written
  EXPECT_FALSE(answering(Within(20ms), leaving_));
  EXPECT_EQ(leaving_.pages(), 2u);

  // A new round no longer hears the gone page ask: a settle ends by its limit and succeeds.
  auto settled = Settle(100ms);
  ASSERT_TRUE(Asked(stays));
  leaving_.flushed(stays.token(), Owed::kWritten);
  EXPECT_TRUE(settled.get());

  auto next = leaving_.listen();  // the next page to register clears it
  EXPECT_EQ(leaving_.pages(), 2u);
  goes.reset();
}

TEST_F(LeavingTest, LeavingTwiceOrLateDoesNothing) {
  auto page = leaving_.listen();
  page.leave();
  page.leave();
  auto moved = leaving_.listen();
  Leaving::Listener other = std::move(moved);
  EXPECT_EQ(leaving_.pages(), 1u);
  leaving_.ask();
  EXPECT_EQ(Asked(other), other.token());
}

}  // namespace
}  // namespace tarvo::adapter::webui::live
