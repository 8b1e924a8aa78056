/*
 * Checks what the note queries answer by first writing notes into an index through the
 * repository's own save path and then asking over the read pool. Tests build notes in memory, save
 * them as one batch per vault, and compare the answers with expected paths, spans, links or
 * messages. Books and same-named notes in other vaults are planted beside them, so that a query
 * that forgets its vault or kind filter returns too much. Two tests leave the index alone and call
 * the pure helpers for highlight marks and for choosing a link's candidate. Row ids matter in
 * places: raw SQL relies on the default vault and the first saved note being number 1.
 */
#include "adapter/index/note/queries.hpp"

#include <fmt/format.h>

#include "adapter/index/chunk/repository.hpp"
#include "adapter/index/chunk/test_index.hpp"
#include "adapter/index/note/note_builder.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"
#include "core/domain/names.hpp"

namespace tarvo::adapter::index::note {
namespace {

namespace domain = core::domain;
using testing::Bg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kVault;
using testing::NoteBuilder;

// Tests share the index that the base fixture opens, with writes going through the write pool and
// questions through the read pool. The default vault is not created here, so the fixture must
// already hold it.
class NoteQueriesTest : public testing::IndexTest {
 protected:
  Queries q() { return Queries(db().ReadPool()); }

  // The row of another vault has to exist before its notes are saved, because saving looks the
  // vault up by identifier. A failed ASSERT leaves only this helper, not the test that called it.
  void Save(const std::vector<domain::Note>& notes, const std::string& vault = kVault) {
    if (vault != kVault) {
      ASSERT_TRUE(vault::Repository(db().WritePool()).Save(Bg(), {vault, vault, "/" + vault}));
    }
    auto ok = Repository(db().WritePool()).Save(Bg(), vault, notes);
    ASSERT_TRUE(ok) << ok.error().Message();
  }

  // Notes that are only a path and a title (the basename), with a few words of body.
  static domain::Note At(const std::string& path) {
    // The folder and the extension both go: "b/entropy.md" gets the title "entropy".
    return NoteBuilder(path, domain::Basename(path)).Body("some words");
  }

  // Unwraps an answer without stopping the test: a failed query is recorded as a test failure and
  // a default T takes its place, so T must be default constructible. Check sizes with ASSERT
  // before indexing into what comes back.
  template <typename T>
  static T Must(base::Result<T> r) {
    // The streamed message is evaluated only when the check fails, so error() is not read from a
    // result that holds a value.
    EXPECT_TRUE(r) << r.error().Message();
    return r ? std::move(*r) : T{};
  }
};

// "to|ambiguous|toVault" of a resolved link, for compact expectations.
std::string Where(const domain::ResolvedLink& l) {
  // A link that leads nowhere has an empty path and vault and is not ambiguous, which gives
  // "|sure|".
  return l.To + "|" + (l.Ambiguous ? "guessed" : "sure") + "|" + l.ToVault;
}

TEST_F(NoteQueriesTest, NotesNamesFingerprintsAndProblems) {
  domain::Note first = NoteBuilder("z/First.md", "First").Body("# A\n# B\n").ID("01FIRSTID");
  first.Headings = {{1, "A", 0, 0}, {1, "B", 1, 4}};
  first.Problems = {"links: an entry has no target", "id is not text"};
  domain::Note broken = At("a/Broken.md");
  // This error has a column of its own, apart from the rows that hold a note's problems, and the
  // note is still saved.
  broken.FrontmatterErr = "yaml: mapping values are not allowed in this context";
  Save({first, At("b/entropy.md"), At("Entropy.md"), broken});
  // A source of another kind in the same vault, which the note queries have to leave out. Vault id
  // 1 relies on the default vault being the first one inserted.
  Exec(
      "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
      "VALUES (1, 'book.pdf', 'book', 5, 6)");

  auto prints = Must(q().Fingerprints(Bg(), kVault));
  // Counted before the lookups below, since operator[] would add an entry for a missing path and
  // hide its absence.
  ASSERT_EQ(prints.size(), 4u);
  // The 8 bytes of the body; this note has no frontmatter that would add to its size.
  EXPECT_EQ(prints["z/First.md"].Size, 8);
  EXPECT_EQ(prints["z/First.md"].MTime, 1700000000000000000);
  EXPECT_EQ(prints["z/First.md"].Path, "z/First.md");
  EXPECT_FALSE(prints.contains("book.pdf"));

  // The case of the question does not matter, but the order of the answer is by bytes: "E" sorts
  // before "b".
  EXPECT_THAT(Must(q().Named(Bg(), kVault, "ENTROPY")), ElementsAre("Entropy.md", "b/entropy.md"));
  // Names are held without their extension, so asking with ".md" matches nothing.
  EXPECT_THAT(Must(q().Named(Bg(), kVault, "entropy.md")), IsEmpty());

  // Of four paths, the book and the missing one are simply absent from the answer; neither makes
  // the query fail.
  auto refs = Must(q().Notes(Bg(), kVault, {"z/First.md", "book.pdf", "nowhere.md", "Entropy.md"}));
  EXPECT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs["z/First.md"], (domain::NoteRef{"z/First.md", "First", "01FIRSTID"}));
  EXPECT_EQ(refs["Entropy.md"], (domain::NoteRef{"Entropy.md", "Entropy", ""}));
  EXPECT_THAT(Must(q().Notes(Bg(), kVault, {})), IsEmpty());

  // This note sorts last by path yet comes first in the saved batch, so path order cannot be what
  // picks it.
  EXPECT_EQ(Must(q().Opening(Bg(), kVault)), (domain::NoteRef{"z/First.md", "First", "01FIRSTID"}));
  // The 4 includes the note whose frontmatter could not be read and leaves out the book.
  EXPECT_EQ(Must(q().Summary(Bg(), kVault)), (domain::VaultSummary{4, 2}));

  // Problems come back one entry each, in the order the note listed them. The unreadable
  // frontmatter of a/Broken.md is not among them; it is answered by the separate query below.
  auto noted = Must(q().Noted(Bg(), kVault));
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].Path + ": " + noted[0].Detail, "z/First.md: links: an entry has no target");
  EXPECT_EQ(noted[1].Path + ": " + noted[1].Detail, "z/First.md: id is not text");
  auto unreadable = Must(q().Unreadable(Bg(), kVault));
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].Path, "a/Broken.md");
  EXPECT_EQ(unreadable[0].Detail, "yaml: mapping values are not allowed in this context");
}

TEST_F(NoteQueriesTest, AVaultTheIndexDoesNotHoldHasEmptyAnswers) {
  // The default vault holds a note that would match the questions below, so an answer that ignored
  // the vault would not be empty.
  Save({At("a.md")});
  const std::string nope = "01NOPE";
  EXPECT_THAT(Must(q().Fingerprints(Bg(), nope)), IsEmpty());
  EXPECT_THAT(Must(q().Named(Bg(), nope, "a")), IsEmpty());
  EXPECT_THAT(Must(q().Names(Bg(), nope, "a", 10)), IsEmpty());
  EXPECT_THAT(Must(q().Notes(Bg(), nope, {"a.md"})), IsEmpty());
  // Where a single note is asked for, its absence is nullopt and not an error.
  EXPECT_EQ(Must(q().Opening(Bg(), nope)), std::nullopt);
  EXPECT_THAT(Must(q().Search(Bg(), nope, "words", 10)), IsEmpty());
  EXPECT_EQ(Must(q().Summary(Bg(), nope)), domain::VaultSummary{});
  EXPECT_THAT(Must(q().Links(Bg(), nope, "a.md")), IsEmpty());
  EXPECT_THAT(Must(q().Backlinks(Bg(), nope, "a.md")), IsEmpty());
  EXPECT_THAT(Must(q().Ambiguous(Bg(), nope)), IsEmpty());
  EXPECT_THAT(Must(q().Dangling(Bg(), nope)), IsEmpty());
  EXPECT_THAT(Must(q().Noted(Bg(), nope)), IsEmpty());
  EXPECT_THAT(Must(q().Unreadable(Bg(), nope)), IsEmpty());
  // A vault with no note opens on nothing.
  Exec("INSERT INTO vaults (identifier, name, path) VALUES ('01EMPTY', 'e', '/e')");
  EXPECT_EQ(Must(q().Opening(Bg(), "01EMPTY")), std::nullopt);
}

TEST_F(NoteQueriesTest, ThePaletteFindsTitlesThenHeadingsAsTheyAreTyped) {
  domain::Note gas = NoteBuilder("gas.md", "Gas laws").Body("# Entropy of a gas\nWords.\n");
  gas.Headings = {{1, "Entropy of a gas", 0, 0}};
  domain::Note crowded = NoteBuilder("crowded.md", "Crowded").Body("text");
  for (int i = 0; i < 5; ++i) {
    std::string text = "Entropy";
    for (int j = 0; j < i; ++j) text += " and more words";
    crowded.Headings.push_back({2, text, i, 0});
  }
  Save({NoteBuilder("Entropy.md", "Entropy").Body("x"), gas, crowded,
        NoteBuilder("music.md", "\xF0\x9D\x84\x9E clef entropy").Body("x")});
  // A matching title in another vault, which must stay out of the answers.
  Save({NoteBuilder("other.md", "Entropy elsewhere").Body("x")}, "01OTHER");

  // The limit of 20 is well above the five expected hits, so it is not what shortens the list. A
  // prefix hit marks the whole word: "ent" gives [0,7) for "Entropy". In music.md the clef takes
  // units 0 and 1 and "clef" runs from 3 to 7, which puts "entropy" at [8,15).
  auto found = Must(q().Names(Bg(), kVault, "ent", 20));
  std::vector<std::string> shown;
  for (const auto& m : found) {
    std::string at;
    for (const auto& s : m.At)
      at += "[" + std::to_string(s.From) + "," + std::to_string(s.To) + ")";
    shown.push_back(m.Path + "|" + m.Title + "|" + m.Heading + "|" + std::to_string(m.Line) + "|" +
                    at);
  }
  // Titles first, best first; then headings, at most two per note. The character above U+FFFF
  // counts two UTF-16 units.
  EXPECT_THAT(shown, ElementsAre("Entropy.md|Entropy||0|[0,7)",
                                 "music.md|\xF0\x9D\x84\x9E clef entropy||0|[8,15)",
                                 "crowded.md|Crowded|Entropy|0|[0,7)",
                                 "crowded.md|Crowded|Entropy and more words|1|[0,7)",
                                 "gas.md|Gas laws|Entropy of a gas|0|[0,7)"));

  // Every typed word must match; the last one is a prefix.
  auto two = Must(q().Names(Bg(), kVault, "entropy  g", 20));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].Heading, "Entropy of a gas");
  // In "Entropy of a gas" the first word ends at 7 and "gas" starts at 13. The typed "g" marks all
  // of "gas", and the doubled space adds no empty word.
  EXPECT_EQ(two[0].At, (std::vector<domain::Span>{{0, 7}, {13, 16}}));

  // The limit covers titles and headings together: one hit is left of the five found above.
  EXPECT_EQ(Must(q().Names(Bg(), kVault, "ent", 1)).size(), 1u);
  // Text without a single word in it is a question with no answer, not an error.
  for (const char* typed : {"", "   ", "\"", "-", "(", "*", "\"\""}) {
    EXPECT_THAT(Must(q().Names(Bg(), kVault, typed, 5)), IsEmpty()) << typed;
  }

  // A limit below one is refused with a message, unlike text without words, which succeeds with
  // nothing.
  for (int limit : {0, -3}) {
    auto bad = q().Names(Bg(), kVault, "ent", limit);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "titles limit must be positive, got " + std::to_string(limit));
  }
}

TEST_F(NoteQueriesTest, UnmarkingCountsUtf16UnitsOfTheUnmarkedText) {
  struct Case {
    std::string marked;
    std::string text;
    std::vector<domain::Span> at;
  };
  // The byte \x02 opens a marked run and \x03 closes it. The literals are split because a hex
  // escape takes in every hex digit after it, so "\x02ab" would not be \x02 followed by "ab".
  // Spans count UTF-16 units, not bytes: a two-byte accented letter moves the next span by 1, a
  // four-byte emoji by 2.
  const Case cases[] = {
      {"plain", "plain", {}},
      {"\x02"
       "ab\x03"
       " c \x02"
       "d\x03",
       "ab c d",
       {{0, 2}, {5, 6}}},
      {"\xC3\xA9\x02"
       "x\x03",
       "\xC3\xA9x",
       {{1, 2}}},
      {"\xF0\x9F\x98\x80\x02"
       "y\x03",
       "\xF0\x9F\x98\x80y",
       {{2, 3}}},
      {"\x02\x03"
       "a\x03"
       "b\x02",
       "ab",
       {}},  // empty, unopened and unclosed runs
  };
  for (const Case& c : cases) {
    auto [text, at] = Unmark(c.marked);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(at, c.at) << c.text;
  }
}

TEST_F(NoteQueriesTest, SearchFindsNotesByAllTheirWordsOnceEach) {
  std::string many;
  // 120 sentences of 50 bytes make a body of 6000 bytes, enough for several windows that each hold
  // both words. Without grouping by note, many.md would be listed more than once.
  for (int i = 0; i < 120; ++i) many += "entropy rises while heat flows through the walls. ";
  Save({NoteBuilder("many.md", "Many").Body(many),
        NoteBuilder("once.md", "Once").Body("Heat flows once, and entropy rises."),
        NoteBuilder("heat.md", "Heat only").Body("Nothing but heat here."),
        NoteBuilder("titled.md", "Entropy in the title").Body("Heat is the body's only word.")});
  Save({NoteBuilder("other.md", "Other vault").Body("entropy and heat")}, "01OTHER");
  // A book in the same vault with both words in its text; it has to stay out of a search for
  // notes.
  chunk::Window book;
  book.Text = "entropy heat in a book";
  book.Length = 10;
  ASSERT_TRUE(
      chunk::Repository(db().WritePool())
          .SaveExtraction(Bg(), kVault, {"b.pdf", domain::KindBook, 1, 1, "", "", ""}, {book}));
  // Makes sure many.md really was cut into several windows, else the test would prove nothing
  // about repeats. It is source 1 because it was saved first.
  ASSERT_GT(Int("SELECT count(*) FROM chunks WHERE source_id = 1"), 2);

  // The title opens the text of a note's window, so titled.md matches with "entropy" from its
  // title and "heat" from its body. The note heat.md lacks "entropy" and drops out.
  auto found = Must(q().Search(Bg(), kVault, "entropy heat", 10));
  std::vector<std::string> paths;
  for (const auto& m : found) paths.push_back(m.Path);
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre("many.md", "once.md", "titled.md"));
  EXPECT_EQ(found.size(), 3u);
  // The limit counts notes, not windows; the many windows of many.md must not use up both places.
  EXPECT_EQ(Must(q().Search(Bg(), kVault, "entropy heat", 2)).size(), 2u);
  EXPECT_EQ(Must(q().Search(Bg(), kVault, "heat", 10)).size(), 4u);
  // Words are whole words; a quote typed is a character, not syntax.
  EXPECT_THAT(Must(q().Search(Bg(), kVault, "entro", 10)), IsEmpty());
  EXPECT_THAT(Must(q().Search(Bg(), kVault, "\"heat", 10)).size(), 4u);
  for (const char* typed : {"", " \t ", "--", "\"\""}) {
    EXPECT_THAT(Must(q().Search(Bg(), kVault, typed, 10)), IsEmpty()) << typed;
  }
  auto bad = q().Search(Bg(), kVault, "heat", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "search limit must be positive, got 0");
}

// Notes rank by their best window, equal notes by the order they were first saved in, and
// windows of another vault or of a book never take a note's seat, however well they score.
TEST_F(NoteQueriesTest, SearchRanksNotesByTheirBestWindow) {
  std::vector<domain::Note> notes;
  // Note i holds the word i % 5 + 1 times, so n00, n05 and n10 have one each and differ only in
  // the number in their title. Such groups put the order among equal notes to the test.
  for (int i = 0; i < 12; ++i) {
    std::string body = "A line about something else entirely, to give the window weight.\n\n";
    for (int k = 0; k < i % 5; ++k) body += "tide ";
    body += "tide rises.\n\nAnother paragraph without the word, long enough to stand apart.\n";
    notes.push_back(NoteBuilder(fmt::format("n{:02}.md", i), fmt::format("Note {}", i)).Body(body));
  }
  Save(notes);
  // The densest uses of the word sit outside the notes asked for, here in another vault and below
  // in a book. If they were cut away only after the limit was applied, the short answers would
  // come out too short.
  Save({NoteBuilder("other.md", "Other").Body("tide tide tide tide tide tide")}, "01OTHER");
  chunk::Window book;
  book.Text = "tide tide tide tide tide tide tide";
  book.Length = 10;
  ASSERT_TRUE(chunk::Repository(db().WritePool())
                  .SaveExtraction(Bg(), kVault, {"b.pdf", domain::KindBook, 1, 1, "", "", ""},
                                  {book}));

  // What grouping every hit by its note answers.
  const std::vector<std::string> grouped = Column(
      "SELECT s.path FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid "
      "JOIN notes n ON n.source_id = c.source_id JOIN sources s ON s.id = c.source_id "
      "WHERE chunks_fts MATCH '\"tide\"' AND c.vault_id = (SELECT id FROM vaults WHERE "
      "identifier = '01VAULT') GROUP BY c.source_id ORDER BY min(chunks_fts.rank), c.source_id");
  // The reference query takes the smallest rank per source, since a better match has a lower rank.
  // It has to see all twelve notes before its beginnings can serve as expected answers.
  ASSERT_EQ(grouped.size(), 12u);
  // Limits below, at and above the twelve notes. Each answer must equal the beginning of the full
  // ranking, so 3 gives its first three and 20 gives all twelve.
  for (int limit : {1, 3, 7, 12, 20}) {
    std::vector<std::string> paths;
    for (const auto& m : Must(q().Search(Bg(), kVault, "tide", limit))) paths.push_back(m.Path);
    const std::vector<std::string> want(
        grouped.begin(), grouped.begin() + std::min<std::size_t>(limit, grouped.size()));
    EXPECT_EQ(paths, want) << "limit " << limit;
  }
}

// Whatever is typed reaches the full-text index only as quoted words: no text makes a question
// fail, and a NUL parts words as white space does.
TEST_F(NoteQueriesTest, NoTypedTextMakesAQuestionFail) {
  Save({NoteBuilder("heat.md", "Heat flows").Body("Heat flows into the cold box.")});
  // The length is passed because a plain literal would end at the NUL: 4 letters, the NUL and 5
  // letters make 10.
  const std::string nul("heat\0flows", 10);
  // Operators, a column filter, unbalanced quotes, invalid and cut-off UTF-8 and a zero-width
  // space. Only success is asked of these; whether they find something is left open.
  for (const std::string& typed :
       {nul, std::string("\0", 1), std::string("\"\0\"", 3), std::string("--"), std::string("*"),
        std::string("\"*"), std::string("a*b"), std::string("NEAR(heat flows, 2)"),
        std::string("heat:"), std::string("^"), std::string("\xff\xfe"), std::string("\xe2\x82"),
        std::string("(\""), std::string("\u200b"), std::string("heat AND OR NOT")}) {
    auto names = q().Names(Bg(), kVault, typed, 10);
    EXPECT_TRUE(names) << names.error().Message();
    auto words = q().Search(Bg(), kVault, typed, 10);
    EXPECT_TRUE(words) << words.error().Message();
  }
  // With the NUL as a separator, "heat" and "flows" are two words and both are found.
  EXPECT_EQ(Must(q().Names(Bg(), kVault, nul, 10)).size(), 1u);
  EXPECT_EQ(Must(q().Search(Bg(), kVault, nul, 10)).size(), 1u);
}

// Where one link by name leads, each case in a vault of its own.
TEST_F(NoteQueriesTest, LinksByNameResolveToTheNoteTheyMean) {
  struct Case {
    // Paths without ".md" are stored as books and not as notes.
    std::vector<std::string> notes;
    std::string from;
    std::string name;
    // A final "V" stands for the vault of the case, whose identifier is made up in the loop.
    std::string want;  // Where()
  };
  const Case cases[] = {
      // The name with ".md" is a candidate's path without regard to case.
      {{"Entropy.md", "b/entropy.md"}, "a/x.md", "entropy", "Entropy.md|sure|V"},
      // The same beside the writing note.
      {{"a/Entropy.md", "b/Entropy.md"}, "b/x.md", "entropy", "b/Entropy.md|sure|V"},
      // Else the candidate sharing the most leading folders, guessed.
      {{"a/Entropy.md", "c/e/Entropy.md"}, "c/d/x.md", "entropy", "c/e/Entropy.md|guessed|V"},
      // A tie goes to the first in path order; a root note's folder is ".".
      {{"q/x.md", "p/x.md"}, "root.md", "x", "p/x.md|guessed|V"},
      // A path that is not there still finds the note by its basename.
      {{"other/Entropy.md"}, "x.md", "notes/Entropy", "other/Entropy.md|sure|V"},
      // A written extension stays; only notes are candidates.
      {{"Entropy.md", "Entropy.pdf"}, "x.md", "Entropy.pdf", "Entropy.md|sure|V"},
      // An exact path settles a shared name.
      {{"a/Entropy.md", "b/Entropy.md"}, "c/x.md", "a/Entropy", "a/Entropy.md|sure|V"},
      {{"a/Entropy.md", "b/Entropy.md"}, "c/x.md", "B/ENTROPY.MD", "b/Entropy.md|sure|V"},
      // Case folding beyond ASCII when a path is compared.
      {{"\xC3\xA9t\xC3\xA9/Cafe.md", "x/cafe.md"},
       "r.md",
       "\xC3\x89T\xC3\x89/CAFE",
       "\xC3\xA9t\xC3\xA9/Cafe.md|sure|V"},
      {{"Entropy.md"}, "x.md", "Missing", "|sure|"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A vault for each case keeps the notes of one case from becoming candidates in another.
    const std::string vault = "01CASE" + std::to_string(++n);
    std::vector<domain::Note> notes;
    for (const auto& p : c.notes) {
      if (p.ends_with(".md")) notes.push_back(At(p));
    }
    notes.push_back(NoteBuilder(c.from, "from").Body("x").Name(c.name));
    Save(notes, vault);
    for (const auto& p : c.notes) {
      if (!p.ends_with(".md")) {
        // This has to follow Save, which creates the vault: with no matching vault row the INSERT
        // would add nothing and raise no error.
        Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) SELECT id, '" + p +
             "', 'book', 1, 1 FROM vaults WHERE identifier = '" + vault + "'");
      }
    }
    auto links = Must(q().Links(Bg(), vault, c.from));
    ASSERT_EQ(links.size(), 1u) << c.name;
    EXPECT_EQ(links[0].From, c.from);
    std::string want = c.want;
    // In the first case "Entropy.md|sure|V" becomes "Entropy.md|sure|01CASE1". A link that leads
    // nowhere ends in "|" and stays as it is.
    if (want.ends_with("|V")) want = want.substr(0, want.size() - 1) + vault;
    EXPECT_EQ(Where(links[0]), want) << c.name << " from " << c.from;
  }
}

TEST_F(NoteQueriesTest, LinksOfANoteAreResolvedOncePerTarget) {
  Save({At("Heat.md"), At("Work.md"), NoteBuilder("Power.md", "Power").Body("x").ID("01POWER"),
        NoteBuilder("n.md", "N")
            .Body("x")
            .Link("name", "Heat", "parent", "topic", "why", "Heat!")  // frontmatter
            .Name("Work")                                             // prose, then typed below
            .Name("heat")                                             // prose: same as the parent
            .Link("name", "Work.md", "child")
            .Name("nowhere")
            .Name("nowhere")
            .Link("note", "01POWER")
            .Name("Power")
            .Link("https", "example.org")});

  // Nine links come down to five, in the order their targets first appear. A link with a role
  // replaces a plain one to the same note, as "Work.md" does "Work". Otherwise the first stays, so
  // the identifier wins over the later name "Power". The two "nowhere" links merge although they
  // resolve to nothing.
  auto links = Must(q().Links(Bg(), kVault, "n.md"));
  std::vector<std::string> shown;
  for (const auto& l : links) {
    shown.push_back(l.Link.Target.String() + " " + l.Link.Role.str() + " -> " + Where(l));
  }
  EXPECT_THAT(shown, ElementsAre("name://Heat parent -> Heat.md|sure|01VAULT",
                                 "name://Work.md child -> Work.md|sure|01VAULT",
                                 "name://nowhere ref -> |sure|",
                                 "note://01POWER ref -> Power.md|sure|01VAULT",
                                 "https://example.org ref -> |sure|"));
  EXPECT_EQ(links[0].Link.Type, "topic");
  EXPECT_EQ(links[0].Link.Note, "why");
  EXPECT_EQ(links[0].Link.Label, "Heat!");
  EXPECT_THAT(Must(q().Links(Bg(), kVault, "nowhere.md")), IsEmpty());
}

TEST_F(NoteQueriesTest, LinksByIdentifierReachAnyVaultAndAreNotMergedAcrossVaults) {
  Save({NoteBuilder("Same.md", "Here").Body("x").ID("01DUP"), At("Here.md"),
        NoteBuilder("n.md", "N")
            .Body("x")
            .Link("note", "01FAR")
            .Name("Here")
            .Link("note", "01DUP")});
  Save({NoteBuilder("Here.md", "Far").Body("x").ID("01FAR")}, "01OTHER");
  // Saved last and outside the asking vault, yet its identifier sorts before "01VAULT", so neither
  // the order of saving nor the home vault can explain the answer expected below.
  Save({NoteBuilder("Copy.md", "Copy").Body("x").ID("01DUP")}, "01AAA");

  auto links = Must(q().Links(Bg(), kVault, "n.md"));
  ASSERT_EQ(links.size(), 3u);
  // The same path in two vaults is two targets.
  EXPECT_EQ(Where(links[0]), "Here.md|sure|01OTHER");
  // A name is looked up in the writing note's own vault, although 01OTHER has a Here.md as well.
  EXPECT_EQ(Where(links[1]), "Here.md|sure|01VAULT");
  // Two notes claiming one identifier: the vault whose identifier sorts first.
  EXPECT_EQ(Where(links[2]), "Copy.md|sure|01AAA");
}

TEST_F(NoteQueriesTest, BacklinksAreTheLinksThatResolveToTheNote) {
  // In a/y.md the name "ENTROPY" resolves to the note beside it, a/Entropy.md, so only its link by
  // identifier counts here. From c/z.md no folder is shared with either candidate, and the tie
  // goes to a/, the first by path.
  Save({NoteBuilder("b/Entropy.md", "Entropy").Body("x").ID("01ENT"), At("a/Entropy.md"),
        NoteBuilder("b/x.md", "x").Body("x").Name("entropy"),  // beside: yes
        NoteBuilder("a/y.md", "y").Body("x").Name("ENTROPY").Link("note", "01ENT", "parent"),
        NoteBuilder("c/z.md", "z").Body("x").Name("entropy"),                     // guessed a/: no
        NoteBuilder("root.md", "r").Body("x").Name("Other").Name("b/Entropy")});  // exact: yes
  // The same path and link in another vault, which has no such note, must not be counted.
  Save({NoteBuilder("b/x.md", "x").Body("x").Name("entropy")}, "01OTHER");

  // Backlinks come ordered by the path of the writing note, and each keeps its target as it was
  // written.
  auto back = Must(q().Backlinks(Bg(), kVault, "b/Entropy.md"));
  std::vector<std::string> shown;
  for (const auto& l : back) shown.push_back(l.From + " " + l.Link.Target.String());
  EXPECT_THAT(shown, ElementsAre("a/y.md note://01ENT", "b/x.md name://entropy",
                                 "root.md name://b/Entropy"));
  for (const auto& l : back) {
    EXPECT_EQ(l.To, "b/Entropy.md");
    EXPECT_EQ(l.ToVault, kVault);
  }
  EXPECT_THAT(Must(q().Backlinks(Bg(), kVault, "nowhere.md")), IsEmpty());
}

TEST_F(NoteQueriesTest, DanglingAndAmbiguousLinks) {
  Save({At("a/Entropy.md"), At("c/e/Entropy.md"), At("other/Heat.md"),
        NoteBuilder("c/d/x.md", "x")
            .Body("x")
            .Name("entropy")                                // guessed: ambiguous
            .Name("nowhere")                                // dangling
            .Link("name", "gone", "parent", "t", "n", "l")  // dangling
            .Name("notes/Heat")                             // found by basename
            .Link("note", "01UNKNOWN")                      // never dangling
            .Link("https", "example.org"),
        NoteBuilder("a/y.md", "y").Body("x").Name("entropy").Name("a/Entropy").Name("zzz"),
        NoteBuilder("root.md", "r").Body("x").Name("c/e/Entropy")});

  auto dangling = Must(q().Dangling(Bg(), kVault));
  std::vector<std::string> shown;
  // Type, note and label are joined without a separator, so "t", "n" and "l" show as "tnl", while
  // a plain link leaves only the two spaces. The answer goes by writing note and then by place in
  // it: "nowhere" comes before "gone".
  for (const auto& l : dangling) {
    shown.push_back(l.From + " " + l.Link.Target.Value + " " + l.Link.Role.str() + " " +
                    l.Link.Type + l.Link.Note + l.Link.Label + " [" + l.To + "]");
  }
  EXPECT_THAT(shown, ElementsAre("a/y.md zzz ref  []", "c/d/x.md nowhere ref  []",
                                 "c/d/x.md gone parent tnl []"));

  // From c/d/x.md the candidate in c/e shares one leading folder and the one in a shares none, so
  // it is chosen but still counts as a guess. In a/y.md the same name is settled by the note
  // beside it.
  auto ambiguous = Must(q().Ambiguous(Bg(), kVault));
  ASSERT_EQ(ambiguous.size(), 1u);
  EXPECT_EQ(ambiguous[0].Resolved.From, "c/d/x.md");
  EXPECT_EQ(Where(ambiguous[0].Resolved), "c/e/Entropy.md|guessed|01VAULT");
  // All candidates are listed in path order, the chosen one included.
  EXPECT_THAT(ambiguous[0].Candidates, ElementsAre("a/Entropy.md", "c/e/Entropy.md"));
}

TEST_F(NoteQueriesTest, PickingFollowsTheOrderOfItsRules) {
  struct Case {
    std::string from, name;
    std::vector<std::string> candidates;
    std::string want;
    bool ambiguous;
  };
  // No candidate gives an empty path, and a single one is taken as certain. From q/r/x.md,
  // q/r/s/a.md shares two leading folders against one for q/a.md and wins as a guess. With
  // q/b/a.md and q/c/a.md both sharing one, the first listed wins. A relative name is resolved
  // from the writing note's folder, so "../a" in q means a.md at the root.
  const Case cases[] = {
      {"x.md", "a", {}, "", false},
      {"x.md", "a", {"q/a.md"}, "q/a.md", false},
      {"x.md", "A.MD", {"a.md", "q/a.md"}, "a.md", false},
      // Simple case folding: the Kelvin sign is a K.
      {"x.md", "\xE2\x84\xAA", {"k.md", "q/k.md"}, "k.md", false},
      {"q/r/x.md", "a", {"p/a.md", "q/a.md", "q/r/s/a.md"}, "q/r/s/a.md", true},
      {"q/r/x.md", "a", {"p/a.md", "q/b/a.md", "q/c/a.md"}, "q/b/a.md", true},
      // Folder names are compared with their case.
      {"Q/x.md", "a", {"p/s/a.md", "q/s/a.md"}, "p/s/a.md", true},
      // Beside the writing note, without regard to case.
      {"Q/x.md", "a", {"p/a.md", "q/a.md"}, "q/a.md", false},
      {"q/x.md", "../a", {"a.md", "p/a.md"}, "a.md", false},
  };
  for (const Case& c : cases) {
    auto [path, ambiguous] = Pick(c.from, c.name, c.candidates);
    EXPECT_EQ(path, c.want) << c.name << " from " << c.from;
    EXPECT_EQ(ambiguous, c.ambiguous) << c.name << " from " << c.from;
  }
}

}  // namespace
}  // namespace tarvo::adapter::index::note
