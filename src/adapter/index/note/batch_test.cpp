// A first scan saves notes in large fresh batches, with their windows cut ahead on a helper
// thread and without the statements that clear a previous version; a refresh saves one note at
// a time over what the index held before. Both must leave the same index.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "adapter/index/chunk/test_index.hpp"
#include "adapter/index/note/repository.hpp"
#include "core/markdown/parse.hpp"

namespace tarvo::adapter::index::note {
namespace {

namespace domain = core::domain;
using testing::Bg;
using testing::kVault;

const std::vector<std::string> kWords = {
    "entropy", "heat",  "river", "stone",  "garden", "market", "theory", "letter",
    "journey", "bread", "plan",  "memory", "window", "index",  "signal", "vault"};

// A generated note: frontmatter with links, headings, prose with wiki links, a paragraph that
// repeats (two windows of one text), and sometimes a table of numbers (illegible windows).
std::string Raw(std::mt19937& rng, int i, int version) {
  auto word = [&] { return kWords[rng() % kWords.size()]; };
  std::string raw;
  if (i % 4 != 3) {
    raw += "---\ntitle: Note " + std::to_string(i) + (version ? " again" : "") + "\n";
    raw += "links:\n  - to: \"[[Note " + std::to_string((i + 1) % 30) + "]]\"\n    role: parent\n";
    raw += "---\n";
  }
  const std::string repeated = "A paragraph that every version repeats word for word. ";
  const int sections = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < sections; ++s) {
    raw += "## " + word() + " " + std::to_string(s) + "\n\n";
    const int words = 20 + static_cast<int>(rng() % 300);
    for (int w = 0; w < words; ++w) {
      raw += word();
      raw += (w % 13 == 12) ? ". " : " ";
      if (w % 50 == 49) raw += "see [[" + word() + "]] ";
    }
    raw += "\n\n" + repeated + repeated + "\n\n";
    if (rng() % 5 == 0) raw += "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n\n";
  }
  return raw;
}

std::vector<domain::Note> Vault(int version) {
  std::mt19937 rng(100 + version);
  std::vector<domain::Note> notes;
  for (int i = 0; i < 40; ++i) {
    const std::string raw = Raw(rng, i, version);
    domain::FileRef ref{"area-" + std::to_string(i % 3) + "/note " + std::to_string(i) + ".md",
                        domain::KindNote, static_cast<int64_t>(raw.size()), version + 1};
    notes.push_back(core::markdown::Parse(ref, raw));
  }
  return notes;
}

class BatchTest : public testing::IndexTest {
 protected:
  // Everything the index says about the notes, without row numbers.
  std::vector<std::string> Dump() {
    std::vector<std::string> out;
    auto add = [&](const std::string& what, const std::string& sql) {
      for (const std::string& row : Column(sql)) out.push_back(what + ": " + row);
    };
    add("note",
        "SELECT s.path || '|' || s.size || '|' || n.basename || '|' || n.title || '|' || "
        "ifnull(n.identifier, '-') || '|' || ifnull(n.frontmatter, '-') || '|' || "
        "ifnull(n.frontmatter_error, '-') FROM notes n JOIN sources s ON s.id = n.source_id "
        "ORDER BY s.path");
    add("heading",
        "SELECT s.path || '|' || h.line || '|' || h.level || '|' || h.text FROM headings h "
        "JOIN sources s ON s.id = h.note_id ORDER BY s.path, h.line");
    add("link",
        "SELECT s.path || '|' || l.position || '|' || l.scheme || '|' || l.value || '|' || "
        "l.value_base || '|' || l.role || '|' || ifnull(l.type, '-') || '|' || "
        "ifnull(l.label, '-') FROM links l JOIN sources s ON s.id = l.note_id "
        "ORDER BY s.path, l.position");
    add("problem",
        "SELECT s.path || '|' || p.detail FROM problems p JOIN sources s ON s.id = p.note_id "
        "ORDER BY s.path, p.rowid");
    const std::string chunk =
        "s.path || '|' || c.start || '|' || c.length || '|' || ifnull(p.start, '-') || '|' || "
        "ifnull(c.location, '-') || '|' || c.hash";
    const std::string from =
        " FROM chunks c JOIN sources s ON s.id = c.source_id "
        "LEFT JOIN chunks p ON p.id = c.parent ";
    add("chunk", "SELECT " + chunk + from + "ORDER BY 1");
    // The full-text answers: every word of the vault, each answered by the same windows, titles
    // and headings.
    for (const std::string& w : kWords) {
      add("fts " + w, "SELECT " + chunk + from +
                          "WHERE c.id IN (SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH '" +
                          w + "') ORDER BY 1");
      add("heading name " + w,
          "SELECT s.path || '|' || h.line FROM headings h JOIN sources s ON s.id = h.note_id "
          "WHERE h.id IN (SELECT rowid FROM headings_fts WHERE headings_fts MATCH '" +
              w + "') ORDER BY 1");
    }
    add("title",
        "SELECT s.path FROM sources s WHERE s.id IN (SELECT rowid FROM titles_fts WHERE "
        "titles_fts MATCH 'note AND again') ORDER BY 1");
    // Nothing held for rows that are gone.
    add("orphans",
        "SELECT (SELECT count(*) FROM titles_fts) - (SELECT count(*) FROM notes) || ' ' || "
        "((SELECT count(*) FROM headings_fts) - (SELECT count(*) FROM headings))");
    return out;
  }

  void Integrity() {
    for (const char* table : {"chunks_fts", "titles_fts", "headings_fts"}) {
      Exec(std::string("INSERT INTO ") + table + " (" + table + ") VALUES ('integrity-check')");
    }
  }
};

TEST_F(BatchTest, AFirstScanAndANoteByNoteRefreshLeaveTheSameIndex) {
  const std::vector<domain::Note> now = Vault(1);
  const std::vector<domain::Note> before = Vault(0);

  // Note by note, over what an earlier version left.
  Repository repo(db().WritePool());
  ASSERT_TRUE(repo.Save(Bg(), kVault, before));
  for (const domain::Note& n : now) {
    auto ok = repo.Save(Bg(), kVault, {n});
    ASSERT_TRUE(ok) << ok.error().Message();
  }
  Integrity();
  const std::vector<std::string> refreshed = Dump();

  // One fresh batch into an empty index.
  Exec(
      "DELETE FROM vaults; DELETE FROM chunks_fts; DELETE FROM titles_fts; "
      "DELETE FROM headings_fts; DELETE FROM parts_fts");
  ASSERT_EQ(Int("SELECT count(*) FROM chunks"), 0);
  Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01VAULT', 'notes', '/v')");
  // As a large first scan saves: with the secondary indexes set aside and built at the end.
  const std::vector<std::string> schema =
      Column("SELECT name || ': ' || sql FROM sqlite_schema ORDER BY name");
  auto upkeep = db().Statistics();
  ASSERT_TRUE(upkeep.Loading(Bg(), 5000));
  ASSERT_EQ(Int("SELECT count(*) FROM sqlite_schema WHERE name = 'chunks_by_hash'"), 0);
  auto ok = repo.Save(Bg(), kVault, now);
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_TRUE(upkeep.Loaded(Bg()));
  EXPECT_EQ(Column("SELECT name || ': ' || sql FROM sqlite_schema ORDER BY name"), schema);
  Integrity();
  const std::vector<std::string> scanned = Dump();

  ASSERT_GT(refreshed.size(), 500u);
  EXPECT_EQ(scanned, refreshed);
}

}  // namespace
}  // namespace tarvo::adapter::index::note
