// The watcher on real folders with real inotify. Waits are generous (seconds) and nothing
// asserts how fast events came; "nothing came" is checked by waiting well past the settling
// time.
#include "adapter/filesystem/watcher.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "adapter/filesystem/derived.hpp"
#include "adapter/filesystem/test_folder.hpp"
#include "base/files.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using namespace std::chrono_literals;
using base::Context;
using core::port::WatchEvent;
using core::port::Watching;
using testing::MakeDir;
using testing::Put;
using testing::TempFolder;

// Long enough that every burst a test makes falls inside one settling time, even on a busy
// machine.
constexpr auto kSlowHold = 1s;
constexpr auto kPatience = 10s;

std::optional<WatchEvent> NextWithin(Watching& w, base::Clock::duration d) {
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), d);
  auto e = w.Next(ctx);
  cancel();
  return e;
}

// The paths of every batch until all of `want` were seen (or patience ran out).
std::set<std::string> CollectUntil(Watching& w, const std::set<std::string>& want) {
  std::set<std::string> seen;
  auto until = base::Clock::now() + kPatience;
  while (!std::includes(seen.begin(), seen.end(), want.begin(), want.end()) &&
         base::Clock::now() < until) {
    auto e = NextWithin(w, until - base::Clock::now());
    if (!e) break;
    seen.insert(e->Paths.begin(), e->Paths.end());
  }
  return seen;
}

// How many inotify descriptors this process has open.
int InotifyDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string() == "anon_inode:inotify") ++n;
  }
  return n;
}

class WatcherTest : public ::testing::Test {
 public:
  void SetUp() override { MakeDir(Vault()); }
  std::string Vault() const { return tmp_ / "vault"; }
  std::string At(std::string_view rel) const { return Vault() + "/" + std::string(rel); }

  std::unique_ptr<Watching> Start(Options opts = {}, std::size_t queue = kRawQueue) {
    Watcher watcher(std::move(opts), queue);
    auto w = watcher.Watch(ctx_, domain::Vault{"", "v", Vault()});
    EXPECT_TRUE(w.has_value()) << w.error().Message();
    return w ? std::move(*w) : nullptr;
  }

  TempFolder tmp_;
  Context ctx_ = Context::Background();
};

TEST_F(WatcherTest, ThreeSavesOfANoteGiveOneBatchWithItsPathOnce) {
  Put(At("note.md"), "0");
  auto w = Start({.Hold = kSlowHold});
  ASSERT_TRUE(w);
  for (int i = 1; i <= 3; ++i) Put(At("note.md"), std::string(i, 'x'));
  auto e = NextWithin(*w, kPatience);
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->Lost);
  EXPECT_EQ(e->Paths, std::vector<std::string>{"note.md"});
  EXPECT_FALSE(NextWithin(*w, 2 * kSlowHold).has_value());
}

TEST_F(WatcherTest, ASlowConsumerGetsEverythingInOneListEachPathOnce) {
  auto w = Start();
  ASSERT_TRUE(w);
  Put(At("a.md"), "1");
  Put(At("b.pdf"), "1");
  std::this_thread::sleep_for(300ms);  // several settling times pass before anyone looks
  Put(At("a.md"), "2");
  std::this_thread::sleep_for(300ms);
  auto e = NextWithin(*w, kPatience);
  ASSERT_TRUE(e.has_value());
  std::multiset<std::string> got(e->Paths.begin(), e->Paths.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"a.md", "b.pdf"}));
}

TEST_F(WatcherTest, AFolderMovedInGivesOneBatchWithItsNotes) {
  Put(tmp_ / "outside/a.md", "a");
  Put(tmp_ / "outside/deeper/b.md", "b");
  Put(tmp_ / "outside/c.txt", "not a note");
  Put(tmp_ / "outside/.d.md", "hidden");
  auto w = Start();
  ASSERT_TRUE(w);
  std::filesystem::rename(tmp_ / "outside", At("inside"));
  auto e = NextWithin(*w, kPatience);
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->Lost);
  std::set<std::string> got(e->Paths.begin(), e->Paths.end());
  EXPECT_EQ(got, (std::set<std::string>{"inside/a.md", "inside/deeper/b.md"}));
  EXPECT_EQ(got.size(), e->Paths.size());

  // The folders moved in are watched from then on.
  Put(At("inside/deeper/new.md"), "n");
  EXPECT_EQ(CollectUntil(*w, {"inside/deeper/new.md"}),
            std::set<std::string>{"inside/deeper/new.md"});
}

TEST_F(WatcherTest, FoldersMadeLaterAreWatchedAndTheirNotesReported) {
  auto w = Start();
  ASSERT_TRUE(w);
  // The note may land before the watch on its folder does; it is reported either way.
  std::filesystem::create_directories(At("a/b/c"));
  Put(At("a/b/c/first.md"), "1");
  EXPECT_TRUE(CollectUntil(*w, {"a/b/c/first.md"}).contains("a/b/c/first.md"));
  Put(At("a/b/c/second.md"), "2");
  EXPECT_TRUE(CollectUntil(*w, {"a/b/c/second.md"}).contains("a/b/c/second.md"));
}

TEST_F(WatcherTest, AVaultGivenThroughALinkIsWatched) {
  testing::Link(Vault(), tmp_ / "alias");
  Watcher watcher({});
  auto w = watcher.Watch(ctx_, domain::Vault{"", "v", tmp_ / "alias"});
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  Put(At("n.md"), "n");
  EXPECT_TRUE(CollectUntil(**w, {"n.md"}).contains("n.md"));
}

TEST_F(WatcherTest, WhatTheVaultLeavesAloneGivesNothing) {
  MakeDir(At("sub"));
  auto w = Start({.Ignore = {"drafts/"}});
  ASSERT_TRUE(w);
  Put(At(".hidden.md"), "x");
  Put(At("sub/.hidden.md"), "x");
  Put(At(".tarvo/loose.md"), "x");
  Put(At(".git/objects/ab/cd"), "x");
  Put(At("drafts/d.md"), "x");
  Put(At("notes.txt"), "x");
  Put(At("sub/.md"), "x");
  auto store = OpenDerived(Vault(), {}, "ocr");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->Write(ctx_, "ocr/h.txt", "x"));
  ASSERT_TRUE(store->Append(ctx_, "ocr/h.partial", "x"));
  // Atomic replacement goes through a temporary dot-file beside the note.
  ASSERT_TRUE(base::ReplaceFile(At("sub/a.md"), "x"));
  Put(At("book.PDF"), "x");
  Put(At("z.md"), "last");
  EXPECT_EQ(CollectUntil(*w, {"z.md"}), (std::set<std::string>{"book.PDF", "sub/a.md", "z.md"}));
}

TEST_F(WatcherTest, RemovedFilesAreReportedLikeChangedOnes) {
  Put(At("sub/gone.md"), "x");
  auto w = Start();
  ASSERT_TRUE(w);
  std::filesystem::remove(At("sub/gone.md"));
  EXPECT_TRUE(CollectUntil(*w, {"sub/gone.md"}).contains("sub/gone.md"));
}

TEST_F(WatcherTest, AFolderThatHeldNotesGoingAwayGivesALossAndNoBatch) {
  struct Case {
    const char* name;
    std::function<void(WatcherTest&)> act;
    bool quiet_after;  // nothing but the loss may come
  };
  const Case cases[] = {
      {"removed", [](WatcherTest& t) { std::filesystem::remove_all(t.At("d")); }, true},
      {"moved out", [](WatcherTest& t) { std::filesystem::rename(t.At("d"), t.tmp_ / "away"); },
       true},
      // Renamed inside the vault: the new place may also be reported; the loss comes first.
      {"renamed", [](WatcherTest& t) { std::filesystem::rename(t.At("d"), t.At("e")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_ / "away");
    std::filesystem::remove_all(At("e"));
    Put(At("d/x.md"), "x");
    Put(At("d/inner/y.md"), "y");
    auto w = Start({.Hold = kSlowHold});
    ASSERT_TRUE(w);
    c.act(*this);
    auto e = NextWithin(*w, kPatience);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->Lost);
    EXPECT_TRUE(e->Paths.empty());
    if (c.quiet_after) {
      // More losses may follow (the consumer looked between two of them); batches may not.
      while (auto more = NextWithin(*w, 2 * kSlowHold))
        EXPECT_TRUE(more->Lost) << more->Paths.front();
    }
  }
}

TEST_F(WatcherTest, TheVaultFolderGoingAwayGivesALoss) {
  for (bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "moved");
    std::filesystem::remove_all(tmp_ / "moved");
    Put(At("sub/n.md"), "n");
    auto w = Start();
    ASSERT_TRUE(w);
    if (removed) {
      std::filesystem::remove_all(Vault());
    } else {
      std::filesystem::rename(Vault(), tmp_ / "moved");
    }
    auto e = NextWithin(*w, kPatience);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->Lost);
    if (!removed) {
      // The folder followed elsewhere is no longer the vault: its changes are not reported.
      Put(tmp_ / "moved/sub/n.md", "changed");
      EXPECT_FALSE(NextWithin(*w, 1s).has_value());
    }
    MakeDir(Vault());
  }
}

TEST_F(WatcherTest, AFullRawQueueGivesALossAndNewFoldersStillGetWatched) {
  // Room for one raw event: every event fills the queue, so every change is a loss.
  auto w = Start({}, 1);
  ASSERT_TRUE(w);
  std::filesystem::create_directories(At("a/b/c"));
  auto e = NextWithin(*w, kPatience);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->Lost);
  while (NextWithin(*w, 1s)) {
  }
  // The events naming the new folders were dropped, yet their watches are in place.
  Put(At("a/b/c/x.md"), "x");
  e = NextWithin(*w, kPatience);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->Lost);
}

TEST_F(WatcherTest, EndsCleanlyWhenItsContextEndsWhileEventsFlow) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "context ended" : "destroyed");
    auto [ctx, stop] = base::WithCancel(Context::Background());
    Watcher watcher({});
    auto w = watcher.Watch(ctx, domain::Vault{"", "v", Vault()});
    ASSERT_TRUE(w.has_value());
    std::atomic<bool> done = false;
    std::jthread writer([&] {
      for (int i = 0; !done; ++i) {
        Put(At("f" + std::to_string(i % 50) + ".md"), std::to_string(i));
        if (i % 10 == 0) std::filesystem::create_directories(At("d" + std::to_string(i % 30)));
      }
    });
    ASSERT_TRUE(NextWithin(**w, kPatience).has_value());
    if (cancel) {
      stop();
      // Next ends once the watch has ended, whatever is still flowing.
      auto until = base::Clock::now() + kPatience;
      while (NextWithin(**w, kPatience) && base::Clock::now() < until) {
      }
      EXPECT_FALSE(NextWithin(**w, 1s).has_value());
      EXPECT_EQ(InotifyDescriptors(), 0);
    }
    w->reset();
    done = true;
    writer.join();
    EXPECT_EQ(InotifyDescriptors(), 0);
    stop();
  }
}

TEST_F(WatcherTest, StartingFailsOnAMissingFolderOrAnEndedContext) {
  Watcher watcher({});
  auto missing = watcher.Watch(ctx_, domain::Vault{"", "v", tmp_ / "missing"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));

  auto [ctx, cancel] = base::WithCancel(Context::Background());
  cancel();
  auto ended = watcher.Watch(ctx, domain::Vault{"", "v", Vault()});
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
