/*
 * Tests the choice of the starting vault against the real file-backed registry, kept in a
 * temporary folder. Each test starts with no list file, fills the registry step by step and asks
 * again after each change, so the order of the steps matters.
 */
#include "app/start.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adapter/appstate/vault_registry.hpp"
#include "core/usecase/vault/errors.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using core::domain::Vault;

class VaultToShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("tarvo-start-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    registry_ = adapter::appstate::VaultRegistry::At((dir_ / "vaults.json").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::unique_ptr<adapter::appstate::VaultRegistry> registry_;
  const Vault a_{"01HZXA0000000000000000000A", "Notes", "/home/p/notes"};
  const Vault b_{"01HZXB0000000000000000000B", "Work", "/home/p/work"};
};

TEST_F(VaultToShowTest, AskedThenLastThenFirstThenNone) {
  EXPECT_EQ(VaultToShow(*registry_, "").value(), std::nullopt);  // no list yet

  ASSERT_TRUE(registry_->Save(a_));
  ASSERT_TRUE(registry_->Save(b_));
  // Both are saved but neither was opened, so the first saved is the answer.
  EXPECT_EQ(VaultToShow(*registry_, "").value(), a_);
  ASSERT_TRUE(registry_->Opened(b_.ID));
  EXPECT_EQ(VaultToShow(*registry_, "").value(), b_);

  // The name is matched whatever its case: "notes" finds "Notes".
  EXPECT_EQ(VaultToShow(*registry_, "notes").value(), a_);
  EXPECT_EQ(VaultToShow(*registry_, a_.ID).value(), a_);
  EXPECT_EQ(VaultToShow(*registry_, "/home/p/notes").value(), a_);

  // The vault shown last was forgotten: the first one is shown.
  ASSERT_TRUE(registry_->Remove(b_.ID));
  EXPECT_EQ(VaultToShow(*registry_, "").value(), a_);
}

TEST_F(VaultToShowTest, UnknownVaultsAndUnreadableListsAreErrors) {
  ASSERT_TRUE(registry_->Save(a_));
  auto unknown = VaultToShow(*registry_, "diary");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), core::usecase::vault::ErrUnknown));

  // JSON cut off in the middle, so reading the list fails.
  std::ofstream(dir_ / "vaults.json", std::ios::trunc) << "{\"vaults\": [";
  EXPECT_FALSE(VaultToShow(*registry_, ""));
  // Asking for a vault that was saved fails as well, since looking it up needs the list.
  EXPECT_FALSE(VaultToShow(*registry_, "Notes"));
}

}  // namespace
}  // namespace tarvo::app
