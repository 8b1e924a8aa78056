#include "adapter/index/ranking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adapter/index/sqlite.hpp"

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

}  // namespace
}  // namespace tarvo::adapter::index
