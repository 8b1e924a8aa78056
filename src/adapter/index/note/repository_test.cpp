/*
 * Saves notes through the repository and reads the index tables back with plain SQL, so the stored
 * rows themselves are checked. Notes are built by hand or, where heading lines or frontmatter
 * blocks matter, parsed from Markdown. State passes between steps only through the database: a
 * test saves, remembers row ids, saves or removes again and compares, which tells a kept row from
 * one written anew. The ids in the expected values count on each test starting with an empty
 * index.
 */
#include "adapter/index/note/repository.hpp"

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "adapter/index/chunk/test_index.hpp"
#include "adapter/index/note/note_builder.hpp"
#include "core/markdown/parse.hpp"
#include "core/port/index.hpp"

namespace tarvo::adapter::index::note {
namespace {

namespace domain = core::domain;
using testing::Bg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kVault;
using testing::NoteBuilder;
using ::testing::StartsWith;

constexpr int64_t kFront = 40;  // bytes of frontmatter before every test note's body

const std::string kBody =
    "Opening words before any heading come first.\n"
    "# Entropy\n"
    "Entropy measures how spread out energy is among the states of a system.\n"
    "## Gas\n"
    "A gas in a box spreads until its entropy is greatest.\n";

domain::Note Physics(std::string title = "Physics notes") {
  return NoteBuilder("science/Physics.md", std::move(title))
      .Body(kBody, kFront)
      .Heading(1, "Entropy")
      .Heading(2, "Gas");
}

class NoteRepositoryTest : public testing::IndexTest {
 protected:
  Repository repo() { return Repository(db().WritePool()); }

  void Save(const std::vector<domain::Note>& notes) {
    auto ok = repo().Save(Bg(), kVault, notes);
    ASSERT_TRUE(ok) << ok.error().Message();
  }

  // "id start+length parent location" of every chunk, in id order.
  std::vector<std::string> Chunks() {
    return Column(
        "SELECT id || ' ' || start || '+' || length || ' ' || ifnull(parent, '-') || ' ' || "
        "ifnull(location, 'NULL') FROM chunks ORDER BY id");
  }
  // The name is used twice because FTS5 takes the table's own name as the left side of MATCH to
  // search all columns. The query goes between single quotes as it is, so it must hold none
  // itself.
  std::vector<int64_t> Match(const std::string& table, const std::string& query) {
    return Ints("SELECT rowid FROM " + table + " WHERE " + table + " MATCH '" + query +
                "' ORDER BY rowid");
  }
};

TEST_F(NoteRepositoryTest, SavingANoteStoresItsRowsNamesLinksAndWindows) {
  domain::Note n = NoteBuilder(Physics())
                       .ID("01HZNOTEID")
                       .Link("name", "notes/Heat.md", "parent", "topic", "why", "Heat")
                       .Name("Gas Laws")
                       .Link("https", "example.org/x");
  *n.Frontmatter = {{"title", "Physics notes"}, {"b", 1}, {"a", {{"z", true}, {"y", nullptr}}}};
  n.Problems = {"links: entry is not a mapping", "id is not text"};
  Save({n});

  EXPECT_THAT(Column("SELECT path || ' ' || kind || ' ' || size || ' ' || modified_at || ' ' || "
                     "ifnull(hash, 'NULL') FROM sources"),
              ElementsAre("science/Physics.md note " + std::to_string(kFront + kBody.size()) +
                          " 1700000000000000000 NULL"));
  // The keys went in as title, b, a and come out sorted, at the inner level too (z, y becomes y,
  // z), so equal maps give equal text.
  EXPECT_THAT(Column("SELECT basename || '|' || title || '|' || identifier || '|' || frontmatter "
                     "|| '|' || ifnull(frontmatter_error, 'NULL') FROM notes"),
              ElementsAre("Physics|Physics notes|01HZNOTEID|"
                          R"({"a":{"y":null,"z":true},"b":1,"title":"Physics notes"})"
                          "|NULL"));
  EXPECT_THAT(Column("SELECT line || ' ' || level || ' ' || text FROM headings ORDER BY id"),
              ElementsAre("1 1 Entropy", "3 2 Gas"));
  // value_base is the last part of the value without .md: notes/Heat.md gives Heat, example.org/x
  // gives x. Link fields left out are stored as NULL, not as empty text.
  EXPECT_THAT(
      Column("SELECT position || '|' || scheme || '|' || value || '|' || value_base || '|' || "
             "role || '|' || ifnull(type, 'NULL') || '|' || ifnull(note, 'NULL') || '|' || "
             "ifnull(label, 'NULL') FROM links ORDER BY position"),
      ElementsAre("0|name|notes/Heat.md|Heat|parent|topic|why|Heat",
                  "1|name|Gas Laws|Gas Laws|ref|NULL|NULL|NULL",
                  "2|https|example.org/x|x|ref|NULL|NULL|NULL"));
  EXPECT_THAT(Column("SELECT detail FROM problems ORDER BY rowid"),
              ElementsAre("links: entry is not a mapping", "id is not text"));
  EXPECT_THAT(Match("titles_fts", "physics"), ElementsAre(1));
  EXPECT_THAT(Column("SELECT text FROM headings_fts WHERE headings_fts MATCH 'gas'"),
              ElementsAre("Gas"));

  // Windows sit in the file after the frontmatter; each section is named by its heading; a
  // large window is found by the title and its text, a small one by its text alone.
  EXPECT_THAT(Column("SELECT DISTINCT ifnull(location, 'NULL') FROM chunks ORDER BY id"),
              ElementsAre("NULL", "Entropy", "Gas"));
  auto r = db().ReadPool().Acquire(Bg());
  ASSERT_TRUE(r);
  auto st = (*r)->Prepare("SELECT start, length, parent IS NULL, hash FROM chunks");
  ASSERT_TRUE(st);
  int large = 0, small = 0;
  while (*st->Step()) {
    // Stored offsets count from the start of the file, kBody from the end of the frontmatter. A
    // start below 40 would turn negative here and, as an unsigned index, make substr throw, so it
    // is checked before use.
    const int64_t start = st->Int(0) - kFront;
    ASSERT_GE(start, 0);
    const std::string bytes = kBody.substr(start, st->Int(1));
    if (st->Int(2) == 1) {
      ++large;
      EXPECT_EQ(st->Text(3), chunk::HashOf("Physics notes\n" + bytes));
    } else {
      ++small;
      EXPECT_EQ(st->Text(3), chunk::HashOf(bytes));
    }
  }
  EXPECT_EQ(large, 3);
  EXPECT_EQ(small, 3);
  // Physics stands only in the title, so only large windows can match it; of the three, Entropy
  // has "spread" and Gas has "spreads", while the opening has neither.
  EXPECT_THAT(Match("chunks_fts", "physics AND spread*"), ::testing::SizeIs(2));
}

TEST_F(NoteRepositoryTest, ReSavingKeepsUnchangedWindowsAndTheirVectors) {
  Save({Physics()});
  // These strings hold the row ids, so equality later means the rows were kept, not written again
  // with the same content.
  const auto before = Chunks();
  const auto small = Ints("SELECT id FROM chunks WHERE parent IS NOT NULL ORDER BY id");
  ASSERT_EQ(small.size(), 3u);
  // A vector bought for the first small window.
  Exec(
      "INSERT INTO vectors (fingerprint, recipe, v) SELECT unhex(hash), 'r', x'01' FROM chunks "
      "WHERE id = " +
      std::to_string(small[0]));
  // The embedding hangs on the chunk's id, while the vector above is filed under the hash of the
  // text: the first needs the chunk row to stay, the second does not. The value is 128 zero bytes,
  // 1024 bits.
  Exec("INSERT INTO chunks_vec (chunk_id, vault_id, embedding) VALUES (" +
       std::to_string(small[0]) + ", 1, vec_bit(zeroblob(128)))");

  Save({Physics()});
  EXPECT_EQ(Chunks(), before);

  // A new title changes every large window's text, none of the small windows'.
  Save({Physics("Thermodynamics")});
  EXPECT_EQ(Ints("SELECT id FROM chunks WHERE parent IS NOT NULL ORDER BY id"), small);
  // A parent is written before its small windows, so the old large rows had ids below the last
  // small one. None left in that range means all three were replaced by new rows.
  EXPECT_THAT(Ints("SELECT count(*) FROM chunks WHERE parent IS NULL AND id <= " +
                   std::to_string(small.back())),
              ElementsAre(0));
  EXPECT_THAT(Match("chunks_fts", "thermodynamics"), ::testing::SizeIs(3));
  EXPECT_THAT(Match("chunks_fts", "physics"), IsEmpty());
  EXPECT_THAT(Ints("SELECT chunk_id FROM chunks_vec"), ElementsAre(small[0]));
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), 1);
  EXPECT_THAT(Match("titles_fts", "physics"), IsEmpty());
  EXPECT_THAT(Match("titles_fts", "thermodynamics"), ElementsAre(1));
}

TEST_F(NoteRepositoryTest, ReSavingReplacesHeadingsLinksAndProblems) {
  domain::Note n = NoteBuilder(Physics()).Name("Heat").Name("Work");
  n.Problems = {"old problem"};
  Save({n});

  domain::Note changed = NoteBuilder("science/Physics.md", "Physics notes")
                             .Body("Only prose now.\n# Motion\nThings move.\n", kFront)
                             .Heading(1, "Motion")
                             .Name("Force");
  Save({changed});
  EXPECT_THAT(Column("SELECT text FROM headings"), ElementsAre("Motion"));
  EXPECT_THAT(Match("headings_fts", "entropy OR gas"), IsEmpty());
  EXPECT_THAT(Column("SELECT text FROM headings_fts WHERE headings_fts MATCH 'motion'"),
              ElementsAre("Motion"));
  EXPECT_THAT(Column("SELECT value FROM links"), ElementsAre("Force"));
  EXPECT_THAT(Column("SELECT detail FROM problems"), IsEmpty());
  EXPECT_EQ(Int("SELECT count(*) FROM sources"), 1);
}

// A note saved again with the same title, headings and links keeps their rows, the headings
// following their lines wherever the text around them grew or shrank; a heading renamed is
// written anew.
TEST_F(NoteRepositoryTest, ReSavingKeepsWhatDidNotChangeAndMovesHeadingsToTheirLines) {
  auto parsed = [](const std::string& path, const std::string& raw) {
    return core::markdown::Parse(
        domain::FileRef{path, domain::KindNote, static_cast<int64_t>(raw.size()), 1}, raw);
  };
  auto note = [&](const std::string& before, const std::string& between,
                  const std::string& last = "Gamma") {
    return parsed("a.md", "---\ntitle: Kept\n---\n" + before + "# Alpha\nSee [[Target]].\n" +
                              "## Beta\n" + between + "## " + last + "\nEnd.\n");
  };
  Save({note("", "one\n")});
  // Another note's rows after these, so that rows written anew get other ids.
  Save({parsed("b.md", "# Other\n[[Elsewhere]]\n")});
  const std::string headings =
      "SELECT h.id || ' ' || h.line || ' ' || h.text FROM headings h JOIN notes n "
      "ON n.source_id = h.note_id WHERE n.basename = 'a' ORDER BY h.line";
  const auto ids = Ints(
      "SELECT h.id FROM headings h JOIN notes n ON n.source_id = h.note_id "
      "WHERE n.basename = 'a' ORDER BY h.line");
  ASSERT_EQ(ids.size(), 3u);
  const auto links = Ints("SELECT rowid FROM links ORDER BY rowid");
  const auto id = [&](int i) { return std::to_string(ids[i]) + " "; };

  struct Case {
    std::string before, between;
    std::vector<std::string> want;  // id line text, in the order of lines
  };
  const Case cases[] = {
      // Every heading down two lines, then up again: each takes a line another still holds.
      {"x\ny\n", "one\n", {id(0) + "2 Alpha", id(1) + "4 Beta", id(2) + "6 Gamma"}},
      {"", "one\n", {id(0) + "0 Alpha", id(1) + "2 Beta", id(2) + "4 Gamma"}},
      // One heading up, the next down.
      {"", "one\ntwo\nthree\n", {id(0) + "0 Alpha", id(1) + "2 Beta", id(2) + "6 Gamma"}},
      {"x\n", "", {id(0) + "1 Alpha", id(1) + "3 Beta", id(2) + "4 Gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + "|" + c.between);
    Save({note(c.before, c.between)});
    EXPECT_EQ(Column(headings), c.want);
    EXPECT_EQ(Ints("SELECT rowid FROM links ORDER BY rowid"), links);
    // The full-text row of a heading has the heading's id as its rowid, so a kept heading must
    // still be found under its old id.
    EXPECT_THAT(Match("headings_fts", "beta"), ElementsAre(ids[1]));
    EXPECT_THAT(Match("titles_fts", "kept"), ::testing::SizeIs(1));
  }

  Save({note("", "one\n", "Delta")});
  const auto renamed = Column(headings);
  ASSERT_EQ(renamed.size(), 3u);
  EXPECT_THAT(renamed[2], ::testing::EndsWith(" 4 Delta"));
  EXPECT_NE(renamed[2], id(2) + "4 Delta");
  EXPECT_THAT(Match("headings_fts", "gamma"), IsEmpty());
  EXPECT_THAT(Match("headings_fts", "delta"), ::testing::SizeIs(1));
  // Alpha, Beta and Delta of a.md and Other of b.md; a fifth row would be one left behind by
  // Gamma.
  EXPECT_EQ(Int("SELECT count(*) FROM headings_fts"), 4);
}

TEST_F(NoteRepositoryTest, BodiesWithoutHeadingsOrTextAreStillWindowed) {
  // The plain body has 32 bytes and its windows 31, as the closing newline is left out. Its large
  // window is row 1 and its small one row 2 with parent 1; the two empty bodies get a large window
  // each, rows 3 and 4, and no small one.
  Save({NoteBuilder("plain.md", "Plain").Body("Just a few words of prose here.\n", kFront),
        NoteBuilder("empty.md", "Empty title words").Body("", kFront),
        NoteBuilder("bare.md", "Bare").Body("")});
  // One section without a location; an empty body is one large window holding the title.
  EXPECT_THAT(Column("SELECT s.path || ' ' || c.start || '+' || c.length || ' ' || "
                     "ifnull(c.parent, '-') || ' ' || ifnull(c.location, 'NULL') || ' ' || "
                     "(c.hash = '" +
                     chunk::HashOf("Empty title words") +
                     "') FROM chunks c "
                     "JOIN sources s ON s.id = c.source_id ORDER BY c.id"),
              ElementsAre("plain.md 40+31 - NULL 0", "plain.md 40+31 1 NULL 0",
                          "empty.md 40+0 - NULL 1", "bare.md 0+0 - NULL 0"));
  EXPECT_THAT(Match("chunks_fts", "title"), ElementsAre(3));
}

TEST_F(NoteRepositoryTest, FrontmatterThatCannotBeReadOrStoredIsKeptAsItsError) {
  domain::Note unreadable = NoteBuilder("a.md", "A").Body("text");
  unreadable.FrontmatterErr = "yaml: line 2: did not find expected key";
  // The byte 0xff never occurs in valid UTF-8, and the JSON library refuses to write such a
  // string, so this map exists in memory but cannot become column text.
  domain::Note unstorable = NoteBuilder("b.md", "B").Body("text");
  *unstorable.Frontmatter = {{"title", "bad \xff byte"}};
  domain::Note both = unstorable;
  both.Ref.Path = "c.md";
  both.FrontmatterErr = "links: odd";
  domain::Note none = NoteBuilder("d.md", "D").Body("text");
  Save({unreadable, unstorable, both, none});

  auto rows = Column(
      "SELECT ifnull(frontmatter, 'NULL') || '|' || ifnull(frontmatter_error, "
      "'NULL') FROM notes ORDER BY source_id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "NULL|yaml: line 2: did not find expected key");
  EXPECT_THAT(rows[1], StartsWith("NULL|frontmatter could not be stored: "));
  // The note's own error comes first and the storing error follows on a new line, so neither hides
  // the other.
  EXPECT_THAT(rows[2], StartsWith("NULL|links: odd\nfrontmatter could not be stored: "));
  EXPECT_EQ(rows[3], "NULL|NULL");
  EXPECT_THAT(Column("SELECT ifnull(identifier, 'NULL') FROM notes"),
              ElementsAre("NULL", "NULL", "NULL", "NULL"));
}

// The frontmatter column holds the map a note's block was read into, also when the map has no
// keys; a note without a block, or with one that is not a map, holds NULL.
TEST_F(NoteRepositoryTest, FrontmatterColumnHoldsTheMapEvenWhenEmpty) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"---\n{}\n---\nbody", "{}"},
      {"---\n---\nbody", "{}"},
      {"---\ntitle: T\ntags: [b, a]\n---\nbody", R"({"tags":["b","a"],"title":"T"})"},
      {"body only", "NULL"},
      {"---\n- a list\n---\nbody", "NULL"},
      {"---\n{}\n---\n", "{}"},
  };
  std::vector<domain::Note> notes;
  // Sources get ids in the order of the batch, so row i of the query belongs to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    domain::FileRef ref{"n" + std::to_string(i) + ".md", domain::KindNote,
                        static_cast<int64_t>(cases[i].raw.size()), 1};
    notes.push_back(core::markdown::Parse(ref, cases[i].raw));
  }
  Save(notes);
  auto rows = Column("SELECT ifnull(frontmatter, 'NULL') FROM notes ORDER BY source_id");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i], cases[i].want) << cases[i].raw;
  }
}

TEST_F(NoteRepositoryTest, AFailingNoteUndoesTheWholeBatchAndIsNamed) {
  domain::Note good = NoteBuilder("good.md", "Good").Body("fine words");
  domain::Note bad = NoteBuilder("dir/bad.md", "Bad").Body("# One\n# Two\n");
  bad.Headings = {{1, "One", 0, 0}, {1, "Two", 0, 6}};  // two headings on one line
  // The good note comes first, so its rows are already written when the bad one fails: the empty
  // tables below show a rollback and not just an early stop.
  auto ok = repo().Save(Bg(), kVault, {good, bad});
  ASSERT_FALSE(ok);
  EXPECT_THAT(ok.error().Message(),
              StartsWith("dir/bad.md: insert_heading: UNIQUE constraint failed"));
  EXPECT_EQ(Int("SELECT count(*) FROM sources"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM chunks"), 0);
  EXPECT_THAT(Match("titles_fts", "good"), IsEmpty());

  auto unknown = repo().Save(Bg(), "01NOPE", {good});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), core::port::ErrVaultNotIndexed));
  // An unknown vault concerns the whole call and not one note, so the message has no path in
  // front.
  EXPECT_EQ(unknown.error().Message(), "vault not in the index");
  EXPECT_FALSE(repo().Remove(Bg(), "01NOPE", {"good.md"}));
  // Nothing to do needs no vault.
  EXPECT_TRUE(repo().Save(Bg(), "01NOPE", {}));
  EXPECT_TRUE(repo().Remove(Bg(), "01NOPE", {}));
}

TEST_F(NoteRepositoryTest, ReadersSeeABatchWholeOrNotAtAll) {
  std::vector<domain::Note> batch;
  for (int i = 0; i < 300; ++i) {
    batch.push_back(NoteBuilder("n" + std::to_string(i) + ".md", "Note " + std::to_string(i))
                        .Body("words of note " + std::to_string(i)));
  }
  std::atomic<bool> done = false;
  // Used by the reader thread until join and by the test thread after it, so it needs no lock.
  std::set<int64_t> seen;
  std::thread reader([&] {
    while (!done) seen.insert(Int("SELECT count(*) FROM notes"));
  });
  auto ok = repo().Save(Bg(), kVault, batch);
  // The reader loops until it sees this, so it must be set before join. The ASSERT waits until
  // after join, because leaving the test with a joinable thread would end the program.
  done = true;
  reader.join();
  ASSERT_TRUE(ok) << ok.error().Message();
  // The reader may have stopped before it saw the commit; this read makes sure 300 is among the
  // counts.
  seen.insert(Int("SELECT count(*) FROM notes"));
  EXPECT_THAT(seen, ::testing::IsSubsetOf({0, 300}));
  EXPECT_TRUE(seen.contains(300));
}

TEST_F(NoteRepositoryTest, RemovingNotesTakesEverythingButVectorsAndSkipsOtherPaths) {
  // Saved first, Physics.md gets source id 1, on which the inserts below rely.
  Save({NoteBuilder(Physics()).Name("Heat"), NoteBuilder("keep.md", "Keep").Body("kept words")});
  // A source that is no note: its path is in the index, so finding the path is not reason enough
  // for Remove to delete it.
  Exec(
      "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
      "VALUES (1, 'book.pdf', 'book', 1, 1)");
  Exec(
      "INSERT INTO vectors (fingerprint, recipe, v) SELECT unhex(hash), 'r', x'01' FROM chunks "
      "WHERE source_id = 1");
  Exec(
      "INSERT INTO chunks_vec (chunk_id, vault_id, embedding) SELECT id, 1, "
      "vec_bit(zeroblob(128)) FROM chunks WHERE source_id = 1");
  const int64_t vectors = Int("SELECT count(*) FROM vectors");

  auto ok = repo().Remove(Bg(), kVault, {"science/Physics.md", "book.pdf", "missing.md"});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_THAT(Column("SELECT path FROM sources ORDER BY id"), ElementsAre("keep.md", "book.pdf"));
  EXPECT_THAT(Column("SELECT title FROM notes"), ElementsAre("Keep"));
  // Counts cannot be negative, so a sum of 0 means both tables are empty; keep.md has neither
  // headings nor links.
  EXPECT_EQ(Int("SELECT count(*) FROM headings") + Int("SELECT count(*) FROM links"), 0);
  EXPECT_THAT(Match("chunks_fts", "entropy"), IsEmpty());
  EXPECT_THAT(Match("chunks_fts", "kept"), ::testing::SizeIs(2));
  EXPECT_THAT(Match("titles_fts", "physics"), IsEmpty());
  EXPECT_THAT(Match("headings_fts", "entropy"), IsEmpty());
  EXPECT_EQ(Int("SELECT count(*) FROM chunks_vec"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM vectors"), vectors);
}

TEST_F(NoteRepositoryTest, CutSizesDecideTheWindows) {
  std::string body;
  // 300 words of 6 bytes each, 1800 in all, are more than one large window holds at the default
  // sizes.
  for (int i = 0; i < 300; ++i) body += "word" + std::to_string(i % 7) + " ";
  domain::Note n = NoteBuilder("long.md", "Long").Body(body);
  Save({n});
  EXPECT_GT(Int("SELECT count(*) FROM chunks WHERE parent IS NULL"), 1);

  core::window::Sizes whole;
  whole.Large = -1;
  Repository cut = repo().Cut(whole);
  EXPECT_EQ(cut.Sizes().Large, -1);
  EXPECT_EQ(repo().Sizes().Large, 0);
  // The note is the same as before and only the cut differs, so the old windows must give way to
  // the new one rather than stay beside it.
  ASSERT_TRUE(cut.Save(Bg(), kVault, {n}));
  EXPECT_EQ(Int("SELECT count(*) FROM chunks WHERE parent IS NULL"), 1);
}

TEST_F(NoteRepositoryTest, AHugeNoteSaves) {
  // 4 MiB of prose under 2,000 headings.
  domain::Note n = NoteBuilder("huge.md", "Huge");
  std::string& body = n.Body;
  body.reserve((4 << 20) + 4096);
  int64_t line = 0;
  // A block of 14 sentences of 76 bytes with its heading takes about 1,080 bytes, so the 2,000
  // headings are used up after some 2 MiB and the last section holds all the rest.
  for (int i = 0; body.size() < (4u << 20); ++i) {
    if (i % 14 == 0 && n.Headings.size() < 2000) {
      const std::string text = "Section " + std::to_string(n.Headings.size());
      // body.size() is the heading's offset only before its text is appended, so the entry is
      // pushed first.
      n.Headings.push_back({2, text, line, static_cast<int64_t>(body.size())});
      body += "## " + text + "\n";
      ++line;
    }
    body += "Plain sentences about heat, work and the states of matter keep coming here.\n";
    ++line;
  }
  // Size is that of the whole file, frontmatter included, and is set by hand because the body was
  // filled after the builder ran.
  n.Ref.Size = kFront + static_cast<int64_t>(body.size());
  ASSERT_EQ(n.Headings.size(), 2000u);
  Save({n});
  EXPECT_EQ(Int("SELECT count(*) FROM headings"), 2000);
  EXPECT_EQ(Int("SELECT count(DISTINCT location) FROM chunks"), 2000);
  EXPECT_EQ(Int("SELECT min(start) FROM chunks"), kFront);
  EXPECT_LE(Int("SELECT max(start + length) FROM chunks"), n.Ref.Size);
  const auto ids = Ints("SELECT id FROM chunks ORDER BY id");
  Save({n});
  EXPECT_EQ(Ints("SELECT id FROM chunks ORDER BY id"), ids);
}

}  // namespace
}  // namespace tarvo::adapter::index::note
