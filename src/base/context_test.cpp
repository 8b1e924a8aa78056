/*
 * Exercises the cancellation tree through its public handles: contexts are derived from
 * Background(), ended by a cancel function or a deadline, then checked through Done() and Err().
 * The waiting tests block on a predicate or a long sleep that cannot finish in reasonable time by
 * itself, so returning promptly shows that the wake-up works. Err() is checked for failure before
 * its error is read, since error() on a success is undefined.
 */
#include "base/context.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline());
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  // Cancels the middle of three levels, so one call shows both directions: the grandchild below
  // ends, the parent above does not.
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  ASSERT_FALSE(grandchild.Err());
  EXPECT_TRUE(Is(grandchild.Err().error(), ErrCanceled));
  EXPECT_EQ(grandchild.Err().error().Message(), "context canceled");
  cancelParent();
  cancelParent();  // twice is harmless
  EXPECT_TRUE(parent.Done());
}

TEST(Context, ChildOfDoneParentIsBornDone) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, _] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
}

TEST(Context, DeadlinePassesAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so only the 30 ms deadline, arriving through the stop token, can
  // end this wait.
  EXPECT_FALSE(ctx.Wait(cv, lock, [] { return false; }));
  ASSERT_FALSE(ctx.Err());
  EXPECT_TRUE(Is(ctx.Err().error(), ErrDeadlineExceeded));
  EXPECT_EQ(ctx.Err().error().Message(), "context deadline exceeded");
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  auto [parent, c1] = WithTimeout(Context::Background(), 20ms);
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  // The child asked for an hour but its parent ends after 20 ms, so min(20 ms, 1 h) is what it
  // reports.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_FALSE(child.Sleep(10s));
  EXPECT_TRUE(Is(child.Err().error(), ErrDeadlineExceeded));
}

TEST(Context, SleepEndsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto st = ctx.Sleep(1h);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled));
}

TEST(Context, ManyThreadsCancelAtOnce) {
  for (int round = 0; round < 50; ++round) {
    auto [root, cancel] = WithCancel(Context::Background());
    std::vector<std::jthread> ts;
    // Declared after root and cancel, so the threads are joined before the objects they capture by
    // reference are destroyed.
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&root, &cancel, i] {
        auto [c, cc] = WithCancel(root);
        // Only thread 0 cancels the root; the other three leave their one-hour sleep through it,
        // whether they derived their context before or after the cancel.
        if (i == 0) cancel();
        c.Sleep(1h);
        cc();
      });
  }
}

}  // namespace
}  // namespace tarvo::base
