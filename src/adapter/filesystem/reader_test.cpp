/*
 * Checks the vault reader on real temporary folders: which files a walk reports and in what order,
 * that reads stay within the vault and their size bound, how a missing file is told from one that
 * is no note, and what may serve as a root. A shared fixture lays out one vault and a second
 * folder outside it; tests add the links, pipes and oversized files they need. Expected walks are
 * written as lists of path and kind, which Walked gathers from the callback.
 */
#include "adapter/filesystem/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/filesystem/test_folder.hpp"

namespace tarvo::adapter::filesystem {
namespace {

using base::Context;
using core::port::ErrNotANote;
using core::port::ErrOutside;
using testing::Link;
using testing::MakeDir;
using testing::Put;
using testing::TempFolder;

VaultReader MustOpen(const std::string& root, const Options& opts = {}) {
  auto r = Open(root, opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return std::move(*r);
}

// When refs is given it receives the same files in the same order, so refs[i] describes the file
// in entry i of the returned list.
std::vector<std::string> Walked(const VaultReader& r,
                                std::vector<domain::FileRef>* refs = nullptr) {
  std::vector<std::string> out;
  auto st = r.Walk(Context::Background(), [&](const domain::FileRef& f) -> base::Status {
    out.push_back(f.Path + " " + f.Kind.str());
    if (refs) refs->push_back(f);
    return base::Ok();
  });
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Message());
  return out;
}

// A vault with something of every kind the walk must tell apart.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names try the edges of the ending test: other letter case, a bare ".md" that is no
    // longer than its ending, and ".md" in the middle of "x.md.bak". Each file's text names its
    // own path, so a read shows which file was reached.
    for (const char* p :
         {"b.md", "a/z.md", "a.md", "Notes.MD", "book.PDF", "novel.epub", "plain.txt", ".md",
          "x.md.bak", "deep/er/still.md", ".hidden.md", ".git/config.md", ".trash/old.md",
          ".tarvo/config.json", ".tarvo/ocr/x.md", "sub/.obsidian/w.md", "drafts/d.md"})
      Put(vault / p, fmt::format("bytes of {}", p));
    Put(outside / "secret.md", "outside");
    MakeDir(outside / "dir");
    Put(outside / "dir/n.md", "outside");
  }
  TempFolder vault;
  TempFolder outside;
};

TEST_F(ReaderTest, WalkReportsNotesAndBooksInLexicalOrder) {
  Link("../b.md", vault / "a/link.md");               // inside: reported as the note it reaches
  Link(outside / "secret.md", vault / "leak.md");     // outside: skipped
  Link(outside / "dir", vault / "linked-dir");        // folders behind links are not walked
  Link(vault / "nowhere.md", vault / "dangling.md");  // leads nowhere: skipped
  // A pipe with a note's name: the walk looks at entries without opening them, so it neither waits
  // on the pipe nor reports it.
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0644), 0);
  std::vector<domain::FileRef> refs;
  // The order is by bytes within each folder, not by whole path. Capital N comes before small a,
  // and the folder "a" comes before "a.md", so a/z.md precedes a.md; sorting whole paths would
  // reverse those two, because "." is a smaller byte than "/".
  EXPECT_EQ(Walked(MustOpen(vault.Path()), &refs),
            (std::vector<std::string>{"Notes.MD note", "a/link.md note", "a/z.md note", "a.md note",
                                      "b.md note", "book.PDF book", "deep/er/still.md note",
                                      "drafts/d.md note", "novel.epub book"}));
  struct stat st {};
  ASSERT_EQ(::stat((vault / "b.md").c_str(), &st), 0);
  // Second in the list above, a/link.md. Its size must be the 13 bytes of b.md, not the 7 bytes of
  // the link's own text "../b.md", and its time that of b.md in nanoseconds.
  auto link = refs[1];
  EXPECT_EQ(link.Size, st.st_size);
  EXPECT_EQ(link.MTime, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

TEST_F(ReaderTest, IgnorePatternsComeFromTheConfigurationFirst) {
  Options with_drafts;
  with_drafts.Ignore = {"drafts/", "*.epub"};
  auto walked = Walked(MustOpen(vault.Path(), with_drafts));
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "drafts/d.md note"), 0);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "novel.epub book"), 0);

  // The configuration's list, when not empty, replaces the options' list; ".*" always holds.
  Put(vault / ".tarvo/config.json",
      R"({"v": 1, "id": "01HZZZZZZZZZZZZZZZZZZZZZZZ", "ignore": ["deep/", "!.hidden.md"]})");
  // Opened anew because a reader does not change once opened.
  walked = Walked(MustOpen(vault.Path(), with_drafts));
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "drafts/d.md note"), 1);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "deep/er/still.md note"), 0);
  // The fixture's walk leaves .hidden.md out through ".*"; the negated pattern in the
  // configuration brings it back.
  EXPECT_EQ(std::count(walked.begin(), walked.end(), ".hidden.md note"), 1);
}

TEST_F(ReaderTest, WalkStopsOnTheCallersErrorAndOnCancellation) {
  auto r = MustOpen(vault.Path());
  auto stop = base::Error::New("enough");
  int seen = 0;
  auto st = r.Walk(Context::Background(), [&](const domain::FileRef&) -> base::Status {
    // Folders may already have been walked ahead by then, but nothing more is handed on after the
    // error: the count stays at two, and the caller gets its own error back.
    return ++seen == 2 ? base::Fail(stop) : base::Ok();
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), stop));
  EXPECT_EQ(seen, 2);

  auto [ctx, cancel] = base::WithCancel(Context::Background());
  seen = 0;
  st = r.Walk(ctx, [&](const domain::FileRef&) -> base::Status {
    // The callback itself still succeeds. The walk asks the context before handing on each file,
    // so the fourth is never delivered and the walk ends with the cancellation.
    if (++seen == 3) cancel();
    return base::Ok();
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), base::ErrCanceled));
  EXPECT_EQ(seen, 3);
}

// The top folder's folders are walked ahead of the caller, so a folder removed while the walk
// runs may or may not be reported; the walk goes on either way.
TEST_F(ReaderTest, WalkToleratesFoldersRemovedMeanwhile) {
  auto r = MustOpen(vault.Path());
  std::vector<std::string> seen;
  auto st = r.Walk(Context::Background(), [&](const domain::FileRef& f) -> base::Status {
    seen.push_back(f.Path);
    // a.md is handed on before anything in "deep", so the folder vanishes while its turn is still
    // to come.
    if (f.Path == "a.md") std::filesystem::remove_all(vault / "deep");
    return base::Ok();
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  // "drafts" sorts after "deep", so its note arriving shows that the walk went on past the removed
  // folder. Whether deep/er/still.md was seen is left open.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "drafts/d.md"), 1);
}

TEST(ReaderWalkTest, ManyFilesInOneFolderAndOddNames) {
  TempFolder vault;
  constexpr int kFiles = 20000;
  // Enough entries that the system returns the listing in many pieces; one lost or repeated
  // between them would upset the count below.
  for (int i = 0; i < kFiles; ++i) Put(vault / fmt::format("n{:05}.md", i), "");
  // Names are plain bytes to the reader: a line break, bytes that are not UTF-8, a tab and a
  // backslash must come through the walk unchanged and work again as paths for Read and Stat.
  const std::string odd[] = {"new\nline.md", "bad\xff\xfe.md", "tab\there.md", "back\\slash.md"};
  for (const auto& n : odd) Put(vault / n, "odd");
  auto r = MustOpen(vault.Path());
  std::vector<std::string> paths;
  ASSERT_TRUE(r.Walk(Context::Background(), [&](const domain::FileRef& f) -> base::Status {
                 paths.push_back(f.Path);
                 return base::Ok();
               }).has_value());
  ASSERT_EQ(paths.size(), std::size_t(kFiles) + std::size(odd));
  // With a single folder, whole paths sort the same way as its entries do.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  for (const auto& n : odd) {
    auto bytes = r.Read(Context::Background(), n);
    ASSERT_TRUE(bytes.has_value()) << n;
    EXPECT_EQ(*bytes, "odd");
    EXPECT_TRUE(r.Stat(Context::Background(), n).has_value()) << n;
  }
}

TEST_F(ReaderTest, ReadStaysInsideTheVault) {
  MakeDir(vault / "a/b");
  Link(outside / "dir", vault / "out");
  Link(outside / "secret.md", vault / "a/leak.md");
  Link("/nonexistent/tarvo/folder", vault / "nowhere");
  auto r = MustOpen(vault.Path());
  struct Refused {
    // A string rather than a C literal, since one case holds a zero byte: the explicit length 6
    // keeps all of it, where the bare literal would end after "a".
    std::string path;
    std::string message;  // empty: only the identity is checked
  };
  // Paths refused by their text alone are named as given, as in "a/../../x.md". Those refused once
  // links are resolved are named in cleaned form, so "a/b/../leak.md" is reported as "a/leak.md".
  // out/not-yet.md does not exist, yet it gets the same answer as out/n.md, which does.
  const Refused refused[] = {
      {"", "not a path inside the vault: it is empty"},
      {"../x.md", "../x.md: not a path inside the vault"},
      {"a/../../x.md", "a/../../x.md: not a path inside the vault"},
      {"/etc/passwd", "/etc/passwd: not a path inside the vault"},
      {std::string("a\0b.md", 6), ""},
      {".", ".: not a path inside the vault"},
      {".tarvo/config.json", ".tarvo/config.json belongs to the application, not to the vault"},
      {"a/../.tarvo", "a/../.tarvo belongs to the application, not to the vault"},
      {"out/n.md", "out/n.md: not a path inside the vault"},
      {"out/not-yet.md", "out/not-yet.md: not a path inside the vault"},
      {"a/leak.md", "a/leak.md: not a path inside the vault"},
      {"a/b/../leak.md", "a/leak.md: not a path inside the vault"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    auto got = r.Read(Context::Background(), c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrOutside)) << got.error().Message();
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
  // Read is not limited to what the vault holds, and cleans what it is given.
  EXPECT_EQ(r.Read(Context::Background(), "a/../b.md").value_or(""), "bytes of b.md");
  // Neither this file nor the one in .trash is reported by a walk, yet both can be read.
  EXPECT_EQ(r.Read(Context::Background(), "plain.txt").value_or(""), "bytes of plain.txt");
  EXPECT_EQ(r.Read(Context::Background(), ".trash/old.md").value_or(""), "bytes of .trash/old.md");
  // Links inside the vault are followed, absolute ones too.
  Link(vault / "a", vault / "deep/abs");
  // Made after the reader was opened: it holds no open files and resolves each path when the read
  // happens.
  Link("../b.md", vault / "deep/rel.md");
  EXPECT_EQ(r.Read(Context::Background(), "deep/abs/z.md").value_or(""), "bytes of a/z.md");
  EXPECT_EQ(r.Read(Context::Background(), "deep/rel.md").value_or(""), "bytes of b.md");
  // A link that leads nowhere is judged by what exists: inside, and simply not there.
  auto missing = r.Read(Context::Background(), "nowhere/x.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Message();
  EXPECT_FALSE(base::Is(missing.error(), ErrOutside));
}

TEST_F(ReaderTest, ReadRefusesWhatIsNotAFile) {
  ASSERT_EQ(::mkfifo((vault / "pipe.md").c_str(), 0644), 0);
  auto r = MustOpen(vault.Path());
  auto pipe = r.Read(Context::Background(), "pipe.md");  // must not wait for a writer
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().Message(), "read pipe.md: not a regular file");
  auto dir = r.Read(Context::Background(), "deep");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Message(), "read deep: is a directory");
  auto gone = r.Read(Context::Background(), "gone.md");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::Is(gone.error(), base::ErrNotExist));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  cancel();
  // b.md exists and is readable, so only the context can stop this; Read asks it before looking at
  // the path.
  auto cancelled = r.Read(ctx, "b.md");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
}

TEST_F(ReaderTest, ReadRefusesAFileLargerThanItsBoundBeforeReading) {
  // 30 GB that take no room on disk: sized from the file, the buffer alone would not fit.
  for (const char* name : {"huge.md", "huge.pdf"}) {
    Put(vault / name, "");
    // The shift is done in off_t because 30 << 30, or 32212254720, does not fit a 32-bit int.
    ASSERT_EQ(::truncate((vault / name).c_str(), off_t{30} << 30), 0);
  }
  auto r = MustOpen(vault.Path());
  for (const char* name : {"huge.md", "huge.pdf"}) {
    auto got = r.Read(Context::Background(), name);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_TRUE(base::Is(got.error(), base::ErrTooLarge)) << got.error().Message();
    // No bound was passed, so the default applies: 1073741824 bytes, which is 1 << 30.
    EXPECT_EQ(got.error().Message(), fmt::format("read {}: it is 32212254720 bytes, larger than "
                                                 "the 1073741824 this reads",
                                                 name));
  }
  // b.md holds 13 bytes: a bound of 4 refuses it whole instead of cutting it short, and the bound
  // of 15 below lets it through.
  auto small = r.Read(Context::Background(), "b.md", 4);
  ASSERT_FALSE(small.has_value());
  EXPECT_TRUE(base::Is(small.error(), base::ErrTooLarge));
  EXPECT_EQ(*r.Read(Context::Background(), "b.md", 15), "bytes of b.md");
}

TEST_F(ReaderTest, StatAnswersForWhatTheVaultHolds) {
  Link("b.md", vault / "also.md");
  // Has a note's name but is a folder, so the name alone must not be enough for Stat.
  MakeDir(vault / "folder.md");
  auto r = MustOpen(vault.Path());
  auto ctx = Context::Background();

  auto note = r.Stat(ctx, "a/../b.md");
  ASSERT_TRUE(note.has_value());
  struct stat st {};
  ASSERT_EQ(::stat((vault / "b.md").c_str(), &st), 0);
  // The path comes back as it was asked for, "a/../b.md", not cleaned to "b.md".
  EXPECT_EQ(*note,
            (domain::FileRef{"a/../b.md", domain::KindNote, st.st_size,
                             int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}));
  EXPECT_EQ(r.Stat(ctx, "book.PDF")->Kind, domain::KindBook);
  auto linked = r.Stat(ctx, "also.md");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->Size, note->Size);

  // Nothing there, or outside: not found. Something there the vault does not hold: not a note.
  for (const char* p : {"gone.md", "../x.md", "", ".tarvo/config.json", "gone.txt"}) {
    // .tarvo/config.json is on disk, but Stat answers as if nothing were there: a path the vault
    // does not cover gives the same error as a missing one.
    auto got = r.Stat(ctx, p);
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_TRUE(base::Is(got.error(), base::ErrNotExist)) << p << ": " << got.error().Message();
  }
  // All of these exist. The first has no note or book ending, folder.md and deep are folders, and
  // the other two are left out by the ".*" pattern.
  for (const char* p : {"plain.txt", "folder.md", ".trash/old.md", ".hidden.md", "deep"}) {
    auto got = r.Stat(ctx, p);
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_TRUE(base::Is(got.error(), ErrNotANote)) << p << ": " << got.error().Message();
    EXPECT_EQ(got.error().Message(), fmt::format("{}: not a note this vault holds", p));
  }
}

TEST(ReaderOpenTest, RootMustBeAnExistingFolder) {
  TempFolder tmp;
  Put(tmp / "file", "x");
  auto missing = Open(tmp / "missing", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
  auto file = Open(tmp / "file", {});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Message(), (tmp / "file") + " is not a directory");

  // A relative root is taken from the working folder, and Root() is absolute and clean.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.Path().c_str()), 0);
  MakeDir(tmp / "v");
  auto rel = Open("./v/", {});
  // Goes back before anything is asserted about rel, so a failure there cannot leave later tests
  // working in a temporary folder.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(rel->Root(), tmp / "v");

  // The port takes the folder from the vault it is given and must end at the same root as a direct
  // Open.
  Readers readers({});
  auto port = readers.Open(domain::Vault{"id", "v", tmp / "v"});
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ((*port)->Root(), tmp / "v");
}

}  // namespace
}  // namespace tarvo::adapter::filesystem
