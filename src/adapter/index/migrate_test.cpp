/*
 * Tests the migrations at two levels. Loading and splitting are checked on small trees and texts
 * in memory; the rest goes through Open on a database file in a temporary folder. The upgrade
 * tests share one path: Upgrade stops a file at an older version, fills it with rows of that
 * schema and opens it again, then the test reads the outcome over a separate read-only connection.
 */
#include "adapter/index/migrate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapter/index/db.hpp"
#include "adapter/index/test_support.hpp"

namespace tarvo::adapter::index {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;
using testing::Bg;
using testing::Column;

// The embedded migrations up to and including `version`.
std::vector<sqlfile::File> UpTo(int64_t version) {
  std::vector<sqlfile::File> out;
  for (const sqlfile::File& f : EmbeddedMigrations()) {
    auto name = f.Path.substr(std::string_view("migration/").size());
    // Reads the digits between the folder and the first "_", so "0003_source_text_from.sql" gives
    // 3. A name without leading digits would make stoll throw.
    if (std::stoll(std::string(name.substr(0, name.find('_')))) <= version) out.push_back(f);
  }
  return out;
}

TEST(MigrationsTest, TheEmbeddedFolderHoldsFiveInOrder) {
  auto ms = LoadMigrations(EmbeddedMigrations());
  ASSERT_TRUE(ms) << ms.error().Message();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ms->size(); ++i) {
    // Versions must run 1, 2, 3 and so on without a gap. A new embedded migration also has to be
    // added to the list of names below.
    EXPECT_EQ((*ms)[i].version, static_cast<int64_t>(i + 1));
    EXPECT_FALSE((*ms)[i].body.empty());
    names.push_back((*ms)[i].name);
  }
  EXPECT_THAT(names,
              ElementsAre("0001_index.sql", "0002_source_text.sql", "0003_source_text_from.sql",
                          "0004_source_parts.sql", "0005_vector_recipe.sql"));
}

TEST(MigrationsTest, LoadingChecksNamesAndVersions) {
  struct Case {
    const char* name;
    std::vector<sqlfile::File> files;
    std::string want;  // the error, or the names in order
  };
  // The first case tells three orders apart: the tree gives 10, 9, 2, the names sort as 0002, 10,
  // 9, and the versions as 2, 9, 10. In the last case 02 and 2 clash because numbers are compared,
  // not text.
  const Case cases[] = {
      {"ordered by version, not by name",
       {{"migration/10_b.sql", "B"}, {"migration/9_a.sql", "A"}, {"migration/0002_c.sql", "C"}},
       "0002_c.sql 9_a.sql 10_b.sql"},
      {"other folders and subfolders are not migrations",
       {{"migration/1_a.sql", "A"}, {"migrations/x.sql", ""}, {"migration/old/y.sql", ""}},
       "1_a.sql"},
      {"no description",
       {{"migration/0001.sql", ""}},
       "migration \"0001.sql\" is not named <version>_<description>.sql"},
      {"no version",
       {{"migration/index_1.sql", ""}},
       "migration \"index_1.sql\" does not start with a version number"},
      {"version zero",
       {{"migration/0_init.sql", ""}},
       "migration \"0_init.sql\" does not start with a version number"},
      {"negative version",
       {{"migration/-1_init.sql", ""}},
       "migration \"-1_init.sql\" does not start with a version number"},
      {"shared version",
       {{"migration/02_b.sql", ""}, {"migration/2_a.sql", ""}},
       "migrations 02_b.sql and 2_a.sql share version 2"},
  };
  for (const Case& c : cases) {
    auto ms = LoadMigrations(c.files);
    std::string got;
    // Error and success end up in one string, so a case that wrongly loads shows its names in
    // place of the expected message.
    if (!ms) {
      got = ms.error().Message();
    } else {
      for (const auto& m : *ms) got += (got.empty() ? "" : " ") + m.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(MigrationsTest, SplittingKeepsStatementsAsWritten) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  // Only the ';' is removed: the newline after it stays at the front of the next piece, as in
  // "\nCREATE TABLE b (y)". The text ";;  \n\t;" gives four pieces, all of them blank and dropped.
  const Case cases[] = {
      {"terminators dropped",
       "CREATE TABLE a (x);\nCREATE TABLE b (y);\n",
       {"CREATE TABLE a (x)", "\nCREATE TABLE b (y)"}},
      {"comment-only pieces dropped, comments before a statement kept",
       "-- the first\n-- two lines\nSELECT 1;\n  -- trailing remark\n",
       {"-- the first\n-- two lines\nSELECT 1"}},
      {"a last statement without a terminator", "SELECT 1;SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"empty pieces", ";;  \n\t;", {}},
      {"a comment after code on the same line is code",
       "SELECT 1 -- one\n;",
       {"SELECT 1 -- one\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitStatements(c.body), c.want) << c.name;
}

// Migrates a file to `from`, runs `fill` on it, then opens it with every migration.
void Upgrade(const std::string& path, int64_t from, const std::string& fill) {
  auto first = UpTo(from);
  {
    // The block ends the first database and its writer connection before the file is opened again.
    auto db = Open(Bg(), path, {.Migrations = first});
    ASSERT_TRUE(db) << db.error().Message();
    auto w = db->WritePool().Acquire(Bg());
    ASSERT_TRUE(w);
    // Proves that `fill` meets the old schema. A failed query gives -1, which matches no version.
    ASSERT_EQ((*w)->QueryInt("PRAGMA user_version").value_or(-1), from);
    ASSERT_TRUE((*w)->Exec(fill)) << fill;
  }
  // Without the Migrations option the embedded ones are used, so those after `from` run now, over
  // the filled rows.
  auto db = Open(Bg(), path);
  ASSERT_TRUE(db) << db.error().Message();
}

TEST(MigrationsTest, ProducerNamesLoseTheirStoredFile) {
  TempDir dir;
  const std::string path = dir / "index.db";
  Upgrade(path, 2, R"(
    INSERT INTO vaults (identifier, name, path) VALUES ('01V', 'v', '/v');
    INSERT INTO sources (vault_id, path, kind, size, modified_at, text_path) VALUES
      (1, 'a.pdf', 'book', 1, 1, 'ocr-paddle/3f2a.json'),
      (1, 'b.pdf', 'book', 1, 1, 'ocr-paddle'),
      (1, 'c.pdf', 'book', 1, 1, 'x/y/z'),
      (1, 'd.md', 'note', 1, 1, NULL);)");
  // Connects directly instead of through Open, and read-only, so that looking at the file cannot
  // change it.
  auto conn = Conn::Open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  // What stands before the first "/" is kept: "ocr-paddle/3f2a.json" becomes "ocr-paddle" and
  // "x/y/z" becomes "x". A value without "/" stays whole, and a missing one stays NULL.
  EXPECT_THAT(Column(**conn, "SELECT text_from FROM sources ORDER BY path"),
              ElementsAre("ocr-paddle", "ocr-paddle", "x", "NULL"));
  EXPECT_THAT(Column(**conn, "SELECT sql FROM sqlite_schema WHERE name = 'sources_by_text'"),
              ElementsAre(::testing::HasSubstr("WHERE text_from IS NOT NULL")));
}

TEST(MigrationsTest, PartsMakeEverySourceOweItsCut) {
  TempDir dir;
  const std::string path = dir / "index.db";
  Upgrade(path, 3, R"(
    INSERT INTO vaults (identifier, name, path) VALUES ('01V', 'v', '/v');
    INSERT INTO sources (vault_id, path, kind, size, modified_at, hash, recipe, text_from)
      VALUES (1, 'a.pdf', 'book', 1, 1, 'abc', 'pdf|1', 'ocr');)");
  auto conn = Conn::Open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  // The recipe is cleared while hash and text_from survive. quote() turns NULL into the word NULL;
  // without it the whole concatenation would be NULL.
  EXPECT_THAT(
      Column(**conn, "SELECT quote(recipe) || ' ' || hash || ' ' || text_from FROM sources"),
      ElementsAre("NULL abc ocr"));
  EXPECT_THAT(Column(**conn, "SELECT name FROM sqlite_schema WHERE name = 'parts_fts'"),
              ElementsAre("parts_fts"));
}

TEST(MigrationsTest, VectorRecipesLoseTheirPlaceAndNameTheirPooling) {
  TempDir dir;
  const std::string path = dir / "index.db";
  Upgrade(path, 4, R"(
    INSERT INTO vectors (fingerprint, recipe, v) VALUES
      (x'01', 'local|minilm|384|256|int8', x'00'),
      (x'02', 'service|e5|1024|512|int8', x'00'),
      (x'03', 'plain', x'00');)");
  auto conn = Conn::Open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  // The first part goes and "mean" is put in before the last: "local|minilm|384|256|int8" becomes
  // "minilm|384|256|mean|int8". "plain" has no parts and is left alone.
  EXPECT_THAT(Column(**conn, "SELECT recipe FROM vectors ORDER BY fingerprint"),
              ElementsAre("minilm|384|256|mean|int8", "e5|1024|512|mean|int8", "plain"));
}

TEST(MigrationsTest, AnOlderLayoutOfAppliedIsRebuilt) {
  TempDir dir;
  const std::string path = dir / "index.db";
  // Gives `applied` a third column, `at`. The file must be below the newest version for this test,
  // because the table is rebuilt only when a migration is applied.
  Upgrade(path, 3, R"(
    CREATE TABLE applied_old (version INTEGER PRIMARY KEY, name TEXT NOT NULL, at TEXT);
    INSERT INTO applied_old SELECT version, name, '2024-01-01' FROM applied;
    DROP TABLE applied;
    ALTER TABLE applied_old RENAME TO applied;)");
  auto conn = Conn::Open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  EXPECT_THAT(Column(**conn, "SELECT name FROM pragma_table_info('applied')"),
              ElementsAre("version", "name"));
  // Rows 1 to 3 were copied from the older table; 4 and 5 were added by the migrations run on
  // reopening.
  EXPECT_THAT(
      Column(**conn, "SELECT version || ' ' || name FROM applied ORDER BY version"),
      ElementsAre("1 0001_index.sql", "2 0002_source_text.sql", "3 0003_source_text_from.sql",
                  "4 0004_source_parts.sql", "5 0005_vector_recipe.sql"));
}

TEST(MigrationsTest, AFailingMigrationIsRolledBackWhole) {
  TempDir dir;
  const std::string path = dir / "index.db";
  // The second migration succeeds with its first statement and fails with its second, so a table
  // `two` left behind would show an incomplete rollback.
  const std::vector<sqlfile::File> tree = {
      {"migration/1_first.sql", "CREATE TABLE one (x);"},
      {"migration/2_broken.sql",
       "CREATE TABLE two (x);\n-- the next one fails\n  INSERT INTO nowhere VALUES (1)  ;\n"},
      {"migration/3_never.sql", "CREATE TABLE three (x);"},
  };
  auto db = Open(Bg(), path, {.Migrations = tree});
  ASSERT_FALSE(db);
  // The statement is quoted with its comment line, but trimmed of the newline before it and the
  // spaces after it.
  EXPECT_EQ(db.error().Message(),
            "migration 2_broken.sql: no such table: nowhere\nin statement:\n"
            "-- the next one fails\n  INSERT INTO nowhere VALUES (1)");
  // The SQLite code must still be found beneath the wrapping that added the statement and the
  // migration's name.
  EXPECT_EQ(SqliteCode(db.error()), SQLITE_ERROR);

  auto conn = Conn::Open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->QueryInt("PRAGMA user_version").value_or(-1), 1);
  EXPECT_THAT(Column(**conn, "SELECT name FROM applied"), ElementsAre("1_first.sql"));
  // `one` was committed with version 1, `two` was rolled back, and `three` was not reached.
  EXPECT_THAT(Column(**conn, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              ElementsAre("applied", "one"));
}

TEST(MigrationsTest, BrokenNamesFailTheOpening) {
  TempDir dir;
  const std::vector<sqlfile::File> tree = {{"migration/first.sql", "CREATE TABLE one (x);"}};
  auto db = Open(Bg(), dir / "index.db", {.Migrations = tree});
  ASSERT_FALSE(db);
  // A naming error comes from loading, before a migration runs, so it lacks the "migration <name>:
  // " prefix that a failing statement gets.
  EXPECT_EQ(db.error().Message(),
            "migration \"first.sql\" is not named <version>_<description>.sql");
}

TEST(MigrationsTest, ACancelledOpeningStopsBetweenMigrations) {
  TempDir dir;
  auto [ctx, cancel] = base::WithCancel(Bg());
  // Cancelled before Open is called, so the opening has to report the cancellation and not return
  // a database.
  cancel();
  auto db = Open(ctx, dir / "index.db");
  ASSERT_FALSE(db);
  EXPECT_TRUE(base::Is(db.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace tarvo::adapter::index
