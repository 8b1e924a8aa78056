// The schema of the index and how a file reaches it. Migrations are .sql files of the folder
// `migration`, named <version>_<description>.sql and built into the program. The version a file
// is at is SQLite's user_version (the authority), and every applied migration is also a row of
// the table `applied` (version, name). Versions only grow: a file at a version this build does
// not know is refused with core::port::Ahead and left untouched.
//
// These functions work on the one connection they are given, which must not be used by anyone
// else meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/index/sqlfile/sqlfile.hpp"
#include "adapter/index/sqlite.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index {

struct Migration {
  int64_t version = 0;  // positive
  std::string name;     // the file name, "0001_index.sql"
  std::string body;     // the whole text of the file
};

// The migrations built into the program: every file "migration/<name>.sql".
sqlfile::Tree EmbeddedMigrations();

// The files directly inside the folder "migration" of `tree`, by version ascending. A name
// without "_", a name that does not start with a positive decimal version, or two files of one
// version fail.
base::Result<std::vector<Migration>> LoadMigrations(sqlfile::Tree tree);

// The statements of a migration body: the text split at every ";", keeping each piece that
// holds more than comment lines and white space. Pieces are kept as written, comments included.
std::vector<std::string> SplitStatements(std::string_view body);

// Brings the file behind `conn` to the newest migration of `tree`, each migration in a
// transaction of its own. A file ahead of the newest fails with core::port::Ahead unchanged; a
// failing migration is rolled back whole and leaves the file at the last one that committed.
base::Status Migrate(const base::Context& ctx, Conn& conn, sqlfile::Tree tree);

// The schema version the file is at (PRAGMA user_version).
base::Result<int64_t> SchemaVersion(Conn& conn);

}  // namespace tarvo::adapter::index
