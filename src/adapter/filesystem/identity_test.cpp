/*
 * Runs the configuration functions and the Identity port against real files in temporary folders.
 * The tests follow one rule through its cases: an identity is made once, and whatever already lies
 * in the configuration's place is read or reported, but not replaced. They cover a fresh folder,
 * an application folder that links out of the vault, threads racing to initialise, malformed files
 * and roots without a configuration. Each test makes its own TempFolder, so their order does not
 * matter.
 */
#include "adapter/filesystem/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/filesystem/app_folder.hpp"
#include "adapter/filesystem/test_folder.hpp"
#include "core/ulid/ulid.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using testing::Get;
using testing::MakeDir;
using testing::ModeOf;
using testing::Put;
using testing::TempFolder;

// A fixed instant: identities made for it share the ten characters that encode the milliseconds
// and differ in the random rest.
const auto kNow =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));

TEST(IdentityTest, InitializeMakesTheIdentityOnce) {
  TempFolder vault;
  auto made = Initialize(vault.Path(), "", kNow);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(made->V, 1);
  EXPECT_TRUE(made->Ignore.empty());
  ASSERT_TRUE(core::ulid::Valid(made->ID));
  auto same_ms = core::ulid::New(kNow);
  ASSERT_TRUE(same_ms.has_value());
  EXPECT_EQ(made->ID.substr(0, 10), same_ms->substr(0, 10));  // the time part

  // Compared byte for byte, which pins the key order, the two-space indent, the closing newline
  // and the absence of ignore when there are no patterns.
  EXPECT_EQ(Get(vault / ".tarvo/config.json"),
            "{\n  \"v\": 1,\n  \"id\": \"" + made->ID + "\"\n}\n");
  EXPECT_EQ(ModeOf(vault / ".tarvo/config.json"), 0644u);
  EXPECT_EQ(ModeOf(vault / ".tarvo"), 0755u);

  // The empty name and .tarvo must lead to the same file; the later time would show in the ID if a
  // new identity were made.
  auto again = Initialize(vault.Path(), ".tarvo", kNow + std::chrono::hours(1));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *made);

  Identity identity({});
  EXPECT_EQ(identity.Of(vault.Path()).value(), made->ID);
  EXPECT_EQ(identity.Ensure(vault.Path(), kNow).value(), made->ID);

  // Another service folder is another configuration.
  Identity other({.ServiceDir = ".other"});
  EXPECT_EQ(other.Of(vault.Path()).value(), std::nullopt);
  auto other_id = other.Ensure(vault.Path(), kNow);
  ASSERT_TRUE(other_id.has_value());
  EXPECT_NE(*other_id, made->ID);
  EXPECT_TRUE(testing::Exists(vault / ".other/config.json"));
}

TEST(IdentityTest, AnApplicationFolderLeadingOutIsNeitherReadNorWritten) {
  TempFolder tmp;
  MakeDir(tmp / "vault");
  MakeDir(tmp / "elsewhere");
  testing::Link(tmp / "elsewhere", tmp / "vault/.tarvo");
  auto made = Initialize(tmp / "vault", "", kNow);
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(base::Is(made.error(), ErrAppFolderOutside)) << made.error().Message();
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "elsewhere"));

  // A configuration out there is not taken for the vault's either.
  Put(tmp / "elsewhere/config.json", "{\"v\": 1, \"id\": \"01JA0000000000000000000000\"}\n");
  auto read = ReadConfig(tmp / "vault", "");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(base::Is(read.error(), ErrAppFolderOutside));
  Identity id({});
  // Of must fail here rather than answer nullopt, which would pass the folder off as one without
  // an identity.
  EXPECT_FALSE(id.Of(tmp / "vault").has_value());
}

TEST(IdentityTest, ConcurrentInitializersAgree) {
  TempFolder vault;
  // Sized before the threads start: each writes its own element through a reference, which growth
  // of the vector would invalidate.
  std::vector<std::string> ids(8);
  {
    // Leaving this block destroys the jthreads, which joins them, so the ids are complete when
    // they are compared.
    std::vector<std::jthread> threads;
    for (auto& id : ids)
      threads.emplace_back([&] { id = Initialize(vault.Path(), "", kNow).value_or(Config{}).ID; });
  }
  // A failed call leaves an empty ID; if all eight failed they would still agree, so validity is
  // checked as well.
  EXPECT_TRUE(core::ulid::Valid(ids[0]));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(ReadConfig(vault.Path(), "")->ID, ids[0]);
}

TEST(IdentityTest, ReadConfigTellsWhatIsWrong) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the file is read
  };
  // The first entry is used again after the loop, so it must stay first. The second shows that
  // version 7 and the unknown key x are accepted.
  const Case cases[] = {
      {"full", R"({"v": 1, "id": "01HB0000000000000000000000", "ignore": ["a/", "*.tmp"]})", ""},
      {"later version", R"({"v": 7, "id": "01HB0000000000000000000000", "x": true})", ""},
      {"not json", "{\"v\": 1,", "vault configuration is unreadable: "},
      {"not an object", "[1, 2]", "vault configuration is unreadable: "},
      {"id of the wrong type", R"({"v": 1, "id": 12})", "vault configuration is unreadable: "},
      {"ignore of the wrong type", R"({"id": "01HB0000000000000000000000", "ignore": "a/"})",
       "vault configuration is unreadable: "},
      {"short id", R"({"v": 1, "id": "01HB"})",
       R"(vault configuration holds "01HB": not a valid ULID)"},
      {"lower case id", R"({"v": 1, "id": "01hb0000000000000000000000"})",
       R"(vault configuration holds "01hb0000000000000000000000": not a valid ULID)"},
      {"letters outside the alphabet", R"({"v": 1, "id": "01HB000000000000000000000U"})",
       R"(vault configuration holds "01HB000000000000000000000U": not a valid ULID)"},
      {"quoted in the message", R"({"id": "a\"b\n"})",
       R"(vault configuration holds "a\"b\n": not a valid ULID)"},
      {"no id", R"({"v": 1})", R"(vault configuration holds "": not a valid ULID)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder vault;
    Put(vault / ".tarvo/config.json", c.text);
    auto got = ReadConfig(vault.Path(), ".tarvo");
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->ID, "01HB0000000000000000000000");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    // The unreadable cases give just the start of the message, without the detail that follows;
    // those ending in ULID are compared in full below.
    EXPECT_TRUE(got.error().Message().starts_with(c.error)) << got.error().Message();
    if (c.error.ends_with("ULID")) {
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(base::Is(got.error(), core::ulid::ErrNotULID));
    }
    // A configuration that cannot be read is never replaced by a new one.
    EXPECT_FALSE(Initialize(vault.Path(), "", kNow).has_value());
    EXPECT_FALSE(Identity({}).Of(vault.Path()).has_value());
    EXPECT_EQ(Get(vault / ".tarvo/config.json"), c.text);
  }
  // The TempFolder ends with the lambda; the Config outlives it because it owns its strings.
  auto full = [&] {
    TempFolder vault;
    Put(vault / ".tarvo/config.json", cases[0].text);
    return ReadConfig(vault.Path(), "");
  }();
  ASSERT_TRUE(full.has_value());
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*full, (Config{1, "01HB0000000000000000000000", {"a/", "*.tmp"}}));
}

TEST(IdentityTest, FoldersWithoutConfigurationAreNotKnown) {
  TempFolder tmp;
  MakeDir(tmp / "plain");
  Put(tmp / "file", "x");
  Identity identity({});
  for (std::string root : {tmp / "plain", tmp / "missing", tmp / "file"}) {
    SCOPED_TRACE(root);
    auto of = identity.Of(root);
    ASSERT_TRUE(of.has_value()) << of.error().Message();
    EXPECT_EQ(*of, std::nullopt);
    auto read = ReadConfig(root, "");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(base::Is(read.error(), ErrNotAVault));
  }
  // Of gave the same answer for an empty folder, a missing one and a plain file; Readable is what
  // tells them apart.
  EXPECT_TRUE(identity.Readable(tmp / "plain").has_value());
  auto missing = identity.Readable(tmp / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
  auto file = identity.Readable(tmp / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Message(), (tmp / "file") + " is not a directory");
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
