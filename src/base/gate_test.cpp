#include "base/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarvo::base {
namespace {

using namespace std::chrono_literals;

TEST(GateTest, ASealWithNothingInFlightIsDrainedAtOnce) {
  Gate gate;
  auto drained = gate.Seal();
  EXPECT_TRUE(drained->Fired());
  EXPECT_FALSE(gate.Enter());
  EXPECT_EQ(gate.Seal(), drained);  // sealing again gives the same signal
}

TEST(GateTest, ASealWaitsForEveryPieceThatEnteredBeforeIt) {
  Gate gate;
  ASSERT_TRUE(gate.Enter());
  ASSERT_TRUE(gate.Enter());
  auto drained = gate.Seal();
  EXPECT_FALSE(drained->Fired());
  EXPECT_FALSE(gate.Enter());
  gate.Leave();
  EXPECT_FALSE(drained->Fired());
  // Waiting gives up when the context's deadline comes first.
  auto [soon, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_FALSE(drained->Wait(soon));
  cancel();
  gate.Leave();
  EXPECT_TRUE(drained->Wait(Context::Background()));
}

// Orders of enter (e), leave (l), seal (s) and open (o) on one gate; `drained` is whether the
// last seal's signal has fired at the end, `lets_in` whether new work may enter then.
TEST(GateTest, Orderings) {
  struct Case {
    const char* steps;
    bool drained;
    bool lets_in;
  };
  const Case cases[] = {
      {"s", true, false},       {"es", false, false},     {"esl", true, false},
      {"esol", false, true},   // left after open: no signal to fire
      {"esols", true, false},  // the work ended before the second seal
      {"esos", false, false},  // work from before the first seal is still in flight
      {"esosl", true, false},  // ...and its leaving counts down the new seal
      {"esoesll", true, false}, {"esoesl", false, false}, {"soels", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Gate gate;
    std::shared_ptr<Event> drained;
    for (const char* p = c.steps; *p; ++p) {
      switch (*p) {
        case 'e':
          ASSERT_TRUE(gate.Enter());
          break;
        case 'l':
          gate.Leave();
          break;
        case 's':
          drained = gate.Seal();
          break;
        case 'o':
          gate.Open();
          break;
      }
    }
    ASSERT_TRUE(drained);
    EXPECT_EQ(drained->Fired(), c.drained);
    bool in = gate.Enter();
    EXPECT_EQ(in, c.lets_in);
    if (in) gate.Leave();
  }
}

TEST(GateTest, OpenMakesTheNextSealANewSignal) {
  Gate gate;
  auto first = gate.Seal();
  gate.Open();
  ASSERT_TRUE(gate.Enter());
  auto second = gate.Seal();
  EXPECT_NE(first, second);
  EXPECT_FALSE(second->Fired());
  gate.Leave();
  EXPECT_TRUE(second->Fired());
}

TEST(GateTest, InFlightLeavesWhenItsScopeEnds) {
  Gate gate;
  std::shared_ptr<Event> drained;
  {
    InFlight work(gate);
    ASSERT_TRUE(work);
    drained = gate.Seal();
    EXPECT_FALSE(drained->Fired());
    InFlight refused(gate);
    EXPECT_FALSE(refused);
  }
  EXPECT_TRUE(drained->Fired());
}

// Workers race a seal: when its signal fires, no work that was let in is still running, and
// none is let in afterwards.
TEST(GateTest, NothingRunsOnceTheSealedGateIsDrained) {
  for (int round = 0; round < 20; ++round) {
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<bool> late{false};
    std::atomic<bool> sealed_drained{false};
    std::vector<std::jthread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        for (int n = 0; n < 2000; ++n) {
          InFlight work(gate);
          if (!work) continue;
          if (sealed_drained) late = true;
          running.fetch_add(1);
          std::this_thread::yield();
          running.fetch_sub(1);
        }
      });
    }
    gate.Seal()->Wait();
    sealed_drained = true;
    EXPECT_EQ(running.load(), 0);
    workers.clear();
    EXPECT_FALSE(late.load());
  }
}

}  // namespace
}  // namespace tarvo::base
