// Scanning, refreshing and following a real vault folder into a real index file.
#include "core/usecase/vault/scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "adapter/filesystem/options.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/watcher.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/test_support.hpp"
#include "adapter/index/vault/repository.hpp"
#include "base/sync.hpp"

namespace tarvo::core::usecase::vault {
namespace {

namespace fs = std::filesystem;
namespace index = adapter::index;
using base::Context;

// Counts how often the index was told to refresh its statistics, then tells the real one.
struct CountingUpkeep : port::IndexMaintenance {
  // Borrowed, and null until SetUp points it at the fixture's statistics, so it must be set before
  // any scan runs.
  port::IndexMaintenance* real;
  // The counters are never reset; they add up over every scan in a test, so an unchanged count
  // after a second scan means that scan did not call.
  int told = 0;
  int loading = 0, loaded = 0;
  base::Status Changed(const Context& ctx) override {
    ++told;
    return real->Changed(ctx);
  }
  base::Status Loading(const Context& ctx, int64_t notes) override {
    ++loading;
    return real->Loading(ctx, notes);
  }
  base::Status Loaded(const Context& ctx) override {
    ++loaded;
    return real->Loaded(ctx);
  }
};

// Each test gets its own folder holding the vault and, beside it rather than inside it, the index
// file, so the index never turns up in a walk of the vault. The repositories, the queries and the
// statistics all work on the one open index.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("tarvo-scan-" + std::to_string(::getpid()) + "-" + info->name());
    // A run that was killed may have left a folder of the same name, whose notes would upset the
    // counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "vault");
    vault_ = {"01JA0000000000000000000000", "notes", (dir_ / "vault").string()};
    auto db = index::Open(Context::Background(), (dir_ / "index.db").string(), {});
    ASSERT_TRUE(db) << db.error().Message();
    // The index moves to its final place before its pools are handed out below, so nothing is
    // built on the local object that is moved from here.
    db_ = std::make_unique<index::DB>(std::move(*db));
    vaults_ = std::make_unique<index::vault::Repository>(db_->WritePool());
    notes_ = std::make_unique<index::note::Repository>(db_->WritePool());
    queries_ = std::make_unique<index::note::Queries>(db_->ReadPool());
    stats_ = std::make_unique<index::Statistics>(db_->Statistics());
    upkeep_.real = stats_.get();
  }
  void TearDown() override {
    // The index is null when opening it failed, since TearDown still runs after a failed SetUp. It
    // is closed before its file is deleted.
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((dir_ / "vault" / path).parent_path());
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // scan on the next line sees all the bytes. Binary mode keeps the size on disk equal to the
    // text's length.
    std::ofstream(dir_ / "vault" / path, std::ios::binary) << text;
  }
  // The scan borrows the fixture's members, so it must not outlive the test. It starts without a
  // rebuild and without a progress callback; tests set those on the returned copy.
  Scan MakeScan() { return Scan{readers_, *vaults_, *notes_, *queries_, upkeep_, false, {}}; }
  // Last stays null, so every note that is read is also saved, even one the index already holds.
  Refresh MakeRefresh() { return Refresh{readers_, *notes_}; }
  std::map<std::string, domain::FileRef> Known() {
    return queries_->Fingerprints(Context::Background(), vault_.ID).value();
  }

  fs::path dir_;
  domain::Vault vault_;
  adapter::filesystem::Readers readers_{adapter::filesystem::Options{}};
  std::unique_ptr<index::DB> db_;
  std::unique_ptr<index::vault::Repository> vaults_;
  std::unique_ptr<index::note::Repository> notes_;
  std::unique_ptr<index::note::Queries> queries_;
  std::unique_ptr<index::Statistics> stats_;
  CountingUpkeep upkeep_;
};

TEST_F(ScanTest, SecondScanReadsNothingAndLeavesUpkeepAlone) {
  Write("a.md", "# Alpha\n\nSee [[b]].\n");
  Write("sub/b.md", "---\ntitle: Beta\n---\nbody\n");
  Write("book.pdf", "%PDF-1.4\n");
  // A note in a dot folder is no part of the vault, which is why Seen stays at 2 with three
  // Markdown files on disk.
  Write(".hidden/c.md", "not part of the vault\n");
  auto first = MakeScan().Execute(Context::Background(), vault_);
  ASSERT_TRUE(first.Status) << first.Status.error().Message();
  // The fields not named are zero and the comparison covers them all, so this also checks that
  // nothing was removed, vanished or troubled.
  EXPECT_EQ(first.Result, (ScanResult{.Seen = 2, .Assets = 1, .Indexed = 2}));
  EXPECT_EQ(upkeep_.told, 1);
  EXPECT_EQ(Known().size(), 2u);

  auto second = MakeScan().Execute(Context::Background(), vault_);
  ASSERT_TRUE(second.Status);
  EXPECT_EQ(second.Result, (ScanResult{.Seen = 2, .Assets = 1, .Unchanged = 2}));
  // Still 1 from the first scan: a scan that saves and removes nothing does not ask for new
  // statistics.
  EXPECT_EQ(upkeep_.told, 1);

  auto rebuild = MakeScan();
  // The fingerprints still match, so only this flag makes the scan read both notes again.
  rebuild.RebuildIndex = true;
  auto third = rebuild.Execute(Context::Background(), vault_);
  ASSERT_TRUE(third.Status);
  EXPECT_EQ(third.Result.Indexed, 2);
}

TEST_F(ScanTest, SavesInBoundedGroupsAndRemovesWhatIsGone) {
  for (int i = 0; i < 1200; ++i)
    Write("n/" + std::to_string(i) + ".md", "note " + std::to_string(i));
  std::vector<int64_t> progress;
  auto scan = MakeScan();
  scan.OnProgress = [&](const ScanResult& r) { progress.push_back(r.Indexed); };
  ASSERT_TRUE(scan.Execute(Context::Background(), vault_).Status);
  // Groups hold 500 notes and Indexed is a running total, so 1200 notes report two full groups and
  // then the remaining 200.
  EXPECT_EQ(progress, (std::vector<int64_t>{500, 1000, 1200}));
  // Loading and Loaded bracket the whole first scan, not each of its three groups.
  EXPECT_EQ(upkeep_.loading, 1);
  EXPECT_EQ(upkeep_.loaded, 1);

  fs::remove(dir_ / "vault/n/7.md");
  auto again = MakeScan().Execute(Context::Background(), vault_);
  ASSERT_TRUE(again.Status);
  EXPECT_EQ(again.Result.Removed, 1);
  EXPECT_EQ(Known().count("n/7.md"), 0u);
  EXPECT_EQ(Known().size(), 1199u);
}

// A large first scan saves with the index's secondary indexes set aside; stopped halfway, it
// still builds them before it returns, and the next scan is no first scan.
TEST_F(ScanTest, AFirstScanStoppedHalfwayBuildsTheIndexesItSetAside) {
  for (int i = 0; i < 1200; ++i)
    Write("n/" + std::to_string(i) + ".md", "note " + std::to_string(i));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  auto scan = MakeScan();
  // The callback runs after a group is saved, so cancelling here stops the scan with exactly the
  // first 500 notes in the index.
  scan.OnProgress = [&, &cancel = cancel](const ScanResult&) { cancel(); };
  auto stopped = scan.Execute(ctx, vault_);
  ASSERT_FALSE(stopped.Status);
  EXPECT_TRUE(base::Is(stopped.Status.error(), base::ErrCanceled));
  // A stopped scan returns its error and its counts together, so what was saved before the stop
  // can still be told.
  EXPECT_EQ(stopped.Result.Indexed, 500);
  EXPECT_EQ(upkeep_.loading, 1);
  EXPECT_EQ(upkeep_.loaded, 1);
  // This needs a context of its own, because the scan's is already cancelled.
  auto r = db_->ReadPool().Acquire(Context::Background());
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)->QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'chunks_by_hash'"), 1);

  auto rest = MakeScan().Execute(Context::Background(), vault_);
  ASSERT_TRUE(rest.Status);
  // The 500 saved notes match their fingerprints and are skipped, which leaves 1200 - 500 = 700.
  EXPECT_EQ(rest.Result.Indexed, 700);
  // The index already held notes, so this scan saved with the secondary indexes in place.
  EXPECT_EQ(upkeep_.loading, 1);
}

// Killed while its indexes are set aside, a first scan leaves an index that the next start
// opens with its indexes built, and whose next scan reads the rest.
TEST_F(ScanTest, AFirstScanKilledHalfwayLeavesAnIndexTheNextStartCompletes) {
  // Each note links to the next number, so n/7.md is linked from n/6.md alone; the backlink check
  // at the end counts on that.
  for (int i = 0; i < 1200; ++i)
    Write("n/" + std::to_string(i) + ".md",
          "# Note " + std::to_string(i) + "\n\nsee [[" + std::to_string(i + 1) + "]]\n");
  const std::string path = (dir_ / "index.db").string();
  // Ordering by name makes the comparison independent of the order in which the indexes were
  // created, which differs once they are built again.
  const auto schemaSql = "SELECT name || ': ' || sql FROM sqlite_schema ORDER BY name";
  auto schema = [&](index::DB& db) {
    std::vector<std::string> out;
    auto r = db.ReadPool().Acquire(Context::Background());
    auto st = (*r)->Prepare(schemaSql);
    while (st && *st->Step()) out.push_back(st->Text(0));
    return out;
  };
  const std::vector<std::string> fresh = schema(*db_);
  // The parent lets go of the index before the child starts, so the child opens the file by itself
  // and is its only user when it is killed.
  ASSERT_TRUE(db_->Close());
  db_.reset();

  index::testing::Child scanning([&](int, int out) {
    auto db = index::Open(Context::Background(), path, {});
    if (!db) return;
    index::vault::Repository vaults(db->WritePool());
    index::note::Repository notes(db->WritePool());
    index::note::Queries queries(db->ReadPool());
    index::Statistics stats = db->Statistics();
    Scan scan{readers_, vaults, notes, queries, stats, false, {}};
    scan.OnProgress = [&](const ScanResult& r) {
      // The count is written only after the group was saved, so it tells the parent that the
      // moment to kill has come.
      index::testing::Child::Say(out, std::to_string(r.Indexed) + "\n");
      ::pause();  // killed here, with one group saved and the indexes set aside
    };
    (void)scan.Execute(Context::Background(), vault_);
  });
  // Waiting for this line keeps the kill from landing before the first group is in the index.
  ASSERT_EQ(scanning.Read(), "500");
  scanning.Kill();

  auto db = index::Open(Context::Background(), path, {});
  ASSERT_TRUE(db) << db.error().Message();
  db_ = std::make_unique<index::DB>(std::move(*db));
  // Compared before any scan runs, so it is the opening that built the missing indexes and not the
  // scan below.
  EXPECT_EQ(schema(*db_), fresh);
  // The fixture's own repositories belong to the index closed above, so the reopened one needs new
  // ones.
  index::vault::Repository vaults(db_->WritePool());
  index::note::Repository notes(db_->WritePool());
  index::note::Queries queries(db_->ReadPool());
  index::Statistics stats = db_->Statistics();
  // From here the counter points at a local, which is good only until this test returns.
  upkeep_.real = &stats;
  auto rest = Scan{readers_, vaults, notes, queries, upkeep_, false, {}}.Execute(
      Context::Background(), vault_);
  ASSERT_TRUE(rest.Status) << rest.Status.error().Message();
  EXPECT_EQ(rest.Result.Indexed, 700);
  EXPECT_EQ(queries.Fingerprints(Context::Background(), vault_.ID)->size(), 1200u);
  auto links = queries.Backlinks(Context::Background(), vault_.ID, "n/7.md");
  ASSERT_TRUE(links) << links.error().Message();
  EXPECT_EQ(links->size(), 1u);
}

TEST_F(ScanTest, BrokenFrontmatterIsIndexedAndCancellationStops) {
  // The bracket is never closed, so the frontmatter does not parse, yet the note counts as
  // indexed.
  Write("bad.md", "---\ntitle: [unclosed\n---\nbody\n");
  auto scanned = MakeScan().Execute(Context::Background(), vault_);
  ASSERT_TRUE(scanned.Status);
  EXPECT_EQ(scanned.Result.Indexed, 1);

  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // Cancelled before the scan starts, so it has to notice without having saved a group.
  cancel();
  Write("new.md", "x");
  auto stopped = MakeScan().Execute(ctx, vault_);
  ASSERT_FALSE(stopped.Status);
  EXPECT_TRUE(base::Is(stopped.Status.error(), base::ErrCanceled));
}

// The real reader, failing to read one path as a file of another owner does.
struct Forbidding : port::VaultReaders {
  const port::VaultReaders& real;
  std::string path;
  // Wraps one opened reader and owns it. Walk and Stat pass through, so a scan still finds the
  // forbidden note and learns its fingerprint, and fails only when it reads it.
  struct Reader : port::VaultReader {
    std::unique_ptr<port::VaultReader> in;
    std::string path;
    const std::string& Root() const override { return in->Root(); }
    base::Status Walk(const Context& ctx, const port::WalkFunc& fn) const override {
      return in->Walk(ctx, fn);
    }
    base::Result<std::string> Read(const Context& ctx, std::string_view p,
                                   std::size_t most = port::kMaxReadBytes) const override {
      // The path is part of the message because the test below expects it in the note's problem.
      if (p == path) return base::Fail(base::SystemError(fmt::format("read {}", p), EACCES));
      return in->Read(ctx, p, most);
    }
    base::Result<domain::FileRef> Stat(const Context& ctx, std::string_view p) const override {
      return in->Stat(ctx, p);
    }
  };
  // The readers are borrowed and must outlive this object. An empty path forbids nothing, since no
  // note has one.
  Forbidding(const port::VaultReaders& r, std::string p) : real(r), path(std::move(p)) {}
  base::Result<std::unique_ptr<port::VaultReader>> Open(const domain::Vault& v) const override {
    auto in = real.Open(v);
    if (!in) return base::Fail(in.error());
    auto r = std::make_unique<Reader>();
    r->in = std::move(*in);
    // Each reader gets its own copy of the path, so it does not depend on this object after
    // opening.
    r->path = path;
    return std::unique_ptr<port::VaultReader>(std::move(r));
  }
};

// The real index, refusing any group that holds one note, as SQLite refuses a value past its
// size limit.
struct Refusing : port::NoteRepository {
  port::NoteRepository& real;
  std::string path;
  Refusing(port::NoteRepository& r, std::string p) : real(r), path(std::move(p)) {}
  base::Status Save(const Context& ctx, std::string_view v,
                    const std::vector<domain::Note>& notes) override {
    // The whole group is looked through before anything is passed on, so a refused group saves
    // none of its notes and the scan has to find the bad one itself. A note that already carries a
    // problem is let through; that is how it gets in by name alone.
    for (const auto& n : notes)
      if (n.Ref.Path == path && n.Problems.empty())
        return base::Fail("save_note: string or blob too big");
    return real.Save(ctx, v, notes);
  }
  base::Status Remove(const Context& ctx, std::string_view v,
                      const std::vector<std::string>& paths) override {
    return real.Remove(ctx, v, paths);
  }
};

// One note that cannot be read, is too large to read or is refused by the index is that note's
// problem: the others are indexed, and the next scan tries it again.
TEST_F(ScanTest, OneBadNoteIsItsOwnProblemAndTheOthersAreIndexed) {
  struct Case {
    std::string name;
    std::string bad;
    std::string problem;  // how the note's problem begins
  };
  // Only the beginning of each problem is compared, because the text after it can come from the
  // system. The sizes are 30 << 30 = 32212254720 for the file and 16 << 20 = 16777216 for the
  // limit.
  for (const Case& c : {Case{"unreadable", "n/150.md", "this note could not be read, so only its "
                                                       "name is indexed: read n/150.md: "},
                        Case{"sparse 30 GB", "huge.md", "this note is 32212254720 bytes, larger "
                                                        "than the 16777216 a scan reads"},
                        Case{"refused by the index", "n/150.md",
                             "this note could not be saved in the index, so only its name is "
                             "indexed: save_note: string or blob too big"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "vault");
    // With 300 notes, fewer than the 500 of a group, the bad note shares its group with all the
    // others, so refusing it puts every one of them at risk.
    for (int i = 0; i < 300; ++i)
      Write("n/" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n");
    if (c.bad == "huge.md") {
      Write("huge.md", "");
      // Extending an empty file leaves a hole, so it reports 30 GB while taking next to no disk
      // space. The cast comes before the shift because the result does not fit an int.
      ASSERT_EQ(::truncate((dir_ / "vault/huge.md").c_str(), off_t{30} << 30), 0);
    }
    Forbidding forbidding(readers_, c.name == "unreadable" ? c.bad : "");
    Refusing refusing(*notes_, c.name == "refused by the index" ? c.bad : "");
    // The index carries over from one case to the next, so the first round rebuilds to have every
    // note read whatever is already known.
    Scan scan{forbidding, *vaults_, refusing, *queries_, upkeep_, true, {}};
    for (int round = 0; round < 2; ++round) {
      auto scanned = scan.Execute(Context::Background(), vault_);
      ASSERT_TRUE(scanned.Status) << scanned.Status.error().Message();
      const int64_t notes = c.bad == "huge.md" ? 301 : 300;
      // The first round indexes every note, the bad one included; the second skips the good ones
      // and tries only the bad one again.
      EXPECT_EQ(scanned.Result.Indexed, round == 0 ? notes : 1);
      EXPECT_EQ(scanned.Result.Troubled, 1);
      EXPECT_EQ(Known().size(), static_cast<std::size_t>(notes));
      auto noted = queries_->Noted(Context::Background(), vault_.ID);
      ASSERT_TRUE(noted);
      // Exactly one also shows that the previous case's problem is gone: n/150.md was saved well
      // in the second case, and huge.md left the index in the third.
      ASSERT_EQ(noted->size(), 1u);
      EXPECT_EQ((*noted)[0].Path, c.bad);
      EXPECT_TRUE((*noted)[0].Detail.starts_with(c.problem)) << (*noted)[0].Detail;
      scan.RebuildIndex = false;  // the bad one is read again all the same
    }
  }
}

TEST_F(ScanTest, MissingVaultFolderIsAClearError) {
  fs::remove_all(dir_ / "vault");
  auto scanned = MakeScan().Execute(Context::Background(), vault_);
  // A missing folder must fail the scan; taken for an empty vault, it would make every indexed
  // note look deleted.
  ASSERT_FALSE(scanned.Status);
  EXPECT_NE(scanned.Status.error().Message().find("vault"), std::string::npos);
}

TEST_F(ScanTest, RefreshSortsPathsByWhatBecameOfThem) {
  Write("a.md", "a");
  Write("b.md", "b");
  Write("c.md", "c");
  ASSERT_TRUE(MakeScan().Execute(Context::Background(), vault_).Status);
  // A rename reaches the refresh as two unrelated paths: the old one is gone and the new one is
  // read as a new note.
  fs::rename(dir_ / "vault/a.md", dir_ / "vault/a2.md");
  fs::create_directories(dir_ / "vault/.attic");
  // The file still exists under its new path, but inside a dot folder, so it is left alone rather
  // than indexed or removed.
  fs::rename(dir_ / "vault/b.md", dir_ / "vault/.attic/b.md");
  Write("c.md", "changed");
  Write("d.pdf", "%PDF");
  auto r = MakeRefresh().Execute(Context::Background(), vault_,
                                 {"a.md", "a2.md", ".attic/b.md", "c.md", "d.pdf"});
  ASSERT_TRUE(r.Status) << r.Status.error().Message();
  // The paths come back in the order they were given.
  EXPECT_EQ(r.Result.Indexed, (std::vector<std::string>{"a2.md", "c.md"}));
  EXPECT_EQ(r.Result.Removed, (std::vector<std::string>{"a.md"}));
  EXPECT_EQ(r.Result.LeftAlone, (std::vector<std::string>{".attic/b.md"}));
  EXPECT_EQ(r.Result.Assets, (std::vector<std::string>{"d.pdf"}));
  auto known = Known();
  EXPECT_EQ(known.count("a.md"), 0u);
  EXPECT_EQ(known.count("a2.md"), 1u);
  EXPECT_EQ(known.count("b.md"), 1u);  // the refresh was not told about b.md itself
  // No paths means no work, and an empty result rather than a whole scan.
  EXPECT_EQ(MakeRefresh().Execute(Context::Background(), vault_, {}).Result, RefreshResult{});
}

// Collects what following reports, for a test thread to wait on.
struct Reports {
  // Guards both lists below, which the following thread fills while the test thread reads them.
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<Followed> moved;
  std::vector<std::string> trouble;
  // The condition runs with the lock held, so it may read the lists directly but must not lock
  // again. It is checked before waiting, so a report that came earlier is not missed. False means
  // 20 seconds passed without it.
  bool Wait(std::function<bool()> done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), done);
  }
};

TEST_F(ScanTest, FollowingRefreshesBatchesAndRescansAfterLoss) {
  Write("a.md", "a");
  Write("f/x.md", "x");
  Write("f/y.md", "y");
  ASSERT_TRUE(MakeScan().Execute(Context::Background(), vault_).Status);

  adapter::filesystem::Watcher watcher{adapter::filesystem::Options{}};
  // Declared before the thread that reports into it, so it is destroyed after that thread has been
  // joined.
  Reports reports;
  Follow follow{watcher, MakeRefresh(), MakeScan(),
                [&](const Followed& m) {
                  std::lock_guard lock(reports.mu);
                  reports.moved.push_back(m);
                  reports.cv.notify_all();
                },
                [&](const base::Status& st) {
                  std::lock_guard lock(reports.mu);
                  reports.trouble.push_back(st ? "" : st.error().Message());
                }};
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // The watch is in place once this returns, before the thread runs, so the edits below are seen
  // however late the thread starts.
  auto following = follow.Begin(ctx, vault_);
  ASSERT_TRUE(following) << following.error().Message();
  // The thread keeps its own copy of the following, while the context is shared so that the test
  // can end it.
  std::jthread runner([&, f = *following] { f.Run(ctx); });

  // The writes come close together and each leaves 6 bytes, as in "edit 2", which is the size
  // waited for below.
  for (int i = 0; i < 3; ++i) Write("a.md", "edit " + std::to_string(i));
  ASSERT_TRUE(reports.Wait([&] { return !reports.moved.empty(); }));
  {
    std::lock_guard lock(reports.mu);
    EXPECT_EQ(reports.moved[0].Paths, std::vector<std::string>{"a.md"});
    EXPECT_FALSE(reports.moved[0].Reload);
  }
  // A refresh may read the note between a write's truncation and its bytes; the write's own
  // events bring another, so the index settles on the last edit.
  EXPECT_TRUE(reports.Wait([&] { return Known().at("a.md").Size == 6; }))
      << "size " << Known().at("a.md").Size;

  // Deleting a watched folder costs the watch its track, so a whole scan has to follow instead of
  // a refresh of single paths.
  fs::remove_all(dir_ / "vault/f");
  ASSERT_TRUE(reports.Wait([&] {
    // Ordinary batches may be reported before the reload, so every report is searched and not just
    // the newest.
    for (const auto& m : reports.moved)
      if (m.Reload) return true;
    return false;
  }));
  // The scan drops both notes because its walk no longer finds them; the index is updated before
  // the reload is reported.
  EXPECT_EQ(Known().count("f/x.md"), 0u);
  EXPECT_EQ(Known().count("f/y.md"), 0u);
  // Run ends only with the context or the watch, and the thread is joined when the test returns,
  // so the context must end first.
  cancel();
}

}  // namespace
}  // namespace tarvo::core::usecase::vault
