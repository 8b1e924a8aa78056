/*
 * Runs the loop on a real temporary folder and checks what its reader is told. The fixture gives
 * each test its own folder and a loop that watches it; Recorder notes the calls made on the loop's
 * thread under a mutex and wakes the test's thread, which waits on its signals before it reads the
 * counts. A Recorder must outlive the loop's thread, so Stop has to come before the Recorder goes.
 */
#include "base/inotify_loop.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/sync.hpp"

namespace tarvo::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records what the loop tells; arms the timer on each batch when asked to.
class Recorder final : public InotifyLoop::Reader {
 public:
  explicit Recorder(InotifyLoop* arming = nullptr) : arming_(arming) {}

  void Read(const std::vector<InotifyLoop::Event>& events, bool full) override {
    {
      std::lock_guard lock(mu_);
      for (const auto& e : events)
        if (e.mask & IN_CREATE) names_.insert(e.name);
      fulls_ += full ? 1 : 0;
      ++batches_;
    }
    // Arm belongs to the loop's thread, which is the one running this call. The names are stored
    // before the signal is set, so a waiter that wakes finds them.
    if (arming_) arming_->Arm(1ms);
    read_.Notify();
  }
  void Due() override {
    std::lock_guard lock(mu_);
    ++due_;
    dueSignal_.Notify();
  }
  void Ended() override {
    std::lock_guard lock(mu_);
    ++ended_;
    endedEvent_.Fire();
  }

  std::set<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }
  int Fulls() {
    std::lock_guard lock(mu_);
    return fulls_;
  }
  int Dues() {
    std::lock_guard lock(mu_);
    return due_;
  }
  int Ends() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  Signal read_, dueSignal_;
  Event endedEvent_;

 private:
  InotifyLoop* arming_;
  std::mutex mu_;
  std::set<std::string> names_;
  int fulls_ = 0, batches_ = 0, due_ = 0, ended_ = 0;
};

class InotifyLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvo-inotify-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<InotifyLoop> Watching(std::size_t room) {
    auto loop = InotifyLoop::Open("watch test", room);
    EXPECT_TRUE(loop) << loop.error().Message();
    // Only creation is watched, so the write and close in Make add no events of their own.
    EXPECT_GE(::inotify_add_watch((*loop)->Fd(), dir_.c_str(), IN_CREATE), 0);
    return std::move(*loop);
  }
  void Make(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  fs::path dir_;
};

TEST_F(InotifyLoopTest, EventsComeInBatchesOfTheRoomAndTheContextEndsTheLoop) {
  auto loop = Watching(2);
  // Waiting before the start: the first batch is read at once, and fills the room.
  for (const char* name : {"a.md", "b.md", "c.md", "d.md", "e.md"}) Make(name);
  Recorder reader;
  auto [ctx, cancel] = WithCancel(Context::Background());
  loop->Start(ctx, reader);
  const std::set<std::string> all = {"a.md", "b.md", "c.md", "d.md", "e.md"};
  auto [patience, stop] = WithTimeout(Context::Background(), 60s);
  // Several batches may count as one wake, so the names are compared again after each wake instead
  // of counting wakes.
  while (reader.Names() != all && reader.read_.Wait(patience)) {
  }
  stop();
  EXPECT_EQ(reader.Names(), all);
  // Even if one read returns all five events, that batch holds at least 2 and counts as full.
  EXPECT_GE(reader.Fulls(), 1);
  EXPECT_EQ(reader.Dues(), 0);  // never armed

  cancel();
  reader.endedEvent_.Wait();
  EXPECT_EQ(loop->Fd(), -1);  // the watches went with the descriptor
  loop->Stop();
  EXPECT_EQ(reader.Ends(), 1);
}

TEST_F(InotifyLoopTest, TheTimerArmedInABatchComesDueOnce) {
  auto loop = Watching(64);
  Recorder reader(loop.get());
  loop->Start(Context::Background(), reader);
  Make("a.md");
  ASSERT_TRUE(reader.dueSignal_.Wait(WithTimeout(Context::Background(), 60s).first));
  // One new file makes one event and so one batch, which armed the timer once.
  EXPECT_EQ(reader.Dues(), 1);
  // Stopping ends the loop without a context's end; the reader hears it once.
  loop->Stop();
  loop->Stop();
  EXPECT_EQ(reader.Ends(), 1);
  EXPECT_EQ(reader.Dues(), 1);
}

}  // namespace
}  // namespace tarvo::base
