/*
 * Drives renames, moves, resumed moves and removals of notes through a TestVault and checks three
 * things after each: the bytes of the notes, the returned record, and what the index answers about
 * links. A test puts its notes, calls Scan so that the index knows them, and then runs the use
 * case; without the scan there would be no backlinks to repair. Failures and races are staged by
 * replacing the Index or Moving functions of a use case, or by passing a wrapper around the
 * vault's writers. The Resume tests also attach a move log, which the helpers leave out, and stop
 * a move halfway to see what a later call finishes.
 */
#include "core/usecase/note/moving.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <random>
#include <thread>

#include "adapter/filesystem/move_log.hpp"
#include "core/usecase/note/test_vault.hpp"

namespace tarvo::core::usecase::note {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TestVault;

using testing::Bg;
// Over the vault's own writers, or over `writers` in their place.
Move MoveIn(TestVault& v, const port::VaultWriters* writers = nullptr) {
  // The index object serves as Names too, so a shared new name makes repaired links use the path.
  // Moving is empty and Log stays null, so a test that needs either sets it afterwards. The Move
  // keeps references, so the vault and a given wrapper must outlive it.
  return Move{v.readers,      writers ? *writers : v.writers, *v.queries, v.Index(), {},
              v.queries.get()};
}
// A wrapper passed here sees both holds of the lock: the one for writing the title and the one for
// the move.
Rename RenameIn(TestVault& v, const port::VaultWriters* writers = nullptr) {
  return Rename{MoveIn(v, writers), {}};
}
Remove RemoveIn(TestVault& v) {
  return Remove{v.readers, v.writers, *v.queries, v.Index()};
}

// Where the index says each link written in `from` leads, as "target -> path".
std::vector<std::string> Leads(TestVault& v, const std::string& from) {
  // A link that reaches nothing has an empty path and reads "b -> ", so a test can tell a dangling
  // link from a missing one.
  auto links = v.queries->Links(Bg(), v.vault.ID, from);
  EXPECT_TRUE(links) << links.error().Message();
  std::vector<std::string> out;
  for (const auto& l : *links) out.push_back(l.Link.Target.Written() + " -> " + l.To);
  return out;
}

// Gives the holding note of each indexed link in the index's order. A note appears twice when the
// index keeps two of its links apart, for example by role.
std::vector<std::string> BacklinksOf(TestVault& v, const std::string& to) {
  auto back = v.queries->Backlinks(Bg(), v.vault.ID, to);
  EXPECT_TRUE(back) << back.error().Message();
  std::vector<std::string> out;
  for (const auto& l : *back) out.push_back(l.From);
  return out;
}

// --- Rename -------------------------------------------------------------------------------

TEST(Rename, FollowsTheFilenameAndRepairsEveryLinkThatReachedTheNote) {
  TestVault v;
  v.Put("Plans.md", "Steps to take.\n\n## Steps\n\nOne.\n");
  v.Put("x.md", "See [[Plans]], [[Plans#Steps|the steps]] and [[Plans.md]].\n");
  v.Put("y.md",
        "---\n# a comment stays\nlinks:\n  - to: \"Plans\"\n    role: parent\n"
        "  - to: '[[Plans#Steps]]'\n    role: jump\n---\nAlso [[Plans|our plans]].\n");
  v.Put("z.md", "Nothing here but [[Elsewhere]].\n");
  v.Scan();
  std::vector<domain::Went> told;
  Rename rename = RenameIn(v);
  // Replaces the empty hook to record what the window would be told. It runs under the vault's
  // write lock, so it does nothing but append.
  rename.Move.Moving = [&](const base::Context&, const domain::Went& w) { told.push_back(w); };

  // The spaces around the title are dropped before it becomes the title and the file name.
  auto got = rename.Execute(Bg(), v.vault, "Plans.md", "  Goals ");

  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(got.Result.Path, "Goals.md");
  EXPECT_EQ(got.Result.Title, "Goals");
  EXPECT_EQ(got.Result.By, ByFilename);
  ASSERT_TRUE(got.Result.Moved);
  EXPECT_TRUE(got.Result.Moved->Landed);
  // Each note is named once however many of its links were changed, in the order in which its
  // first backlink was handled.
  EXPECT_THAT(got.Result.Moved->Repaired, ElementsAre("x.md", "y.md"));
  EXPECT_THAT(got.Result.Moved->Retargeted, IsEmpty());
  EXPECT_THAT(told, ElementsAre(domain::Went{"Plans.md", "Goals.md"}));
  // The title lives in the file name only: the note's bytes are untouched.
  EXPECT_EQ(v.Get("Goals.md"), "Steps to take.\n\n## Steps\n\nOne.\n");
  EXPECT_FALSE(v.Exists("Plans.md"));
  // What follows the target inside the brackets survives: the heading and the alias stay. The
  // extension in [[Plans.md]] does not, because links are aimed at the bare name of the new path.
  EXPECT_EQ(v.Get("x.md"), "See [[Goals]], [[Goals#Steps|the steps]] and [[Goals]].\n");
  // The comment, the double quotes, and the single quotes with their brackets are kept; the change
  // touches the target text alone.
  EXPECT_EQ(v.Get("y.md"),
            "---\n# a comment stays\nlinks:\n  - to: \"Goals\"\n    role: parent\n"
            "  - to: '[[Goals#Steps]]'\n    role: jump\n---\nAlso [[Goals|our plans]].\n");
  EXPECT_EQ(v.Get("z.md"), "Nothing here but [[Elsewhere]].\n");
  // The index agrees at once.
  EXPECT_THAT(BacklinksOf(v, "Goals.md"), ElementsAre("x.md", "y.md", "y.md"));
  EXPECT_THAT(Leads(v, "x.md"), ElementsAre("Goals -> Goals.md"));
}

TEST(Rename, WritesTheTitleWhereTheNoteKeepsIt) {
  // The notes that get a title written carry an id already, so the expected text can be given in
  // full. A frontmatter title wins over a heading, and the heading then stays as it was. A
  // question mark becomes "-" in the file name, so "What now?" needs an inserted heading to keep
  // its exact text. A title kept in the file name leaves the bytes alone, line ends included.
  struct Case {
    std::string name, path, before, title;
    Naming by;
    std::string after, moved;  // moved: the new path, empty when the file stays
  };
  const std::vector<Case> cases = {
      {"frontmatter title", "a/Plans.md",
       "---\nid: 01JA0000000000000000000001\ntitle: Plans\n# ours\ntags:\n  - x\n---\n# Plans\n",
       "Goals", ByFrontmatter,
       "---\nid: 01JA0000000000000000000001\ntitle: Goals\n# ours\ntags:\n  - x\n---\n# Plans\n",
       "a/Goals.md"},
      {"first level-one heading", "Plans.md",
       "---\nid: 01JA0000000000000000000001\n---\nIntro.\n\n# Plans\n\n# Later\n", "Goals",
       ByHeading, "---\nid: 01JA0000000000000000000001\n---\nIntro.\n\n# Goals\n\n# Later\n",
       "Goals.md"},
      {"heading inserted when the name cannot say the title", "Plans.md",
       "---\nid: 01JA0000000000000000000001\n---\nBody.\n", "What now?", ByHeading,
       "---\nid: 01JA0000000000000000000001\n---\n# What now?\n\nBody.\n", "What now-.md"},
      {"the present title and name", "Plans.md",
       "---\nid: 01JA0000000000000000000001\ntitle: Plans\n---\nBody.\n", "Plans", ByFrontmatter,
       "---\nid: 01JA0000000000000000000001\ntitle: Plans\n---\nBody.\n", ""},
      {"a name alone, written with line ends of its own", "Plans.md", "Body.\r\n", "Goals",
       ByFilename, "Body.\r\n", "Goals.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVault v;
    v.Put(c.path, c.before);
    v.Scan();
    auto got = RenameIn(v).Execute(Bg(), v.vault, c.path, c.title);
    ASSERT_TRUE(got.Status) << got.Status.error().Message();
    EXPECT_EQ(got.Result.By, c.by);
    std::string now = c.moved.empty() ? c.path : c.moved;
    EXPECT_EQ(got.Result.Path, now);
    // Moved is set just when the file changed place; repeating the present title leaves it empty.
    EXPECT_EQ(got.Result.Moved.has_value(), !c.moved.empty());
    EXPECT_EQ(v.Get(now), c.after);
    if (!c.moved.empty()) {
      EXPECT_FALSE(v.Exists(c.path));
    }
  }
}

TEST(Rename, GivesAnIdentityWhenItWritesTheTitle) {
  TestVault v;
  // The note has no frontmatter, so writing the title has to create one for the id. A rename that
  // changes just the file name adds no id, as the first rename test shows.
  v.Put("Plans.md", "# Plans\n");
  v.Scan();
  auto got = RenameIn(v).Execute(Bg(), v.vault, "Plans.md", "Goals");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  // The id is generated, so the pattern fixes its length and alphabet. MatchesRegex covers the
  // whole text, so anything else added to the note would fail the test.
  EXPECT_THAT(v.Get("Goals.md"), ::testing::MatchesRegex("---\nid: [0-9A-Z]{26}\n---\n# Goals\n"));
}

TEST(Rename, RefusesBadTitlesAndTakenNamesAndChangesNothing) {
  struct Case {
    std::string name, title;
    base::Error is;
    std::string says;
  };
  // A folder named Folder.md takes the name just as a note would. "Goals #" is refused because
  // Markdown reads a trailing # as the closing mark of a heading, so the title would come back as
  // "Goals".
  const std::vector<Case> cases = {
      {"no name", " ... ", ErrUnnameable, "leaves nothing a file can be named after"},
      {"two lines", "Goals\nand more", ErrUnnameable, "is more than one line"},
      {"a note is there", "Taken", port::ErrOccupied, "a file is already there"},
      {"something else is there", "Folder", port::ErrOccupied, "a file is already there"},
      {"not a heading", "Goals #", ErrNotAHeading, "a level-one heading cannot say this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestVault v;
    const std::string plans = "---\ntitle: Plans\n---\n# Plans\n";
    // The heading case needs a note without a frontmatter title, or the title would go to the
    // frontmatter and no heading would be tried.
    v.Put("Plans.md", c.name == "not a heading" ? "# Plans\n" : plans);
    v.Put("Taken.md", "Taken.\n");
    v.Put("Folder.md/inside.md", "A folder named like a note.\n");
    v.Put("x.md", "[[Plans]]\n");
    v.Scan();
    auto got = RenameIn(v).Execute(Bg(), v.vault, "Plans.md", c.title);
    ASSERT_FALSE(got.Status);
    EXPECT_TRUE(base::Is(got.Status.error(), c.is)) << got.Status.error().Message();
    EXPECT_THAT(got.Status.error().Message(), HasSubstr(c.says));
    EXPECT_EQ(got.Result.Path, "Plans.md");
    EXPECT_FALSE(got.Result.Moved);
    // The title must not have been written either: a taken name has to be noticed before the first
    // write, not when the move fails.
    EXPECT_EQ(v.Get("Plans.md"), c.name == "not a heading" ? "# Plans\n" : plans);
    EXPECT_EQ(v.Get("Taken.md"), "Taken.\n");
    EXPECT_EQ(v.Get("x.md"), "[[Plans]]\n");
  }
}

// --- Move ---------------------------------------------------------------------------------

TEST(Move, KeepsUniqueNamesWorkingAndReportsLinksThatNowReachAnotherNote) {
  TestVault v;
  v.Put("a/Plans.md", "Ours.\n");
  v.Put("c/Plans.md", "Theirs.\n");
  v.Put("a/x.md", "[[Plans]] and [[Solo]]\n");  // [[Plans]] reaches a/Plans.md: same folder
  v.Put("m/Solo.md", "Alone.\n");
  v.Scan();
  ASSERT_THAT(Leads(v, "a/x.md"), ElementsAre("Plans -> a/Plans.md", "Solo -> m/Solo.md"));

  // The folder changes but the name does not, so [[Solo]] resolves to the new path by itself and
  // nothing needs repair.
  auto solo = MoveIn(v).Execute(Bg(), v.vault, "m/Solo.md", Into("n/deeper", "m/Solo.md"));
  ASSERT_TRUE(solo.Status) << solo.Status.error().Message();
  EXPECT_EQ(solo.Result.To, "n/deeper/Solo.md");
  EXPECT_THAT(solo.Result.Repaired, IsEmpty());
  EXPECT_THAT(solo.Result.Retargeted, IsEmpty());

  // From a/ neither d/Plans.md nor c/Plans.md is nearer; the first in path order wins.
  auto got = MoveIn(v).Execute(Bg(), v.vault, "a/Plans.md", "d/Plans.md");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_TRUE(got.Result.Landed);
  EXPECT_THAT(got.Result.Repaired, IsEmpty());
  // The link still resolves, but to c/Plans.md. Rewriting it would be a guess about which note was
  // meant, so it is reported with the note that holds it, its target as written, and the note it
  // now reaches.
  EXPECT_THAT(got.Result.Retargeted,
              ElementsAre(Retargeted{"a/x.md", domain::Address{"name", "Plans"}, "c/Plans.md"}));
  EXPECT_EQ(v.Get("a/x.md"), "[[Plans]] and [[Solo]]\n");
}

TEST(Move, AimsAtThePathWhenTheNewNameIsShared) {
  TestVault v;
  v.Put("a/Plans.md", "Ours.\n");
  v.Put("b/Goals.md", "Other goals.\n");
  // The linking note lies beside neither Goals note, so the bare name would not clearly pick the
  // moved one.
  v.Put("z/x.md", "[[Plans]]\n");
  v.Scan();
  auto got = MoveIn(v).Execute(Bg(), v.vault, "a/Plans.md", "a/Goals.md");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_THAT(got.Result.Repaired, ElementsAre("z/x.md"));
  // Two notes answer to Goals after the move, so the aim becomes the new path without its
  // extension, a/Goals.
  EXPECT_EQ(v.Get("z/x.md"), "[[a/Goals]]\n");
  EXPECT_THAT(Leads(v, "z/x.md"), ElementsAre("a/Goals -> a/Goals.md"));
}

TEST(Move, RepairsTheNotesOwnLinksToItself) {
  TestVault v;
  v.Put("Plans.md", "# Plans\n\nSee [[Plans#Steps]].\n\n## Steps\n");
  v.Scan();
  auto got = MoveIn(v).Execute(Bg(), v.vault, "Plans.md", "done/Finished.md");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  // The backlink was recorded under Plans.md, a path that no longer exists when repairs run.
  // RepairAll swaps it for the new path, and the repaired list therefore names done/Finished.md.
  EXPECT_THAT(got.Result.Repaired, ElementsAre("done/Finished.md"));
  EXPECT_EQ(v.Get("done/Finished.md"), "# Plans\n\nSee [[Finished#Steps]].\n\n## Steps\n");
}

TEST(Move, RepairsProseWhenTheFrontmatterCannotBeChangedAndSaysSo) {
  TestVault v;
  v.Put("Plans.md", "Plans.\n");
  // The tags written on one line in brackets keep this frontmatter from being edited a key at a
  // time, so its link to Plans cannot be re-aimed.
  const std::string front = "---\ntags: [a, b]\nlinks:\n  - to: Plans\n    role: jump\n---\n";
  v.Put("x.md", front + "And [[Plans]].\n");
  v.Put("y.md", "[[Plans]]\n");
  v.Scan();
  auto got = MoveIn(v).Execute(Bg(), v.vault, "Plans.md", "Goals.md");
  // The refusal for x.md makes the status a failure although x.md was written, because its prose
  // link could still be changed. It does not stop the loop: y.md comes later and is repaired as
  // well.
  ASSERT_FALSE(got.Status);
  EXPECT_TRUE(base::Is(got.Status.error(), markdown::ErrInline)) << got.Status.error().Message();
  EXPECT_THAT(got.Status.error().Message(), HasSubstr("x.md: "));
  EXPECT_TRUE(got.Result.Landed);
  EXPECT_THAT(got.Result.Repaired, ElementsAre("x.md", "y.md"));
  EXPECT_EQ(v.Get("x.md"), front + "And [[Goals]].\n");
  EXPECT_EQ(v.Get("y.md"), "[[Goals]]\n");
}

TEST(Move, RefusesBadDestinationsAndChangesNothing) {
  struct Case {
    std::string from, to;
    base::Error is;
    std::string says;
  };
  // A destination with an element that starts with a dot is turned away by Hidden before the lock
  // is taken, also when that element is not the first, as in a/.tarvo. For Gone.md the writer's
  // not-exist error is turned into ErrNoNote.
  const std::vector<Case> cases = {
      {"Plans.md", "../Plans.md", port::ErrOutside, "not a path inside the vault"},
      {"Plans.md", "/tmp/Plans.md", port::ErrOutside, "not a path inside the vault"},
      {"../Plans.md", "Goals.md", port::ErrOutside, "not a path inside the vault"},
      {"Plans.md", ".trash/Plans.md", port::ErrNotANote, "not a note this vault holds"},
      {"Plans.md", "a/.tarvo/Plans.md", port::ErrNotANote, "not a note this vault holds"},
      {"Plans.md", ".tarvo/Plans.md", port::ErrNotANote, "not a note this vault holds"},
      {"Plans.md", "Plans.txt", port::ErrNotANote, "not a note this vault holds"},
      {"Plans.md", "Taken.md", port::ErrOccupied, "move Plans.md to Taken.md: a file is already"},
      {"Gone.md", "Goals.md", ErrNoNote, "the vault holds no note at this path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to);
    TestVault v;
    v.Put("Plans.md", "Plans.\n");
    v.Put("Taken.md", "Taken.\n");
    v.Put("x.md", "[[Plans]]\n");
    v.Scan();
    int told = 0;
    Move move = MoveIn(v);
    move.Moving = [&](const base::Context&, const domain::Went&) { ++told; };
    auto got = move.Execute(Bg(), v.vault, c.from, c.to);
    ASSERT_FALSE(got.Status);
    EXPECT_TRUE(base::Is(got.Status.error(), c.is)) << got.Status.error().Message();
    EXPECT_THAT(got.Status.error().Message(), HasSubstr(c.says));
    EXPECT_FALSE(got.Result.Landed);
    // The hook runs after the file has moved, so a refused move must leave the count at zero.
    EXPECT_EQ(told, 0);
    EXPECT_EQ(v.Get("Plans.md"), "Plans.\n");
    EXPECT_EQ(v.Get("Taken.md"), "Taken.\n");
    EXPECT_EQ(v.Get("x.md"), "[[Plans]]\n");
    EXPECT_FALSE(v.Exists(".trash"));
  }
}

TEST(Move, OntoItselfDoesNothing) {
  TestVault v;
  v.Put("Plans.md", "Plans.\n");
  v.Scan();
  // The source is cleaned to Plans.md before the two paths are compared, so they are equal
  // although folder a does not exist. Execute then returns success ahead of the lock, the hook and
  // the index.
  auto got = MoveIn(v).Execute(Bg(), v.vault, "a/../Plans.md", "Plans.md");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_FALSE(got.Result.Landed);
  EXPECT_EQ(v.Get("Plans.md"), "Plans.\n");
  EXPECT_THAT(v.indexed, IsEmpty());
}

TEST(Move, StandsMovedWhenTheIndexFails) {
  TestVault v;
  v.Put("Plans.md", "---\ntitle: Plans\n---\nBody.\n");
  v.Put("x.md", "[[Plans]]\n");
  v.Scan();
  const base::Error down = base::Error::New("index down");
  std::vector<domain::Went> told;
  Rename rename = RenameIn(v);
  // Fails the refresh that follows the file move. Execute still calls the hook and then stops
  // before any repair, because links cannot be resolved again through an index that does not know
  // the new path.
  rename.Move.Index = [&](const base::Context&, const domain::Vault&,
                          const std::vector<std::string>&) -> base::Status {
    return base::Fail(down);
  };
  rename.Move.Moving = [&](const base::Context&, const domain::Went& w) { told.push_back(w); };
  auto got = rename.Execute(Bg(), v.vault, "Plans.md", "Goals");
  ASSERT_FALSE(got.Status);
  EXPECT_TRUE(base::Is(got.Status.error(), down));
  // The title is written and the file moved; the window is told; nothing else was touched.
  EXPECT_EQ(got.Result.Path, "Goals.md");
  ASSERT_TRUE(got.Result.Moved);
  EXPECT_TRUE(got.Result.Moved->Landed);
  EXPECT_THAT(told, ElementsAre(domain::Went{"Plans.md", "Goals.md"}));
  EXPECT_THAT(v.Get("Goals.md"), HasSubstr("title: Goals\n"));
  // With no log attached there is no record either, so nothing would bring this link up to date
  // later by Resume.
  EXPECT_EQ(v.Get("x.md"), "[[Plans]]\n");
}

// A VaultWriters that runs a hook each time someone asks for the vault's write lock, before
// waiting for it.
class HookedWriters : public port::VaultWriters {
 public:
  // Keeps a reference to the real writers, which must outlive this object. The hook can be called
  // from whichever thread asks for the lock.
  HookedWriters(const port::VaultWriters& real, std::function<void()> hook)
      : real_(real), hook_(std::move(hook)) {}
  // Opening takes no lock here, so it does not run the hook; the hook counts or signals requests
  // for the lock and nothing else.
  base::Result<std::unique_ptr<port::VaultWriter>> Open(const domain::Vault& v) const override {
    return real_.Open(v);
  }
  base::Result<port::Release> Hold(const base::Context& ctx,
                                   const domain::Vault& v) const override {
    // The order matters. A move that has to wait blocks inside the real Hold, so a signal sent
    // after it would come too late for a lock holder that waits for that signal: both would wait
    // forever.
    hook_();
    return real_.Hold(ctx, v);
  }

 private:
  const port::VaultWriters& real_;
  std::function<void()> hook_;
};

// A VaultWriters that knows whether someone holds the vault's write lock.
class TrackedWriters : public port::VaultWriters {
 public:
  explicit TrackedWriters(const port::VaultWriters& real) : real_(real) {}
  base::Result<std::unique_ptr<port::VaultWriter>> Open(const domain::Vault& v) const override {
    return real_.Open(v);
  }
  base::Result<port::Release> Hold(const base::Context& ctx,
                                   const domain::Vault& v) const override {
    // The flag goes up after the real lock is taken and, in the release below, down before it is
    // given back. While it is true, then, the lock is held. A failed hold returns early and leaves
    // the flag alone.
    auto held = real_.Hold(ctx, v);
    if (!held) return held;
    Held = true;
    // The real release sits behind a shared pointer, so copies of this lambda share one release.
    // The lambda also points back at this object, which must live until the lock is given back.
    return port::Release([this, inner = std::make_shared<port::Release>(std::move(*held))] {
      Held = false;
      (*inner)();
    });
  }
  // Hold is const in the interface, so the flag must be mutable to be set there. It is atomic
  // because holds may come from several threads.
  mutable std::atomic<bool> Held = false;

 private:
  const port::VaultWriters& real_;
};

TEST(Rename, RefreshesTheIndexOnlyUnderTheVaultsLockWhenTheFileMoves) {
  // A refresh after the lock is given back could read a note before a concurrent move repairs
  // it and save that older version last, hiding a link from the next move's backlinks.
  TestVault v;
  v.Put("Plans.md", "---\ntitle: Plans\n---\nSee [[x]].\n");
  v.Put("x.md", "[[Plans]]\n");
  v.Scan();
  TrackedWriters tracked(v.writers);
  // One entry per refresh: the paths it was given and whether the lock was held at that moment.
  std::vector<std::pair<std::vector<std::string>, bool>> refreshed;
  Rename rename = RenameIn(v, &tracked);
  // Wraps the vault's own refresh instead of replacing it, so the repairs still have an up-to-date
  // index to work from.
  rename.Move.Index = [&, inner = v.Index()](const base::Context& ctx, const domain::Vault& vt,
                                             const std::vector<std::string>& paths) {
    refreshed.emplace_back(paths, tracked.Held.load());
    return inner(ctx, vt, paths);
  };
  auto got = rename.Execute(Bg(), v.vault, "Plans.md", "Goals");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  using Refresh = std::pair<std::vector<std::string>, bool>;
  // Exactly two refreshes are expected: both paths of the move, then the repaired note. The title
  // write adds none of its own, because the refresh for Goals.md already reads the new title.
  EXPECT_THAT(refreshed,
              ElementsAre(Refresh{{"Plans.md", "Goals.md"}, true}, Refresh{{"x.md"}, true}));
  EXPECT_THAT(Leads(v, "Goals.md"), ElementsAre("x -> x.md"));
  EXPECT_THAT(v.Get("Goals.md"), HasSubstr("title: Goals\n"));
}

TEST(Rename, KeepsTheTitleAndTellsTheIndexWhenTheNameIsTakenMeanwhile) {
  TestVault v;
  v.Put("Plans.md", "---\ntitle: Plans\n---\nBody.\n");
  v.Put("x.md", "[[Plans]]\n");
  v.Scan();
  // Another program takes the new name between the title write and the move.
  int holds = 0;
  // The rename asks for the lock twice, first for the title and then for the move. Acting on the
  // second request puts the foreign file in place after the title is written and before the move
  // looks at the destination.
  HookedWriters hooked(v.writers, [&] {
    if (++holds == 2) v.Put("Goals.md", "Someone else's.\n");
  });
  Rename rename = RenameIn(v, &hooked);
  auto got = rename.Execute(Bg(), v.vault, "Plans.md", "Goals");
  ASSERT_FALSE(got.Status);
  EXPECT_TRUE(base::Is(got.Status.error(), port::ErrOccupied)) << got.Status.error().Message();
  EXPECT_EQ(got.Result.Path, "Plans.md");
  EXPECT_FALSE(got.Result.Moved);
  // The title is not taken back when the move fails; the note keeps its old path with the new
  // title.
  EXPECT_THAT(v.Get("Plans.md"), HasSubstr("title: Goals\n"));
  EXPECT_EQ(v.Get("Goals.md"), "Someone else's.\n");
  EXPECT_EQ(v.Get("x.md"), "[[Plans]]\n");
  // The failed move never reached its own refresh, so the new title can be known here only if the
  // rename refreshes the index itself in this case.
  auto notes = v.queries->Notes(Bg(), v.vault.ID, {"Plans.md"});
  ASSERT_TRUE(notes) << notes.error().Message();
  EXPECT_EQ((*notes)["Plans.md"].Title, "Goals");
}

TEST(Move, WaitsForAnEditInProgressAndRepairsWhatItWrote) {
  TestVault v;
  v.Put("Plans.md", "Plans.\n");
  v.Put("x.md", "Before [[Plans]].\n");
  v.Scan();

  // The person's write holds the lock when the move asks for it; the move must then wait, and
  // repair the note as the write left it, not as the index or an earlier read said.
  std::promise<void> asked;
  // A promise may be set once, and a second call throws. The exchange lets the first request
  // through and makes later ones do nothing.
  std::atomic<bool> armed = true;
  HookedWriters hooked(v.writers, [&] {
    if (armed.exchange(false)) asked.set_value();
  });
  Move move = MoveIn(v, &hooked);
  std::future<Outcome<Moved>> moved;
  // The edit uses the vault's plain writers, so its own request for the lock does not trigger the
  // signal meant for the move.
  Write write{
      v.readers, v.writers, v.Index(), {}, [&](const base::Context&, const domain::Editing& e) {
        // The hook is called again when the edit is done; starting a second move then would be
        // wrong.
        if (e.Done) return;
        // The async policy starts a thread at once. With a deferred one the move would not begin
        // before the get below, and the wait here would never end.
        moved = std::async(std::launch::async,
                           [&] { return move.Execute(Bg(), v.vault, "Plans.md", "Goals.md"); });
        // Waits for the request, not for the move's result: the move needs the lock this edit is
        // holding, so waiting for its end would deadlock.
        asked.get_future().wait();
      }};

  auto w = write.Execute(Bg(), v.vault, "x.md", "Before [[Plans]].\nAdded meanwhile.\n", {});
  ASSERT_TRUE(w.Status) << w.Status.error().Message();
  auto got = moved.get();
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_THAT(got.Result.Repaired, ElementsAre("x.md"));
  // Both changes must be present. Had the move read x.md before waiting, its repair would have
  // written the old text back and lost the added line.
  EXPECT_THAT(v.Get("x.md"), HasSubstr("Before [[Goals]].\nAdded meanwhile.\n"));
}

TEST(Move, ConcurrentRenamesOfNotesLinkingToEachOtherKeepEveryLink) {
  TestVault v;
  constexpr int kPairs = 4;
  constexpr int kRounds = 4;
  // Half the pairs keep their titles and links in the frontmatter (so each rename writes the
  // title first), half only in the file name and the prose.
  auto put = [&](int pair, const std::string& self, const std::string& other) {
    // The second form links twice to the same note, once with a heading and an alias, so repairs
    // under load must also keep what follows the target.
    if (pair % 2 == 0)
      v.Put(self + ".md", fmt::format("---\ntitle: {}\nlinks:\n  - to: {}\n    role: jump\n---\n"
                                      "See [[{}]].\n",
                                      self, other, other));
    else
      v.Put(self + ".md",
            fmt::format("See [[{}]] and [[{}#Part|its part]].\n\n## Part\n", other, other));
  };
  std::vector<std::string> notes;
  for (int i = 0; i < kPairs; ++i) {
    std::string a = fmt::format("a{}", i), b = fmt::format("b{}", i);
    put(i, a, b);
    put(i, b, a);
    // Partners are stored side by side, a0 at 0 and b0 at 1, a1 at 2 and b1 at 3. The check at the
    // end relies on this to find a partner by flipping the lowest bit of the index.
    notes.push_back(a);
    notes.push_back(b);
  }
  v.Scan();

  // Holds all eight threads back until the last has arrived, so that their renames really overlap.
  std::latch start(static_cast<std::ptrdiff_t>(notes.size()));
  // Each thread writes to its own element and the vector is not resized, so no lock is needed. The
  // elements are read after the threads have ended.
  std::vector<std::string> failures(notes.size());
  {
    // The threads join when this vector goes out of scope at the end of the block, so the checks
    // below see finished renames.
    std::vector<std::jthread> threads;
    for (std::size_t n = 0; n < notes.size(); ++n)
      threads.emplace_back([&, n] {
        Rename rename = RenameIn(v);
        std::string path = notes[n] + ".md";
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) {
          auto got = rename.Execute(Bg(), v.vault, path, fmt::format("{}-{}", notes[n], r));
          if (!got.Status) {
            failures[n] = got.Status.error().Message();
            return;
          }
          // A note is renamed by its own thread alone, so the path from the last result is right
          // for the next round. Its partner's renames change its text, not its place.
          path = got.Result.Path;
        }
      });
  }

  for (std::size_t n = 0; n < notes.size(); ++n) {
    SCOPED_TRACE(notes[n]);
    EXPECT_EQ(failures[n], "");
    // The last round is 3, so note a0 must end as a0-3.md and link to b0-3.
    const std::string self = fmt::format("{}-{}", notes[n], kRounds - 1);
    const std::string other = fmt::format("{}-{}", notes[n ^ 1], kRounds - 1);
    const std::string text = v.Get(self + ".md");
    // The closing brackets are left out of the match, because a heading may follow the name in one
    // of the two forms.
    EXPECT_THAT(text, HasSubstr("[[" + other));
    // Every link on disk reaches the partner, and the index agrees.
    auto leads = Leads(v, self + ".md");
    EXPECT_FALSE(leads.empty());
    for (const auto& l : leads) EXPECT_THAT(l, ::testing::EndsWith(" -> " + other + ".md"));
  }
}

// --- Resume -------------------------------------------------------------------------------

// Runs a move with a log up to the point where a crash would cut it short: written down, the
// file moved, the index refreshed; no link repaired and the record left.
void MoveUntilCut(TestVault& v, const port::MoveLog& log, const std::string& from,
                  const std::string& to) {
  // Follows the order of Execute. The backlinks have to be asked for before the file moves, since
  // after the refresh the index no longer ties those links to the old path. A failed ASSERT here
  // ends this helper and not the calling test.
  auto backlinks = v.queries->Backlinks(Bg(), v.vault.ID, from);
  ASSERT_TRUE(backlinks) << backlinks.error().Message();
  auto id = log.Begin(Bg(), v.vault, port::PendingMove{{}, from, to, *backlinks});
  ASSERT_TRUE(id) << id.error().Message();
  auto writer = v.writers.Open(v.vault);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->Move(Bg(), from, to));
  ASSERT_TRUE(v.Index()(Bg(), v.vault, {from, to}));
}

// ASSERT cannot be used in a function that returns a value, so a log that cannot be read gives an
// empty list next to the failed expectation.
std::vector<port::PendingMove> PendingIn(TestVault& v, const port::MoveLog& log) {
  auto got = log.Pending(Bg(), v.vault);
  EXPECT_TRUE(got) << got.error().Message();
  return got ? *got : std::vector<port::PendingMove>{};
}

TEST(Resume, FinishesAMoveCutShortAfterTheFileMovedAndDropsTheRest) {
  TestVault v;
  adapter::filesystem::MoveLog log{adapter::filesystem::Options{}};
  v.Put("Plans.md", "# Plans\n\nSee [[Plans#Steps]].\n\n## Steps\n");
  v.Put("x.md", "See [[Plans]] and [[Plans#Steps|the steps]].\n");
  v.Put("y.md", "---\nlinks:\n  - to: \"Plans\"\n    role: parent\n---\n");
  v.Put("Stays.md", "Stays.\n");
  v.Put("Both.md", "Both.\n");
  v.Put("Other.md", "Other.\n");
  v.Put("z.md", "[[Stays]] [[Both]]\n");
  v.Scan();

  MoveUntilCut(v, log, "Plans.md", "done/Goals.md");
  // Confirms that the cut left the link unrepaired; otherwise the checks after Resume would prove
  // nothing.
  ASSERT_EQ(v.Get("x.md"), "See [[Plans]] and [[Plans#Steps|the steps]].\n");
  // A move written down that never happened, and one whose paths both hold a note now.
  auto never = log.Begin(Bg(), v.vault, {{}, "Stays.md", "Gone.md", {}});
  ASSERT_TRUE(never);
  auto both = log.Begin(Bg(), v.vault, {{}, "Both.md", "Other.md", {}});
  ASSERT_TRUE(both);
  // One record for the move that landed and two that Resume can only end. For Stays.md the old
  // path still holds the note, and for Both.md both paths do, so neither tells of a finished move.
  ASSERT_EQ(PendingIn(v, log).size(), 3u);

  std::vector<domain::Went> told;
  Move move = MoveIn(v);
  move.Log = &log;
  move.Moving = [&](const base::Context&, const domain::Went& w) { told.push_back(w); };
  auto got = move.Resume(Bg(), v.vault);

  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  // Records that are merely ended give no result, so the one entry is the move from Plans.md.
  ASSERT_EQ(got.Result.size(), 1u);
  const Moved& m = got.Result.front();
  EXPECT_EQ(m.From, "Plans.md");
  EXPECT_EQ(m.To, "done/Goals.md");
  EXPECT_TRUE(m.Landed);
  // The order is that of the recorded backlinks. The moved note was recorded as Plans.md, ahead of
  // x.md, and appears under its new path.
  EXPECT_THAT(m.Repaired, ElementsAre("done/Goals.md", "x.md", "y.md"));
  EXPECT_THAT(told, ElementsAre(domain::Went{"Plans.md", "done/Goals.md"}));
  EXPECT_EQ(v.Get("done/Goals.md"), "# Plans\n\nSee [[Goals#Steps]].\n\n## Steps\n");
  EXPECT_EQ(v.Get("x.md"), "See [[Goals]] and [[Goals#Steps|the steps]].\n");
  EXPECT_EQ(v.Get("y.md"), "---\nlinks:\n  - to: \"Goals\"\n    role: parent\n---\n");
  EXPECT_THAT(BacklinksOf(v, "done/Goals.md"), ElementsAre("done/Goals.md", "x.md", "y.md"));
  // The records that said nothing to repair changed nothing.
  EXPECT_EQ(v.Get("Stays.md"), "Stays.\n");
  EXPECT_EQ(v.Get("Both.md"), "Both.\n");
  EXPECT_EQ(v.Get("Other.md"), "Other.\n");
  EXPECT_EQ(v.Get("z.md"), "[[Stays]] [[Both]]\n");
  EXPECT_FALSE(v.Exists("Gone.md"));
  EXPECT_THAT(PendingIn(v, log), IsEmpty());

  // Nothing is left to do the next time.
  auto again = move.Resume(Bg(), v.vault);
  // All three records were ended, so this call finds none and returns before it opens the vault.
  ASSERT_TRUE(again.Status) << again.Status.error().Message();
  EXPECT_THAT(again.Result, IsEmpty());
}

TEST(Resume, RepairsWhatAFailedIndexRefreshLeftAndNothingElse) {
  TestVault v;
  adapter::filesystem::MoveLog log{adapter::filesystem::Options{}};
  v.Put("Plans.md", "Plans.\n");
  v.Put("Taken.md", "Taken.\n");
  v.Put("x.md", "[[Plans]]\n");
  v.Scan();
  Move move = MoveIn(v);
  move.Log = &log;

  // While the move runs its record is there; a finished or refused move leaves none.
  std::vector<port::PendingMove> during;
  // The hook runs after the file has moved and before the record is ended, which is the moment
  // when a look into the log must show it.
  move.Moving = [&](const base::Context&, const domain::Went&) { during = PendingIn(v, log); };
  auto done = move.Execute(Bg(), v.vault, "x.md", "a/x.md");
  ASSERT_TRUE(done.Status) << done.Status.error().Message();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].From, "x.md");
  EXPECT_EQ(during[0].To, "a/x.md");
  EXPECT_THAT(PendingIn(v, log), IsEmpty());
  auto refused = move.Execute(Bg(), v.vault, "Plans.md", "Taken.md");
  ASSERT_TRUE(base::Is(refused.Status.error(), port::ErrOccupied));
  // The record was written before the writer refused the taken name, so Execute has to end it on
  // that path too; otherwise a later Resume would have to deal with a move that never happened.
  EXPECT_THAT(PendingIn(v, log), IsEmpty());

  // The file moved but the index never learnt of it: the record stays for Resume.
  Move down = move;
  down.Index = [](const base::Context&, const domain::Vault&, const std::vector<std::string>&) {
    return base::Status(base::Fail(base::Error::New("index down")));
  };
  // The copied hook would overwrite the list of records collected above.
  down.Moving = {};
  auto cut = down.Execute(Bg(), v.vault, "Plans.md", "Goals.md");
  ASSERT_FALSE(cut.Status);
  EXPECT_TRUE(cut.Result.Landed);
  EXPECT_EQ(v.Get("a/x.md"), "[[Plans]]\n");
  // The file has landed but no link was looked at, so the record must outlast the failed call.
  ASSERT_EQ(PendingIn(v, log).size(), 1u);

  move.Moving = {};
  auto got = move.Resume(Bg(), v.vault);
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  ASSERT_EQ(got.Result.size(), 1u);
  // The linking note was itself moved earlier in this test, so the repair has to find it at
  // a/x.md, the path the index gave when the record was written.
  EXPECT_THAT(got.Result[0].Repaired, ElementsAre("a/x.md"));
  EXPECT_EQ(v.Get("a/x.md"), "[[Goals]]\n");
  EXPECT_THAT(PendingIn(v, log), IsEmpty());
}

TEST(Resume, AMoveThatCannotBeWrittenDownDoesNotHappen) {
  TestVault v;
  adapter::filesystem::MoveLog log{adapter::filesystem::Options{}};
  v.Put("Plans.md", "Plans.\n");
  v.Put("x.md", "[[Plans]]\n");
  // A plain file stands where the log needs a folder, so Begin fails. Execute then returns before
  // it touches the note, because a move without a record could not be finished after a crash.
  v.Put(".tarvo/moving", "not a folder\n");
  v.Scan();
  Move move = MoveIn(v);
  move.Log = &log;
  auto got = move.Execute(Bg(), v.vault, "Plans.md", "Goals.md");
  ASSERT_FALSE(got.Status);
  EXPECT_FALSE(got.Result.Landed);
  EXPECT_EQ(v.Get("Plans.md"), "Plans.\n");
  EXPECT_FALSE(v.Exists("Goals.md"));
  EXPECT_EQ(v.Get("x.md"), "[[Plans]]\n");
}

// --- Remove -------------------------------------------------------------------------------

TEST(Remove, PutsTheNoteInTheTrashAndListsTheNotesLeftDangling) {
  TestVault v;
  v.Put("a/b.md", "First.\n\n[[b]] links to itself.\n");
  v.Put("x.md", "[[b]]\n");
  v.Put("y.md", "---\nlinks:\n  - to: a/b\n    role: parent\n---\n");
  v.Put("z.md", "[[Elsewhere]]\n");
  v.Scan();

  auto got = RemoveIn(v).Execute(Bg(), v.vault, "a/b.md");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(got.Result.Path, "a/b.md");
  EXPECT_EQ(got.Result.Trashed, ".trash/a/b.md");
  // The note also links to itself, but that link goes away with it and leaves nobody dangling. The
  // link in y.md is written as a path and counts like the bare name in x.md.
  EXPECT_THAT(got.Result.Dangling, ElementsAre("x.md", "y.md"));
  EXPECT_FALSE(v.Exists("a/b.md"));
  EXPECT_EQ(v.Get(".trash/a/b.md"), "First.\n\n[[b]] links to itself.\n");
  EXPECT_THAT(BacklinksOf(v, "a/b.md"), IsEmpty());
  EXPECT_THAT(Leads(v, "x.md"), ElementsAre("b -> "));
  EXPECT_EQ(v.Get("x.md"), "[[b]]\n");  // dangling links are reported, never rewritten

  // Another note of the same path later takes the next number.
  v.Put("a/b.md", "Second.\n");
  v.Scan();
  auto again = RemoveIn(v).Execute(Bg(), v.vault, "a/b.md");
  ASSERT_TRUE(again.Status) << again.Status.error().Message();
  EXPECT_EQ(again.Result.Trashed, ".trash/a/b-2.md");
  EXPECT_EQ(v.Get(".trash/a/b-2.md"), "Second.\n");
  EXPECT_EQ(v.Get(".trash/a/b.md"), "First.\n\n[[b]] links to itself.\n");
}

TEST(Remove, GivesUpWhenTheTrashHoldsAHundredAndLeavesTheNote) {
  TestVault v;
  v.Put("a/b.md", "Stays.\n");
  v.Put(".trash/a/b.md", "old\n");
  // Together with b.md itself, the names b-2 to b-100 make one hundred taken places.
  for (int n = 2; n <= 100; ++n) v.Put(fmt::format(".trash/a/b-{}.md", n), "old\n");
  v.Scan();
  auto got = RemoveIn(v).Execute(Bg(), v.vault, "a/b.md");
  ASSERT_FALSE(got.Status);
  EXPECT_EQ(got.Status.error().Message(), "remove a/b.md: the trash already holds it");
  // Path is filled once the note is gone, so an empty one tells the caller that it is still where
  // it was.
  EXPECT_EQ(got.Result.Path, "");
  EXPECT_EQ(v.Get("a/b.md"), "Stays.\n");
  EXPECT_FALSE(v.Exists(".trash/a/b-101.md"));
}

TEST(Remove, DestroyDeletesForGood) {
  TestVault v;
  v.Put("b.md", "Gone soon.\n");
  // Both links have the address b and differ just in the heading, so the index keeps one link and
  // x.md is listed once.
  v.Put("x.md", "[[b]] [[b#Part]]\n");
  v.Scan();
  auto got = RemoveIn(v).Destroy(Bg(), v.vault, "b.md");
  ASSERT_TRUE(got.Status) << got.Status.error().Message();
  EXPECT_EQ(got.Result.Trashed, "");
  EXPECT_THAT(got.Result.Dangling, ElementsAre("x.md"));
  EXPECT_FALSE(v.Exists("b.md"));
  // Destroying must not go by way of the trash: not even the folder is created.
  EXPECT_FALSE(v.Exists(".trash"));
  EXPECT_THAT(BacklinksOf(v, "b.md"), IsEmpty());
}

TEST(Remove, RefusesWhatIsNoNoteOfTheVault) {
  struct Case {
    std::string path;
    base::Error is;
  };
  const std::vector<Case> cases = {
      {"missing.md", ErrNoNote},
      {"../b.md", port::ErrOutside},
      {".trash/b.md", port::ErrNotANote},
      {"book.pdf", port::ErrNotANote},
  };
  // Both ways of removing must refuse alike, which makes eight runs, each in a vault of its own.
  for (bool destroy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (destroy ? " destroyed" : " trashed"));
      TestVault v;
      // This file and the PDF do exist, so their refusal rests on what they are and not on a
      // missing file.
      v.Put(".trash/b.md", "old\n");
      v.Put("book.pdf", "%PDF-1.4\n");
      v.Scan();
      Remove remove = RemoveIn(v);
      auto got =
          destroy ? remove.Destroy(Bg(), v.vault, c.path) : remove.Execute(Bg(), v.vault, c.path);
      ASSERT_FALSE(got.Status);
      EXPECT_TRUE(base::Is(got.Status.error(), c.is)) << got.Status.error().Message();
      EXPECT_EQ(v.Get(".trash/b.md"), "old\n");
      EXPECT_EQ(v.Get("book.pdf"), "%PDF-1.4\n");
      EXPECT_FALSE(v.Exists(".trash/missing.md"));
    }
  }
}

// Once the note is in the trash, a failing index refresh does not hide where it went.
TEST(Remove, TellsWhereTheNoteWentWhenTheIndexRefreshFails) {
  TestVault v;
  v.Put("b.md", "Going.\n");
  v.Put("x.md", "[[b]]\n");
  v.Scan();
  Remove remove = RemoveIn(v);
  remove.Index = [](const base::Context&, const domain::Vault&,
                    const std::vector<std::string>&) -> base::Status {
    return base::Failf("the index is away");
  };
  auto got = remove.Execute(Bg(), v.vault, "b.md");
  ASSERT_FALSE(got.Status);
  // The refresh error comes back unchanged, with no "remove b.md" in front, since the removal
  // itself succeeded.
  EXPECT_EQ(got.Status.error().Message(), "the index is away");
  EXPECT_EQ(got.Result.Trashed, ".trash/b.md");
  // The list of dangling notes is filled in even though the index never learnt of the removal.
  EXPECT_THAT(got.Result.Dangling, ElementsAre("x.md"));
  EXPECT_EQ(v.Get(".trash/b.md"), "Going.\n");
}

// --- Measurement --------------------------------------------------------------------------

// Renames a note that 200 of 1000 notes link to (in prose and in frontmatter) and prints how
// long it takes until every link is repaired and the index agrees. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*RenameLinkedFrom200*'.
TEST(MoveMeasure, DISABLED_RenameLinkedFrom200Of1000) {
  TestVault v;
  // The fixed seed gives the same links on every run, so timings of two runs are about the same
  // vault.
  std::mt19937 random(7);
  const std::string words =
      "The reading list grows faster than the time to read it, so the notes keep what "
      "mattered and where it came from. ";
  v.Put("Target.md", "---\ntitle: Target\n---\n# Target\n\n" + words + "\n");
  // These 999 notes and Target.md make the thousand.
  for (int i = 0; i < 999; ++i) {
    std::string front, body;
    // Every fifth note links to the target, which is 200 of 999, from 0 to 995. Every tenth, 100
    // of them, also does so in its frontmatter, so both kinds of repair are measured.
    if (i % 5 == 0) {
      if (i % 10 == 0) front = "---\nlinks:\n  - to: \"Target\"\n    role: parent\n---\n";
      body += "See [[Target]] and [[Target#Why|why]].\n\n";
    }
    body += fmt::format("Note {} links to [[n{:04}]] and [[n{:04}]].\n\n", i, random() % 999,
                        random() % 999);
    for (int p = 0; p < 6; ++p) body += words + "\n\n";
    // Spreads the notes over twenty folders; note 45, for example, becomes f5/n0045.md.
    v.Put(fmt::format("f{}/n{:04}.md", i % 20, i), front + body);
  }
  auto scanStart = std::chrono::steady_clock::now();
  v.Scan();
  auto scanned = std::chrono::steady_clock::now() - scanStart;
  // A note counts once here although it names the target two or three times. The check makes sure
  // that the figures printed below are about 200 linking notes.
  ASSERT_EQ(BacklinksOf(v, "Target.md").size(), 200u);

  std::vector<double> ms;
  std::chrono::steady_clock::duration indexing{};
  std::string at = "Target.md";
  for (int round = 0; round < 5; ++round) {
    std::string title = fmt::format("Target {}", round);
    auto start = std::chrono::steady_clock::now();
    Rename rename = RenameIn(v);
    // Adds up the time of the refreshes inside each rename, the one for the moved paths and the
    // one for the repaired notes. The sum runs over all rounds and is divided by their number when
    // printed.
    rename.Move.Index = [&, inner = v.Index()](const base::Context& ctx, const domain::Vault& vt,
                                               const std::vector<std::string>& paths) {
      auto t0 = std::chrono::steady_clock::now();
      auto st = inner(ctx, vt, paths);
      indexing += std::chrono::steady_clock::now() - t0;
      return st;
    };
    auto got = rename.Execute(Bg(), v.vault, at, title);
    ASSERT_TRUE(got.Status) << got.Status.error().Message();
    ASSERT_EQ(got.Result.Moved->Repaired.size(), 200u);
    ASSERT_EQ(BacklinksOf(v, got.Result.Path).size(), 200u);
    // The clock stops after the backlinks were queried, so the figure includes that query and the
    // checks as well as the rename.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    // Each round renames the result of the one before, so the 200 links are rewritten anew every
    // time.
    at = got.Result.Path;
  }
  // Sorting puts the median of the five runs at index 5 / 2 = 2, with the fastest in front and the
  // slowest at the back.
  std::sort(ms.begin(), ms.end());
  fmt::print("scan of 1000 notes: {:.0f} ms\n",
             std::chrono::duration<double, std::milli>(scanned).count());
  fmt::print(
      "rename with 200 linking notes, until repaired and indexed: "
      "median {:.0f} ms, min {:.0f} ms, max {:.0f} ms over {} runs\n",
      ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
  fmt::print("of which index refreshes: {:.0f} ms per run\n",
             std::chrono::duration<double, std::milli>(indexing).count() / ms.size());
}

}  // namespace
}  // namespace tarvo::core::usecase::note
