/*
 * Runs the index database against real files in temporary folders, from the first opening and its
 * migrations to closing and reopening. A test opens a file, takes a lease from the write or the
 * read pool and runs SQL on the connection behind it, mostly through Int and Column. The write
 * pool holds a single connection, so a writer lease has to be given back before anything else that
 * needs the writer can go on; that is why many leases live in inner blocks. The last group hands
 * Open files that are damaged, too new, locked or not writable and checks the error, and often
 * that the bytes stayed the same. Child processes stand in where a lock or a set of permissions
 * must belong to someone else.
 */
#include "adapter/index/db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "adapter/index/deferred.hpp"
#include "adapter/index/test_support.hpp"
#include "core/port/index_errors.hpp"

namespace tarvo::adapter::index {
namespace {

using testing::Child;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadBytes;
using testing::Bg;
using testing::Column;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// A failed query is recorded with its SQL and message but does not end the test. The -1 returned
// then cannot be a row count, so the caller's comparison fails as well.
int64_t Int(Conn& conn, const std::string& sql) {
  auto v = conn.QueryInt(sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().Message());
  return v.value_or(-1);
}

// An index file holding a vault with one note, and user_version set to `version` afterwards.
void MakeIndex(const std::string& path) {
  // An ASSERT in a helper leaves only the helper, so a test goes on after a failure here and meets
  // it again at its own Open. The lease is declared after the database and is therefore given back
  // before the database goes away.
  auto db = Open(Bg(), path);
  ASSERT_TRUE(db) << db.error().Message();
  auto w = db->WritePool().Acquire(Bg());
  ASSERT_TRUE(w);
  // The literal 1s are the row ids a fresh file hands out first. Foreign keys are enforced, so the
  // vault comes before its source and the source before its note.
  ASSERT_TRUE((*w)->Exec(R"(
    INSERT INTO vaults (identifier, name, path) VALUES ('01V', 'notes', '/v');
    INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'a.md', 'note', 1, 2);
    INSERT INTO notes (source_id, vault_id, basename, title) VALUES (1, 1, 'a', 'A');)"));
}

TEST(DBTest, FreshFileReachesTheNewestSchemaAndReopeningAppliesNothing) {
  TempDir dir;
  const std::string path = dir / "index.db";
  {
    auto db = Open(Bg(), path);
    ASSERT_TRUE(db) << db.error().Message();
    auto w = db->WritePool().Acquire(Bg());
    ASSERT_TRUE(w);
    // A new migration changes this number, the list of applied files below, and the "schema 6" and
    // "knows 5" values in the test of a later schema.
    EXPECT_EQ(Int(**w, "PRAGMA user_version"), 5);
    EXPECT_THAT(
        Column(**w, "SELECT version || ' ' || name FROM applied ORDER BY version"),
        ElementsAre("1 0001_index.sql", "2 0002_source_text.sql", "3 0003_source_text_from.sql",
                    "4 0004_source_parts.sql", "5 0005_vector_recipe.sql"));
    // A recipe that migration 0004 would clear if it ran again.
    ASSERT_TRUE((*w)->Exec(R"(
      INSERT INTO vaults (identifier, name, path) VALUES ('01V', 'notes', '/v');
      INSERT INTO sources (vault_id, path, kind, size, modified_at, recipe)
        VALUES (1, 'b.pdf', 'book', 1, 2, 'text|1');)"));
    EXPECT_EQ(db->Path(), path);
  }
  auto db = Open(Bg(), path);
  ASSERT_TRUE(db) << db.error().Message();
  auto r = db->ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  EXPECT_THAT(Column(**r, "SELECT recipe FROM sources"), ElementsAre("text|1"));
  // Still one row for each migration: the second opening recorded nothing new.
  EXPECT_EQ(Int(**r, "SELECT count(*) FROM applied"), 5);
}

TEST(DBTest, EveryConnectionHasTheSettingsAndTheExtensions) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto w = db->WritePool().Acquire(Bg());
  auto r1 = db->ReadPool().Acquire(Bg());
  auto r2 = db->ReadPool().Acquire(Bg());  // a second reader is opened while the first is out
  ASSERT_TRUE(w && r1 && r2);
  // The journal mode is kept in the file, but foreign_keys, busy_timeout, synchronous and
  // cache_size belong to a connection. One that missed its setup would show up only when asked
  // itself, so a writer and two simultaneous readers are checked.
  for (Conn* c : {&**w, &**r1, &**r2}) {
    EXPECT_THAT(Column(*c, "PRAGMA journal_mode"), ElementsAre("wal"));
    EXPECT_EQ(Int(*c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(Int(*c, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(Int(*c, "PRAGMA synchronous"), 1);  // NORMAL
    // A negative cache_size counts KiB rather than pages: 65536 KiB is 64 MiB.
    EXPECT_EQ(Int(*c, "PRAGMA cache_size"), -65536);
    EXPECT_THAT(Column(*c, "SELECT vec_version()"), ElementsAre(HasSubstr("v0.")));
    // The expected list holds the first column alone; the JSON call merely has to compile and run,
    // which fails if the function is absent.
    EXPECT_THAT(Column(*c, "SELECT hex(unhex('0aff')), json_array_length('[1,2]')"),
                ElementsAre("0AFF"));
    // Extensions load through the program only, never through SQL.
    auto sql = c->Exec("SELECT load_extension('/tmp/whatever.so')");
    ASSERT_FALSE(sql);
    EXPECT_EQ(sql.error().Message(), "not authorized");
  }
}

TEST(DBTest, SchemaServesItsQuestions) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto w = db->WritePool().Acquire(Bg());
  ASSERT_TRUE(w);
  Conn& c = **w;
  EXPECT_THAT(Column(c, "SELECT name FROM pragma_table_info('sources')"),
              ElementsAre("id", "vault_id", "path", "kind", "size", "modified_at", "hash", "recipe",
                          "text_from"));
  // The width must agree with the blobs bound further down: 1024 bits are 128 bytes.
  EXPECT_THAT(Column(c, "SELECT sql FROM sqlite_schema WHERE name = 'chunks_vec'"),
              ElementsAre(HasSubstr("bit[1024]")));
  ASSERT_TRUE(c.Exec(R"(
    INSERT INTO vaults (identifier, name, path) VALUES ('01A', 'a', '/a'), ('01B', 'b', '/b');
    INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'Entropy.md', 'note', 1, 1);
    INSERT INTO notes (source_id, vault_id, basename, title) VALUES (1, 1, 'Entropy', 'Entropy');
    INSERT INTO chunks (source_id, vault_id, start, length, hash) VALUES (1, 1, 0, 5, 'h1');
    INSERT INTO chunks_fts (rowid, text) VALUES (1, 'heat death of the universe');
    INSERT INTO titles_fts (rowid, text) VALUES (1, 'Entropy and heat');
    INSERT INTO parts_fts (rowid, text) VALUES (1, 'Chapter one');)"));
  // A link by name finds the note whatever its case.
  EXPECT_EQ(Int(c, "SELECT source_id FROM notes WHERE vault_id = 1 AND basename = 'entropy'"), 1);
  // A note cannot claim a vault its source does not belong to.
  auto wrong = c.Exec(
      "INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'b.md', 'note', "
      "1, 1); INSERT INTO notes (source_id, vault_id, basename, title) VALUES (2, 2, 'b', 'B')");
  // The first statement succeeds and creates source 2 in vault 1. The second then pairs source 2
  // with vault 2, which matches no source, so the two columns have to be checked together, not one
  // by one.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(SqliteCode(wrong.error()), SQLITE_CONSTRAINT);
  // Full text: contentless rows match and are deleted by rowid; kept text can be marked.
  EXPECT_EQ(Int(c, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'universe'"), 1);
  // highlight needs the original text, so this works because titles_fts stores it; a contentless
  // table such as chunks_fts has nothing to mark.
  EXPECT_THAT(Column(c,
                     "SELECT highlight(titles_fts, 0, '[', ']') FROM titles_fts "
                     "WHERE titles_fts MATCH 'heat' ORDER BY bm25(titles_fts)"),
              ElementsAre("Entropy and [heat]"));
  // FTS5 accepts a plain DELETE on a contentless table only if the table was created with
  // contentless_delete; without that option the old text would have to be supplied again.
  ASSERT_TRUE(
      c.Exec("DELETE FROM chunks_fts WHERE rowid = 1; DELETE FROM parts_fts WHERE rowid = 1"));
  EXPECT_EQ(Int(c, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'universe'"), 0);
  // The coarse table: bits per dimension, nearest neighbours within one vault.
  std::string ones(128, '\xff'), zeros(128, '\0'), near(128, '\0');
  // One bit set out of 1024 puts this vector at distance 1 from all zeros, while the vector of
  // ones is at distance 1024.
  near[0] = '\x01';
  auto put =
      c.Prepare("INSERT INTO chunks_vec (chunk_id, vault_id, embedding) VALUES (?, ?, vec_bit(?))");
  ASSERT_TRUE(put);
  ASSERT_TRUE(put->With(10, 1, Blob{ones}).Run());
  ASSERT_TRUE(put->With(11, 1, Blob{near}).Run());
  // This row equals the query vector exactly but lies in vault 2. If the vault condition were
  // applied after the search or not at all, it would take one of the two places.
  ASSERT_TRUE(put->With(12, 2, Blob{zeros}).Run());
  auto knn = c.Prepare(
      "SELECT chunk_id, distance FROM chunks_vec WHERE embedding MATCH vec_bit(?) AND vault_id = "
      "? AND k = ? ORDER BY distance");
  ASSERT_TRUE(knn);
  knn->With(Blob{zeros}, 1, 2);
  // A failing step ends the loop like the last row does; the list is then too short and the
  // comparison below reports it.
  std::vector<std::pair<int64_t, int64_t>> hits;
  while (knn->Step().value_or(false)) hits.emplace_back(knn->Int(0), knn->Int(1));
  EXPECT_THAT(hits, ElementsAre(std::make_pair(11, 1), std::make_pair(10, 1024)));
}

TEST(DBTest, DeletingAVaultCascadesButLeavesVirtualRows) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto w = db->WritePool().Acquire(Bg());
  ASSERT_TRUE(w);
  Conn& c = **w;
  // Sources 1 and 2 go to vault 1 and source 3 to vault 2. Chunk 2 names chunk 1 as its parent, so
  // the cascade also has to cope with a reference between two rows that both disappear. The delete
  // comes last, when everything it should reach exists.
  ASSERT_TRUE(c.Exec(R"(
    INSERT INTO vaults (identifier, name, path) VALUES ('01A', 'a', '/a'), ('01B', 'b', '/b');
    INSERT INTO sources (vault_id, path, kind, size, modified_at)
      VALUES (1, 'a.md', 'note', 1, 1), (1, 'b.pdf', 'book', 1, 1), (2, 'c.md', 'note', 1, 1);
    INSERT INTO notes (source_id, vault_id, basename, title) VALUES (1, 1, 'a', 'A'), (3, 2, 'c', 'C');
    INSERT INTO headings (note_id, line, level, text) VALUES (1, 0, 1, 'A');
    INSERT INTO links (note_id, position, scheme, value, value_base, role) VALUES (1, 0, 'name', 'c', 'c', 'ref');
    INSERT INTO problems (note_id, detail) VALUES (1, 'a link without a role');
    INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (1, 1, 1, 0, 9, 'h1'), (3, 3, 2, 0, 9, 'h3');
    INSERT INTO chunks (id, source_id, vault_id, start, length, parent, hash) VALUES (2, 2, 1, 0, 9, 1, 'h2');
    INSERT INTO chunks_fts (rowid, text) VALUES (1, 'one'), (2, 'two');
    INSERT INTO vectors (fingerprint, recipe, v) VALUES (x'01', 'r', x'02');
    DELETE FROM vaults WHERE id = 1;)"));
  // Vault 2 has exactly one row in each of these tables, so a cascade that removes too much is
  // caught as well as one that removes too little.
  for (const char* table : {"sources", "notes", "chunks"}) {
    EXPECT_EQ(Int(c, std::string("SELECT count(*) FROM ") + table + " WHERE vault_id = 1"), 0)
        << table;
    EXPECT_EQ(Int(c, std::string("SELECT count(*) FROM ") + table + " WHERE vault_id = 2"), 1)
        << table;
  }
  // Only the note of vault 1 was given such rows, so nothing may be left at all.
  for (const char* table : {"headings", "links", "problems"}) {
    EXPECT_EQ(Int(c, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // Foreign keys do not reach virtual tables. Code that deletes a vault must remove its full-text
  // rows itself, or they go on matching under the ids of chunks that are gone.
  EXPECT_EQ(Int(c, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'one OR two'"), 2);
  // A vector is stored by fingerprint and recipe and names no vault, so it outlives the chunks.
  EXPECT_EQ(Int(c, "SELECT count(*) FROM vectors"), 1);
}

TEST(DBTest, ReadersGoOnWhileTheOneWriterIsBusy) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto w = db->WritePool().Acquire(Bg());
  ASSERT_TRUE(w);
  // The transaction stays open across the next two checks: it keeps the writer busy and its insert
  // uncommitted.
  auto tx = (*w)->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*w)->Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01A', 'a', '/a')"));

  // The writer pool holds one connection: a second writer waits, here until its deadline.
  auto [ctx, cancel] = base::WithTimeout(Bg(), std::chrono::milliseconds(50));
  auto second = db->WritePool().Acquire(ctx);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), base::ErrDeadlineExceeded));

  // Readers do not wait for the open transaction and do not see it.
  auto r = db->ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  // In WAL mode a reader works from the last committed state, so the pending insert is neither
  // waited for nor counted.
  EXPECT_EQ(Int(**r, "SELECT count(*) FROM vaults"), 0);
  ASSERT_TRUE(tx->Commit());
  // Outside a transaction each statement takes a new snapshot, which is why the same reader now
  // finds the row. Inside one it would keep seeing 0.
  EXPECT_EQ(Int(**r, "SELECT count(*) FROM vaults"), 1);

  // A waiting writer gets the connection as soon as it is given back.
  std::atomic<bool> released = false;
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The flag is set before the lease is given back. If the waiting Acquire returned while it was
    // still false, two holders would have had the one writer at once.
    released = true;
    Lease gone = std::move(*w);
  });
  auto next = db->WritePool().Acquire(Bg());
  // EXPECT rather than ASSERT: returning early would destroy a thread that was not joined, which
  // terminates the program.
  EXPECT_TRUE(next);
  EXPECT_TRUE(released);
  giver.join();
}

TEST(DBTest, ALeaseGivesBackAConnectionWithoutATransaction) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  {
    auto w = db->WritePool().Acquire(Bg());
    ASSERT_TRUE(w);
    // BEGIN is sent as plain SQL, so no transaction object exists to roll it back; giving back the
    // lease has to do it.
    ASSERT_TRUE(
        (*w)->Exec("BEGIN; INSERT INTO vaults (identifier, name, path) VALUES ('x', 'x', '/x')"));
  }
  auto w = db->WritePool().Acquire(Bg());
  ASSERT_TRUE(w);
  // With one connection in the pool this is the one that was left inside a transaction. If that
  // had survived, a later Begin would fail, and the next holder's writes would join work it knows
  // nothing of.
  EXPECT_FALSE((*w)->InTransaction());
  EXPECT_EQ(Int(**w, "SELECT count(*) FROM vaults"), 0);
}

TEST(DBTest, ADoneContextStopsARunningQuestion) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto [ctx, cancel] = base::WithTimeout(Bg(), std::chrono::milliseconds(50));
  // The context given here also governs the statements run on the lease: QueryInt takes none
  // itself, yet it has to stop at the deadline.
  auto r = db->ReadPool().Acquire(ctx);
  ASSERT_TRUE(r);
  // The recursion has no end condition and max needs the last row, so this query ends only by
  // being interrupted.
  auto endless = (*r)->QueryInt(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n");
  ASSERT_FALSE(endless);
  EXPECT_TRUE(base::Is(endless.error(), base::ErrDeadlineExceeded)) << endless.error().Message();
  // The connection is fine for the next holder.
  Lease done = std::move(*r);
  { Lease gone = std::move(done); }
  // Taken with a fresh context. An expired deadline that stuck to a returned connection would make
  // even SELECT 1 fail here.
  auto again = db->ReadPool().Acquire(Bg());
  ASSERT_TRUE(again);
  EXPECT_EQ(Int(**again, "SELECT 1"), 1);
}

TEST(DBTest, CloseWaitsForLeasesAndThenRefusesThem) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  // A copy taken before closing has to refuse just like the pools asked for afterwards; holding a
  // Pool must not keep the database open.
  Pool write = db->WritePool();
  auto r = db->ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  std::atomic<bool> returned = false;
  // The lease moves into the thread, so this function no longer holds it when Close starts to
  // wait. The lambda is mutable because a captured value can otherwise not be moved out again.
  std::thread holder([&, lease = std::move(*r)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    returned = true;
    Lease gone = std::move(lease);
  });
  // Close has to block for about 50 ms until the thread lets go. A Close that returned earlier
  // would find the flag still false.
  EXPECT_TRUE(db->Close());
  EXPECT_TRUE(returned);
  holder.join();
  // Closing twice is allowed and succeeds again.
  EXPECT_TRUE(db->Close());
  for (const Pool& p : {write, db->WritePool(), db->ReadPool()}) {
    auto late = p.Acquire(Bg());
    ASSERT_FALSE(late);
    EXPECT_TRUE(base::Is(late.error(), ErrClosed));
  }
  // Everything was checkpointed on closing: the file alone holds the index.
  EXPECT_FALSE(fs::exists(dir / "index.db-wal"));
}

// A commit that leaves the log past its mark does not copy it into the file itself: the
// copier beside the writer does, soon after, while the writer goes on.
TEST(DBTest, TheLogIsCopiedIntoTheFileBesideTheWriter) {
  TempDir dir;
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  const auto before = fs::file_size(dir / "index.db");
  {
    auto w = db->WritePool().Acquire(Bg());
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->Exec("CREATE TABLE ballast (b BLOB)"));
    // About 1,500 pages of 4 KiB.
    ASSERT_TRUE((*w)->Exec("INSERT INTO ballast SELECT randomblob(6000000)"));
    // 0 turns off SQLite's own copying at commit on this connection, which would otherwise make
    // the committing writer pay for it. The insert's roughly 1,465 pages exceed the usual mark of
    // 1000, so the copier has a reason to run.
    EXPECT_EQ((*w)->QueryInt("PRAGMA wal_autocheckpoint").value_or(-1), 0)
        << "the writer copies no log itself";
  }
  // Committed pages stay in the log until they are copied, so growth of the main file is the sign
  // that the copier ran. The limit of ten seconds turns a copier that never runs into a failed
  // check instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::file_size(dir / "index.db") < before + 6000000 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(fs::file_size(dir / "index.db"), before + 6000000);
  EXPECT_TRUE(db->Close());
}

TEST(DBTest, StatisticsRefreshRunsOnTheWriter) {
  TempDir dir;
  MakeIndex(dir / "index.db");
  auto db = Open(Bg(), dir / "index.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto stats = db->Statistics();
  core::port::IndexMaintenance& port = stats;
  EXPECT_TRUE(port.Changed(Bg()));
  ASSERT_TRUE(db->Close());
  // The maintenance object outlives the closing and must then answer with an error instead of
  // using a connection that is gone.
  auto late = port.Changed(Bg());
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), ErrClosed));
}

// A large first scan into an index that holds less sets the secondary indexes aside and builds
// them as the migrations define them; a scan stopped before it could is mended by the next
// opening.
TEST(DBTest, ALargeFirstScanBuildsTheSecondaryIndexesAtItsEnd) {
  TempDir dir;
  const std::string path = dir / "index.db";
  MakeIndex(path);  // one source held
  auto db = Open(Bg(), path);
  ASSERT_TRUE(db) << db.error().Message();
  // Sorted by name because an index that is dropped and built again may take another place in the
  // schema table; only names and definitions should count.
  const std::string schemaSql = "SELECT name || ': ' || sql FROM sqlite_schema ORDER BY name";
  // The lease ends with the call, so no reader stays open between the checks, and Close later does
  // not wait for one.
  auto schema = [&] {
    auto r = db->ReadPool().Acquire(Bg());
    return r ? Column(**r, schemaSql) : std::vector<std::string>{};
  };
  // The seven names are written out here rather than read from DeferredIndexes, so an entry lost
  // from that list is noticed.
  auto deferred = [&] {
    auto r = db->ReadPool().Acquire(Bg());
    return r ? Int(**r,
                   "SELECT count(*) FROM sqlite_schema WHERE name IN ('chunks_by_source', "
                   "'chunks_by_parent', 'chunks_by_vault', 'chunks_by_vault_parent', "
                   "'chunks_by_hash', 'links_by_target', 'links_by_name')")
             : -1;
  };
  // The full-text tables' merging: FTS5's own when nothing set it.
  auto merging = [&] {
    auto r = db->ReadPool().Acquire(Bg());
    return r ? Column(**r,
                      "SELECT ifnull((SELECT v FROM chunks_fts_config WHERE k = 'automerge'), 4) "
                      "|| ifnull((SELECT v FROM titles_fts_config WHERE k = 'automerge'), 4) "
                      "|| ifnull((SELECT v FROM headings_fts_config WHERE k = 'automerge'), 4)")
             : std::vector<std::string>{};
  };
  const std::vector<std::string> fresh = schema();
  ASSERT_EQ(deferred(), 7);
  ASSERT_THAT(merging(), ::testing::ElementsAre("444"));

  // Every index set aside is one the migrations made, with the very definition.
  for (const DeferredIndex& ix : DeferredIndexes()) {
    // SQLite keeps the text of CREATE INDEX as it was written, so a definition in DeferredIndexes
    // must match the migration to the letter, spacing included. Otherwise a rebuilt index would
    // differ from a fresh one.
    EXPECT_THAT(fresh,
                ::testing::Contains(std::string(ix.name) + ": " + std::string(ix.definition)));
  }

  auto upkeep = db->Statistics();
  struct Case {
    int64_t notes;
    int64_t left;
  };
  // One source is held, so the threshold of 1000 notes decides: 999 keeps the seven indexes, 1000
  // sets them aside and leaves none.
  for (const Case& c : {Case{999, 7}, Case{1000, 0}}) {
    ASSERT_TRUE(upkeep.Loading(Bg(), c.notes));
    EXPECT_EQ(deferred(), c.left) << c.notes << " notes";
    // The three settings are joined into one string: three times 16 while a scan loads, three
    // times 4 otherwise.
    EXPECT_THAT(merging(), ::testing::ElementsAre(c.left == 0 ? "161616" : "444"));
    ASSERT_TRUE(upkeep.Loaded(Bg()));
    // For 999 notes nothing was dropped and this must change nothing; for 1000 the indexes must
    // come back exactly as before.
    EXPECT_EQ(schema(), fresh);
    EXPECT_THAT(merging(), ::testing::ElementsAre("444"));
  }
  // An index that holds more than the scan brings keeps its indexes.
  {
    auto w = db->WritePool().Acquire(Bg());
    ASSERT_TRUE(w);
    // The numbers 2 to 1500 add 1,499 sources to the one already there, which makes 1,500.
    ASSERT_TRUE(
        (*w)->Exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                   "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                   "SELECT 1, 'n' || i || '.md', 'note', 1, 2 FROM n"));
  }
  // 1200 passes the threshold of 1000 but is less than the 1,500 held, and a rebuild would have to
  // sort the old rows too. With 1500 notes the two are equal, which is enough to defer.
  ASSERT_TRUE(upkeep.Loading(Bg(), 1200));
  EXPECT_EQ(deferred(), 7);
  ASSERT_TRUE(upkeep.Loading(Bg(), 1500));
  EXPECT_EQ(deferred(), 0);

  // Stopped there (as kill -9 would stop it): the next opening builds them.
  ASSERT_TRUE(db->Close());
  // Loaded was not called, so the file was left with its indexes missing and merging at 16.
  // Opening has to notice this from the schema, as nothing else told it that a scan was cut short.
  auto again = Open(Bg(), path);
  ASSERT_TRUE(again) << again.error().Message();
  auto r = again->ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  EXPECT_EQ(Column(**r, schemaSql), fresh);
  // Read without a fallback: the rebuild writes 4 explicitly, where the fresh file had relied on
  // FTS5's default.
  EXPECT_THAT(Column(**r, "SELECT v FROM chunks_fts_config WHERE k = 'automerge'"),
              ::testing::ElementsAre("4"));
}

TEST(DBTest, TheVectorExtensionIsFoundOrNamed) {
  auto found = FindVectorExtension();
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(fs::is_regular_file(*found));

  TempDir dir;
  testing::WriteBytes(dir.path() / "vec0.so", "not a library");
  // One path does not exist and the other is a file the loader rejects. The text after the colon
  // comes from the system, so only the part naming the library is compared.
  for (const std::string& library : {dir / "missing/vec0.so", dir / "vec0.so"}) {
    auto db = Open(Bg(), dir / "index.db", {.VectorExtension = library});
    ASSERT_FALSE(db);
    EXPECT_THAT(db.error().Message(), HasSubstr("load the vector extension " + library + ": "));
  }
}

// ---- files that are not what they should be ----

TEST(DBTest, AFileOfALaterSchemaIsRefusedUntouched) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = dir / "index.db";
    {
      // Opened as a bare connection, so no migration runs and the file has nothing but what is
      // written here.
      auto c = Conn::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(c);
      ASSERT_TRUE((*c)->Exec(std::string("PRAGMA journal_mode = ") + mode +
                             "; CREATE TABLE future (x); PRAGMA user_version = 6"));
    }
    // Read after the connection has closed, when SQLite has moved a WAL file's log into the main
    // file; the bytes are then complete in both modes.
    const std::string before = ReadBytes(path);
    auto db = Open(Bg(), path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Message(),
              "this index was written by a later version of tarvo: it is at schema 6 and this "
              "build knows 5");
    // The caller can get the two versions from the typed error without parsing the message.
    auto ahead = base::As<core::port::Ahead>(db.error());
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->Held, 6);
    EXPECT_EQ(ahead->Known, 5);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary file.
    EXPECT_TRUE(ReadBytes(path) == before) << "the file was changed";
    EXPECT_FALSE(fs::exists(path + "-wal"));
  }
}

TEST(DBTest, DamagedFilesFailWithAClearErrorAndStayAsTheyWere) {
  TempDir dir;
  const std::string good = dir / "good.db";
  MakeIndex(good);
  const std::string bytes = ReadBytes(good);
  // Half of the file is then more than 4096 bytes, so the cut in the middle keeps the whole first
  // page and differs from the cut right after it.
  ASSERT_GT(bytes.size(), 8192u);

  std::string scrambled = bytes;  // the schema on the first page overwritten
  // The header in the first 100 bytes stays intact, and the schema version with it. Open therefore
  // gets past its first question and fails at the second, what the index holds. The pattern wraps
  // at a byte: 200 * 7 = 1400 becomes 120.
  for (std::size_t i = 200; i < 4096; ++i) scrambled[i] = static_cast<char>(i * 7);
  struct Case {
    const char* name;
    std::string bytes;
    std::string says;
    int code;
  };
  // The three cut copies keep a valid header that counts pages they no longer have, so they are
  // malformed; the first two inputs have no SQLite header and are no database at all.
  const Case cases[] = {
      {"not SQLite at all", std::string(5000, 'x'),
       "what version this index is at: file is not a database", SQLITE_NOTADB},
      {"a text file", "# A note\n\nNot an index.\n",
       "what version this index is at: file is not a database", SQLITE_NOTADB},
      {"header only", bytes.substr(0, 100),
       "what version this index is at: database disk image is malformed", SQLITE_CORRUPT},
      {"cut after its first page", bytes.substr(0, 4096),
       "what version this index is at: database disk image is malformed", SQLITE_CORRUPT},
      {"cut in the middle", bytes.substr(0, bytes.size() / 2),
       "what version this index is at: database disk image is malformed", SQLITE_CORRUPT},
      {"scrambled schema", scrambled, "what this index holds: database disk image is malformed",
       SQLITE_CORRUPT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("bad-" + std::to_string(++n) + ".db");
    WriteBytes(path, c.bytes);
    auto db = Open(Bg(), path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().Message(), c.says);
    // The message has been wrapped with the question being asked, but SQLite's own code must still
    // be found beneath it.
    EXPECT_EQ(SqliteCode(db.error()), c.code);
    EXPECT_TRUE(ReadBytes(path) == c.bytes) << "the file was changed";
  }
}

TEST(DBTest, AnIndexLockedByAnotherProcessFailsAfterTheBusyTimeout) {
  TempDir dir;
  const std::string path = dir / "index.db";
  MakeIndex(path);
  // Another process holds the write lock of the (migrated, WAL) index.
  Child holder([&](int in, int out) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // IMMEDIATE takes the write lock at once instead of at the first write. The row stays
    // uncommitted until the parent gives the word.
    int rc = sqlite3_exec(db,
                          "BEGIN IMMEDIATE; INSERT INTO vaults (identifier, name, path) "
                          "VALUES ('other', 'o', '/o')",
                          nullptr, nullptr, nullptr);
    Child::Say(out, rc == SQLITE_OK ? "locked\n" : "failed\n");
    Child::Await(in);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
  // Waiting for this line makes sure the lock is held before the index is opened here.
  ASSERT_EQ(holder.Read(), "locked");

  // Nothing to migrate: the index opens and answers questions, and a write waits, then fails.
  auto db = Open(Bg(), path, {.BusyTimeoutMs = 200});
  ASSERT_TRUE(db) << db.error().Message();
  auto w = db->WritePool().Acquire(Bg());
  ASSERT_TRUE(w);
  // Only the note's vault from MakeIndex; the other process has not committed its own yet.
  EXPECT_EQ(Int(**w, "SELECT count(*) FROM vaults"), 1);
  auto write = (*w)->Exec("INSERT INTO vaults (identifier, name, path) VALUES ('me', 'm', '/m')");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Message(), "database is locked");
  EXPECT_EQ(SqliteCode(write.error()), SQLITE_BUSY);
  holder.Tell("x");
  // The child commits before it exits, so after this the lock is certainly free and the retry
  // needs no luck with timing.
  holder.Wait();
  EXPECT_TRUE((*w)->Exec("INSERT INTO vaults (identifier, name, path) VALUES ('me', 'm', '/m')"));
  // One vault from MakeIndex, one from the other process and one from the retry; the refused
  // insert left nothing behind.
  EXPECT_EQ(Int(**w, "SELECT count(*) FROM vaults"), 3);
}

TEST(DBTest, ANewIndexLockedByAnotherProcessCannotBeMigrated) {
  TempDir dir;
  const std::string path = dir / "index.db";
  Child holder([&](int in, int out) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The new file is not in WAL mode yet, and there an exclusive transaction keeps out readers as
    // well as writers.
    int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE; CREATE TABLE mine (x)", nullptr, nullptr, nullptr);
    Child::Say(out, rc == SQLITE_OK ? "locked\n" : "failed\n");
    Child::Await(in);
    sqlite3_close(db);  // the transaction is rolled back
  });
  ASSERT_EQ(holder.Read(), "locked");
  auto db = Open(Bg(), path, {.BusyTimeoutMs = 200});
  ASSERT_FALSE(db);
  EXPECT_THAT(db.error().Message(), HasSubstr("database is locked"));
  EXPECT_EQ(SqliteCode(db.error()), SQLITE_BUSY);
  holder.Tell("x");
  holder.Wait();
  // The rollback took the other table away, so the file is empty again and is migrated like a new
  // one.
  auto later = Open(Bg(), path);
  ASSERT_TRUE(later) << later.error().Message();
}

// Permissions do not bind root, so these run as an unprivileged user in a child process.
TEST(DBTest, AnIndexThatCannotBeWrittenIsRefused) {
  TempDir dir;
  auto [uid, gid] = testing::Nobody();
  const std::string ready = dir / "ready";
  fs::create_directories(ready);
  MakeIndex(ready + "/index.db");
  fs::create_directories(dir / "empty");
  const std::string shared = dir / "shared";  // a writable file in a folder that is not
  fs::create_directories(shared);
  MakeIndex(shared + "/index.db");
  ::chown((shared + "/index.db").c_str(), uid, gid);
  // Other users may enter and read these folders but not create files in them, including the
  // temporary folder above, which the child must be able to pass through.
  for (const auto& d : {dir.path().string(), ready, dir / "empty", shared})
    ::chmod(d.c_str(), 0755);
  ::chmod((ready + "/index.db").c_str(), 0644);
  const std::string readyBytes = ReadBytes(ready + "/index.db");

  struct Case {
    const char* name;
    std::string path;
    std::string says;
  };
  // A writable file is not enough in the last case: WAL mode needs to create its log and
  // shared-memory files beside the database, which takes write access to the folder.
  const Case cases[] = {
      {"a new file in a read-only folder", dir / "empty/index.db",
       "open " + (dir / "empty/index.db") + ": unable to open database file"},
      {"a read-only file", ready + "/index.db",
       "this index cannot be written: " + ready + "/index.db is read-only"},
      {"a writable file in a read-only folder", shared + "/index.db",
       "this index cannot be written: its folder " + shared + " is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child([&, uid = uid, gid = gid](int, int out) {
      // The group is changed first, because a process that has given up root may no longer change
      // it.
      if (::getuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) {
        Child::Say(out, "cannot drop privileges\n");
        return;
      }
      auto db = Open(Bg(), c.path);
      // Checks made in the child would be lost to the parent's test result, so the outcome travels
      // back as one line. "opened" equals none of the expected texts and fails the comparison.
      Child::Say(out, (db ? std::string("opened") : db.error().Message()) + "\n");
    });
    EXPECT_EQ(child.Read(), c.says);
  }
  EXPECT_TRUE(ReadBytes(ready + "/index.db") == readyBytes) << "the file was changed";
}

}  // namespace
}  // namespace tarvo::adapter::index
