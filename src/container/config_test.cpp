/*
 * Checks how the configuration chooses paths, makes folders, reads settings and sizes windows,
 * against real files and real environment variables. The fixture gives each test an empty
 * temporary folder and clears the three variables that the defaults depend on, so a test sees only
 * what it sets. Because the environment belongs to the whole process, these tests must not run
 * concurrently on threads of one process.
 */
#include "container/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace tarvo::container {
namespace {

namespace fs = std::filesystem;

// Each test starts from a clean environment: its own temporary folder, and the XDG and HOME
// variables unset unless the test sets them. Everything is put back afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel test processes, and tests within one process,
    // out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("tarvo-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended early may have left a folder of this name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
      // Only variables that were set are saved, which lets TearDown tell an unset variable from an
      // empty one.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Unsetting all three first removes values a test set for variables that had none before;
    // restoring alone would leak them into later tests.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) ::unsetenv(name);
    for (auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(dir_);
  }
  static void Set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }
  static unsigned Mode(const fs::path& p) {
    // Zeroed so that a failed stat yields mode 0 along with the recorded failure, not leftover
    // memory.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
    // plain 0755 folder compares equal.
    return st.st_mode & 07777;
  }

  fs::path dir_;
  std::map<std::string, std::string> saved_;
};

// Both XDG variables are set on purpose: the configuration folder must lose to the vault list's
// folder, while the cache folder must still be used.
TEST_F(ConfigTest, OnlyTheVaultListGivenKeepsSettingsAndThemesBesideIt) {
  Set("XDG_CONFIG_HOME", dir_ / "config");
  Set("XDG_CACHE_HOME", dir_ / "cache");
  Config c;
  c.RegistryPath = (dir_ / "x" / "vaults.json").string();

  EXPECT_EQ(c.SettingsFile().value(), (dir_ / "x" / "tarvo.json").string());
  Folder themes = c.ThemesFolder();
  EXPECT_TRUE(themes.Made);
  EXPECT_EQ(themes.Path, (dir_ / "x" / "themes").string());
  EXPECT_TRUE(fs::is_directory(themes.Path));
  EXPECT_EQ(Mode(themes.Path), 0755u);
  // Beside accepts a name that no other operation asks for, and the file need not exist.
  EXPECT_EQ(c.Beside("agents.json").value(), (dir_ / "x" / "agents.json").string());

  // The index stays in the cache folder.
  EXPECT_EQ(c.IndexPathOrDefault().value(), (dir_ / "cache" / "tarvo" / "index.db").string());
  EXPECT_EQ(c.Registry().value()->Path(), c.RegistryPath);
}

TEST_F(ConfigTest, DefaultsFollowTheXdgFoldersThenHome) {
  Set("HOME", dir_ / "home");
  Config c;
  EXPECT_EQ(c.SettingsFile().value(), (dir_ / "home/.config/tarvo/tarvo.json").string());
  EXPECT_EQ(c.IndexPathOrDefault().value(), (dir_ / "home/.cache/tarvo/index.db").string());
  EXPECT_EQ(c.ThemesFolder().Path, (dir_ / "home/.config/tarvo/themes").string());
  EXPECT_EQ(c.Registry().value()->Path(), (dir_ / "home/.config/tarvo/vaults.json").string());
  // Without RegistryPath there is no folder to be beside, even though a default list path exists.
  EXPECT_FALSE(c.Beside("tarvo.json"));

  // The same Config is asked again after the environment changes, which shows that paths are
  // worked out on each call and not remembered.
  Set("XDG_CONFIG_HOME", dir_ / "config");
  Set("XDG_CACHE_HOME", dir_ / "cache");
  EXPECT_EQ(c.SettingsFile().value(), (dir_ / "config/tarvo/tarvo.json").string());
  EXPECT_EQ(c.IndexPathOrDefault().value(), (dir_ / "cache/tarvo/index.db").string());
  EXPECT_EQ(Mode(dir_ / "cache" / "tarvo"), 0755u);
  EXPECT_EQ(c.Registry().value()->Path(), (dir_ / "config/tarvo/vaults.json").string());

  // An empty variable counts as unset.
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(c.SettingsFile().value(), (dir_ / "home/.config/tarvo/tarvo.json").string());
}

// SetUp has already cleared the variables, so nothing is left to derive a default from.
TEST_F(ConfigTest, WithoutHomeOrXdgFoldersTheDefaultsCannotBeWorkedOut) {
  Config c;
  EXPECT_FALSE(c.SettingsFile());
  EXPECT_FALSE(c.IndexPathOrDefault());
  EXPECT_FALSE(c.Registry());
  Folder themes = c.ThemesFolder();
  EXPECT_TRUE(themes.Path.empty());
  EXPECT_FALSE(themes.Made);

  // Paths given explicitly need neither.
  c.RegistryPath = (dir_ / "vaults.json").string();
  // Two missing levels, so the test covers making the parents as well as the last folder.
  c.IndexPath = (dir_ / "deep" / "er" / "index.db").string();
  EXPECT_EQ(c.SettingsFile().value(), (dir_ / "tarvo.json").string());
  EXPECT_EQ(c.Registry().value()->Path(), c.RegistryPath);
  EXPECT_EQ(c.IndexPathOrDefault().value(), c.IndexPath);
  EXPECT_TRUE(fs::is_directory(dir_ / "deep" / "er"));
  EXPECT_EQ(Mode(dir_ / "deep"), 0755u);
  EXPECT_FALSE(fs::exists(c.IndexPath));  // only the folder is made
}

// The vault list is given as well, so each explicit path has to beat a fallback that would have
// succeeded.
TEST_F(ConfigTest, ExplicitPathsWinOverTheVaultListsFolder) {
  Config c;
  c.RegistryPath = (dir_ / "x" / "vaults.json").string();
  c.SettingsPath = (dir_ / "elsewhere.json").string();
  c.ThemesPath = (dir_ / "my themes").string();
  EXPECT_EQ(c.SettingsFile().value(), c.SettingsPath);
  EXPECT_EQ(c.ThemesFolder().Path, c.ThemesPath);
  EXPECT_TRUE(fs::is_directory(c.ThemesPath));
}

TEST_F(ConfigTest, RelativeVaultListKeepsItsNeighboursRelative) {
  Config c;
  c.RegistryPath = "vaults.json";
  EXPECT_EQ(c.SettingsFile().value(), "tarvo.json");
  c.RegistryPath = "some/where/../vaults.json";
  // The ".." is resolved in the text of the path, giving "some", without turning it into an
  // absolute path.
  EXPECT_EQ(c.SettingsFile().value(), "some/tarvo.json");
}

// A plain file stands where a folder is needed. This fails for every user, including root, whereas
// a permission-based setup would not.
TEST_F(ConfigTest, FoldersThatCannotBeMadeAreReported) {
  std::ofstream(dir_ / "file") << "not a folder";
  Config c;
  c.IndexPath = (dir_ / "file" / "index.db").string();
  auto index = c.IndexPathOrDefault();
  ASSERT_FALSE(index);
  EXPECT_NE(index.error().Message().find("file"), std::string::npos) << index.error().Message();

  c.ThemesPath = (dir_ / "file" / "themes").string();
  Folder themes = c.ThemesFolder();
  EXPECT_EQ(themes.Path, c.ThemesPath);  // still named, so a caller can report and go on
  EXPECT_FALSE(themes.Made);

  // With IndexPath cleared, the fallback needs "tarvo" below a plain file, so the cache branch
  // must report its failure too.
  Set("XDG_CACHE_HOME", dir_ / "file");
  c.IndexPath.clear();
  EXPECT_FALSE(c.IndexPathOrDefault());
}

TEST_F(ConfigTest, SettingsAreReadBesideTheVaultListAndFeedTheIndexing) {
  Config c;
  c.RegistryPath = (dir_ / "vaults.json").string();
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before Settings reads it.
  std::ofstream(dir_ / "tarvo.json")
      << R"({"indexing": {"embedding": {"model": {"max_tokens": 64}, "indexing": {"use": ""}},
              "recognition": {"dir": "/models"}}})";
  auto settings = c.Settings();
  ASSERT_TRUE(settings) << settings.error().Message();
  Config indexed = c.Indexing(settings->Indexing);
  EXPECT_EQ(indexed.Embedding.Model.MaxTokens, 64);
  EXPECT_EQ(indexed.Recognition.Dir, "/models");
  EXPECT_EQ(indexed.RegistryPath, c.RegistryPath);
  EXPECT_EQ(c.Recognition.Dir, "") << "the original is left as it was";

  // Opening the file again truncates it. Broken JSON must surface as an error and not quietly turn
  // into defaults.
  std::ofstream(dir_ / "tarvo.json") << "{not json";
  EXPECT_FALSE(c.Settings());
}

TEST_F(ConfigTest, CuttingBoundsSmallWindowsOnlyWhenVectorsAreMade) {
  struct Case {
    std::string use;
    int maxTokens;
    int limit;
  };
  // In order: 2 * 256 = 512; no token count gives 1000; a negative count is treated as none; and
  // without vectors the 256 is ignored and Limit stays 0.
  for (const Case& k : {Case{"local", 256, 512}, Case{"service", 0, 1000}, Case{"local", -3, 1000},
                        Case{"", 256, 0}}) {
    Config c;
    c.Embedding.Indexing.Use = k.use;
    c.Embedding.Model.MaxTokens = k.maxTokens;
    core::window::Sizes sizes = c.Cutting();
    EXPECT_EQ(sizes.Limit, k.limit) << k.use << " " << k.maxTokens;
    // Cutting touches Limit alone, so the other two sizes keep their defaults in every case.
    EXPECT_EQ(sizes.Large, 0);
    EXPECT_EQ(sizes.Small, 0);
  }
}

}  // namespace
}  // namespace tarvo::container
