#include "adapter/index/chunk/repository.hpp"

#include "adapter/index/chunk/test_index.hpp"
#include "core/port/index.hpp"

namespace tarvo::adapter::index::chunk {
namespace {

using testing::Bg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kVault;

Window Large(int64_t start, std::string text, std::vector<Window> small = {}) {
  Window w;
  w.Start = start;
  w.Length = static_cast<int64_t>(text.size());
  w.Text = std::move(text);
  w.Small = std::move(small);
  return w;
}

Window Small(int64_t start, std::string text) {
  return Large(start, std::move(text));
}

Source Book(std::string path) {
  Source s;
  s.Path = std::move(path);
  s.Kind = core::domain::KindBook;
  s.Size = 100;
  s.MTime = 7;
  s.Hash = "h1";
  s.Recipe = "text|1";
  return s;
}

// A vector for a chunk: the fingerprint is its hash decoded, the coarse bits fill the 1024-bit
// column.
Vector VectorFor(int64_t chunk, std::string_view text, std::string recipe = "m|4|mean|int8") {
  Vector v;
  v.Chunk = chunk;
  const std::string hex = HashOf(text);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    v.Fingerprint += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  v.Recipe = std::move(recipe);
  v.Value = {1, -2, 3, -4};
  v.Coarse = std::string(128, '\x5a');
  return v;
}

class ChunkRepositoryTest : public testing::IndexTest {
 protected:
  Repository repo() { return Repository(db().WritePool()); }

  void Cut(const std::string& path, const std::vector<Window>& windows) {
    auto ok = repo().SaveExtraction(Bg(), kVault, Book(path), windows);
    ASSERT_TRUE(ok) << ok.error().Message();
  }

  // The chunks of a source as "id start+length parent", in id order.
  std::vector<std::string> Chunks(const std::string& path) {
    return Column(
        "SELECT c.id || ' ' || c.start || '+' || c.length || ' ' || ifnull(c.parent, '-') "
        "FROM chunks c JOIN sources s ON s.id = c.source_id WHERE s.path = '" +
        path + "' ORDER BY c.id");
  }

  std::vector<int64_t> Found(const std::string& table, const std::string& word) {
    return Ints("SELECT rowid FROM " + table + " WHERE " + table + " MATCH '" + word +
                "' ORDER BY rowid");
  }
};

TEST_F(ChunkRepositoryTest, ReCuttingTheSameWindowsKeepsEveryRowAndWritesNoFullTextRow) {
  const std::vector<Window> cut = {
      Large(0, "alpha beta gamma", {Small(0, "alpha beta"), Small(6, "beta gamma")}),
      Large(17, "delta epsilon", {Small(17, "delta epsilon")}),
  };
  Cut("b.pdf", cut);
  EXPECT_THAT(Chunks("b.pdf"),
              ElementsAre("1 0+16 -", "2 0+10 1", "3 6+10 1", "4 17+13 -", "5 17+13 4"));
  EXPECT_THAT(Column("SELECT hash FROM chunks WHERE id = 1"),
              ElementsAre(HashOf("alpha beta gamma")));
  EXPECT_THAT(Found("chunks_fts", "beta"), ElementsAre(1, 2, 3));

  // Were the second cut to write full-text rows, these would come back.
  Exec("DELETE FROM chunks_fts");
  Cut("b.pdf", cut);
  EXPECT_THAT(Chunks("b.pdf"),
              ElementsAre("1 0+16 -", "2 0+10 1", "3 6+10 1", "4 17+13 -", "5 17+13 4"));
  EXPECT_THAT(Found("chunks_fts", "beta"), IsEmpty());
}

TEST_F(ChunkRepositoryTest, ShiftedTextKeepsUnchangedWindowsWithTheirNewPlaces) {
  Cut("b.pdf", {Large(0, "alpha beta", {Small(0, "alpha beta")}),
                Large(11, "gamma delta", {Small(11, "gamma delta")})});
  ASSERT_TRUE(repo().SaveVectors(Bg(), {VectorFor(4, "gamma delta")}));

  // Text inserted at the start: a new first window, the old ones further on, one of them now
  // in a named section.
  Window moved = Large(26, "gamma delta", {Small(26, "gamma delta")});
  moved.Location = "Later";
  Cut("b.pdf", {Large(0, "prologue words", {Small(0, "prologue words")}),
                Large(15, "alpha beta", {Small(15, "alpha beta")}), moved});
  EXPECT_THAT(Chunks("b.pdf"), ElementsAre("1 15+10 -", "2 15+10 1", "3 26+11 -", "4 26+11 3",
                                           "5 0+14 -", "6 0+14 5"));
  EXPECT_THAT(Found("chunks_fts", "prologue"), ElementsAre(5, 6));
  EXPECT_THAT(Found("chunks_fts", "gamma"), ElementsAre(3, 4));
  EXPECT_THAT(Column("SELECT ifnull(location, 'NULL') FROM chunks ORDER BY id"),
              ElementsAre("NULL", "NULL", "Later", "NULL", "NULL", "NULL"));
  // The kept small window keeps its coarse row and its vector.
  EXPECT_THAT(Ints("SELECT chunk_id FROM chunks_vec"), ElementsAre(4));
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 1);
}

// A large window whose text changed is a new chunk: the small windows it still holds move into
// it with their rows, vectors and full-text rows before the old one goes, and the small window
// no cut holds goes with the old one.
TEST_F(ChunkRepositoryTest, SmallWindowsMoveIntoTheLargeWindowThatReplacedTheirOwn) {
  Cut("b.pdf", {Large(0, "alpha beta gamma", {Small(0, "alpha beta"), Small(11, "gamma")}),
                Large(17, "omega", {Small(17, "omega")})});
  ASSERT_TRUE(repo().SaveVectors(Bg(), {VectorFor(2, "alpha beta")}));

  Window kept = Small(4, "alpha beta");
  kept.Location = "Moved";
  Cut("b.pdf", {Large(0, "now alpha beta delta", {kept, Small(15, "delta")}),
                Large(21, "omega", {Small(21, "omega")})});
  EXPECT_THAT(Chunks("b.pdf"),
              ElementsAre("2 4+10 6", "4 21+5 -", "5 21+5 4", "6 0+20 -", "7 15+5 6"));
  EXPECT_THAT(Column("SELECT ifnull(location, '-') FROM chunks WHERE id = 2"),
              ElementsAre("Moved"));
  EXPECT_THAT(Found("chunks_fts", "alpha"), ElementsAre(2, 6));
  EXPECT_THAT(Found("chunks_fts", "gamma"), IsEmpty());
  EXPECT_THAT(Found("chunks_fts", "delta"), ElementsAre(6, 7));
  EXPECT_THAT(Ints("SELECT chunk_id FROM chunks_vec"), ElementsAre(2));
  Exec("INSERT INTO chunks_fts (chunks_fts) VALUES ('integrity-check')");
}

TEST_F(ChunkRepositoryTest, RowsAreClaimedByTextAndSizeInRowOrder) {
  // Two small windows with the same text, and a large window whose text a small one later has.
  Cut("b.pdf", {Large(0, "same same", {Small(0, "same"), Small(5, "same")}),
                Large(10, "solo", {Small(10, "other")})});
  EXPECT_THAT(Chunks("b.pdf"),
              ElementsAre("1 0+9 -", "2 0+4 1", "3 5+4 1", "4 10+4 -", "5 10+5 4"));

  Cut("b.pdf", {Large(0, "same same", {Small(5, "same"), Small(20, "solo")})});
  // One "same" keeps the first row read; "solo" as a small window gets a row of its own; the
  // large "solo" and everything unclaimed are gone with their full-text rows.
  EXPECT_THAT(Chunks("b.pdf"), ElementsAre("1 0+9 -", "2 5+4 1", "6 20+4 1"));
  EXPECT_THAT(Found("chunks_fts", "solo"), ElementsAre(6));
  EXPECT_THAT(Found("chunks_fts", "other"), IsEmpty());
}

TEST_F(ChunkRepositoryTest, VectorsAreForgottenOnlyWithTheLastWindowHoldingTheirText) {
  Cut("a.pdf", {Large(0, "shared text", {Small(0, "shared text")})});
  Cut("b.pdf", {Large(0, "shared text", {Small(0, "shared text")}),
                Large(12, "own text", {Small(12, "own text")})});
  // b.pdf's chunks are 3 to 6; its own small window is 6.
  ASSERT_TRUE(repo().SaveVectors(Bg(), {VectorFor(4, "shared text"), VectorFor(6, "own text"),
                                        VectorFor(6, "own text", "other|8|cls|int8")}));
  ASSERT_EQ(Int("SELECT count(*) FROM vectors"), 3);

  // b.pdf is cut to nothing: "shared text" is still held by a.pdf, "own text" by no one.
  Cut("b.pdf", {});
  EXPECT_THAT(Chunks("b.pdf"), IsEmpty());
  std::string shared = HashOf("shared text");
  for (char& c : shared) c = static_cast<char>(std::toupper(c));
  EXPECT_THAT(Column("SELECT DISTINCT hex(fingerprint) FROM vectors"), ElementsAre(shared));
  EXPECT_THAT(Ints("SELECT chunk_id FROM chunks_vec"), IsEmpty());
}

TEST_F(ChunkRepositoryTest, SaveVectorsKeepsTheVectorOfAChunkThatIsGone) {
  Cut("b.pdf", {Large(0, "words here", {Small(0, "words here")})});
  auto ok = repo().SaveVectors(Bg(), {VectorFor(2, "words here"), VectorFor(99, "gone")});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_THAT(Ints("SELECT chunk_id FROM chunks_vec"), ElementsAre(2));
  EXPECT_THAT(Ints("SELECT vault_id FROM chunks_vec"), ElementsAre(1));
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 2);
  EXPECT_THAT(Column("SELECT hex(v) FROM vectors WHERE recipe = 'm|4|mean|int8' LIMIT 1"),
              ElementsAre("01FE03FC"));

  // Saving again replaces the coarse row and the value.
  Vector again = VectorFor(2, "words here");
  again.Value = {9};
  ASSERT_TRUE(repo().SaveVectors(Bg(), {again}));
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 1);
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 2);

  // A coarse row of the wrong width fails the whole batch.
  Vector wide = VectorFor(2, "words here", "new|1|mean|int8");
  wide.Coarse = std::string(3, '\0');
  auto bad = repo().SaveVectors(Bg(), {VectorFor(2, "words here", "first|1|mean|int8"), wide});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("insert_vec: "));
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 2);
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 1);
}

TEST_F(ChunkRepositoryTest, PartNamesAreWrittenAgainOnEveryCut) {
  Window opening = Large(0, "first chapter text", {Small(0, "first chapter text")});
  opening.Opens = {"Chapter One", "Section Alpha"};
  Cut("b.pdf", {opening});
  EXPECT_THAT(Found("parts_fts", "alpha"), ElementsAre(1));
  EXPECT_THAT(Found("parts_fts", "\"one\" AND \"alpha\""), ElementsAre(1));

  opening.Opens = {"Renamed"};
  Cut("b.pdf", {opening});
  EXPECT_THAT(Found("parts_fts", "alpha"), IsEmpty());
  EXPECT_THAT(Found("parts_fts", "renamed"), ElementsAre(1));

  opening.Opens.clear();
  Cut("b.pdf", {opening});
  EXPECT_THAT(Found("parts_fts", "renamed"), IsEmpty());
}

TEST_F(ChunkRepositoryTest, SaveSourceWritesTheReadingWholeAndKeepsTheKind) {
  Source s = Book("b.pdf");
  s.TextFrom = "ocr";
  ASSERT_TRUE(repo().SaveSource(Bg(), kVault, s));
  EXPECT_THAT(Column("SELECT kind || ' ' || size || ' ' || modified_at || ' ' || hash || ' ' || "
                     "recipe || ' ' || text_from FROM sources"),
              ElementsAre("book 100 7 h1 text|1 ocr"));

  // A source recorded from a walk alone clears what the earlier reading believed.
  Source walked;
  walked.Path = "b.pdf";
  walked.Kind = core::domain::SourceKind("document");
  walked.Size = 101;
  walked.MTime = 8;
  ASSERT_TRUE(repo().SaveSource(Bg(), kVault, walked));
  EXPECT_THAT(Column("SELECT kind || ' ' || size || ' ' || modified_at || ' ' || "
                     "ifnull(hash, 'NULL') || ifnull(recipe, 'NULL') || ifnull(text_from, 'NULL') "
                     "FROM sources"),
              ElementsAre("book 101 8 NULLNULLNULL"));
}

TEST_F(ChunkRepositoryTest, AVaultTheIndexDoesNotHoldIsRefused) {
  auto saved = repo().SaveSource(Bg(), "01NOPE", Book("b.pdf"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::Is(saved.error(), core::port::ErrVaultNotIndexed));
  EXPECT_EQ(saved.error().Message(), "vault not in the index");
  EXPECT_FALSE(repo().SaveExtraction(Bg(), "01NOPE", Book("b.pdf"), {}));
  EXPECT_FALSE(repo().RemoveSources(Bg(), "01NOPE", core::domain::KindBook, {"b.pdf"}));
  EXPECT_EQ(Int("SELECT count(*) FROM sources"), 0);
  // Nothing to do needs no vault.
  EXPECT_TRUE(repo().RemoveSources(Bg(), "01NOPE", core::domain::KindBook, {}));
}

TEST_F(ChunkRepositoryTest, RemovingSourcesReachesOnlyTheirKindAndLeavesNoVirtualRows) {
  Window w = Large(0, "book words", {Small(0, "book words")});
  w.Opens = {"Part"};
  Cut("b.pdf", {w});
  ASSERT_TRUE(repo().SaveVectors(Bg(), {VectorFor(2, "book words")}));
  Exec(
      "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
      "VALUES (1, 'n.md', 'note', 1, 1)");

  auto ok =
      repo().RemoveSources(Bg(), kVault, core::domain::KindBook, {"n.md", "b.pdf", "missing.pdf"});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_THAT(Column("SELECT path FROM sources"), ElementsAre("n.md"));
  EXPECT_EQ(Int("SELECT count(*) FROM chunks"), 0);
  EXPECT_THAT(Found("chunks_fts", "book"), IsEmpty());
  EXPECT_THAT(Found("parts_fts", "part"), IsEmpty());
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 1);  // a source leaving takes no vector
}

TEST_F(ChunkRepositoryTest, WindowsHashTheirTextAsLowercaseHex) {
  EXPECT_EQ(HashOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tarvo::adapter::index::chunk
