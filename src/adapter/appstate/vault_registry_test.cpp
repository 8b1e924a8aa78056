/*
 * Tests the vault registry against real files in a temporary folder, mostly by making a change
 * through one operation and then checking both what the queries return and the exact bytes on
 * disk. Hand-written files cover forms the registry does not produce itself, such as old versions,
 * odd key spellings and broken JSON. Where an operation must write nothing, the file's inode is
 * compared before and after, since rewriting the same bytes would still replace the file. Further
 * tests cover the default location, which depends on environment variables, and changes from
 * several threads at once.
 */
#include "adapter/appstate/vault_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "base/files.hpp"

namespace tarvo::adapter::appstate {
namespace {

using core::domain::Vault;

// The folders need not exist: the registry stores and compares paths as text and does not look at
// what lies there.
const Vault kNotes{"01HZX3J4Q5R6S7T8V9W0XYZAAA", "Notes", "/home/ada/notes"};
const Vault kWork{"01HZX3J4Q5R6S7T8V9W0XYZBBB", "Work", "/home/ada/work"};
const Vault kBooks{"01HZX3J4Q5R6S7T8V9W0XYZCCC", "Books", "/srv/books"};

// Gives each test its own folder and a registry whose file and parent folders do not exist yet, so
// the first write also has to create "config/tarvo".
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "registry-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real folder
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/config/tarvo/vaults.json";
    reg_ = VaultRegistry::At(path_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Puts a file in place without going through the registry. A failed ASSERT here ends this helper
  // alone, not the test that called it.
  void Write(std::string_view text) {
    ASSERT_TRUE(base::MakeFolders(std::filesystem::path(path_).parent_path()));
    ASSERT_TRUE(base::ReplaceFile(path_, text));
  }
  // A read failure comes back as its message in angle brackets, so a failed comparison shows the
  // reason and an unreadable file cannot pass for an empty one.
  std::string Read() {
    auto text = base::ReadFile(path_);
    return text ? *text : "<" + text.error().Message() + ">";
  }
  // The file's inode: a write replaces the file, so an unchanged inode means nothing was written.
  ino_t Inode() {
    struct stat st {};
    // Gives 0 when there is no file to look at.
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // This helper and the two below record a failure if the call itself fails, then return an empty
  // value, so the tests can compare plain results.
  std::optional<Vault> Last() {
    auto last = reg_->Last();
    EXPECT_TRUE(last.has_value()) << last.error().Message();
    return last ? *last : std::nullopt;
  }
  std::optional<Vault> Find(std::string_view arg) {
    auto found = reg_->Find(arg);
    EXPECT_TRUE(found.has_value()) << arg << ": " << found.error().Message();
    return found ? *found : std::nullopt;
  }
  std::vector<Vault> All() {
    auto all = reg_->All();
    EXPECT_TRUE(all.has_value()) << all.error().Message();
    return all ? *all : std::vector<Vault>{};
  }

  std::string dir_, path_;
  std::unique_ptr<VaultRegistry> reg_;
};

TEST_F(RegistryTest, FreshInstallationIsEmptyAndCreatesNothing) {
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(Last(), std::optional<Vault>());
  EXPECT_EQ(Find("Notes"), std::optional<Vault>());
  // Removing from a list that has no file succeeds, while marking an unlisted vault as opened
  // fails. Neither may create the file or its folders, which the check for "config" confirms.
  EXPECT_TRUE(reg_->Remove(kNotes.ID));
  auto opened = reg_->Opened(kNotes.ID);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Message(),
            "no vault on the list carries the identity 01HZX3J4Q5R6S7T8V9W0XYZAAA");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/config"));
  EXPECT_EQ(reg_->Path(), path_);
}

TEST_F(RegistryTest, WritesTheWholeListInItsExactFormat) {
  ASSERT_TRUE(reg_->Save(kNotes));
  EXPECT_EQ(Read(), R"({
  "v": 1,
  "vaults": [
    {
      "ID": "01HZX3J4Q5R6S7T8V9W0XYZAAA",
      "Name": "Notes",
      "Path": "/home/ada/notes"
    }
  ]
}
)");
  ASSERT_TRUE(reg_->Save({kWork.ID, "Work \"2\"\tü", kWork.Path}));
  ASSERT_TRUE(reg_->Opened(kWork.ID));
  EXPECT_EQ(Read(), R"({
  "v": 1,
  "last": "01HZX3J4Q5R6S7T8V9W0XYZBBB",
  "vaults": [
    {
      "ID": "01HZX3J4Q5R6S7T8V9W0XYZAAA",
      "Name": "Notes",
      "Path": "/home/ada/notes"
    },
    {
      "ID": "01HZX3J4Q5R6S7T8V9W0XYZBBB",
      "Name": "Work \"2\"\tü",
      "Path": "/home/ada/work"
    }
  ]
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file is left beside the list.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/config/tarvo")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);

  // Removing every vault leaves an empty list, not null.
  ASSERT_TRUE(reg_->Remove(kNotes.ID));
  ASSERT_TRUE(reg_->Remove(kWork.ID));
  // With the last vault gone, the "last" key disappears too, since it named kWork.
  EXPECT_EQ(Read(), "{\n  \"v\": 1,\n  \"vaults\": []\n}\n");
}

TEST_F(RegistryTest, SaveReplacesInPlaceAndKeepsLast) {
  ASSERT_TRUE(reg_->Save(kNotes));
  ASSERT_TRUE(reg_->Save(kWork));
  ASSERT_TRUE(reg_->Save(kBooks));
  ASSERT_TRUE(reg_->Opened(kWork.ID));
  Vault moved{kWork.ID, "Office", "/mnt/office"};
  ASSERT_TRUE(reg_->Save(moved));
  // The changed vault stays second, between its old neighbours, and is not moved to the end.
  EXPECT_EQ(All(), (std::vector<Vault>{kNotes, moved, kBooks}));
  // "last" holds an identity, not a copy of the vault, so it leads to the new name and path
  // without being updated.
  EXPECT_EQ(Last(), std::optional<Vault>(moved));
}

TEST_F(RegistryTest, RemoveDropsTheEntryAndAStaleLast) {
  for (const Vault& v : {kNotes, kWork, kBooks}) ASSERT_TRUE(reg_->Save(v));
  ASSERT_TRUE(reg_->Opened(kWork.ID));

  ASSERT_TRUE(reg_->Remove(kNotes.ID));  // not last: "last" stays
  EXPECT_EQ(All(), (std::vector<Vault>{kWork, kBooks}));
  EXPECT_EQ(Last(), std::optional<Vault>(kWork));

  ASSERT_TRUE(reg_->Remove(kWork.ID));  // last: "last" goes from the file
  EXPECT_EQ(All(), (std::vector<Vault>{kBooks}));
  EXPECT_EQ(Last(), std::optional<Vault>());
  EXPECT_EQ(Read().find("\"last\""), std::string::npos) << Read();

  // Removing an unknown identity must leave the same file in place, not an equal copy of it.
  ino_t before = Inode();
  std::string bytes = Read();
  ASSERT_TRUE(reg_->Remove("01HZX3J4Q5R6S7T8V9W0XYZZZZ"));
  EXPECT_EQ(Inode(), before);
  EXPECT_EQ(Read(), bytes);
}

TEST_F(RegistryTest, OpenedWritesOnlyWhenLastChanges) {
  ASSERT_TRUE(reg_->Save(kNotes));
  ASSERT_TRUE(reg_->Save(kWork));
  ASSERT_TRUE(reg_->Opened(kNotes.ID));
  EXPECT_EQ(Last(), std::optional<Vault>(kNotes));

  // Marking the vault that is already last must not touch the file.
  ino_t before = Inode();
  ASSERT_TRUE(reg_->Opened(kNotes.ID));
  EXPECT_EQ(Inode(), before);

  ASSERT_FALSE(reg_->Opened("01HZX3J4Q5R6S7T8V9W0XYZZZZ"));
  // The refused call must leave both the file and the earlier "last" as they were.
  EXPECT_EQ(Inode(), before);
  EXPECT_EQ(Last(), std::optional<Vault>(kNotes));

  ASSERT_TRUE(reg_->Opened(kWork.ID));
  // A real change replaces the file. The new one is made while the old still exists, so the two
  // cannot share an inode.
  EXPECT_NE(Inode(), before);
  EXPECT_EQ(Last(), std::optional<Vault>(kWork));
}

// Remove clears "last" together with the entry it names, so this state has to be written by hand.
// The lookup runs through the whole list without a match and must report nothing found, not an
// error.
TEST_F(RegistryTest, LastNamingNoListedVaultIsNotFound) {
  Write(
      R"({"v":1,"last":"01HZX3J4Q5R6S7T8V9W0XYZZZZ","vaults":[{"ID":"01HZX3J4Q5R6S7T8V9W0XYZAAA","Name":"Notes","Path":"/home/ada/notes"}]})");
  EXPECT_EQ(Last(), std::optional<Vault>());
}

TEST_F(RegistryTest, FindByIdentityNameOrPath) {
  std::string here = std::filesystem::current_path().string();
  Vault local{"01HZX3J4Q5R6S7T8V9W0XYZDDD", "Été", dir_ + "/vaults/local"};
  for (const Vault& v : {kNotes, kWork, local}) ASSERT_TRUE(reg_->Save(v));
  // Leads from the working folder to the vault's folder: from /build to /tmp/r/vaults/local it
  // would be ../tmp/r/vaults/local. Find has to join the two and resolve the ".." steps to reach
  // the stored path.
  std::string relative = std::filesystem::relative(local.Path, here).string();
  ASSERT_FALSE(relative.starts_with("/"));

  // Besides the matches, the table holds near misses: part of a name, the parent of a stored
  // folder and an identity in the wrong letter case all find nothing.
  struct Case {
    std::string arg;
    std::optional<Vault> want;
  } cases[] = {
      {kWork.ID, kWork},
      {"notes", kNotes},
      {"NOTES", kNotes},
      {"Notes", kNotes},
      {"éTÉ", local},  // Unicode case folding, not only ASCII
      {"/home/ada/work", kWork},
      {"/home/ada/work/", kWork},
      {"/home//ada/./x/../work", kWork},
      {relative, local},
      {"./" + relative + "/", local},
      {"", std::nullopt},
      {"note", std::nullopt},
      {"/home/ada", std::nullopt},
      {"01hzx3j4q5r6s7t8v9w0xyzbbb", std::nullopt},  // identities match byte for byte
      {"home/ada/work", std::nullopt},               // relative to the working folder, not to "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.arg), c.want) << "Find(\"" << c.arg << "\")";
  }
}

// Searching for the second vault's identity reaches the first entry, whose name equals it, and
// stops there. A search that tried all identities before any name would return the second vault
// instead.
TEST_F(RegistryTest, FindTakesTheFirstEntryThatMatchesInAnyWay) {
  // The second vault's identity is the first vault's name: the earlier entry wins.
  Vault first{"01HZX3J4Q5R6S7T8V9W0XYZAAA", "01HZX3J4Q5R6S7T8V9W0XYZBBB", "/a"};
  Vault second{"01HZX3J4Q5R6S7T8V9W0XYZBBB", "Second", "/b"};
  ASSERT_TRUE(reg_->Save(first));
  ASSERT_TRUE(reg_->Save(second));
  EXPECT_EQ(Find(second.ID), std::optional<Vault>(first));
}

TEST_F(RegistryTest, FindOfNothingDoesNotReadTheFile) {
  // Any attempt to load this text would fail, so a successful empty answer shows that the file was
  // not read.
  Write("{ not json");
  EXPECT_EQ(Find(""), std::optional<Vault>());
}

TEST_F(RegistryTest, ReadsKeysWithoutRegardToCaseAndDropsUnknownOnes) {
  // "name" and "Name" are different keys to the JSON parser, so both survive parsing and are then
  // applied to the same field in file order: first "Work", then "Later".
  Write(R"({
    "V": 1, "LAST": "01HZX3J4Q5R6S7T8V9W0XYZBBB", "theme": "dark",
    "Vaults": [
      {"id": "01HZX3J4Q5R6S7T8V9W0XYZAAA", "NAME": "Notes", "path": "/home/ada/notes", "colour": 3},
      {"iD": "01HZX3J4Q5R6S7T8V9W0XYZBBB", "name": "Work", "PATH": "/home/ada/work", "Name": "Later"}
    ]
  })");
  Vault later{kWork.ID, "Later", kWork.Path};  // a key repeated in other case: the last one wins
  EXPECT_EQ(All(), (std::vector<Vault>{kNotes, later}));
  EXPECT_EQ(Last(), std::optional<Vault>(later));

  // Any change rewrites the whole file, so this Save also brings the older entries to the standard
  // key spelling and order and leaves out "theme" and "colour".
  ASSERT_TRUE(reg_->Save(kBooks));
  // The doubled braces are fmt's escape for a single one; the plain {} pairs take the identities.
  EXPECT_EQ(Read(), fmt::format(R"({{
  "v": 1,
  "last": "{}",
  "vaults": [
    {{
      "ID": "{}",
      "Name": "Notes",
      "Path": "/home/ada/notes"
    }},
    {{
      "ID": "{}",
      "Name": "Later",
      "Path": "/home/ada/work"
    }},
    {{
      "ID": "{}",
      "Name": "Books",
      "Path": "/srv/books"
    }}
  ]
}}
)",
                                kWork.ID, kNotes.ID, kWork.ID, kBooks.ID));
}

// A version that is 0, null or missing must not stop the list from being read, and the next write
// must put 1 in its place. In the last case a null entry becomes a blank vault and still counts,
// so two vaults are expected.
TEST_F(RegistryTest, OldAndEmptyFormsReadAsVersionOne) {
  struct Case {
    std::string file;
    std::vector<Vault> want;
  } cases[] = {
      {R"({"v": 0, "vaults": [{"ID": "01HZX3J4Q5R6S7T8V9W0XYZAAA", "Name": "Notes", "Path": "/home/ada/notes"}]})",
       {kNotes}},
      {R"({"vaults": [{"ID": "01HZX3J4Q5R6S7T8V9W0XYZAAA", "Name": "Notes", "Path": "/home/ada/notes"}]})",
       {kNotes}},
      {R"({"v": null, "last": null, "vaults": null})", {}},
      {"{}", {}},
      {"null", {}},
      {R"({"vaults": [null, {"ID": null, "Name": "x", "Path": "/x"}]})",
       {Vault{}, Vault{"", "x", "/x"}}},
  };
  for (const auto& c : cases) {
    Write(c.file);
    EXPECT_EQ(All(), c.want) << c.file;
    // Forces a write, since reading alone leaves the old form on disk.
    ASSERT_TRUE(reg_->Save(kBooks)) << c.file;
    EXPECT_TRUE(Read().starts_with("{\n  \"v\": 1,\n")) << Read();
  }
}

// Covers text that is not JSON, JSON of the wrong shape at each level, and version numbers that
// are not whole or do not fit. The operations that would change the list must fail as well,
// because saving over a file that could not be understood would destroy its content.
TEST_F(RegistryTest, BrokenFileFailsEveryOperationAndIsNeverOverwritten) {
  struct Case {
    std::string file;
    std::string says;  // part of the message after the path
  } cases[] = {
      {"{ not json", "parse error"},
      {"", "parse error"},
      {R"({"v": 1, "vaults": []} trailing)", "parse error"},
      {"[]", "the vault list must be a JSON object, not a list"},
      {R"("vaults")", "the vault list must be a JSON object, not text"},
      {R"({"vaults": "x"})", R"("vaults" must be a list, not text)"},
      {R"({"vaults": {"ID": "x"}})", R"("vaults" must be a list, not an object)"},
      {R"({"vaults": [{"ID": "A", "Name": 7, "Path": "/a"}]})",
       R"(vault 1 of "vaults": "Name" must be text, not a whole number)"},
      {R"({"vaults": [{"ID": "A"}, "B"]})", R"(vault 2 of "vaults" must be an object, not text)"},
      {R"({"vaults": [{"path": ["/a"]}]})",
       R"(vault 1 of "vaults": "Path" must be text, not a list)"},
      {R"({"v": "1"})", R"("v" must be a whole number, not text)"},
      {R"({"v": 1.5})", R"("v" must be a whole number, not 1.5)"},
      {R"({"v": 18446744073709551615})", R"("v" must be a whole number, not 18446744073709551615)"},
      {R"({"last": true})", R"("last" must be text, not a boolean)"},
      {"{\"vaults\": [{\"Name\": \"bad \xff\"}]}", "parse error"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Write(c.file);
    ino_t inode = Inode();
    // Collects the failure of each operation; the count of 6 below shows that none of them
    // succeeded.
    std::vector<base::Error> errors;
    if (auto r = reg_->All(); !r) errors.push_back(r.error());
    if (auto r = reg_->Find("Notes"); !r) errors.push_back(r.error());
    if (auto r = reg_->Last(); !r) errors.push_back(r.error());
    if (auto r = reg_->Save(kNotes); !r) errors.push_back(r.error());
    if (auto r = reg_->Remove(kNotes.ID); !r) errors.push_back(r.error());
    if (auto r = reg_->Opened(kNotes.ID); !r) errors.push_back(r.error());
    ASSERT_EQ(errors.size(), 6u);
    for (const auto& err : errors) {
      const std::string& m = err.Message();
      // The doors show these: they name the list, never where the configuration folder lies.
      EXPECT_TRUE(m.starts_with("read the list of vaults (tarvo/vaults.json in the configuration "
                                "folder): "))
          << m;
      // The test's folder is part of the real path, so finding it in a message would mean the path
      // had leaked.
      EXPECT_EQ(m.find(dir_), std::string::npos) << m;
      EXPECT_NE(m.find(c.says), std::string::npos) << m;
      // The JSON library begins its messages with an exception tag, which must not reach the
      // reader.
      EXPECT_EQ(m.find("json.exception"), std::string::npos) << m;
    }
    EXPECT_EQ(Read(), c.file);
    // Equal bytes alone would also result from writing the same text again; the inode rules that
    // out.
    EXPECT_EQ(Inode(), inode);
  }
}

TEST_F(RegistryTest, ReadAndWriteFailuresAreReported) {
  // The list's path is a folder: not an empty list, an error.
  ASSERT_TRUE(base::MakeFolders(path_));
  // Reading a folder fails with something other than "does not exist", so it must not count as a
  // fresh installation. Save has to fail at the same point and leave the folder standing.
  EXPECT_FALSE(reg_->All().has_value());
  EXPECT_FALSE(reg_->Save(kNotes).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(path_));

  // The list's folder cannot be made because a file stands in its way.
  ASSERT_TRUE(base::ReplaceFile(dir_ + "/blocked", "x"));
  auto blocked = VaultRegistry::At(dir_ + "/blocked/tarvo/vaults.json");
  // Save loads before it stores, so the failure already shows while reading and the message says
  // "read", not "write". With a plain file in the middle of the path the system reports "not a
  // directory" instead of "does not exist", which keeps Load from taking the list as empty.
  auto saved = blocked->Save(kNotes);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().Message(),
            "read the list of vaults (tarvo/vaults.json in the configuration folder): not a "
            "directory");
  // An immutable or read-only configuration folder is the person's to mend, not a fault.
  EXPECT_EQ(base::SystemCode(saved.error()), ENOTDIR);
  EXPECT_EQ(*base::ReadFile(dir_ + "/blocked"), "x");
}

TEST_F(RegistryTest, SaveRefusesTextTheFileCannotHold) {
  ASSERT_TRUE(reg_->Save(kNotes));
  std::string bytes = Read();
  // In UTF-8 the byte 0xE9 opens a three-byte character, but the "r" after it cannot continue one,
  // so the path is invalid.
  auto saved = reg_->Save({kWork.ID, "Work", "/home/ada/w\xe9rk"});  // a Latin-1 folder name
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().Message().find("not UTF-8"), std::string::npos)
      << saved.error().Message();
  EXPECT_EQ(Read(), bytes);
}

// The two objects take turns on one file. The second must keep the first one's vault when it
// saves, and the first must then see both changes, which would fail if either held on to an
// earlier list.
TEST_F(RegistryTest, SeesChangesMadeThroughAnotherObject) {
  auto other = VaultRegistry::At(path_);
  ASSERT_TRUE(reg_->Save(kNotes));
  ASSERT_TRUE(other->Save(kWork));
  ASSERT_TRUE(other->Opened(kWork.ID));
  EXPECT_EQ(All(), (std::vector<Vault>{kNotes, kWork}));
  EXPECT_EQ(Last(), std::optional<Vault>(kWork));
}

TEST(RegistryOpen, UsesTheConfigurationFolder) {
  // Remembers a variable on construction and puts it back on destruction, or unsets it if it was
  // not set before. The destructor also runs when an ASSERT leaves the test early, so later tests
  // find the environment unchanged.
  struct Env {
    std::string name;
    std::optional<std::string> saved;
    explicit Env(std::string n) : name(std::move(n)) {
      if (const char* v = std::getenv(name.c_str())) saved = v;
    }
    ~Env() {
      if (saved)
        ::setenv(name.c_str(), saved->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  } xdg("XDG_CONFIG_HOME"), home("HOME");

  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  // Open works out the path without reading anything, so this folder need not exist.
  auto reg = VaultRegistry::Open();
  ASSERT_TRUE(reg.has_value()) << reg.error().Message();
  EXPECT_EQ((*reg)->Path(), "/tmp/cfg/tarvo/vaults.json");

  ::setenv("XDG_CONFIG_HOME", "", 1);
  ::setenv("HOME", "/home/ada", 1);
  // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
  reg = VaultRegistry::Open();
  ASSERT_TRUE(reg.has_value()) << reg.error().Message();
  EXPECT_EQ((*reg)->Path(), "/home/ada/.config/tarvo/vaults.json");

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is no folder to derive, and Open must fail instead of choosing
  // one.
  EXPECT_FALSE(VaultRegistry::Open().has_value());
}

// Several threads saving, re-saving, marking and removing through one object: every change
// survives, because each load, change and write runs under the object's lock.
TEST_F(RegistryTest, ConcurrentChangesAreNeverLost) {
  // 6 threads with 12 vaults each save 72 in all. Each removes those with i = 0, 3, 6 and 9, so 8
  // per thread and 48 together must remain.
  constexpr int kThreads = 6, kEach = 12;
  // The padding gives both numbers a fixed width, so thread 1 with vault 2 ends in 01002 and no
  // two pairs share an identity.
  auto id = [](int t, int i) { return fmt::format("01HZX3J4Q5R6S7T8V9W0X{:02d}{:03d}", t, i); };
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Vault v{id(t, i), fmt::format("vault {} {}", t, i), fmt::format("/v/{}/{}", t, i)};
        EXPECT_TRUE(reg_->Save(v));
        v.Name += " renamed";
        EXPECT_TRUE(reg_->Save(v));
        // Must succeed whatever the other threads do: this vault was just saved, and no other
        // thread removes it.
        EXPECT_TRUE(reg_->Opened(v.ID));
        if (i % 3 == 0) {
          EXPECT_TRUE(reg_->Remove(v.ID));
        }
      }
    });
  }
  // Destroying a jthread joins it, so all changes are finished before the list is read below.
  threads.clear();

  std::set<std::string> want, got;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      if (i % 3 != 0) want.insert(id(t, i));
  for (const Vault& v : All()) {
    got.insert(v.ID);
    // A name without the ending would mean that the second save had been lost, even though the
    // vault itself is there.
    EXPECT_TRUE(v.Name.ends_with(" renamed")) << v.Name;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tarvo::adapter::appstate
