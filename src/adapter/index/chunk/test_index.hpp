// A real index file in a temporary folder for the repository and question tests, holding one
// vault ("01VAULT", row 1), with small helpers that read it back with plain SQL.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/index/db.hpp"
#include "adapter/index/test_support.hpp"
#include "base/context.hpp"

namespace tarvo::adapter::index::testing {

inline constexpr const char* kVault = "01VAULT";

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Open(Bg(), dir_ / "index.db");
    ASSERT_TRUE(opened) << opened.error().Message();
    db_.emplace(std::move(*opened));
    Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01VAULT', 'notes', '/v')");
  }

  DB& db() { return *db_; }

  // Runs SQL on the writer connection (to set a scene the repositories would not make).
  void Exec(const std::string& sql) {
    auto w = db_->WritePool().Acquire(Bg());
    ASSERT_TRUE(w) << w.error().Message();
    auto ok = (*w)->Exec(sql);
    ASSERT_TRUE(ok) << sql << ": " << ok.error().Message();
  }

  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    auto r = db_->ReadPool().Acquire(Bg());
    EXPECT_TRUE(r);
    if (!r) return out;
    return testing::Column(**r, sql);
  }

  int64_t Int(const std::string& sql) {
    auto r = db_->ReadPool().Acquire(Bg());
    EXPECT_TRUE(r);
    if (!r) return -1;
    auto v = (*r)->QueryInt(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().Message());
    return v.value_or(-1);
  }

  std::vector<int64_t> Ints(const std::string& sql) {
    std::vector<int64_t> out;
    for (const std::string& s : Column(sql)) out.push_back(std::stoll(s));
    return out;
  }

  TempDir dir_;
  std::optional<DB> db_;
};

}  // namespace tarvo::adapter::index::testing
