/*
 * Checks that statement names follow from file paths, and that a missing statement or folder ends
 * the process, against a small catalogue embedded by the build.
 */
#include "adapter/index/sqlfile/sqlfile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo::adapter::index::sqlfile {

// Built from sqlfile/testdata by the build.
std::span<const File> TestCatalogue();

namespace {

using ::testing::ElementsAre;

TEST(SqlfileTest, StatementsAreNamedByTheirPathInTheFolder) {
  Statements s = Load(TestCatalogue(), "sql");
  // The match is exact in order and number, so a file wrongly taken in from another folder fails
  // here too.
  EXPECT_THAT(s.Names(), ElementsAre("chunk/insert", "odd", "vault_row"));
  EXPECT_EQ(s.Get("vault_row"),
            "-- The row of a vault, by its identifier.\nSELECT id FROM vaults WHERE identifier = "
            "?;\n");
  EXPECT_EQ(s.Get("chunk/insert"), "INSERT INTO chunks (source_id) VALUES (?) RETURNING id;\n");
  EXPECT_EQ(s.Get("odd"), "SELECT 1;");
  EXPECT_EQ(s.Find("sqlx/other"), nullptr);
  EXPECT_EQ(s.Find("missing"), nullptr);
  EXPECT_THAT(Load(TestCatalogue(), "sql/chunk").Names(), ElementsAre("insert"));
}

// EXPECT_DEATH runs the call in a child process and matches its stderr, which is where Stop writes
// before it aborts.
TEST(SqlfileDeathTest, DefectsOfTheBuildStopTheProcess) {
  Statements s = Load(TestCatalogue(), "sql");
  EXPECT_DEATH(s.Get("nope"), "sqlfile: no statement named nope");
  EXPECT_DEATH(Load(TestCatalogue(), "queries"), "sqlfile: open queries: file does not exist");
}

}  // namespace
}  // namespace tarvo::adapter::index::sqlfile
