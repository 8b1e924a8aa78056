/*
 * Runs the writer on real temporary folders and checks both the error it returns and what is left
 * on disk. The fixture opens a writer and a reader on one vault, so fingerprints come from the
 * reader's Stat and go into the writer's Write, and a second folder stands for the world outside
 * the vault. Refusals are tested by error kind, and by exact message where the wording counts.
 * Several tests end with a search for dot files, which would be temporary files left by a write.
 * The lock test needs no fixture and uses Writers directly.
 */
#include "adapter/filesystem/writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/test_folder.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using base::Context;
using core::port::ErrChanged;
using core::port::ErrNotANote;
using core::port::ErrOccupied;
using core::port::ErrOutside;
using testing::Exists;
using testing::Get;
using testing::Link;
using testing::MakeDir;
using testing::ModeOf;
using testing::Put;
using testing::TempFolder;

// Names of everything in a folder, at any depth, that begins with a dot (temporary files).
std::vector<std::string> DotFiles(const std::string& dir) {
  std::vector<std::string> out;
  // Folders such as ".tarvo" or ".trash" would be listed too, so the check for an empty result
  // suits tests that make none. Links to folders are not entered.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().string());
  return out;
}

// Gives a test a vault holding "a.md" with the text "old", and an outside folder with a file and
// an empty folder that links can point to.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(vault / "a.md", "old");
    Put(outside / "secret.md", "outside");
    MakeDir(outside / "dir");
    auto w = OpenForWriting(vault.Path(), {});
    ASSERT_TRUE(w.has_value());
    writer = std::make_unique<VaultWriter>(std::move(*w));
    auto r = Open(vault.Path(), {});
    ASSERT_TRUE(r.has_value());
    reader = std::make_unique<VaultReader>(std::move(*r));
  }
  domain::FileRef StatOf(const std::string& path) {
    auto f = reader->Stat(ctx, path);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
    // empty fingerprint returned. A Write given that one is unguarded, so look at this failure
    // first.
    EXPECT_TRUE(f.has_value()) << path;
    return f.value_or(domain::FileRef{});
  }
  TempFolder vault;
  TempFolder outside;
  Context ctx = Context::Background();
  // Pointers, because both are opened in SetUp, where a failure can still stop the test.
  std::unique_ptr<VaultWriter> writer;
  std::unique_ptr<VaultReader> reader;
};

TEST_F(WriterTest, WriteIsGuardedByTheFingerprint) {
  ::chmod((vault / "a.md").c_str(), 0600);
  // The mode was set to 0600, unlike the 0644 of new files, so the check below can tell kept
  // permissions from default ones.
  domain::FileRef seen = StatOf("a.md");

  auto first = writer->Write(ctx, "a.md", "first", seen);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(Get(vault / "a.md"), "first");
  EXPECT_EQ(ModeOf(vault / "a.md"), 0600u);  // the file keeps its permissions
  domain::FileRef now = StatOf("a.md");
  // The returned fingerprint carries the size and time now on disk, so it can guard the next write
  // without another Stat.
  EXPECT_EQ(*first, (domain::FileRef{"a.md", {}, now.Size, now.MTime}));

  // The fingerprint of an earlier version: refused, and the file stays as it is.
  auto stale = writer->Write(ctx, "a.md", "lost", seen);
  // "old" has 3 bytes and "first" has 5, so the stale fingerprint differs in size even if both
  // writes fell on the same clock reading.
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(base::Is(stale.error(), ErrChanged));
  EXPECT_EQ(stale.error().Message(), "write a.md: the note changed since it was read");
  EXPECT_EQ(Get(vault / "a.md"), "first");

  // The fingerprint of a file that is gone: refused, and nothing is made.
  auto gone = writer->Write(ctx, "gone.md", "x", now);
  // The fingerprint is not empty, so a missing file counts as changed instead of being made.
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::Is(gone.error(), ErrChanged));
  EXPECT_FALSE(Exists(vault / "gone.md"));

  // No fingerprint: replaced whatever is there; missing files and folders are made.
  ASSERT_TRUE(writer->Write(ctx, "a.md", "second", {}).has_value());
  EXPECT_EQ(Get(vault / "a.md"), "second");
  // Two folders are missing here, so the first pass of Write ends in ENOENT and the second makes
  // them.
  ASSERT_TRUE(writer->Write(ctx, "new/deeper/b.md", "b", {}).has_value());
  EXPECT_EQ(Get(vault / "new/deeper/b.md"), "b");
  EXPECT_EQ(ModeOf(vault / "new/deeper/b.md"), 0644u);
  EXPECT_EQ(ModeOf(vault / "new/deeper"), 0755u);
  EXPECT_TRUE(DotFiles(vault.Path()).empty());
}

// What stands where a note is expected but is no file is refused as not a note, left as it
// is, and the refusal names the vault path only.
TEST_F(WriterTest, WhatIsNoFileIsRefusedAsNotANote) {
  MakeDir(vault / "dir.md");
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0644), 0);
  // Making a device needs privileges the test may not have; when it fails, that case is left out.
  const bool device = ::mknod((vault / "device.md").c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0;
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {"dir.md", "write dir.md: it is a directory"},
      {"pipe.md", "write pipe.md: not a regular file"},
  };
  if (device) cases.push_back({"device.md", "write device.md: not a regular file"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool guarded : {false, true}) {
      // The guarded fingerprint matches nothing, yet the answer must be ErrNotANote and not
      // ErrChanged: the file type is looked at before size and time.
      auto got = writer->Write(ctx, c.path, "x",
                               guarded ? domain::FileRef{c.path, {}, 0, 1} : domain::FileRef{});
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), ErrNotANote)) << got.error().Message();
      if (!guarded) {
        EXPECT_EQ(got.error().Message(), c.message);
      }
    }
    auto read = reader->Read(ctx, c.path);  // a pipe must not wait for a writer
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(base::Is(read.error(), ErrNotANote)) << read.error().Message();
    EXPECT_EQ(read.error().Message().find(vault.Path()), std::string::npos);
    // Create looks at no type: any entry at the path makes it occupied.
    EXPECT_TRUE(base::Is(writer->Create(ctx, c.path, "x").error(), ErrOccupied));
    struct stat st {};
    // lstat looks at the entry itself, showing that the refused writes did not put a regular file
    // in its place.
    ASSERT_EQ(::lstat((vault / c.path).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    // Just the folder is tried, because unlinking a pipe or a device would succeed and delete it.
    if (c.path == "dir.md") {
      auto removed = writer->Remove(ctx, c.path);
      ASSERT_FALSE(removed.has_value());
      EXPECT_TRUE(base::Is(removed.error(), ErrNotANote)) << removed.error().Message();
    }
  }
  EXPECT_TRUE(DotFiles(vault.Path()).empty());
}

// A name the file system cannot hold, or a path longer than a path may be, is ErrNameTooLong
// for every operation, named by its vault path; a name just below the limit is written
// (its temporary file's name is cut to fit).
TEST_F(WriterTest, NamesTooLongAreRefusedAndNamesNearTheLimitWork) {
  const std::string near = std::string(250, 'n') + ".md";  // 253 bytes
  ASSERT_TRUE(writer->Create(ctx, near, "made").has_value());
  ASSERT_TRUE(writer->Write(ctx, near, "written", StatOf(near)).has_value());
  EXPECT_EQ(Get(vault / near), "written");
  // One byte more than the 255 that common Linux file systems allow for a name.
  std::string long_name = std::string(253, 'l') + ".md";  // 256 bytes
  // Grows by 201 bytes a round until the full path has at least 4200, past the Linux limit of
  // 4096. A single name has 200 bytes, so it is the length of the whole path that is refused here.
  std::string deep;
  while (vault.Path().size() + deep.size() < 4200) deep += std::string(200, 'd') + "/";
  for (const std::string& p : {long_name, "sub/" + long_name, deep + "x.md"}) {
    SCOPED_TRACE(p.substr(0, 20));
    // Collects one error per operation, so the count of 4 shows that none of them succeeded.
    std::vector<base::Error> errors;
    if (auto r = writer->Write(ctx, p, "x", {}); !r) errors.push_back(r.error());
    if (auto r = writer->Create(ctx, p, "x"); !r) errors.push_back(r.error());
    // The source exists and is a note, so a failure comes from the destination.
    if (auto r = writer->Move(ctx, near, p); !r) errors.push_back(r.error());
    if (auto r = reader->Read(ctx, p); !r) errors.push_back(r.error());
    ASSERT_EQ(errors.size(), 4u);
    for (const auto& e : errors) {
      EXPECT_TRUE(base::Is(e, core::port::ErrNameTooLong)) << e.Message();
      EXPECT_EQ(e.Message().find(vault.Path()), std::string::npos) << e.Message();
    }
  }
  // The refused moves must have left their source in place.
  EXPECT_EQ(Get(vault / near), "written");
  EXPECT_TRUE(DotFiles(vault.Path()).empty());
}

TEST_F(WriterTest, WriteGoesThroughLinksOnlyInsideTheVault) {
  Put(vault / "real/target.md", "target");
  Link("real/target.md", vault / "link.md");
  // The fingerprint taken through the link has the target's size and time, which is what Write
  // compares after resolving the link.
  ASSERT_TRUE(writer->Write(ctx, "link.md", "through", StatOf("link.md")).has_value());
  EXPECT_EQ(Get(vault / "real/target.md"), "through");
  // The new file took the place of the target, not of the link.
  EXPECT_TRUE(std::filesystem::is_symlink(vault / "link.md"));

  // An absolute link is followed when it names the vault's folder, by either of its names.
  Link(vault / "real/target.md", vault / "abs.md");
  ASSERT_TRUE(writer->Write(ctx, "abs.md", "absolute", StatOf("abs.md")).has_value());
  EXPECT_EQ(Get(vault / "real/target.md"), "absolute");
  Link(vault.Path(), outside / "alias");
  // An absolute link that names the vault through its alias. It is followed by a writer opened on
  // the alias and also by the one opened on the vault's own path.
  Link(outside / "alias/real", vault / "by-alias");
  auto through = OpenForWriting(outside / "alias", {});
  ASSERT_TRUE(through.has_value());
  ASSERT_TRUE(through->Write(ctx, "by-alias/target.md", "aliased", {}).has_value());
  EXPECT_EQ(Get(vault / "real/target.md"), "aliased");
  ASSERT_TRUE(writer->Write(ctx, "by-alias/target.md", "real root", {}).has_value());
  EXPECT_EQ(Get(vault / "real/target.md"), "real root");

  // From here on come links that must not be written through. The first three lead out of the
  // vault: to a file, to a folder, and by a relative path.
  Link(outside / "secret.md", vault / "leak.md");
  Link(outside / "dir", vault / "out");
  // Resolved from "real": one step up is the vault, the second is its parent.
  Link("../../" + std::filesystem::path(outside.Path()).filename().string() + "/dir",
       vault / "real/up");
  // These two stay inside the vault and end in ".md" themselves, but their targets are no notes,
  // so the refusal must not test as outside.
  Link("../.tarvo/config.json", vault / "real/config.md");
  Link("../plain.txt", vault / "real/plain.md");
  Put(vault / ".tarvo/config.json", "{}");
  Put(vault / "plain.txt", "plain");
  struct Refused {
    std::string path;
    bool outside;  // refused as outside the vault as well
  };
  // A path in ".tarvo" tests as outside too, while one in ".trash" or another hidden folder is
  // simply not a note.
  const Refused refused[] = {
      {"leak.md", true},
      {"out/new.md", true},
      {"real/up/new.md", true},
      {"../x.md", true},
      {"/tmp/x.md", true},
      {"", true},
      {".tarvo/x.md", true},
      {"real/config.md", false},
      {"real/plain.md", false},
      {"plain.txt", false},
      {".trash/x.md", false},
      {"a/.hidden/x.md", false},
      {"x.md.txt", false},
  };
  // The writes are unguarded, so no fingerprint mismatch can be the reason for a refusal.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    auto got = writer->Write(ctx, c.path, "evil", {});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrNotANote)) << got.error().Message();
    EXPECT_EQ(base::Is(got.error(), ErrOutside), c.outside) << got.error().Message();
    // Create refuses these too (an existing link as occupied, the rest as not notes).
    EXPECT_FALSE(writer->Create(ctx, c.path, "evil").has_value());
  }
  // The errors alone would not show a write that happened before the refusal, so the link targets
  // are looked at as well.
  EXPECT_EQ(Get(outside / "secret.md"), "outside");
  EXPECT_TRUE(std::filesystem::is_empty(outside / "dir"));
  EXPECT_EQ(Get(vault / ".tarvo/config.json"), "{}");
  EXPECT_EQ(Get(vault / "plain.txt"), "plain");
}

TEST_F(WriterTest, IgnoredNotesAreNotWritten) {
  Put(vault / ".tarvo/config.json",
      R"({"v": 1, "id": "01HZZZZZZZZZZZZZZZZZZZZZZZ", "ignore": ["drafts/"]})");
  // A new writer is opened because the fixture's was opened before this configuration existed.
  auto w = OpenForWriting(vault.Path(), {});
  ASSERT_TRUE(w.has_value());
  auto got = w->Write(ctx, "drafts/x.md", "x", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "drafts/x.md: not a note this vault holds");
  // The path is refused before any folder is made for it.
  EXPECT_FALSE(Exists(vault / "drafts"));
}

TEST_F(WriterTest, CreateNeverReplaces) {
  // The folder "n" does not exist yet, so Create has to make it.
  ASSERT_TRUE(writer->Create(ctx, "n/new.md", "hello").has_value());
  EXPECT_EQ(Get(vault / "n/new.md"), "hello");
  EXPECT_EQ(ModeOf(vault / "n/new.md"), 0644u);

  auto again = writer->Create(ctx, "a.md", "replaced?");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), ErrOccupied));
  EXPECT_EQ(again.error().Message(), "create a.md: a file is already there");
  EXPECT_EQ(Get(vault / "a.md"), "old");

  // A dangling link is something too, and nothing is made where it points.
  Link(outside / "made.md", vault / "dangling.md");
  auto dangling = writer->Create(ctx, "dangling.md", "x");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_TRUE(base::Is(dangling.error(), ErrOccupied));
  EXPECT_FALSE(Exists(outside / "made.md"));
  EXPECT_TRUE(DotFiles(vault.Path()).empty());
}

TEST_F(WriterTest, MoveGoesOnlyToFreePlaces) {
  Put(vault / "b.md", "b");
  auto onto = writer->Move(ctx, "a.md", "b.md");
  ASSERT_FALSE(onto.has_value());
  EXPECT_TRUE(base::Is(onto.error(), ErrOccupied));
  EXPECT_EQ(onto.error().Message(), "move a.md to b.md: a file is already there");
  EXPECT_EQ(Get(vault / "a.md"), "old");
  EXPECT_EQ(Get(vault / "b.md"), "b");

  // Both names clean to "a.md", so this succeeds without touching the file instead of reporting it
  // as occupied.
  EXPECT_TRUE(writer->Move(ctx, "a.md", "./a.md").has_value());
  EXPECT_EQ(Get(vault / "a.md"), "old");

  ASSERT_TRUE(writer->Move(ctx, "a.md", "x/y/moved.md").has_value());
  EXPECT_EQ(Get(vault / "x/y/moved.md"), "old");
  EXPECT_FALSE(Exists(vault / "a.md"));

  // The vault's trash folder is a place to move to, though the vault does not hold it.
  ASSERT_TRUE(writer->Move(ctx, "b.md", ".trash/2024/b.md").has_value());
  EXPECT_EQ(Get(vault / ".trash/2024/b.md"), "b");

  // The source is a note that exists, so the refusal is about the destination's name.
  auto txt = writer->Move(ctx, "x/y/moved.md", "moved.txt");
  ASSERT_FALSE(txt.has_value());
  EXPECT_EQ(txt.error().Message(), "moved.txt: not a note this vault holds");
  auto out = writer->Move(ctx, "x/y/moved.md", "../moved.md");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(base::Is(out.error(), ErrOutside));
  // Both names are acceptable, so what comes back is the missing file and not ErrNotANote.
  auto missing = writer->Move(ctx, "gone.md", "there.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Message();
  // The trash is open as a destination only; a source must be a note the vault holds.
  auto from_trash = writer->Move(ctx, ".trash/2024/b.md", "b.md");
  ASSERT_FALSE(from_trash.has_value());
  EXPECT_TRUE(base::Is(from_trash.error(), ErrNotANote));
}

TEST_F(WriterTest, RemoveDeletesNotesOnly) {
  Put(vault / "real.md", "real");
  Link("real.md", vault / "link.md");
  // The link goes and its target stays, as Remove does not follow the last name.
  ASSERT_TRUE(writer->Remove(ctx, "link.md").has_value());
  EXPECT_FALSE(Exists(vault / "link.md"));
  EXPECT_EQ(Get(vault / "real.md"), "real");

  ASSERT_TRUE(writer->Remove(ctx, "a.md").has_value());
  EXPECT_FALSE(Exists(vault / "a.md"));
  EXPECT_TRUE(writer->Remove(ctx, "a.md").has_value());  // already gone

  // The file exists, so the refusal comes from its name and cannot be mistaken for the success
  // given to a note already gone.
  Put(vault / "plain.txt", "plain");
  auto txt = writer->Remove(ctx, "plain.txt");
  ASSERT_FALSE(txt.has_value());
  EXPECT_TRUE(base::Is(txt.error(), ErrNotANote));
  EXPECT_TRUE(Exists(vault / "plain.txt"));
}

TEST_F(WriterTest, CancelledContextChangesNothing) {
  // Cancelled before the first call. The calls below would succeed with a live context, so the
  // context check is what stops them.
  auto [done, cancel] = base::WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(writer->Write(done, "a.md", "x", {}).has_value());
  EXPECT_FALSE(writer->Create(done, "c.md", "x").has_value());
  EXPECT_FALSE(writer->Move(done, "a.md", "d.md").has_value());
  EXPECT_FALSE(writer->Remove(done, "a.md").has_value());
  // The old text still in place rules out the write, the move and the removal at once.
  EXPECT_EQ(Get(vault / "a.md"), "old");
  EXPECT_FALSE(Exists(vault / "c.md"));
}

TEST(WritersHoldTest, OneLockPerFolderHoweverItIsNamed) {
  TempFolder tmp;
  MakeDir(tmp / "v");
  Link(tmp / "v", tmp / "alias");
  Writers writers({});
  // The result must stay alive while the lock is meant to be held, since dropping a release gives
  // the lock back.
  auto held = writers.Hold(Context::Background(), domain::Vault{"", "", tmp / "v"});
  ASSERT_TRUE(held.has_value());

  // While held, the same folder by another name cannot be held; the wait ends with the context.
  for (std::string name : {tmp / "alias", tmp / "v/", tmp / "v/../v"}) {
    auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
    // A separate Writers object meets the same lock, because the table of locks belongs to the
    // process and not to the object.
    auto second = Writers({}).Hold(ctx, domain::Vault{"", "", name});
    ASSERT_FALSE(second.has_value()) << name;
    EXPECT_TRUE(base::Is(second.error(), base::ErrDeadlineExceeded));
  }
  // Another folder has a lock of its own.
  MakeDir(tmp / "w");
  // The release is a temporary and is dropped at the end of the statement, so this lock is free
  // again at once.
  EXPECT_TRUE(writers.Hold(Context::Background(), domain::Vault{"", "", tmp / "w"}).has_value());

  (*held)();
  // The background context has no deadline, so a lock not given back would show as a test that
  // hangs here.
  auto after = writers.Hold(Context::Background(), domain::Vault{"", "", tmp / "alias"});
  ASSERT_TRUE(after.has_value());
  {
    core::port::Release dropped = std::move(*after);  // dropping a release gives the lock back
  }
  auto cancelled = base::WithCancel(Context::Background());
  cancelled.second();
  // The lock is free at this point, so it is the ended context that makes Hold fail.
  EXPECT_FALSE(writers.Hold(cancelled.first, domain::Vault{"", "", tmp / "v"}).has_value());
  // Succeeds only if the dropped release freed the lock and the cancelled call took nothing.
  EXPECT_TRUE(writers.Hold(Context::Background(), domain::Vault{"", "", tmp / "v"}).has_value());
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
