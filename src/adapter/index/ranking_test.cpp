#include "adapter/index/ranking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adapter/index/sqlite.hpp"
#include "adapter/index/test_support.hpp"

namespace tarvo::adapter::index {
namespace {

using Scored = std::vector<std::pair<int64_t, double>>;

Scored Scores(Conn& c, const std::string& sql, const std::string& match) {
  Scored out;
  auto st = c.Prepare(sql);
  EXPECT_TRUE(st) << st.error().Message();
  if (!st) return out;
  st->Bind(1, match);
  for (;;) {
    auto row = st->Step();
    EXPECT_TRUE(row) << row.error().Message();
    if (!row || !*row) break;
    out.emplace_back(st->Int(0), st->Real(1));
  }
  return out;
}

// Rows of words of many lengths, some words repeated, and some rows removed again.
void Fill(Conn& c, const std::string& table, int columns) {
  const char* words[] = {"alpha", "beta", "gamma", "delta", "river", "stone", "alphabet", "a"};
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (int row = 1; row <= 400; ++row) {
    std::vector<std::string> texts(columns);
    for (auto& text : texts) {
      const int n = 1 + int(next() % (row % 50 == 0 ? 300 : 40));
      for (int w = 0; w < n; ++w) text += std::string(words[next() % 8]) + " ";
    }
    std::string sql = "INSERT INTO " + table + "(rowid";
    for (int i = 0; i < columns; ++i) sql += ", c" + std::to_string(i);
    sql += ") VALUES (" + std::to_string(row);
    for (const auto& text : texts) sql += ", '" + text + "'";
    ASSERT_TRUE(c.Exec(sql + ")"));
  }
  for (int row = 5; row <= 400; row += 9)
    ASSERT_TRUE(c.Exec("DELETE FROM " + table + " WHERE rowid = " + std::to_string(row)));
}

TEST(Ranking, ScoresEqualBm25ToTheLastBit) {
  auto opened = Conn::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened);
  Conn& c = **opened;
  ASSERT_TRUE(RegisterRanking(c.Handle()));
  // A contentless table like the index's windows, and one of two columns with its content.
  ASSERT_TRUE(c.Exec("CREATE VIRTUAL TABLE w USING fts5(c0, content='', contentless_delete=1)"));
  ASSERT_TRUE(c.Exec("CREATE VIRTUAL TABLE t USING fts5(c0, c1)"));
  Fill(c, "w", 1);
  Fill(c, "t", 2);

  struct Case {
    std::string table, sizes;
  };
  // The last names a table that has no sizes: every row is sized by FTS5 itself.
  for (const Case& k : {Case{"w", "w"}, Case{"t", "t"}, Case{"w", "nowhere"}}) {
    for (const std::string match : {"alpha", "alpha beta", "river OR stone", "\"alpha beta\"",
                                    "alpha*", "gamma NOT delta", "a", "nothing"}) {
      SCOPED_TRACE(k.table + " sized by " + k.sizes + ": " + match);
      const Scored want = Scores(
          c,
          "SELECT rowid, bm25(" + k.table + ") FROM " + k.table + " WHERE " + k.table + " MATCH ?1",
          match);
      const Scored got = Scores(c,
                                "SELECT rowid, bm25_sized(" + k.table + ", '" + k.sizes +
                                    "') FROM " + k.table + " WHERE " + k.table + " MATCH ?1",
                                match);
      EXPECT_EQ(got, want);
      if (match != "nothing") {
        EXPECT_FALSE(want.empty());
      }
    }
  }

  auto refused = c.Prepare("SELECT bm25_sized(w) FROM w WHERE w MATCH 'alpha'");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->Step());
}

// Counts kept from one question serve the next only while the database is unchanged, whichever
// connection changed it, and only for the very phrase: a word and its prefix are not one.
TEST(Ranking, KeptCountsServeOnlyAnUnchangedDatabase) {
  testing::TempDir dir;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  auto writer = Conn::Open(dir / "index.db", flags);
  ASSERT_TRUE(writer);
  Conn& w = **writer;
  ASSERT_TRUE(w.Exec("PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(w.Exec("CREATE VIRTUAL TABLE w USING fts5(c0, content='', contentless_delete=1)"));
  // Every word in fewer than half the rows, so that each count weighs in the scores.
  for (int row = 1; row <= 300; ++row) {
    std::string text = "river";
    if (row % 10 == 0) text += " alpha";
    if (row % 5 == 1) text += " alphabet";
    if (row % 7 == 0) text += " beta alpha";
    if (row % 3 == 0) text += " stone";
    ASSERT_TRUE(
        w.Exec("INSERT INTO w(rowid, c0) VALUES (" + std::to_string(row) + ", '" + text + "')"));
  }
  auto reader = Conn::Open(dir / "index.db", flags);
  ASSERT_TRUE(reader);
  Conn& r = **reader;
  ASSERT_TRUE(RegisterRanking(r.Handle()));
  ASSERT_TRUE(RegisterRanking(w.Handle()));

  const std::string kept = "SELECT rowid, bm25_sized(w, 'w', ?1) FROM w WHERE w MATCH ?1";
  const std::string bm25 = "SELECT rowid, bm25(w) FROM w WHERE w MATCH ?1";
  auto same = [&](Conn& c, const std::string& match) {
    SCOPED_TRACE(match);
    const Scored want = Scores(c, bm25, match);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Scores(c, kept, match), want);
  };
  // Questions in the kept form and others; "alpha" first, so its prefix would find its count.
  const std::vector<std::string> questions = {"\"alpha\"",          "\"alpha\"*",
                                              "\"alpha\" \"beta\"", "\"beta\" \"alpha\"*",
                                              "\"river stone\"",    "\"beta\"\"alpha\" \"stone\"",
                                              "alpha beta",         "\"alpha\" OR \"river\""};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto& match : questions) same(r, match);
    for (const auto& match : questions) same(w, match);
    // Another connection's change, then this connection's own.
    ASSERT_TRUE(w.Exec("INSERT INTO w(rowid, c0) VALUES (" + std::to_string(1000 + round) +
                       ", 'alpha alphabet beta river stone')"));
    for (const auto& match : questions) same(r, match);
    ASSERT_TRUE(w.Exec("DELETE FROM w WHERE rowid = " + std::to_string(1 + round)));
  }
  // Inside a transaction that wrote, before it commits.
  same(w, "\"alpha\"");
  ASSERT_TRUE(w.Exec("BEGIN"));
  ASSERT_TRUE(w.Exec("INSERT INTO w(rowid, c0) VALUES (2000, 'alpha')"));
  same(w, "\"alpha\"");
  ASSERT_TRUE(w.Exec("COMMIT"));
}

}  // namespace
}  // namespace tarvo::adapter::index
