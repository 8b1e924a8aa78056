// Adding, renaming, forgetting and erasing vaults over real folders, a real vault list, a real
// index file and the real desktop trash.
#include "core/usecase/vault/vaults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adapter/appstate/vault_registry.hpp"
#include "adapter/filesystem/identity.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/vault/repository.hpp"
#include "adapter/trash/trash.hpp"

namespace tarvo::core::usecase::vault {
namespace {

namespace fs = std::filesystem;
using base::Context;
using ::testing::HasSubstr;

// Each test runs the use cases against the real adapters inside a directory of its own, which
// holds the vault folders, the list, the index database and the trash. The helpers build a use
// case afresh for each call around the fixture's shared members, so a vault listed by one call is
// seen by the next. Tests then compare the returned result with what the list and the disk hold,
// because a refusal must leave both as they were.
class VaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep parallel runs and tests out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("tarvo-vaults-" + std::to_string(::getpid()) + "-" + info->name());
    // A run that died before TearDown may have left this directory behind, and an old vaults.json
    // would upset the counts of listed vaults.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    registry_ = adapter::appstate::VaultRegistry::At((dir_ / "vaults.json").string());
    auto db = adapter::index::Open(Context::Background(), (dir_ / "index.db").string(), {});
    ASSERT_TRUE(db) << db.error().Message();
    // The database moves to its lasting place before its write pool is taken, since the local
    // result ends with SetUp.
    db_ = std::make_unique<adapter::index::DB>(std::move(*db));
    index_ = std::make_unique<adapter::index::vault::Repository>(db_->WritePool());
  }
  void TearDown() override {
    // Null when SetUp stopped at its assertion: TearDown still runs then.
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  std::string Folder(const std::string& name) {
    fs::create_directories(dir_ / name);
    return (dir_ / name).string();
  }
  // The use cases keep references to the fixture's members, so none may outlive the test.
  Add Adding() { return Add{identity_, *registry_, {}}; }
  Forget Forgetting() { return Forget{*registry_, *index_}; }
  Erase Erasing() { return Erase{identity_, trash_, Forgetting()}; }

  fs::path dir_;
  adapter::filesystem::Identity identity_{adapter::filesystem::Options{}};
  adapter::trash::Trash trash_;
  std::unique_ptr<adapter::appstate::VaultRegistry> registry_;
  // Declared before index_ and so destroyed after it, as the repository was built on this
  // database's pool.
  std::unique_ptr<adapter::index::DB> db_;
  std::unique_ptr<adapter::index::vault::Repository> index_;
};

TEST_F(VaultsTest, AddRefusesWhatCannotBeAVault) {
  ASSERT_TRUE(Adding().Execute(Folder("outer"), ""));
  std::ofstream(dir_ / "file") << "x";
  // A null `is` marks a refusal that is checked by its text alone.
  struct Case {
    std::string root;
    const base::Error* is;
    std::string says;
  } cases[] = {
      {"relative/path", nullptr, "vault path must be absolute, got \"relative/path\""},
      {(dir_ / "file").string(), &ErrUnreadable, "this folder cannot be read as a vault: "},
      {(dir_ / "missing").string(), &ErrUnreadable, "this folder cannot be read as a vault: "},
      {Folder("outer/inner"), &ErrOverlaps, "is inside the vault outer at"},
      {dir_.string(), &ErrOverlaps, "holds the vault outer at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto got = Adding().Execute(c.root, "");
    ASSERT_FALSE(got);
    if (c.is) {
      EXPECT_TRUE(base::Is(got.error(), *c.is)) << got.error().Message();
    }
    EXPECT_THAT(got.error().Message(), HasSubstr(c.says));
  }
  EXPECT_EQ(registry_->All()->size(), 1u) << "nothing was listed";
}

TEST_F(VaultsTest, AddMakesNamesFreeAndKnowsCopiesFromMoves) {
  auto one = Adding().Execute(Folder("a/notes"), "");
  auto two = Adding().Execute(Folder("b/notes"), "");
  // Case is ignored while looking for a free name: NOTES clashes with "notes", NOTES 2 with "notes
  // 2", so NOTES 3 is the first one free.
  auto three = Adding().Execute(Folder("c/notes"), "NOTES");
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(one->Name, "notes");
  EXPECT_EQ(two->Name, "notes 2");
  EXPECT_EQ(three->Name, "NOTES 3");

  // The same folder again only renames it.
  auto again = Adding().Execute(one->Path, "Journal");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ID, one->ID);
  EXPECT_EQ(registry_->All()->size(), 3u);

  // A copy carries the same identity: refused. A move: the listed path follows.
  fs::copy(one->Path, dir_ / "copy", fs::copy_options::recursive);
  auto copy = Adding().Execute((dir_ / "copy").string(), "");
  ASSERT_FALSE(copy);
  EXPECT_TRUE(base::Is(copy.error(), ErrCopy)) << copy.error().Message();
  fs::remove_all(dir_ / "copy");
  // The rename leaves nothing at the listed path, which is what tells a move from the copy above,
  // where both folders existed.
  fs::rename(one->Path, dir_ / "moved");
  auto moved = Adding().Execute((dir_ / "moved").string(), "Journal");
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_EQ(moved->ID, one->ID);
  // Read back from the list, as the returned vault alone would not show that the new path was
  // stored.
  EXPECT_EQ((*registry_->Find(one->ID))->Path, (dir_ / "moved").string());
}

TEST_F(VaultsTest, RenameKeepsNamesApartWithoutRegardToCase) {
  auto a = Adding().Execute(Folder("a"), "Work");
  auto b = Adding().Execute(Folder("b"), "Home");
  ASSERT_TRUE(a && b);
  // Renamed stays empty, so the successful rename below also covers having no listener; calling an
  // empty std::function would throw.
  Rename rename{*registry_, *index_};
  auto taken = rename.Execute(Context::Background(), *b, "WORK");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::Is(taken.error(), ErrNameTaken));
  EXPECT_FALSE(rename.Execute(Context::Background(), *b, ""));
  // Work and WORK are the same name by SameName, yet a vault does not clash with itself.
  auto own = rename.Execute(Context::Background(), *a, "WORK");
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_EQ((*registry_->Find(a->ID))->Name, "WORK");
}

TEST_F(VaultsTest, TheLastVaultIsKept) {
  auto only = Adding().Execute(Folder("only"), "");
  ASSERT_TRUE(only);
  // Both calls finish before the loop body starts, so Erase runs on a vault that Forget has just
  // refused.
  for (auto got : {Forgetting().Execute(Context::Background(), *only),
                   Erasing().Execute(Context::Background(), *only)}) {
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrLastVault)) << got.error().Message();
  }
  // Erase has to refuse before it touches the trash, or a vault still listed would lose its
  // folder.
  EXPECT_TRUE(fs::exists(only->Path));
}

TEST_F(VaultsTest, EraseTrashesOnlyAFolderThatIsProvablyTheVault) {
  // This vault is never erased, so the refusal at the end cannot come from the rule about the last
  // vault.
  auto keep = Adding().Execute(Folder("keep"), "");
  auto erased = Adding().Execute(Folder("erased"), "");
  auto gone = Adding().Execute(Folder("gone"), "");
  auto other = Adding().Execute(Folder("other"), "");
  ASSERT_TRUE(keep && erased && gone && other);

  ASSERT_TRUE(Erasing().Execute(Context::Background(), *erased));
  EXPECT_FALSE(fs::exists(erased->Path));
  // SetUp points XDG_DATA_HOME at this data folder, which keeps the test out of the user's own
  // trash.
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Trash" / "files" / "erased"));
  EXPECT_FALSE(*registry_->Find(erased->ID));

  // A folder that is gone is only forgotten.
  fs::remove_all(gone->Path);
  ASSERT_TRUE(Erasing().Execute(Context::Background(), *gone));
  EXPECT_FALSE(*registry_->Find(gone->ID));

  // A folder that now carries another identity stays where it is, and stays listed.
  fs::remove_all(fs::path(other->Path) / ".tarvo");
  // With .tarvo removed, the folder gets a new identity while the list still holds the old one for
  // the same path.
  ASSERT_TRUE(identity_.Ensure(other->Path, std::chrono::system_clock::now()));
  auto refused = Erasing().Execute(Context::Background(), *other);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrUnreadable));
  EXPECT_TRUE(fs::exists(other->Path));
  EXPECT_TRUE(*registry_->Find(other->ID));
}

}  // namespace
}  // namespace tarvo::core::usecase::vault
