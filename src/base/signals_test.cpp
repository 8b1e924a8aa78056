#include "base/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace tarvo::base {
namespace {

// Which of SIGINT and SIGTERM the calling thread blocks.
std::pair<bool, bool> Blocked() {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return {sigismember(&now, SIGINT) == 1, sigismember(&now, SIGTERM) == 1};
}

// Masks are per thread: each test runs in a thread of its own and leaves the runner's alone.
template <typename F>
void InAThread(F f) {
  std::thread(f).join();
}

TEST(SignalsTest, AScopedBlockPutsBackTheMaskItFound) {
  InAThread([] {
    const sigset_t none = [] {
      sigset_t s;
      sigemptyset(&s);
      return s;
    }();
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    {
      const StopSignalsBlocked blocked;
      EXPECT_EQ(Blocked(), std::pair(true, true));
      // Threads started now inherit the block.
      std::pair<bool, bool> inherited;
      std::thread([&] { inherited = Blocked(); }).join();
      EXPECT_EQ(inherited, std::pair(true, true));
    }
    EXPECT_EQ(Blocked(), std::pair(false, false));

    // A signal blocked before stays blocked after a nested block ends.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    {
      const StopSignalsBlocked outer;
      { const StopSignalsBlocked inner; }
      EXPECT_EQ(Blocked(), std::pair(true, true));
    }
    EXPECT_EQ(Blocked(), std::pair(true, false));

    BlockStopSignals();
    EXPECT_EQ(Blocked(), std::pair(true, true));
  });
}

TEST(SignalsTest, TheWaitTakesAStopSignalThatIsPending) {
  InAThread([] {
    const StopSignalsBlocked blocked;
    pthread_kill(pthread_self(), SIGTERM);
    EXPECT_EQ(WaitForStopSignal(), SIGTERM);
    pthread_kill(pthread_self(), SIGINT);
    EXPECT_EQ(WaitForStopSignal(), SIGINT);
  });
}

}  // namespace
}  // namespace tarvo::base
