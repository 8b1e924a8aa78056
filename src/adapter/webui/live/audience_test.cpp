#include "adapter/webui/live/audience.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::adapter::webui::live {
namespace {

using Words = Audience<std::string>;

// Everything waiting in a listener's queue, taken out.
std::vector<std::string> Drain(Words::Listener& l) {
  std::vector<std::string> out;
  while (auto m = l.queue().TryPop()) out.push_back(*m);
  return out;
}

using V = std::vector<std::string>;

TEST(AudienceTest, EveryListenerGetsItsOwnCopy) {
  Words a({.room = 4});
  auto one = a.listen();
  auto two = a.listen();
  a.tell("x");
  EXPECT_EQ(Drain(one), V{"x"});
  a.tell("y");
  EXPECT_EQ(Drain(one), V{"y"});
  EXPECT_EQ(Drain(two), (V{"x", "y"}));
}

TEST(AudienceTest, StopRemovesTheListenerAndClosesItsQueue) {
  Words a({.room = 2});
  auto l = a.listen();
  a.tell("kept");
  EXPECT_EQ(a.listeners(), 1u);
  l.stop();
  l.stop();  // a second stop does nothing
  EXPECT_EQ(a.listeners(), 0u);
  EXPECT_TRUE(l.queue().Closed());
  a.tell("after");
  EXPECT_EQ(Drain(l), V{"kept"});  // what was queued can still be read
  {
    auto scoped = a.listen();
    EXPECT_EQ(a.listeners(), 1u);
  }
  EXPECT_EQ(a.listeners(), 0u);  // a listener stops when it goes out of scope
}

TEST(AudienceTest, AListenerMayOutliveItsAudience) {
  std::optional<Words::Listener> l;
  {
    Words a({.room = 1});
    l.emplace(a.listen());
    a.tell("x");
  }
  EXPECT_EQ(Drain(*l), V{"x"});
  l->stop();
}

TEST(AudienceTest, ARoomOfNoneHoldsOne) {
  Words a({.room = 0});
  auto l = a.listen();
  a.tell("a");
  a.tell("b");
  EXPECT_EQ(Drain(l), V{"a"});
}

// Without `behind`, a dropped message is simply lost: the next one that fits passes as it is.
TEST(AudienceTest, DroppedMessagesWithoutABehindRule) {
  Words a({.room = 2});
  auto l = a.listen();
  for (auto w : {"1", "2", "3"}) a.tell(w);
  EXPECT_EQ(Drain(l), (V{"1", "2"}));
  a.tell("4");
  EXPECT_EQ(Drain(l), V{"4"});
}

// One listener falling behind does not touch another that keeps up.
TEST(AudienceTest, BehindIsPerListener) {
  Words a({.behind = [](const std::string& m) { return "behind " + m; }, .room = 1});
  auto slow = a.listen();
  auto quick = a.listen();
  a.tell("1");
  EXPECT_EQ(Drain(quick), V{"1"});
  a.tell("2");  // dropped for slow
  EXPECT_EQ(Drain(quick), V{"2"});
  EXPECT_EQ(Drain(slow), V{"1"});
  a.tell("3");
  EXPECT_EQ(Drain(quick), V{"3"});
  EXPECT_EQ(Drain(slow), V{"behind 3"});
  a.tell("4");
  EXPECT_EQ(Drain(slow), V{"4"});
}

// Without `about`, `latest` replaces the first waiting message that is not kept.
TEST(AudienceTest, LatestWithoutAKeyReplacesTheFirstReplaceable) {
  Words a(
      {.latest = true, .keep = [](const std::string& m) { return m.starts_with("!"); }, .room = 3});
  auto l = a.listen();
  for (auto w : {"!a", "b", "c"}) a.tell(w);
  EXPECT_EQ(Drain(l), (V{"!a", "c"}));  // c took b's place
  for (auto w : {"!a", "!b", "!c", "d"}) a.tell(w);
  EXPECT_EQ(Drain(l), (V{"!a", "!b", "!c"}));  // all kept and the room is full: d dropped
}

// Tellers, readers and listeners that come and go at once: nothing blocks, nothing breaks, and
// each reader sees a tail of one teller's messages in the order told.
TEST(AudienceTest, TellersAndListenersAtOnce) {
  Words a({.room = 8});
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20000; ++i) a.tell(std::to_string(i));
    stop = true;
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) a.tell("x");
  });
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        auto l = a.listen();
        int last = -1;
        for (int n = 0; n < 50; ++n) {
          auto m = l.queue().TryPop();
          if (!m) {
            std::this_thread::yield();
            continue;
          }
          if (*m == "x") continue;
          int v = std::stoi(*m);
          EXPECT_GT(v, last);
          last = v;
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(a.listeners(), 0u);
}

}  // namespace
}  // namespace tarvo::adapter::webui::live
