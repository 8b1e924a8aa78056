// Several threads editing one note through the vault's write lock: each reads the note, adds a
// line and writes it back guarded by the fingerprint it read. Nothing may be lost.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/test_folder.hpp"
#include "adapter/filesystem/writer.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using base::Context;
using testing::Put;
using testing::TempFolder;

TEST(WriteGuardTest, TwoWritersThroughTheLockLoseNothing) {
  TempFolder tmp;
  Put(tmp / "vault/note.md", "");
  testing::Link(tmp / "vault", tmp / "alias");
  constexpr int kEdits = 200;
  std::vector<std::string> failures[2];
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Each thread has its own port objects and names the vault its own way; the lock is
        // still the folder's one lock.
        Readers readers({});
        Writers writers({});
        domain::Vault vault{"", "", t == 0 ? tmp / "vault" : tmp / "alias"};
        for (int i = 0; i < kEdits; ++i) {
          auto ctx = Context::Background();
          auto held = writers.Hold(ctx, vault);
          if (!held) {
            failures[t].push_back(held.error().Message());
            continue;
          }
          auto reader = readers.Open(vault);
          auto writer = writers.Open(vault);
          if (!reader || !writer) {
            failures[t].push_back("open");
            continue;
          }
          auto seen = (*reader)->Stat(ctx, "note.md");
          auto text = (*reader)->Read(ctx, "note.md");
          if (!seen || !text) {
            failures[t].push_back("read");
            continue;
          }
          auto wrote =
              (*writer)->Write(ctx, "note.md", *text + fmt::format("{} {}\n", t, i), *seen);
          if (!wrote) failures[t].push_back(wrote.error().Message());
        }
      });
    }
  }
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  std::string text = testing::Get(tmp / "vault/note.md");
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kEdits; ++i)
      EXPECT_NE(text.find(fmt::format("{} {}\n", t, i)), std::string::npos) << t << " " << i;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kEdits);
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
