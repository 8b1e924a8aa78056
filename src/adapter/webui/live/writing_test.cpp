#include "adapter/webui/live/writing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo::adapter::webui::live {
namespace {

TEST(WritingTest, SealWithNoWriteRunningIsIdleAtOnce) {
  Writing gate;
  auto idle = gate.seal();
  EXPECT_TRUE(idle->Fired());
  EXPECT_FALSE(gate.begin());
  EXPECT_EQ(gate.seal(), idle);  // sealing again gives the same signal
}

TEST(WritingTest, SealWaitsForEveryWriteThatBeganBeforeIt) {
  Writing gate;
  ASSERT_TRUE(gate.begin());
  ASSERT_TRUE(gate.begin());
  auto idle = gate.seal();
  EXPECT_FALSE(idle->Fired());
  EXPECT_FALSE(gate.begin());
  gate.done();
  EXPECT_FALSE(idle->Fired());
  gate.done();
  EXPECT_TRUE(idle->Fired());
}

// Orders of begin (b), done (d), seal (s) and open (o) on one gate; `idle` is whether the last
// seal's signal has fired at the end, `lets_in` whether a new write may begin then.
TEST(WritingTest, Orderings) {
  struct Case {
    const char* steps;
    bool idle;
    bool lets_in;
  };
  const Case cases[] = {
      {"s", true, false},       {"bs", false, false},     {"bsd", true, false},
      {"bsod", false, true},   // done after open: no signal to fire
      {"bsods", true, false},  // the running write ended before the second seal
      {"bsos", false, false},  // a write from before the first seal still runs
      {"bsosd", true, false},  // ...and its done counts down the new seal
      {"bsobsdd", true, false}, {"bsobsd", false, false}, {"sobds", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Writing gate;
    std::shared_ptr<base::Event> idle;
    for (const char* p = c.steps; *p; ++p) {
      switch (*p) {
        case 'b':
          ASSERT_TRUE(gate.begin());
          break;
        case 'd':
          gate.done();
          break;
        case 's':
          idle = gate.seal();
          break;
        case 'o':
          gate.open();
          break;
      }
    }
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->Fired(), c.idle);
    bool in = gate.begin();
    EXPECT_EQ(in, c.lets_in);
    if (in) gate.done();
  }
}

TEST(WritingTest, OpenMakesTheNextSealANewSignal) {
  Writing gate;
  auto first = gate.seal();
  gate.open();
  ASSERT_TRUE(gate.begin());
  auto second = gate.seal();
  EXPECT_NE(first, second);
  EXPECT_FALSE(second->Fired());
  gate.done();
  EXPECT_TRUE(second->Fired());
}

TEST(WritingTest, InFlightIsDoneWhenItsScopeEnds) {
  Writing gate;
  std::shared_ptr<base::Event> idle;
  {
    InFlight write(gate);
    ASSERT_TRUE(write);
    idle = gate.seal();
    EXPECT_FALSE(idle->Fired());
    InFlight refused(gate);
    EXPECT_FALSE(refused);
  }
  EXPECT_TRUE(idle->Fired());
  EXPECT_EQ(errClosing.Message(), "this vault is closing");
}

// Writers race a seal: when its signal fires, no write that was let in is still running, and
// none is let in afterwards.
TEST(WritingTest, NoWriteRunsOnceTheSealedGateIsIdle) {
  for (int round = 0; round < 20; ++round) {
    Writing gate;
    std::atomic<int> running{0};
    std::atomic<bool> late{false};
    std::atomic<bool> sealed_idle{false};
    std::vector<std::jthread> writers;
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([&] {
        for (int n = 0; n < 2000; ++n) {
          InFlight write(gate);
          if (!write) continue;
          if (sealed_idle) late = true;
          running.fetch_add(1);
          std::this_thread::yield();
          running.fetch_sub(1);
        }
      });
    }
    auto idle = gate.seal();
    idle->Wait();
    sealed_idle = true;
    EXPECT_EQ(running.load(), 0);
    writers.clear();
    EXPECT_FALSE(late.load());
  }
}

}  // namespace
}  // namespace tarvo::adapter::webui::live
