/*
 * Runs the vault repository against a test index whose first vault, 01VAULT, is already there.
 * Fill gives a further vault rows in the ordinary, full-text and coarse tables, using a word of
 * its own so that Match can tell one vault's text from another's. The forgetting test fills two
 * vaults, forgets one, and compares what remains with counts taken beforehand.
 */
#include "adapter/index/vault/repository.hpp"

#include "adapter/index/chunk/fit.hpp"
#include "adapter/index/chunk/repository.hpp"
#include "adapter/index/chunk/test_index.hpp"
#include "adapter/index/note/note_builder.hpp"
#include "adapter/index/note/repository.hpp"

namespace tarvo::adapter::index::vault {
namespace {

using testing::Bg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::NoteBuilder;

class VaultRepositoryTest : public testing::IndexTest {
 protected:
  Repository repo() { return Repository(db().WritePool()); }

  // A vault with a note (headings, links, problems, windows with coarse rows and vectors) and a
  // book with a part name.
  void Fill(const std::string& id, const std::string& word) {
    // A failed ASSERT in this helper ends only Fill, not the test that called it.
    ASSERT_TRUE(repo().Save(Bg(), {id, "v " + word, "/" + word}));
    core::domain::Note n = NoteBuilder("n.md", word + " title")
                               .Body("Some " + word + " words.\n# " + word + " heading\nMore.\n")
                               .Heading(1, word + " heading")
                               .Name("elsewhere");
    n.Problems = {"a problem"};
    auto saved = note::Repository(db().WritePool()).Save(Bg(), id, {n});
    ASSERT_TRUE(saved) << saved.error().Message();
    chunk::Window w;
    w.Length = 10;
    w.Text = word + " book";
    w.Opens = {word + " part"};
    chunk::Source book{"b.pdf", core::domain::KindBook, 10, 1, "", "", ""};
    ASSERT_TRUE(chunk::Repository(db().WritePool()).SaveExtraction(Bg(), id, book, {w}));
    // The select covers the chunks of all vaults, so a second Fill meets the first one's again; OR
    // IGNORE skips those already stored. The one-byte vector is enough because the tests only
    // count these rows.
    Exec(
        "INSERT OR IGNORE INTO vectors (fingerprint, recipe, v) SELECT unhex(hash), 'r', x'01' "
        "FROM chunks");
    // 128 zero bytes are 1024 bits, the size the test passes to FitVectors. The filter on the
    // identifier keeps a second Fill from adding the first vault's chunks twice.
    Exec(
        "INSERT INTO chunks_vec (chunk_id, vault_id, embedding) SELECT c.id, c.vault_id, "
        "vec_bit(zeroblob(128)) FROM chunks c JOIN vaults v ON v.id = c.vault_id "
        "WHERE v.identifier = '" +
        id + "'");
  }

  std::vector<int64_t> Match(const std::string& table, const std::string& word) {
    return Ints("SELECT rowid FROM " + table + " WHERE " + table + " MATCH '" + word + "'");
  }
};

TEST_F(VaultRepositoryTest, SavingRegistersOrUpdatesByIdentifier) {
  ASSERT_TRUE(repo().Save(Bg(), {"01OTHER", "Other", "/home/a/Other"}));
  // The second save must keep row id 2, since other tables refer to a vault by that id.
  ASSERT_TRUE(repo().Save(Bg(), {"01OTHER", "Renamed", "/home/a/Moved"}));
  EXPECT_THAT(Column("SELECT id || ' ' || identifier || ' ' || name || ' ' || path FROM vaults "
                     "ORDER BY id"),
              ElementsAre("1 01VAULT notes /v", "2 01OTHER Renamed /home/a/Moved"));
}

TEST_F(VaultRepositoryTest, ForgettingAVaultLeavesNothingOfItButItsVectors) {
  // The coarse table as a model fits it: partitioned by vault.
  ASSERT_TRUE(chunk::FitVectors(Bg(), db().WritePool(), 1024, "r"));
  // Ids follow the order of saving: 01VAULT is 1, 01GONE becomes 2 and 01STAY 3, hence the checks
  // on vault_id <> 3 below.
  Fill("01GONE", "gone");
  Fill("01STAY", "stay");
  // Counted after both fills, so it includes the vectors of the vault about to be forgotten.
  const int64_t vectors = Int("SELECT count(*) FROM vectors");
  ASSERT_GT(vectors, 0);
  const auto stay = Match("chunks_fts", "stay");
  ASSERT_GT(stay.size(), 2u);

  auto ok = repo().Forget(Bg(), "01GONE");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_THAT(Column("SELECT identifier FROM vaults ORDER BY id"),
              ElementsAre("01VAULT", "01STAY"));
  EXPECT_THAT(Match("chunks_fts", "gone"), IsEmpty());
  EXPECT_THAT(Match("parts_fts", "gone"), IsEmpty());
  EXPECT_THAT(Match("titles_fts", "gone"), IsEmpty());
  EXPECT_THAT(Match("headings_fts", "gone"), IsEmpty());
  // Foreign keys do not cascade into virtual tables, so rows left here would mean Forget skipped
  // its own clearing step.
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec WHERE vault_id <> 3"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM sources WHERE vault_id <> 3") +
                Int("SELECT count(*) FROM notes WHERE vault_id <> 3") +
                Int("SELECT count(*) FROM chunks WHERE vault_id <> 3"),
            0);
  // One heading, one link and one problem remain, all from 01STAY.
  EXPECT_EQ(Int("SELECT count(*) FROM headings") + Int("SELECT count(*) FROM links") +
                Int("SELECT count(*) FROM problems"),
            3);  // the other vault's
  // The other vault is untouched, and every vector stays.
  EXPECT_EQ(Match("chunks_fts", "stay"), stay);
  EXPECT_EQ(Match("parts_fts", "stay").size(), 1u);
  EXPECT_EQ(Match("titles_fts", "stay").size(), 1u);
  EXPECT_EQ(Match("headings_fts", "stay").size(), 1u);
  // Fill made one coarse row per chunk, so a difference would show an orphaned row or one deleted
  // too many.
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), Int("SELECT count(*) FROM chunks"));
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), vectors);

  // An unknown vault has nothing to forget.
  EXPECT_TRUE(repo().Forget(Bg(), "01GONE"));
  EXPECT_EQ(Int("SELECT count(*) FROM vaults"), 2);
}

}  // namespace
}  // namespace tarvo::adapter::index::vault
