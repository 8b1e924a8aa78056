#include "base/http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "base/sync.hpp"

namespace tarvo::base::http {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, BlockedJobsNeverHoldUpANewOne) {
  WorkerPool pool;
  Event release;
  std::atomic<int> blocked{0};
  for (int i = 0; i < 6; ++i)
    pool.Run([&] {
      ++blocked;
      release.Wait();
    });
  Event ran;
  pool.Run([&] { ran.Fire(); });
  ran.Wait();  // would hang if the new job waited for a blocked thread
  EXPECT_GE(pool.Threads(), 7u);
  release.Fire();
  pool.Close();
  EXPECT_EQ(blocked.load(), 6);
  EXPECT_FALSE(pool.Run([] {}));
}

TEST(WorkerPoolTest, ReusesIdleThreadsAndLetsThemGo) {
  WorkerPool pool({.max_threads = 64, .linger = 200ms});
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  std::deque<Event> done;  // each outlives the job that fires it
  for (int i = 0; i < 20; ++i) {
    auto& d = done.emplace_back();
    pool.Run([&d] { d.Fire(); });
    d.Wait();
    while (pool.Idle() < pool.Threads() && !ctx.Done()) ctx.Sleep(1ms);
  }
  EXPECT_EQ(pool.Threads(), 1u);  // one after another: a thread is taken again, not made anew
  while (pool.Threads() > 0 && !ctx.Done()) ctx.Sleep(5ms);
  EXPECT_EQ(pool.Threads(), 0u);  // idle threads ended after lingering
  auto& again = done.emplace_back();
  pool.Run([&] { again.Fire(); });
  again.Wait();
  pool.Close();
}

TEST(WorkerPoolTest, AtTheCapJobsWaitAndCloseRunsEveryOneGiven) {
  std::atomic<int> done{0};
  Event release;  // outlives the pool: queued jobs wait on it
  {
    WorkerPool pool({.max_threads = 2});
    for (int i = 0; i < 10; ++i)
      pool.Run([&] {
        release.Wait();
        ++done;
      });
    EXPECT_EQ(pool.Threads(), 2u);
    release.Fire();
  }  // the destructor closes: all ten ran
  EXPECT_EQ(done.load(), 10);
}

}  // namespace
}  // namespace tarvo::base::http
