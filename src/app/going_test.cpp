#include "app/going.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/sync.hpp"

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;

TEST(GoingTest, CallersWaitingTogetherShareOneSlowAttempt) {
  std::atomic<int> attempts{0};
  base::Event release;
  going g([&](const base::Context&) {
    ++attempts;
    release.Wait();
    return true;
  });
  EXPECT_FALSE(g.settled());
  auto first = std::async(std::launch::async, [&] { return g.wait(); });
  // The second caller arrives while the first attempt is still running.
  while (attempts.load() == 0) std::this_thread::sleep_for(1ms);
  auto second = std::async(std::launch::async, [&] { return g.wait(); });
  // Gives the second caller time to join. Should it come later still, it finds the guard settled
  // and the count stays 1.
  std::this_thread::sleep_for(50ms);
  release.Fire();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_TRUE(g.settled());
}

TEST(GoingTest, FailedAttemptLeavesItUnsettledAndTheNextWaitTriesAfresh) {
  std::atomic<int> attempts{0};
  // The first attempt counts to 1 and answers false; the second counts to 2 and answers true.
  going g([&](const base::Context&) { return ++attempts >= 2; });
  EXPECT_FALSE(g.wait());
  EXPECT_FALSE(g.settled());
  EXPECT_TRUE(g.wait());
  EXPECT_EQ(attempts.load(), 2);
  // Settled stays settled: no further attempt runs.
  EXPECT_TRUE(g.wait());
  EXPECT_TRUE(g.settled());
  EXPECT_EQ(attempts.load(), 2);
}

TEST(GoingTest, AttemptGetsItsOwnDeadlineAndCountsAsItAnswers) {
  // The attempt's context is not any caller's: it ends on its own deadline.
  going g(
      [](const base::Context& ctx) {
        if (!ctx.Deadline()) return false;
        // The hour is cut short by the 50 ms patience. Answering true afterwards shows that the
        // outcome is what settle returns, even past the deadline.
        ctx.Sleep(std::chrono::hours(1));
        return base::Is(ctx.Err().error(), base::ErrDeadlineExceeded);
      },
      50ms);
  EXPECT_TRUE(g.wait());
}

TEST(GoingTest, ThrowingSettleCountsAsNotSettled) {
  int calls = 0;
  going g([&](const base::Context&) -> bool {
    if (++calls == 1) throw std::runtime_error("boom");
    return true;
  });
  EXPECT_FALSE(g.wait());
  EXPECT_TRUE(g.wait());
}

TEST(GoingTest, QuitQuestionSaysNoThenQuitsOnceSettled) {
  base::Event quit;
  std::atomic<bool> may{false};
  going g([&](const base::Context&) { return may.load(); });
  auto ask = asked(g, [&] { quit.Fire(); });

  EXPECT_FALSE(ask());  // a failing attempt in the background: no quit
  // Lets the failing attempt end before `may` turns true, so that the next question starts a fresh
  // one.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(quit.Fired());

  may = true;
  EXPECT_FALSE(ask());  // not settled yet when asked; the attempt then succeeds
  // quit is called only after wait() answered true, so the guard is settled once this returns.
  quit.Wait();
  EXPECT_TRUE(ask());  // settled: yes at once
}

TEST(GoingTest, ClosingHookKeepsTheWindowUntilSettledOrAnswered) {
  struct Case {
    const char* name;
    bool settles;
    bool answers;
    bool closes_again;
  } cases[] = {
      {"settles", true, false, true},
      {"the pages answer", false, true, true},
      {"neither", false, false, false},
  };
  for (const auto& c : cases) {
    base::Event closed;
    std::atomic<int> answered{0};
    going g([&](const base::Context&) { return c.settles; });
    auto hook = closing(
        g,
        [&](const base::Context&) {
          ++answered;
          return c.answers;
        },
        base::Context::Background(), [&] { closed.Fire(); });
    EXPECT_FALSE(hook()) << c.name;  // never closes before a settle attempt
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 200ms);
    // Only the "neither" row uses up the whole 200 ms, since nothing fires the event there.
    EXPECT_EQ(closed.Wait(ctx), c.closes_again) << c.name;
    // Read before the hook is called again, because an unsettled hook starts another round that
    // may ask the pages a second time.
    EXPECT_EQ(answered.load(), c.settles ? 0 : 1) << c.name;
    EXPECT_EQ(hook(), c.settles) << c.name;  // once settled the window may close at once
  }
}

TEST(GoingTest, ClosingTwiceQuicklySharesOneAttempt) {
  std::atomic<int> attempts{0};
  std::atomic<int> closes{0};
  going g([&](const base::Context&) {
    ++attempts;
    // Keeps the attempt running long enough for both hooks and the wait below to share it.
    std::this_thread::sleep_for(100ms);
    return true;
  });
  auto hook = closing(
      g, [](const base::Context&) { return false; }, base::Context::Background(),
      [&] { ++closes; });
  EXPECT_FALSE(hook());
  EXPECT_FALSE(hook());
  // The two closes run on helper threads that may wake after this caller, hence the loop that
  // follows.
  EXPECT_TRUE(g.wait());
  while (closes.load() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(attempts.load(), 1);
}

}  // namespace
}  // namespace tarvo::app
