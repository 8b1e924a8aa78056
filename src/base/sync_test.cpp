/*
 * Checks the hand-over types on one thread where the order of calls decides the result, and across
 * threads where waking and joining matter. Short timeouts stand for "nothing came", while waits
 * expected to succeed mostly use the background context. Threads are declared after the object
 * they use, so they are joined before it is destroyed.
 */
#include "base/sync.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace tarvo::base {
namespace {

using namespace std::chrono_literals;

TEST(Signal, ManyNotifiesBeforeAWaitCountAsOne) {
  Signal s;
  s.Notify();
  s.Notify();
  EXPECT_TRUE(s.Wait(Context::Background()));
  // The first wait cleared both notifies, so this one can end only by its deadline.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(s.Wait(ctx));
}

TEST(Signal, WakesAWaiterOnAnotherThread) {
  Signal s;
  std::jthread t([&] {
    std::this_thread::sleep_for(10ms);
    s.Notify();
  });
  EXPECT_TRUE(s.Wait(Context::Background()));
}

TEST(Wakes, ReturnsEverySignalSetOnceAndTimesOut) {
  Wakes w;
  w.Notify(1);
  w.Notify(4);
  w.Notify(1);
  // Bits gather by OR: 1, 4 and 1 again make 5.
  EXPECT_EQ(w.Wait(Context::Background()), 5u);
  EXPECT_EQ(w.WaitUntil(Context::Background(), Clock::now() + 20ms), 0u);
  w.Notify(2);
  EXPECT_EQ(w.WaitUntil(Context::Background(), Clock::now() + 10s), 2u);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(w.Wait(ctx), 0u);
}

TEST(Event, StaysFired) {
  Event e;
  std::jthread t([&] { e.Fire(); });
  // Holds in either order: a Fire that came before this wait is remembered.
  e.Wait();
  EXPECT_TRUE(e.Fired());
  EXPECT_TRUE(e.Wait(Context::Background()));
}

TEST(Latest, NewestValueWinsAndProducerNeverBlocks) {
  Latest<int> slot;
  for (int i = 0; i < 1000; ++i) slot.Set(i);
  EXPECT_EQ(slot.Take(Context::Background()), 999);
  EXPECT_EQ(slot.TryTake(), std::nullopt);
  slot.Close();
  EXPECT_EQ(slot.Take(Context::Background()), std::nullopt);
}

TEST(Queue, BoundedFifoWithClose) {
  Queue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));  // full
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  // Push reports failure here without adding the 3, so the pops below see only 1 and 2.
  EXPECT_FALSE(q.Push(ctx, 3));  // waits for room, gives up with the context
  q.Close();
  EXPECT_FALSE(q.TryPush(4));
  EXPECT_EQ(q.Pop(Context::Background()), 1);  // what was queued still drains
  EXPECT_EQ(q.Pop(Context::Background()), 2);
  EXPECT_EQ(q.Pop(Context::Background()), std::nullopt);
}

TEST(Queue, ProducersAndConsumersLoseNothing) {
  Queue<int> q(4);
  long sum = 0;
  std::jthread consumer([&] {
    while (auto v = q.Pop(Context::Background())) sum += *v;
  });
  {
    // The end of this scope joins the producers, so every push is done before Close refuses more.
    std::vector<std::jthread> producers;
    for (int p = 0; p < 3; ++p)
      producers.emplace_back([&] {
        for (int i = 1; i <= 1000; ++i) ASSERT_TRUE(q.Push(Context::Background(), i));
      });
  }
  // Lets the consumer's loop end: Pop hands out what is left, then returns nothing.
  q.Close();
  consumer.join();
  // Each producer adds 1 to 1000, which is 500500, so three make 1501500; the join above makes the
  // sum ready to read.
  EXPECT_EQ(sum, 3L * 1000 * 1001 / 2);
}

}  // namespace
}  // namespace tarvo::base
