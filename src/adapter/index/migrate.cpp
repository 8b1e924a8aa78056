/*
 * Brings a SQLite index file up to the newest migration of a tree. LoadMigrations checks the file
 * names and sorts them by version, SchemaVersion reads where the index stands, and Migrate hands
 * what is newer to Apply, one at a time. Apply writes the new version and the row in `applied`
 * inside the transaction that runs the statements, so they commit together or not at all.
 */
#include "adapter/index/migrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/utf.hpp"
#include "core/port/index_errors.hpp"

namespace tarvo::adapter::index {
namespace {

constexpr std::string_view kFolder = "migration/";

// True when the piece holds something besides comment lines and white space.
bool HasStatement(std::string_view piece) {
  std::size_t at = 0;
  // `at` may equal the size, after a final newline or for an empty piece: the last line is then
  // empty and the loop breaks below.
  while (at <= piece.size()) {
    std::size_t nl = piece.find('\n', at);
    std::string_view line = piece.substr(at, nl == std::string_view::npos ? piece.npos : nl - at);
    std::string_view t = base::TrimSpace(line);
    if (!t.empty() && !t.starts_with("--")) return true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

// The table `applied` exists with exactly the columns version and name. A table of an older
// layout (with more columns) is rebuilt, keeping its rows. Runs outside any transaction.
base::Status Remember(Conn& conn) {
  auto fail = [](const base::Error& e) {
    return std::unexpected(base::Wrap(e, "what this index was migrated by"));
  };
  if (auto ok =
          conn.Exec("CREATE TABLE IF NOT EXISTS applied (version INTEGER PRIMARY KEY, name TEXT "
                    "NOT NULL)");
      !ok) {
    return fail(ok.error());
  }
  // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so its surplus columns are counted
  // here; a table just created gives 0.
  auto extra = conn.QueryInt(
      "SELECT COUNT(*) FROM pragma_table_info('applied') WHERE name NOT IN ('version', 'name')");
  if (!extra) return fail(extra.error());
  if (*extra == 0) return base::Ok();
  for (std::string_view sql : {
           "CREATE TABLE applied_next (version INTEGER PRIMARY KEY, name TEXT NOT NULL)",
           "INSERT INTO applied_next (version, name) SELECT version, name FROM applied",
           "DROP TABLE applied",
           "ALTER TABLE applied_next RENAME TO applied",
       }) {
    if (auto ok = conn.Exec(sql); !ok) return fail(ok.error());
  }
  return base::Ok();
}

base::Status Apply(Conn& conn, const Migration& m) {
  // Must come before Begin, and before the insert below, which needs the table. What it does stays
  // even when the migration is rolled back.
  if (auto ok = Remember(conn); !ok) return ok;
  auto tx = conn.Begin();
  if (!tx) return std::unexpected(tx.error());
  for (const std::string& statement : SplitStatements(m.body)) {
    if (auto ok = conn.Exec(statement); !ok) {
      (void)tx->Rollback();
      // The failing statement goes into the message, and the cause is wrapped so that callers can
      // still read its SQLite code.
      const base::Error& cause = ok.error();
      return base::Fail(base::Error::Wrapping(
          fmt::format("{}\nin statement:\n{}", cause.Message(), base::TrimSpace(statement)),
          {cause}));
    }
  }
  if (auto ok = conn.Exec(fmt::format("PRAGMA user_version = {}", m.version)); !ok) return ok;
  if (auto ok = conn.Run("INSERT INTO applied (version, name) VALUES (?, ?) "
                         "ON CONFLICT (version) DO UPDATE SET name = excluded.name",
                         m.version, m.name);
      !ok) {
    return ok;
  }
  return tx->Commit();
}

}  // namespace

std::vector<std::string> SplitStatements(std::string_view body) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= body.size()) {
    // The search knows no SQL, so a migration must not hold a ';' inside a literal, a comment or a
    // trigger body.
    std::size_t semi = body.find(';', at);
    std::string_view piece =
        body.substr(at, semi == std::string_view::npos ? body.npos : semi - at);
    if (HasStatement(piece)) out.emplace_back(piece);
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  return out;
}

base::Result<std::vector<Migration>> LoadMigrations(sqlfile::Tree tree) {
  // The folder's entries in name order, as a directory listing gives them.
  std::vector<const sqlfile::File*> files;
  for (const sqlfile::File& f : tree) {
    if (!f.Path.starts_with(kFolder)) continue;
    std::string_view name = f.Path.substr(kFolder.size());
    if (name.empty() || name.find('/') != std::string_view::npos) continue;
    files.push_back(&f);
  }
  // Makes the outcome independent of the tree's order, including which of two clashing files an
  // error names first.
  std::sort(files.begin(), files.end(),
            [](const sqlfile::File* a, const sqlfile::File* b) { return a->Path < b->Path; });

  std::vector<Migration> out;
  for (const sqlfile::File* f : files) {
    std::string_view name = f->Path.substr(kFolder.size());
    std::size_t cut = name.find('_');
    if (cut == std::string_view::npos) {
      return base::Failf("migration {:?} is not named <version>_<description>.sql", name);
    }
    std::string_view digits = name.substr(0, cut);
    int64_t version = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // Refused are `_a.sql` (no digits), `index_1.sql` (not a number), `1x_a.sql` (parsing stops at
    // the x), a number too big for int64_t, and 0 or -1.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        version <= 0) {
      return base::Failf("migration {:?} does not start with a version number", name);
    }
    for (const Migration& earlier : out) {
      if (earlier.version == version) {
        return base::Failf("migrations {} and {} share version {}", earlier.name, name, version);
      }
    }
    out.push_back({version, std::string(name), std::string(f->Text)});
  }
  // Name order is not version order: `10_b.sql` sorts before `9_a.sql` as text but must run after
  // it.
  std::stable_sort(out.begin(), out.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return out;
}

base::Result<int64_t> SchemaVersion(Conn& conn) {
  auto v = conn.QueryInt("PRAGMA user_version");
  if (!v) return std::unexpected(base::Wrap(v.error(), "what version this index is at"));
  return *v;
}

base::Status Migrate(const base::Context& ctx, Conn& conn, sqlfile::Tree tree) {
  auto migrations = LoadMigrations(tree);
  if (!migrations) return std::unexpected(migrations.error());
  auto current = SchemaVersion(conn);
  if (!current) return std::unexpected(current.error());
  // The list is ascending, so its last entry is the newest. Without migrations this is 0, and an
  // index above 0 is refused.
  const int64_t newest = migrations->empty() ? 0 : migrations->back().version;
  if (newest < *current) return base::Fail(core::port::MakeAhead(*current, newest));
  for (const Migration& m : *migrations) {
    // An index at 3 with five migrations runs 4 and 5.
    if (m.version <= *current) continue;
    // Checked between migrations, so a cancelled run keeps those already committed.
    if (auto done = ctx.Err(); !done) return done;
    if (auto ok = Apply(conn, m); !ok) {
      return std::unexpected(base::Wrap(ok.error(), fmt::format("migration {}", m.name)));
    }
  }
  return base::Ok();
}

}  // namespace tarvo::adapter::index
