/*
 * Tests the chunk index's questions against a real index, filled through Sources and read back
 * through the same object. Helpers build windows and sources with fixed values and turn each hit
 * into one line of text, so that answers compare as strings. The word-search tests check the
 * ranking against plain SQL that scores and joins every row, and the vector tests fit the table
 * first, save small hand-made vectors and then ask for neighbours. Expected offsets and counts
 * follow from the exact texts saved, so changing a text changes them too.
 */
#include "adapter/index/chunk/queries.hpp"

#include <cmath>

#include "adapter/index/chunk/fit.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/chunk/test_index.hpp"

namespace tarvo::adapter::index::chunk {
namespace {

namespace domain = core::domain;
namespace port = core::port;
using testing::Bg;
using testing::kVault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

port::SourceWindow Win(int64_t start, std::string text, std::string location = "",
                       std::vector<port::SourceWindow> small = {},
                       std::vector<std::string> opens = {}) {
  port::SourceWindow w;
  w.Start = start;
  // Measured before the text is moved into the window on the next line, after which its size could
  // no longer be relied on.
  w.Length = static_cast<int64_t>(text.size());
  w.Text = std::move(text);
  w.Location = std::move(location);
  w.Small = std::move(small);
  w.Opens = std::move(opens);
  return w;
}

// Every source carries the same 100, 7 and "c0ffee", which the tests on fingerprints and
// recognised texts expect back unchanged. An empty recipe stands for a source not yet cut.
port::Source Src(std::string path, domain::SourceKind kind = domain::KindBook,
                 std::string recipe = "pdf-1/x") {
  return {std::move(path), kind, 100, 7, "c0ffee", std::move(recipe), ""};
}

// Turns hex text into the raw bytes that Kept and SaveVectors take: "c0ff" becomes two bytes. A
// last digit without a partner is ignored.
std::string Raw(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// What a hit says, in one comparable line.
std::string Hit(const domain::Passage& p) {
  return fmt::format("{} {}+{} at {} [{}]", p.Source, p.Start, p.Length, p.HitAt, p.Location);
}

// A failed search marks the test as failed and gives an empty list. The message after EXPECT_TRUE
// is evaluated only on failure, so error() is not called on a good result.
std::vector<std::string> Hits(const base::Result<std::vector<domain::Passage>>& r) {
  std::vector<std::string> out;
  EXPECT_TRUE(r) << r.error().Message();
  if (r)
    for (const auto& p : *r) out.push_back(Hit(p));
  return out;
}

class ChunkQueriesTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // Built here rather than in the constructor because db() is used only once the base SetUp has
    // run; the optional allows that delay.
    sources_.emplace(db());
  }
  // ASSERT_TRUE returns from this helper only, so a test goes on after a failed save, though it is
  // marked as failed.
  void Cut(const port::Source& s, const std::vector<port::SourceWindow>& w) {
    auto ok = sources_->SaveExtraction(Bg(), kVault, s, w);
    ASSERT_TRUE(ok) << ok.error().Message();
  }
  // A book of one chapter: a large window at 0 opening "Thermodynamics", holding two small ones.
  void Shelve() {
    // The numbers expected later come from these texts: "entropy grows" is 13 bytes, so the second
    // small window starts at 14, and with its 23 bytes the large window is 37 long. The next one
    // starts at 38 and is 18 long, as is the note.
    Cut(Src("physics.pdf"),
        {Win(0, "entropy grows in a closed gas chamber", "p. 12",
             {Win(0, "entropy grows"), Win(14, "in a closed gas chamber")}, {"Thermodynamics"}),
         Win(38, "quiet ending words", "")});
    Cut(Src("diary.md", domain::KindNote, "note-1/x"), {Win(0, "gas prices went up")});
  }
  Sources& S() { return *sources_; }
  std::optional<Sources> sources_;
};

TEST_F(ChunkQueriesTest, WordsFindTheLargeWindowAroundEveryHit) {
  Shelve();
  const std::vector<domain::SourceKind> all, notes{domain::KindNote}, books{domain::KindBook};
  // The small window "in a closed gas chamber" lies 14 bytes into its large window, which is hit
  // itself too; the note is a window of its own with no location.
  EXPECT_THAT(Hits(S().Lexical(Bg(), kVault, "chamber", all, 10, false)),
              ::testing::UnorderedElementsAre("physics.pdf 0+37 at 14 [p. 12]",
                                              "physics.pdf 0+37 at 0 [p. 12]"));
  EXPECT_THAT(Hits(S().Lexical(Bg(), kVault, "gas", notes, 10, false)),
              ElementsAre("diary.md 0+18 at 0 []"));
  // The large window and the small one inside it both hold "gas", so one book gives two hits.
  EXPECT_EQ(Hits(S().Lexical(Bg(), kVault, "gas", books, 10, false)).size(), 2u);
  // With `growing` set, the last word matches as a prefix, so "endi" finds "ending"; the next
  // check shows that it does not without it.
  EXPECT_THAT(Hits(S().Lexical(Bg(), kVault, "endi", all, 10, true)),
              ElementsAre("physics.pdf 38+18 at 0 []"));
  EXPECT_THAT(Hits(S().Lexical(Bg(), kVault, "endi", all, 10, false)), IsEmpty());
  // An unknown vault is an empty answer, not an error.
  EXPECT_THAT(Hits(S().Lexical(Bg(), "01OTHER", "gas", all, 10, false)), IsEmpty());
  auto bad = S().Lexical(Bg(), kVault, "gas", all, 0, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "a search by words needs a positive limit, got 0");
}

// Windows rank by their score, equal ones by the order they were saved in, whatever vault or
// kind the windows passed over belong to: as one statement joining every hit ranks them.
TEST_F(ChunkQueriesTest, WordsRankAsJoiningEveryHitRanks) {
  // The text repeats "tide" one to three times, which gives several groups of equal scores, while
  // kinds alternate so that filtering by notes has to skip hits in between.
  for (int i = 0; i < 9; ++i) {
    std::string text = "a line about something else, to give the window weight: ";
    for (int k = 0; k < i % 3; ++k) text += "tide ";
    text += "tide rises";
    const auto kind = i % 2 ? domain::KindNote : domain::KindBook;
    // Two windows of each source match, the large one and the small "tide"; "nothing here" never
    // does.
    Cut(Src(fmt::format("s{}.{}", i, i % 2 ? "md" : "pdf"), kind),
        {Win(0, text, "", {Win(0, "tide"), Win(5, "nothing here")})});
  }
  // The other vault's window is made only of the word searched for. It takes part in the ranking
  // but must not appear in the answer.
  Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01OTHER', 'other', '/o')");
  auto other = sources_->SaveExtraction(Bg(), "01OTHER", Src("o.pdf"),
                                        {Win(0, "tide tide tide tide tide")});
  ASSERT_TRUE(other) << other.error().Message();

  // The reference answer: a single statement that joins, filters and sorts every match, printing
  // each row in the format of Hit so the two lists compare directly.
  auto joined = [&](std::string_view kinds) {
    return Column(fmt::format(
        "SELECT s.path || ' ' || coalesce(p.start, c.start) || '+' || coalesce(p.length, "
        "c.length) || ' at ' || CASE WHEN p.id IS NULL THEN 0 ELSE c.start - p.start END || ' [' "
        "|| coalesce(p.location, c.location, '') || ']' FROM chunks_fts f "
        "JOIN chunks c ON c.id = f.rowid JOIN sources s ON s.id = c.source_id "
        "LEFT JOIN chunks p ON p.id = c.parent WHERE chunks_fts MATCH '\"tide\"' "
        "AND c.vault_id = (SELECT id FROM vaults WHERE identifier = '{}') "
        "AND (json_array_length('{}') = 0 OR s.kind IN (SELECT value FROM json_each('{}'))) "
        "ORDER BY bm25(chunks_fts)",
        kVault, kinds, kinds));
  };
  const std::vector<domain::SourceKind> all, notes{domain::KindNote};
  for (const auto& [kinds, json] : {std::pair{all, "[]"}, std::pair{notes, "[\"note\"]"}}) {
    const std::vector<std::string> want = joined(json);
    // The four notes give two matching windows each, hence 8; without a filter there are 18. This
    // keeps the comparison from passing on empty lists.
    ASSERT_GE(want.size(), 8u) << json;
    // 30 is more than the matches there are, which covers a limit that cannot be filled.
    for (int limit : {1, 4, 9, 30}) {
      const std::vector<std::string> head(
          want.begin(), want.begin() + std::min<std::size_t>(limit, want.size()));
      EXPECT_EQ(Hits(S().Lexical(Bg(), kVault, "tide", kinds, limit, false)), head)
          << json << ", limit " << limit;
    }
  }
}

// Words of one phrase are ranked inside the full-text table, which keeps only the best rows:
// the answer is the one of ranking every row, equal scores by window, even when the best rows
// kept are mostly of another vault or kind and more must be asked for.
TEST_F(ChunkQueriesTest, WordsOfOnePhraseAnswerAsRankingEveryRow) {
  Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01OTHER', 'other', '/o')");
  // Every window ends up holding "tide", so 480 rows match. Only every third source is in the
  // vault searched, 160 windows, and of those only the sources with i divisible by 30 are notes,
  // 16 windows. A search for 20 notes first asks for 72 rows and cannot fill its limit, so it has
  // to ask again.
  for (int i = 0; i < 240; ++i) {
    // Many windows of equal size and count (equal scores), a few shorter or fuller.
    std::string text = "salt marsh";
    for (int k = 0; k < i % 4; ++k) text += " tide";
    if (i % 7 == 0) text += " and the long shore";
    text += " tide";
    const bool note = i % 10 == 0;
    auto ok = sources_->SaveExtraction(
        Bg(), i % 3 == 0 ? kVault : "01OTHER",
        Src(fmt::format("s{}.{}", i, note ? "md" : "pdf"), note ? domain::KindNote : domain::KindBook),
        {Win(0, text + " end", "", {Win(0, text)})});
    ASSERT_TRUE(ok) << ok.error().Message();
  }
  // Every row ranked, then looked up in order: the way words were answered before.
  auto everyRow = [&](const std::string& expr, const std::string& kinds, int limit) {
    std::vector<std::pair<double, int64_t>> rows;
    auto r = db().ReadPool().Acquire(Bg());
    auto st = (*r)->Prepare(
        "SELECT rowid, bm25_sized(chunks_fts, 'chunks_fts', ?1) FROM chunks_fts WHERE chunks_fts MATCH ?1");
    st->With(expr);
    while (*st->Step()) rows.emplace_back(st->Real(1), st->Int(0));
    // Sorting pairs orders by score and then by row id, the same rule as for Hit, so ties must
    // agree as well.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& [score, id] : rows) {
      if (out.size() >= static_cast<std::size_t>(limit)) break;
      // Looks up one window at a time and gives no line when the vault or kind does not fit. The
      // vault is written as id 1, so this relies on kVault having that id.
      const auto hit = Column(fmt::format(
          "SELECT s.path || ' ' || coalesce(p.start, c.start) || '+' || coalesce(p.length, c.length) "
          "|| ' at ' || CASE WHEN p.id IS NULL THEN 0 ELSE c.start - p.start END || ' [' || "
          "coalesce(p.location, c.location, '') || ']' FROM chunks c JOIN sources s ON s.id = "
          "c.source_id LEFT JOIN chunks p ON p.id = c.parent WHERE c.id = {} AND c.vault_id = 1 "
          "AND (json_array_length('{}') = 0 OR s.kind IN (SELECT value FROM json_each('{}')))",
          id, kinds, kinds));
      out.insert(out.end(), hit.begin(), hit.end());
    }
    return out;
  };
  struct Case {
    std::string typed;
    bool growing;
    std::string expr;
  };
  // `expr` must be what the typed words turn into, as the reference query uses it directly. The
  // cases cover one word, a prefix, a word in fewer windows, two phrases, which are scored row by
  // row instead of by the ranked statement, and a word that matches nothing.
  const Case cases[] = {{"tide", false, "\"tide\""},
                        {"ti", true, "\"ti\"*"},
                        {"shore", false, "\"shore\""},
                        {"marsh tide", false, "\"marsh\" \"tide\""},
                        {"nowhere", false, "\"nowhere\""}};
  const std::vector<domain::SourceKind> all, notes{domain::KindNote};
  for (const Case& c : cases)
    for (const auto& [kinds, json] : {std::pair{all, "[]"}, std::pair{notes, "[\"note\"]"}})
      for (int limit : {1, 5, 20, 100}) {
        SCOPED_TRACE(fmt::format("{} {} limit {}", c.typed, json, limit));
        EXPECT_EQ(Hits(S().Lexical(Bg(), kVault, c.typed, kinds, limit, c.growing)),
                  everyRow(c.expr, json, limit));
      }
}

TEST_F(ChunkQueriesTest, NamesFindThePartsOpeningWindow) {
  Shelve();
  // "thermo" matches the part title "Thermodynamics", which is given only in the window's `Opens`
  // and not in its text; the answer is the window that opens the part.
  EXPECT_THAT(Hits(S().Named(Bg(), kVault, "thermo", {}, 5, true)),
              ElementsAre("physics.pdf 0+37 at 0 [p. 12]"));
  EXPECT_THAT(Hits(S().Named(Bg(), kVault, "thermo", {domain::KindNote}, 5, true)), IsEmpty());
}

TEST_F(ChunkQueriesTest, WorkOwedByBooks) {
  Shelve();
  // Saved without windows and with an empty recipe: the index knows this book, but it has not been
  // cut.
  ASSERT_TRUE(S().SaveSource(Bg(), kVault, Src("new.pdf", domain::KindBook, "")));
  port::Source read = Src("scan.pdf");
  read.TextFrom = "ocr";
  // This book has a large window but no small ones, which is enough for Unchunked to list it below
  // even though its recipe is current.
  Cut(read, {Win(0, "only a large window")});

  auto known = S().Fingerprints(Bg(), kVault, domain::KindBook);
  ASSERT_TRUE(known);
  // Three books; the note on the shelf is left out by its kind.
  EXPECT_EQ(known->size(), 3u);
  EXPECT_EQ(known->at("new.pdf"), (domain::FileRef{"new.pdf", domain::KindBook, 100, 7}));
  EXPECT_THAT(*S().Unchunked(Bg(), kVault, domain::KindBook, 10), ElementsAre("new.pdf", "scan.pdf"));
  EXPECT_THAT(*S().Unchunked(Bg(), kVault, domain::KindBook, 1), ElementsAre("new.pdf"));
  // Only the book with the empty recipe differs from the one listed. The next check passes no
  // recipes at all, which makes every book count as differing.
  EXPECT_THAT(*S().ByOtherRecipe(Bg(), kVault, domain::KindBook, {"pdf-1/x"}, 10),
              ElementsAre("new.pdf"));
  EXPECT_THAT(*S().ByOtherRecipe(Bg(), kVault, domain::KindBook, {}, 10),
              ElementsAre("new.pdf", "physics.pdf", "scan.pdf"));
  // The limit is checked before any statement runs, and the message names the statement.
  EXPECT_EQ(S().Unchunked(Bg(), kVault, domain::KindBook, 0).error().Message(),
            "unchunked needs a positive limit, got 0");

  auto recognised = S().Recognised(Bg(), kVault, domain::KindBook);
  ASSERT_TRUE(recognised);
  // The list leaves the last two numbers at 0, while asking for the single path gives 100 and 7.
  EXPECT_THAT(*recognised, ElementsAre(port::Recognised{"scan.pdf", "ocr", "c0ffee", 0, 0}));
  EXPECT_EQ(**S().Reading(Bg(), kVault, "scan.pdf"),
            (port::Recognised{"scan.pdf", "ocr", "c0ffee", 100, 7}));
  // An unknown path succeeds with no value.
  EXPECT_FALSE(S().Reading(Bg(), kVault, "none.pdf")->has_value());
}

TEST_F(ChunkQueriesTest, VectorsAreOwedOncePerTextAndKeptByFingerprint) {
  Shelve();
  // A second book holding a window whose text the first holds too.
  Cut(Src("copy.pdf"), {Win(0, "entropy grows twice", "", {Win(0, "entropy grows")})});
  const port::EmbeddingModel model{"m", 8, 16, "mean"};
  // The vector table is fitted to 8 dimensions before any vector of that width is saved.
  ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), 8, port::Recipe(model)));
  auto owed = S().Unembedded(Bg(), kVault, model, 0, 100);
  ASSERT_TRUE(owed);
  // Two small windows come from the first book and one from the copy. Two of the three share a
  // text, so they also share a fingerprint.
  ASSERT_EQ(owed->size(), 3u);  // the small windows of both books; the note has none
  EXPECT_EQ(S().Progress(Bg(), kVault, port::Recipe(model))->Chunks, 3);

  // Batches come in id order, so the book saved first is in front.
  const domain::Passage first = owed->front();
  EXPECT_EQ(first.Source, "physics.pdf");
  EXPECT_EQ(first.Fingerprint, HashOf("entropy grows"));
  port::Vector v{.Chunk = first.Chunk, .Fingerprint = Raw(first.Fingerprint), .Model = model,
                 .Value = {5, -3, 0, 1, 0, 0, 0, 2}};
  // The coarse bits are made from the same values as the full vector, as the two are compared in
  // separate passes of a search.
  v.Coarse = CoarseOf(v.Value);
  auto saved = S().SaveVectors(Bg(), {v});
  ASSERT_TRUE(saved) << saved.error().Message();

  // Both windows holding "entropy grows" are now embedded; the rest still owe.
  auto after = S().Unembedded(Bg(), kVault, model, 0, 100);
  ASSERT_TRUE(after);
  // One saved vector settled both windows with that text, since vectors are matched to windows by
  // fingerprint.
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().Fingerprint, HashOf("in a closed gas chamber"));
  // Asking from the last id already seen gives an empty batch, which is how a caller paging
  // through knows to stop.
  EXPECT_THAT(*S().Unembedded(Bg(), kVault, model, after->back().Chunk, 100), IsEmpty());
  // Two of the three windows now count as embedded. Under another recipe none do, as progress is
  // counted for each recipe apart.
  EXPECT_EQ(S().Progress(Bg(), kVault, port::Recipe(model))->Embedded, 2);
  EXPECT_EQ(S().Progress(Bg(), kVault, "other|8|16|mean|int8")->Embedded, 0);

  // The second fingerprint has no vector and the third is empty and skipped, so a single entry
  // returns, keyed by hex although the bytes were passed raw.
  auto kept = S().Kept(Bg(), port::Recipe(model), {Raw(first.Fingerprint), Raw(HashOf("x")), ""});
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->at(first.Fingerprint), (std::vector<int8_t>{5, -3, 0, 1, 0, 0, 0, 2}));
  EXPECT_THAT(*S().Kept(Bg(), "other", {Raw(first.Fingerprint)}), IsEmpty());
  EXPECT_EQ(S().Unembedded(Bg(), kVault, model, 0, 0).error().Message(),
            "a batch needs a positive limit, got 0");
}

TEST(CoarseBits, TopBitFirstAndOnlyAboveZero) {
  // The ninth component falls into a second byte, at its top bit.
  EXPECT_EQ(CoarseOf(std::vector<int8_t>{5, -3, 0, 1, 0, 0, 0, 0, 7}), std::string("\x90\x80", 2));
  // NaN compares false with everything, so its bit stays clear like that of a zero or a negative;
  // three components still fill a whole byte.
  EXPECT_EQ(CoarseOf(std::vector<float>{0.f, NAN, -1.f}), std::string(1, '\0'));
}

class NearestTest : public ChunkQueriesTest {
 protected:
  static constexpr int kDims = 8;
  const port::EmbeddingModel model_{"m", kDims, 16, "mean"};

  // Small windows "w0".."w<n-1>" in one book, each with the vector given.
  std::vector<int64_t> Embed(const std::vector<std::vector<int8_t>>& values) {
    std::vector<port::SourceWindow> small;
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Each start is the length of the text so far: "w0" at 0, "w1" at 2, "w2" at 4. The texts
      // must differ, because windows sharing one would share a single vector.
      small.push_back(Win(static_cast<int64_t>(text.size()), fmt::format("w{}", i)));
      text += fmt::format("w{}", i);
    }
    Cut(Src("b.pdf"), {Win(0, text, "ch 1", small)});
    auto owed = S().Unembedded(Bg(), kVault, model_, 0, 100);
    EXPECT_TRUE(owed);
    std::vector<port::Vector> vs;
    std::vector<int64_t> ids;
    for (std::size_t i = 0; i < owed->size(); ++i) {
      const auto& p = (*owed)[i];
      // Owed windows come in id order, the order they were saved in, so the i-th one takes the
      // i-th vector given. The ids are returned in that order too.
      vs.push_back({.Chunk = p.Chunk, .Fingerprint = Raw(p.Fingerprint), .Model = model_,
                    .Value = values[i], .Coarse = CoarseOf(values[i])});
      ids.push_back(p.Chunk);
    }
    EXPECT_TRUE(S().SaveVectors(Bg(), vs));
    return ids;
  }
  // An empty recipe stands for that of `model_`; passing another name asks for vectors that were
  // not stored.
  std::vector<int64_t> Found(const std::vector<float>& q, int limit, double floor,
                             std::string recipe = "") {
    auto r = S().Nearest(Bg(), kVault, recipe.empty() ? port::Recipe(model_) : recipe, q, {},
                         limit, floor);
    EXPECT_TRUE(r) << r.error().Message();
    std::vector<int64_t> out;
    if (r)
      for (const auto& p : *r) out.push_back(p.Chunk);
    return out;
  }
};

TEST_F(NearestTest, FittedTableAnswersByCosineAboveTheFloor) {
  ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), kDims, port::Recipe(model_)));
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 0);
  EXPECT_THAT(Column("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'").at(0),
              ::testing::HasSubstr("vault_id integer partition key"));
  auto ids = Embed({{100, 0, 0, 0, 0, 0, 0, 0},
                    {70, 70, 0, 0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 100},
                    {-100, 0, 0, 0, 0, 0, 0, 0}});
  // The cosines are 1, about 0.71, 0 and -1. By bits alone the last vector, one bit away, would
  // come before the third, two bits away, so this order shows that the rerank decides. The floor
  // is inclusive: -1 keeps the opposite vector.
  EXPECT_THAT(Found({1, 0, 0, 0, 0, 0, 0, 0}, 10, -1), ElementsAre(ids[0], ids[1], ids[2], ids[3]));
  // Cosines of 0 and -1 fall under the floor, so fewer hits return than the limit allows.
  EXPECT_THAT(Found({1, 0, 0, 0, 0, 0, 0, 0}, 10, 0.5), ElementsAre(ids[0], ids[1]));
  EXPECT_THAT(Found({1, 0, 0, 0, 0, 0, 0, 0}, 1, 0.5), ElementsAre(ids[0]));
  // Every component at most 0 still answers by Hamming distance.
  EXPECT_THAT(Found({-1, 0, 0, 0, 0, 0, 0, 0}, 1, 0.5), ElementsAre(ids[3]));
  // Vectors of another recipe are dropped at the rerank.
  EXPECT_THAT(Found({1, 0, 0, 0, 0, 0, 0, 0}, 10, -1, "other|8|16|mean|int8"), IsEmpty());
  // The hit comes back as its large window with where it begins inside.
  auto r = S().Nearest(Bg(), kVault, port::Recipe(model_), {0, 0, 0, 0, 0, 0, 0, 1}, {}, 1, 0.5);
  ASSERT_TRUE(r);
  // The nearest window is "w2", which starts at byte 4 of the 8-byte text "w0w1w2w3".
  EXPECT_THAT(Hits(r), ElementsAre("b.pdf 0+8 at 4 [ch 1]"));
  // Three components cannot be compared with stored vectors of eight, and the search fails rather
  // than answering with nothing.
  auto wrong = S().Nearest(Bg(), kVault, port::Recipe(model_), {1, 0, 0}, {}, 1, 0.5);
  EXPECT_FALSE(wrong);
}

TEST_F(NearestTest, RefittingRebuildsTheTableFromStoredVectorsOfTheRecipe) {
  ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), kDims, port::Recipe(model_)));
  Embed({{1, 2, 3, 4, 5, 6, 7, 8}, {-1, 2, -3, 4, -5, 6, -7, 8}});
  // Fitting to another width empties the table but leaves the stored vectors alone, which is why
  // fitting back to 8 finds both again.
  ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), 16, port::Recipe(model_)));
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 0);  // no stored vector is 16 bytes wide
  ASSERT_TRUE(FitVectors(Bg(), db().WritePool(), kDims, port::Recipe(model_)));
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 2);
  // The query has the signs of the second vector, with a cosine of about 0.89. The first reaches
  // only about 0.10, below the floor.
  EXPECT_THAT(Found({-1, 1, -1, 1, -1, 1, -1, 1}, 1, 0.5), ::testing::SizeIs(1));
  // A width of zero is refused with an error.
  EXPECT_EQ(FitVectors(Bg(), db().WritePool(), 0, "r").error().Message(),
            "a vector of 0 dimensions is not a vector");
}

}  // namespace
}  // namespace tarvo::adapter::index::chunk
