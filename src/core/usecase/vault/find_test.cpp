/*
 * Runs Find against a real registry stored as a file in a temporary folder made anew for each
 * test. The cases cover a match, no match and a registry that cannot be read.
 */
#include "core/usecase/vault/find.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "adapter/appstate/vault_registry.hpp"
#include "base/files.hpp"

namespace tarvo::core::usecase::vault {
namespace {

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "find-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // tmpl holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    registry_ = adapter::appstate::VaultRegistry::At(dir_ + "/vaults.json");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::unique_ptr<adapter::appstate::VaultRegistry> registry_;
};

TEST_F(FindTest, FindsByIdentityNameOrPath) {
  domain::Vault notes{"01HZX3J4Q5R6S7T8V9W0XYZABC", "Notes", dir_ + "/notes"};
  ASSERT_TRUE(registry_->Save(notes));
  Find find{*registry_};
  // The vault is saved as "Notes", so "notes" checks that case is ignored, and the added slash
  // checks that a folder path matches with or without it.
  for (const std::string& arg : {notes.ID, std::string("notes"), notes.Path, notes.Path + "/"}) {
    auto got = find.Execute(arg);
    ASSERT_TRUE(got.has_value()) << arg << ": " << got.error().Message();
    EXPECT_EQ(*got, notes);
  }
}

TEST_F(FindTest, NothingFoundIsUnknownAndNamesTheArgument) {
  ASSERT_TRUE(registry_->Save({"01HZX3J4Q5R6S7T8V9W0XYZABC", "Notes", dir_ + "/notes"}));
  Find find{*registry_};
  auto got = find.Execute("x");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrUnknown));
  EXPECT_EQ(got.error().Message(), R"(this installation holds no such vault: no vault called "x")");

  // An empty argument must match nothing rather than the one vault listed.
  auto empty = find.Execute("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(),
            R"(this installation holds no such vault: no vault called "")");
}

TEST_F(FindTest, RegistryFailureIsReturnedNotCalledUnknown) {
  // The content is not valid JSON, so the lookup itself fails, and Execute must pass that error on
  // without wrapping ErrUnknown.
  ASSERT_TRUE(base::ReplaceFile(registry_->Path(), "{broken"));
  auto got = Find{*registry_}.Execute("notes");
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(base::Is(got.error(), ErrUnknown));
  // The list is named, not where the configuration folder lies: the doors show this to agents.
  EXPECT_TRUE(got.error().Message().starts_with("read the list of vaults ("))
      << got.error().Message();
}

}  // namespace
}  // namespace tarvo::core::usecase::vault
