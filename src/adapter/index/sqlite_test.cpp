/*
 * Checks the SQLite layer against real in-memory databases: bound values are read back, failures
 * arrive as Error values with SQLite's text and primary code, and rows stay only after a commit.
 * Each test opens its own connection through Memory(), so no table or open transaction passes
 * between them.
 */
#include "adapter/index/sqlite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tarvo::adapter::index {
namespace {

std::unique_ptr<Conn> Memory() {
  auto c = Conn::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  return std::move(*c);
}

TEST(SqliteTest, ValuesTravelUnchanged) {
  auto c = Memory();
  ASSERT_TRUE(c->Exec("CREATE TABLE t (i, r, s, b, n)"));
  // The explicit length keeps the bytes after the NUL: a, NUL, b and the two bytes of é make 5.
  const std::string withNul("a\0b\xc3\xa9", 5);
  const std::string bytes("\x00\xff\x01", 3);
  std::optional<std::string> none;
  ASSERT_TRUE(c->Run("INSERT INTO t VALUES (?, ?, ?, ?, ?)", std::numeric_limits<int64_t>::min(),
                     2.5, withNul, Blob{bytes}, none));
  // An integral bind turns true into 1. Blob{} holds a null data pointer, which SQLite would bind
  // as NULL if passed on unchanged, so this row pins an empty blob staying a blob.
  ASSERT_TRUE(c->Run("INSERT INTO t VALUES (?, ?, ?, ?, ?)", true, 0.0, std::string(), Blob{},
                     std::optional<std::string>("x")));
  // Text() reads NULL as empty, so only typeof can tell an empty value from a missing one.
  auto st = c->Prepare("SELECT i, r, s, b, n, typeof(s), typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->Step().value());
  EXPECT_EQ(st->Int(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(st->Real(1), 2.5);
  EXPECT_EQ(st->Text(2), withNul);
  EXPECT_EQ(st->Text(3), bytes);
  EXPECT_TRUE(st->IsNull(4));
  EXPECT_EQ(st->OptionalText(4), std::nullopt);
  EXPECT_EQ(st->Text(5), "text");
  EXPECT_EQ(st->Text(6), "blob");
  ASSERT_TRUE(st->Step().value());
  EXPECT_EQ(st->Int(0), 1);
  EXPECT_EQ(st->Text(5), "text");  // an empty text is text, not NULL
  EXPECT_EQ(st->Text(6), "blob");
  EXPECT_EQ(st->OptionalText(4), "x");
  EXPECT_FALSE(st->Step().value());
}

TEST(SqliteTest, FailuresAreErrorValuesWithTheirCode) {
  auto c = Memory();
  ASSERT_TRUE(c->Exec("CREATE TABLE t (x UNIQUE)"));
  struct Case {
    const char* name;
    base::Status got;
    std::string message;
    int code;
  };
  auto bad = c->Prepare("SELECT ?");
  ASSERT_TRUE(bad);
  bad->Bind(3, 1);  // no such parameter: reported by the run, not lost
  // The initialisers run in order, so each statement has already failed before the loop looks at
  // it.
  const Case cases[] = {
      {"syntax", c->Exec("SELEC 1"), "near \"SELEC\": syntax error", SQLITE_ERROR},
      {"constraint", c->Exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)"),
       "UNIQUE constraint failed: t.x", SQLITE_CONSTRAINT},
      {"binding", bad->Run(), "column index out of range", SQLITE_RANGE},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.got) << k.name;
    EXPECT_EQ(k.got.error().Message(), k.message) << k.name;
    EXPECT_EQ(SqliteCode(k.got.error()), k.code) << k.name;
  }
  // After a failed binding the statement is usable again.
  EXPECT_TRUE(bad->With(1).Run());
  EXPECT_EQ(SqliteCode(base::Error::New("plain")), 0);
}

TEST(SqliteTest, TransactionsCommitOrRollBack) {
  auto c = Memory();
  ASSERT_TRUE(c->Exec("CREATE TABLE t (x)"));
  {
    auto tx = c->Begin();
    ASSERT_TRUE(tx);
    EXPECT_TRUE(c->InTransaction());
    ASSERT_TRUE(c->Run("INSERT INTO t VALUES (?)", 1));
  }  // dropped: rolled back
  EXPECT_FALSE(c->InTransaction());
  EXPECT_EQ(c->QueryInt("SELECT count(*) FROM t").value(), 0);
  {
    auto tx = c->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->Run("INSERT INTO t VALUES (?)", 2));
    // The rolled-back insert gave its rowid back, so this row is number 1 again.
    EXPECT_EQ(c->LastInsertRowid(), 1);
    EXPECT_EQ(c->Changes(), 1);
    ASSERT_TRUE(tx->Commit());
    EXPECT_FALSE(tx->Commit());
  }
  EXPECT_EQ(c->QueryInt("SELECT count(*) FROM t").value(), 1);
  // A nested begin fails and leaves the outer transaction alone.
  auto outer = c->Begin();
  ASSERT_TRUE(outer);
  // SQLite refuses BEGIN inside a transaction; no Tx is made, so nothing rolls the outer one back.
  EXPECT_FALSE(c->Begin());
  EXPECT_TRUE(c->InTransaction());
  EXPECT_TRUE(outer->Rollback());
}

}  // namespace
}  // namespace tarvo::adapter::index
