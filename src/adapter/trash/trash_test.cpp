// The desktop trash over real folders: the home trash, a second file system (a tmpfs mounted for
// the test, when this process may mount), and an independent reader of the trash (trash-cli).
#include "adapter/trash/trash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace tarvo::adapter::trash {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A file that cannot be opened reads as an empty string, so a missing info file fails the
// comparison that uses it instead of throwing.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// lstat looks at a link itself rather than its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits, so the result compares directly with values such as 0700.
// When lstat fails, the zeroed struct gives 0, which no check here expects.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// What a shell command printed.
std::string Output(const std::string& command) {
  std::string out;
  // The deleter runs pclose on the way out, which also waits for the command to end. A pipe that
  // could not be opened gives empty output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 4096> buf;
  while (auto n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  return out;
}

class TrashTest : public ::testing::Test {
 protected:
  // HOME and XDG_DATA_HOME both point below dir_, so the tests do not touch the trash of whoever
  // runs them. The process id and test name in the folder's name keep test processes running side
  // by side apart.
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tarvo-trash-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    // The detach has to come before remove_all, which cannot remove a folder that is still a mount
    // point. MNT_DETACH works even while something holds the file system open.
    if (mounted_) ::umount2(mounted_->c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  // Returns the path so that a test can make and name the folder in one expression. The temporary
  // stream closes at the end of its statement, so "a.md" is complete before the folder is put in
  // the trash.
  fs::path Folder(const fs::path& p) {
    fs::create_directories(p);
    std::ofstream(p / "a.md") << "# A\n";
    return p;
  }
  // A tmpfs at `at`; false when this process may not mount.
  bool Mount(const fs::path& at) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") != 0) return false;
    // Set only once the mount has succeeded, so TearDown unmounts nothing that was not mounted
    // here.
    mounted_ = at;
    return true;
  }

  fs::path dir_;
  std::optional<fs::path> mounted_;
  Trash trash_;
};

TEST_F(TrashTest, AFolderOnTheHomeFileSystemGoesToTheHomeTrash) {
  fs::path vault = Folder(dir_ / "my notes");
  auto put_vault = trash_.Put(vault.string());
  ASSERT_TRUE(put_vault) << put_vault.error().Message();

  const fs::path home = dir_ / "data" / "Trash";
  EXPECT_FALSE(fs::exists(vault));
  EXPECT_EQ(ReadText(home / "files" / "my notes" / "a.md"), "# A\n");
  const std::string info = ReadText(home / "info" / "my notes.trashinfo");
  // MatchesRegex must match the whole text, so nothing may follow the newline after the date. Only
  // the date's shape is checked, because trash_ runs on the system clock here.
  EXPECT_THAT(info, MatchesRegex("\\[Trash Info\\]\nPath=" + Encoded(vault.string()) +
                                 "\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                 "[0-9]{2}\n"));
  // Pins the encoding with a literal, since the pattern above is itself built with Encoded: the
  // space has to arrive as "%20".
  EXPECT_THAT(info, HasSubstr("/my%20notes\n"));
  EXPECT_EQ(Mode(home / "files"), 0700u);
  EXPECT_EQ(Mode(home / "info"), 0700u);
  EXPECT_EQ(Mode(home / "info" / "my notes.trashinfo"), 0600u);

  // A second reader of the trash sees it as restorable from where it was.
  if (::access("/usr/bin/trash-list", X_OK) == 0) {
    // The command inherits the environment set by SetUp and so looks in the same home trash.
    EXPECT_THAT(Output("trash-list 2>/dev/null"), HasSubstr(vault.string()));
  }
}

TEST_F(TrashTest, NamesThatClashGetANumber) {
  // The three folders differ only in their parents, so the second and third find "vault" taken and
  // become "vault.2" and "vault.3".
  for (const char* parent : {"one", "two", "three"}) {
    fs::path v = Folder(dir_ / parent / "vault");
    auto put_v = trash_.Put(v.string());
    ASSERT_TRUE(put_v) << put_v.error().Message();
  }
  const fs::path files = dir_ / "data" / "Trash" / "files";
  EXPECT_TRUE(fs::exists(files / "vault"));
  EXPECT_TRUE(fs::exists(files / "vault.2"));
  EXPECT_TRUE(fs::exists(files / "vault.3"));
  // The info file takes the number of the item it describes, while its path keeps the original,
  // unnumbered name.
  EXPECT_THAT(ReadText(dir_ / "data" / "Trash" / "info" / "vault.3.trashinfo"),
              HasSubstr("/three/vault\n"));
}

TEST_F(TrashTest, AFailedMoveLeavesNoInfoBehind) {
  auto missing = trash_.Put((dir_ / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("gone"));
  // is_empty throws for a folder that does not exist, so this also needs the info folder to have
  // been made before Put failed.
  EXPECT_TRUE(fs::is_empty(dir_ / "data" / "Trash" / "info"));
  EXPECT_FALSE(trash_.Put("relative/path"));
}

// Replaces the absolute value from SetUp. The relative "data" is passed over in favour of
// $HOME/.local/share, which here lies below dir_/home.
TEST_F(TrashTest, ARelativeDataHomeMeansTheOneUnderTheHome) {
  ::setenv("XDG_DATA_HOME", "data", 1);
  fs::path v = Folder(dir_ / "v");
  auto put_v = trash_.Put(v.string());
  ASSERT_TRUE(put_v) << put_v.error().Message();
  EXPECT_TRUE(fs::exists(dir_ / "home" / ".local" / "share" / "Trash" / "files" / "v"));
}

TEST_F(TrashTest, AnotherVolumeUsesItsOwnTrashWithRelativePaths) {
  // The tmpfs is a file system of its own, which is what makes Put treat the folder as another
  // volume. The three cases below share it and depend on their order: no ".Trash", then a link by
  // that name, then a real folder.
  const fs::path volume = dir_ / "volume";
  if (!Mount(volume)) GTEST_SKIP() << "this process may not mount a file system";
  const std::string uid = std::to_string(::getuid());

  // No shared trash folder: ".Trash-<uid>" at the top.
  fs::path first = Folder(volume / "notes" / "first");
  auto put_first = trash_.Put(first.string());
  ASSERT_TRUE(put_first) << put_first.error().Message();
  EXPECT_TRUE(fs::exists(volume / (".Trash-" + uid) / "files" / "first" / "a.md"));
  // Relative to the volume's top, <volume>/notes/first becomes "notes/first"; matching from
  // "Path=" on proves there is no leading slash.
  EXPECT_THAT(ReadText(volume / (".Trash-" + uid) / "info" / "first.trashinfo"),
              HasSubstr("\nPath=notes/first\n"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "Trash" / "info" / "first.trashinfo"));

  // A shared ".Trash" that is only a symbolic link is not used.
  fs::create_directories(volume / "elsewhere");
  ::chmod((volume / "elsewhere").c_str(), 01777);
  // The link's target already has mode 01777, so being a link is the only thing that rules it out.
  fs::create_directory_symlink(volume / "elsewhere", volume / ".Trash");
  fs::path second = Folder(volume / "second");
  auto put_second = trash_.Put(second.string());
  ASSERT_TRUE(put_second) << put_second.error().Message();
  EXPECT_TRUE(fs::exists(volume / (".Trash-" + uid) / "files" / "second"));
  EXPECT_FALSE(fs::exists(volume / "elsewhere" / uid));

  // A real sticky ".Trash": the user's folder inside it.
  fs::remove(volume / ".Trash");
  // The link has to be gone first, because create_directory accepts a link to a folder as already
  // there and makes nothing. A new folder has no sticky bit, hence the chmod after it.
  fs::create_directory(volume / ".Trash");
  ::chmod((volume / ".Trash").c_str(), 01777);
  fs::path third = Folder(volume / "third");
  auto put_third = trash_.Put(third.string());
  ASSERT_TRUE(put_third) << put_third.error().Message();
  EXPECT_TRUE(fs::exists(volume / ".Trash" / uid / "files" / "third"));
  EXPECT_THAT(ReadText(volume / ".Trash" / uid / "info" / "third.trashinfo"),
              HasSubstr("\nPath=third\n"));

  // A second reader of the trash finds the volume's items where they were.
  if (::access("/usr/bin/trash-list", X_OK) == 0) {
    const std::string listed = Output("trash-list 2>/dev/null");
    // The two items lie in different trashes of the volume, ".Trash-<uid>" and ".Trash/<uid>", so
    // the reader has to find both.
    EXPECT_THAT(listed, HasSubstr((volume / "notes" / "first").string())) << listed;
    EXPECT_THAT(listed, HasSubstr((volume / "third").string())) << listed;
  }
}

TEST(Encoded, KeepsWhatAUrlPathMayHoldAndEncodesTheRest) {
  // Encoding works byte by byte: "ü" is the two UTF-8 bytes C3 BC and becomes two escapes. The
  // slashes stay, so the path keeps its segments.
  EXPECT_EQ(Encoded("/home/a b/ü~-_.$&+,:;=@x"), "/home/a%20b/%C3%BC~-_.$&+,:;=@x");
  // "%" must be encoded itself, or a name holding "%25" would decode to something else.
  EXPECT_EQ(Encoded("100%#?"), "100%25%23%3F");
}

}  // namespace
}  // namespace tarvo::adapter::trash
