#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace tarvo::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvo-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReplaceWritesExactBytesAndLeavesNoTemporary) {
  std::string bytes("one\0two\r\n\xFF", 10);
  ASSERT_TRUE(ReplaceFile(dir_ / "a.md", bytes));
  ASSERT_TRUE(ReplaceFile(dir_ / "a.md", bytes + "more"));
  EXPECT_EQ(ReadFile(dir_ / "a.md").value(), bytes + "more");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.md"});
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(ReplaceFile(dir_ / "secret", "x", 0600));
  ASSERT_EQ(::stat((dir_ / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, StampDescribesTheWrittenFile) {
  auto stamp = ReplaceFileStamped(dir_ / "a.md", "twelve bytes");
  ASSERT_TRUE(stamp);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a.md").c_str(), &st), 0);
  EXPECT_EQ(stamp->Size, 12);
  EXPECT_EQ(stamp->MTime,
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

TEST_F(FilesTest, FailedReplaceLeavesTargetAlone) {
  ASSERT_TRUE(ReplaceFile(dir_ / "a.md", "old"));
  fs::create_directories(dir_ / "sub");
  // Renaming a file over a folder fails after the temporary file was written.
  auto st = ReplaceFile(dir_ / "sub", "new");
  ASSERT_FALSE(st);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.md", "sub"}));
  if (::geteuid() != 0) {  // root ignores permissions
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(ReplaceFile(dir_ / "a.md", "new"));
    fs::permissions(dir_, fs::perms::owner_all);
  }
  EXPECT_EQ(ReadFile(dir_ / "a.md").value(), "old");
}

// The check before the rename sees what another writer put there while the new bytes were being
// written, and its refusal keeps that file.
TEST_F(FilesTest, RefusalBeforeTheRenameKeepsTheOtherWritersFile) {
  ASSERT_TRUE(ReplaceFile(dir_ / "a.md", "old"));
  auto put = ReplaceFileStamped(dir_ / "a.md", "mine", 0644, [&](int, std::string_view) -> Status {
    if (auto other = ReplaceFile(dir_ / "a.md", "theirs"); !other) return other;
    return Failf("a.md changed");
  });
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().Message(), "a.md changed");
  EXPECT_EQ(ReadFile(dir_ / "a.md").value(), "theirs");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.md"});
}

// Another writer renames its file in after the guard looked and before the new file takes its
// place: the exchange takes that file out, the second look refuses it, and it is put back.
TEST_F(FilesTest, AWriterSlippingInAfterTheLookKeepsItsFile) {
  ASSERT_TRUE(ReplaceFile(dir_ / "a.md", "old"));
  int looks = 0;
  auto put = ReplaceFileStamped(dir_ / "a.md", "mine", 0644,
                                [&](int dir, std::string_view name) -> Status {
                                  ++looks;
                                  auto text = ReadFile(dir_ / std::string(name));
                                  if (!text) return Fail(text.error());
                                  if (*text != "old") return Failf("a.md changed");
                                  // Right after the first look, another writer's rename.
                                  if (looks == 1) return ReplaceFile(dir_ / "a.md", "theirs");
                                  (void)dir;
                                  return Ok();
                                });
  ASSERT_FALSE(put);
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(put.error().Message(), "a.md changed");
  EXPECT_EQ(ReadFile(dir_ / "a.md").value(), "theirs");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.md"});

  // Unraced, the guard passes twice and the new file stays.
  looks = 0;
  ASSERT_TRUE(ReplaceFile(dir_ / "a.md", "old"));
  auto clean = ReplaceFileStamped(dir_ / "a.md", "mine", 0644, [&](int, std::string_view name) {
    ++looks;
    return ReadFile(dir_ / std::string(name)).value() == "old" ? Ok() : Failf("changed");
  });
  ASSERT_TRUE(clean) << clean.error().Message();
  EXPECT_EQ(ReadFile(dir_ / "a.md").value(), "mine");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.md"});
}

TEST_F(FilesTest, ReadErrors) {
  auto missing = ReadFile(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_FALSE(ReadFile(dir_));
}

TEST_F(FilesTest, MakeFolders) {
  ASSERT_TRUE(MakeFolders(dir_ / "a/b/c"));
  ASSERT_TRUE(MakeFolders(dir_ / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  ASSERT_TRUE(ReplaceFile(dir_ / "f", ""));
  EXPECT_FALSE(MakeFolders(dir_ / "f/g"));
}

}  // namespace
}  // namespace tarvo::base
