// A folder of the vault swapped for a link to a folder outside it while reads and changes run.
// Whatever the timing, no call may read, write, create, move in or delete a file outside: each
// one resolves beneath the vault's root at the moment it touches the file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/test_folder.hpp"
#include "adapter/filesystem/writer.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using base::Context;
using testing::Exists;
using testing::Get;
using testing::Link;
using testing::MakeDir;
using testing::Put;
using testing::TempFolder;

constexpr int kCalls = 2000;

// Keeps swapping vault/inside (a real folder) with vault/swap (a link to the outside folder)
// until it is destroyed, so that "inside/..." leads out of the vault about half of the time.
class Flipper {
 public:
  explicit Flipper(const TempFolder& vault)
      : inside_(vault / "inside"), swap_(vault / "swap"), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested())
            ::renameat2(AT_FDCWD, inside_.c_str(), AT_FDCWD, swap_.c_str(), RENAME_EXCHANGE);
        }) {}
  ~Flipper() {
    thread_.request_stop();
    thread_.join();
    // Leave the real folder at vault/inside for the checks that follow.
    if (std::filesystem::is_symlink(inside_))
      ::renameat2(AT_FDCWD, inside_.c_str(), AT_FDCWD, swap_.c_str(), RENAME_EXCHANGE);
  }

 private:
  std::string inside_, swap_;
  std::jthread thread_;
};

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(vault / "inside");
    MakeDir(outside / "dir");
    Link(outside / "dir", vault / "swap");
    auto r = Open(vault.Path(), {});
    auto w = OpenForWriting(vault.Path(), {});
    ASSERT_TRUE(r && w);
    reader = std::make_unique<VaultReader>(std::move(*r));
    writer = std::make_unique<VaultWriter>(std::move(*w));
  }
  // Lays "name-i.md" out for every call, in the vault's folder and in the outside one.
  void Lay(std::string_view name) {
    for (int i = 0; i < kCalls; ++i) {
      Put(vault / fmt::format("inside/{}-{}.md", name, i), "inside");
      Put(outside / fmt::format("dir/{}-{}.md", name, i), "outside");
    }
  }
  // Runs `call(i)` kCalls times while the folder flips, and counts the calls `escaped` says
  // reached outside.
  int Escapes(const std::function<void(int)>& call, const std::function<bool(int)>& escaped) {
    {
      Flipper flipping(vault);
      for (int i = 0; i < kCalls; ++i) call(i);
    }
    int n = 0;
    for (int i = 0; i < kCalls; ++i) n += escaped(i) ? 1 : 0;
    return n;
  }
  std::string Out(std::string_view name, int i) {
    return outside / fmt::format("dir/{}-{}.md", name, i);
  }

  TempFolder vault;
  TempFolder outside;
  Context ctx = Context::Background();
  std::unique_ptr<VaultReader> reader;
  std::unique_ptr<VaultWriter> writer;
};

TEST_F(RaceTest, ReadNeverReturnsAFileOutside) {
  Put(vault / "inside/n.md", "inside");
  Put(outside / "dir/n.md", "outside");
  std::atomic<int> leaked = 0;
  int escapes = Escapes(
      [&](int) {
        auto got = reader->Read(ctx, "inside/n.md");
        if (got && *got == "outside") ++leaked;
      },
      [&](int) { return false; });
  EXPECT_EQ(escapes + leaked, 0) << leaked << " of " << kCalls << " reads returned outside bytes";
}

TEST_F(RaceTest, CreateAndWriteNeverWriteOutside) {
  int created = Escapes([&](int i) { (void)writer->Create(ctx, fmt::format("inside/c-{}.md", i), "x"); },
                        [&](int i) { return Exists(Out("c", i)); });
  EXPECT_EQ(created, 0) << created << " of " << kCalls << " creations landed outside";
  int written = Escapes(
      [&](int i) { (void)writer->Write(ctx, fmt::format("inside/w-{}.md", i), "x", {}); },
      [&](int i) { return Exists(Out("w", i)); });
  EXPECT_EQ(written, 0) << written << " of " << kCalls << " writes landed outside";
}

TEST_F(RaceTest, MoveAndTrashNeverTakeAFileFromOutside) {
  Lay("m");
  Lay("t");
  MakeDir(vault / "kept");
  int moved = Escapes(
      [&](int i) {
        (void)writer->Move(ctx, fmt::format("inside/m-{}.md", i), fmt::format("kept/m-{}.md", i));
      },
      [&](int i) { return !Exists(Out("m", i)); });
  EXPECT_EQ(moved, 0) << moved << " of " << kCalls << " moves took a file from outside";
  int trashed = Escapes(
      [&](int i) {
        (void)writer->Move(ctx, fmt::format("inside/t-{}.md", i), fmt::format(".trash/t-{}.md", i));
      },
      [&](int i) { return !Exists(Out("t", i)); });
  EXPECT_EQ(trashed, 0) << trashed << " of " << kCalls << " trashings took a file from outside";
}

TEST_F(RaceTest, DestroyNeverDeletesAFileOutside) {
  Lay("d");
  int destroyed = Escapes([&](int i) { (void)writer->Remove(ctx, fmt::format("inside/d-{}.md", i)); },
                          [&](int i) { return !Exists(Out("d", i)); });
  EXPECT_EQ(destroyed, 0) << destroyed << " of " << kCalls << " removals deleted a file outside";
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
