/*
 * Opens small notes given as literal bytes, applies one change through Document and compares the
 * whole of Bytes() with the expected text, so a stray byte anywhere fails. Most tests are tables
 * of cases run through a lambda that makes the change, with the case named by SCOPED_TRACE. A
 * change that succeeds is checked for its bytes and, where it returns one, its count; a refused
 * change is checked for its kind of error and for bytes left as they were. Each case opens its own
 * Document, so cases in a table do not affect one another.
 */
#include "core/markdown/document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/markdown/parse.hpp"

namespace tarvo::core::markdown {
namespace {

using domain::Address;
using domain::Link;
using domain::LinkRole;
using ::testing::HasSubstr;

// Returns a Document even when opening fails, because an ASSERT cannot stand in a function that
// returns a value. The failure is recorded with its message, and the caller carries on with an
// empty note, so later mismatches in the same case may only be echoes of the first.
Document MustOpen(std::string_view raw) {
  auto d = Document::Open(raw);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Message());
  return d ? std::move(*d) : *Document::Open("");
}

Address Name(std::string v) {
  return Address{"name", std::move(v)};
}

TEST(Document, WritesBackUnchangedFilesExactly) {
  // The inputs pair the shapes an editor is tempted to tidy: a byte-order mark, a block that is
  // never closed, an empty block, a closing fence without a line break, "..." inside the block,
  // and three kinds of line ending in one body.
  for (std::string raw : {
           std::string(""),
           std::string("just a body\nno frontmatter"),
           std::string("\xEF\xBB\xBF---\r\ntitle: T # c\r\n---\r\nbody\r\n"),
           std::string("---\nopen: never closed\nbody\n"),
           std::string("---\n---\n"),
           std::string("---\na: 1\n---"),
           std::string("---\n  # comment\n\nk: 'v'\n...\n---\nmixed\r\nlines\rhere\n"),
           std::string("\xEF\xBB\xBFno front\r\n"),
       }) {
    Document d = MustOpen(raw);
    EXPECT_EQ(d.Bytes(), raw);
  }
}

TEST(Document, ChoosesTheLineEnding) {
  struct Case {
    std::string raw, eol;
  };
  // CRLF is expected just where both breaks are CRLF. One lone "\n" or a stray "\r" among them
  // gives "\n", and so does a text without a break.
  for (const auto& c : std::vector<Case>{{"a\r\nb\r\n", "\r\n"},
                                         {"a\r\nb\n", "\n"},
                                         {"a\r\nb\r", "\n"},
                                         {"no break", "\n"},
                                         {"a\nb\n", "\n"}})
    EXPECT_EQ(MustOpen(c.raw).Eol(), c.eol) << c.raw;
}

TEST(Document, RefusesToOpenAnUnreadableFrontmatter) {
  struct Case {
    std::string raw, message;
  };
  // Messages are matched as substrings. The second one stops after "line " on purpose: the
  // position and the YAML reader's own wording that follow are not pinned down here.
  for (const auto& c : std::vector<Case>{
           {"---\n- a list\n---\n",
            "the frontmatter of this note cannot be read: it is not a mapping"},
           {"---\na: [\n---\n", "the frontmatter of this note cannot be read: line "},
       }) {
    auto d = Document::Open(c.raw);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(base::Is(d.error(), ErrUnreadable));
    EXPECT_THAT(d.error().Message(), HasSubstr(c.message));
  }
}

// One change applied to a note, and the exact bytes it must leave.
struct EditCase {
  std::string name;
  std::string before;
  // Returns the status of the change, so RunEdits can tell a refusal from a wrong result.
  std::function<base::Status(Document&)> change;
  std::string after;
};

// A refused change ends the whole run, since ASSERT returns from this helper and the cases after
// it are not tried. A byte mismatch is an EXPECT, so the loop goes on to the next case.
void RunEdits(const std::vector<EditCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = MustOpen(c.before);
    auto s = c.change(d);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(d.Bytes(), c.after);
  }
}

base::Status Title(Document& d, std::string t) {
  return d.SetTitle(t);
}

// A value is replaced over its full extent: the folded title of three lines shrinks to "title: T",
// while the blank line and the comment after it stay. A new key goes after the last one, with the
// indentation and line ending of the block, but before a "..." that ends the YAML document.
TEST(Document, SetsKeysTouchingOnlyTheirLines) {
  // In a single-quoted YAML value one line break folds into a space, and a blank line is what
  // reads back as a break. So "a\nb" is written as 'a, an empty line, then an indented b'.
  // Likewise yes, ": x" and a string of digits are quoted, or they would read as something other
  // than that text.
  RunEdits({
      {"replace keeps the comment after the value",
       "---\nid: X\n# note\ntitle: Old\n# after\n\nzeta: 1\n---\nbody\n",
       [](Document& d) { return Title(d, "New"); },
       "---\nid: X\n# note\ntitle: New\n# after\n\nzeta: 1\n---\nbody\n"},
      {"a multi-line value is replaced whole",
       "---\ntitle: >\n  folded\n  text\n\n# c\nz: 1\n---\n",
       [](Document& d) { return Title(d, "T"); }, "---\ntitle: T\n\n# c\nz: 1\n---\n"},
      {"new key at the end, CRLF kept", "\xEF\xBB\xBF---\r\nz: 1\r\n---\r\nb\r\n",
       [](Document& d) { return Title(d, "T"); },
       "\xEF\xBB\xBF---\r\nz: 1\r\ntitle: T\r\n---\r\nb\r\n"},
      {"quoted when YAML would misread it", "---\n---\n",
       [](Document& d) { return Title(d, ": x"); }, "---\ntitle: ': x'\n---\n"},
      {"the word yes is quoted", "---\n---\n", [](Document& d) { return Title(d, "yes"); },
       "---\ntitle: 'yes'\n---\n"},
      {"a title over lines", "---\n---\n", [](Document& d) { return Title(d, "a\nb"); },
       "---\ntitle: 'a\n\n  b'\n---\n"},
      {"line endings of a written value follow the note", "---\r\n---\r\n",
       [](Document& d) { return Title(d, "a\nb"); }, "---\r\ntitle: 'a\r\n\r\n  b'\r\n---\r\n"},
      {"identifier on a note without frontmatter",
       "\xEF\xBB\xBF"
       "body\r\nmore\r\n",
       [](Document& d) { return d.SetIdentifier("01ARZ3NDEKTSV4RRFFQ69G5FAV"); },
       "\xEF\xBB\xBF---\r\nid: 01ARZ3NDEKTSV4RRFFQ69G5FAV\r\n---\r\nbody\r\nmore\r\n"},
      {"an identifier YAML would read as a number is quoted", "---\n---\n",
       [](Document& d) { return d.SetIdentifier("01234567890123456789012345"); },
       "---\nid: '01234567890123456789012345'\n---\n"},
      {"keys of an indented mapping keep its indentation", "---\n  a: 1\n---\n",
       [](Document& d) { return Title(d, "T"); }, "---\n  a: 1\n  title: T\n---\n"},
      {"new keys go before an explicit end of document", "---\na: 1\n...\n# tail\n---\n",
       [](Document& d) { return Title(d, "T"); }, "---\na: 1\ntitle: T\n...\n# tail\n---\n"},
      {"an empty frontmatter of comments", "---\n# only\n---\n",
       [](Document& d) { return Title(d, "T"); }, "---\n# only\ntitle: T\n---\n"},
      {"unicode before the key", "---\nname: Ünïcödé 日本\ntitle: Old\n---\n",
       [](Document& d) { return Title(d, "Neu"); }, "---\nname: Ünïcödé 日本\ntitle: Neu\n---\n"},
  });
}

TEST(Document, RefusesFrontmatterChangesItCannotMakeSafely) {
  struct Case {
    std::string name, raw;
    // Does two jobs: it is the error expected, and it also picks which change is tried below.
    base::Error want;
  };
  // In the anchor case title defines &t and copy refers to it. Writing a plain "New" over the
  // title would drop the definition and leave *t pointing at nothing, hence ErrDisturbs.
  std::vector<Case> cases = {
      {"never closed", "---\ntitle: x\n", ErrUnterminated},
      {"flow mapping", "---\n{title: x}\n---\n", ErrInline},
      {"list in brackets", "---\ntags: [a, b]\n---\n", ErrInline},
      {"links written as text", "---\nlinks: Plans\n---\n", ErrLinksNotAList},
      {"anchor used elsewhere", "---\ntitle: &t Old\ncopy: *t\n---\n", ErrDisturbs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = MustOpen(c.raw);
    // The links case needs a change that touches links, so it adds one. The other cases set the
    // title.
    base::Status s = c.want.SameAs(ErrLinksNotAList)
                         ? d.AddLink(Link{Name("P"), domain::RoleParent})
                         : d.SetTitle("New");
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(base::Is(s.error(), c.want)) << s.error().Message();
    // A refusal must be complete: no half-made edit may stay in the document.
    EXPECT_EQ(d.Bytes(), c.raw);
  }
}

// A first link creates the key with entries indented by two spaces. Later links copy the
// indentation of the list that is there, so a list whose dashes stand at column zero keeps them
// there. The new entry follows the last entry directly, ahead of comments that trail the list.
TEST(Document, AddsLinks) {
  const Link plans{Name("Plans"), domain::RoleParent};
  // A duplicate is judged by the address a target parses to, together with the role. '[[Plans#x]]'
  // as parent already covers Plans as parent, so nothing is written, whereas Plans as child does
  // not, and a second entry appears.
  RunEdits({
      {"first link makes the key", "---\ntitle: T\n---\nb\n",
       [&](Document& d) { return d.AddLink(plans); },
       "---\ntitle: T\nlinks:\n  - to: Plans\n    role: parent\n---\nb\n"},
      {"a link on a note without frontmatter", "b\n", [&](Document& d) { return d.AddLink(plans); },
       "---\nlinks:\n  - to: Plans\n    role: parent\n---\nb\n"},
      {"after the last entry, before trailing comments",
       "---\nlinks:\n- to: A\n  role: child # c\n# end of links\n\ntitle: T\n---\n",
       [&](Document& d) { return d.AddLink(plans); },
       "---\nlinks:\n- to: A\n  role: child # c\n- to: Plans\n  role: parent\n# end of "
       "links\n\ntitle: T\n---\n"},
      {"same target and role changes nothing",
       "---\nlinks:\n  - to: '[[Plans#x]]'\n    role: parent\n---\n",
       [&](Document& d) { return d.AddLink(plans); },
       "---\nlinks:\n  - to: '[[Plans#x]]'\n    role: parent\n---\n"},
      {"another role adds a second entry", "---\nlinks:\n  - to: Plans\n    role: child\n---\n",
       [&](Document& d) { return d.AddLink(plans); },
       "---\nlinks:\n  - to: Plans\n    role: child\n  - to: Plans\n    role: parent\n---\n"},
      {"an empty links key becomes a list", "---\nlinks: # none yet\nz: 1\n---\n",
       [&](Document& d) { return d.AddLink(plans); },
       "---\nlinks: # none yet\n  - to: Plans\n    role: parent\nz: 1\n---\n"},
      {"an explicit null is replaced", "---\nlinks: ~\nz: 1\n---\n",
       [&](Document& d) { return d.AddLink(plans); },
       "---\nlinks:\n  - to: Plans\n    role: parent\nz: 1\n---\n"},
      {"all fields, identity target", "---\n---\n",
       [&](Document& d) {
         // Shows the order in which the fields are written: to, role, type, note, label. The note
         // holds ": ", which YAML would take for a key, so it is quoted and its apostrophe
         // doubled. "see also" can stay bare.
         return d.AddLink(Link{Address{"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}, domain::RoleJump,
                               "see also", "it's: here", "Label"});
       },
       "---\nlinks:\n  - to: note://01ARZ3NDEKTSV4RRFFQ69G5FAV\n    role: jump\n    type: see "
       "also\n    note: 'it''s: here'\n    label: Label\n---\n"},
  });
}

TEST(Document, RemovesUpdatesAndReaimsLinks) {
  // Shared by several cases. The blank line and the comment between the entries show that removing
  // or rewriting one entry leaves its surroundings alone.
  const std::string two =
      "---\nlinks:\n  - to: Plans\n    role: parent\n\n  # between\n  - to: Other\n    role: "
      "child\ntitle: T\n---\n";
  struct Case {
    std::string name, before;
    std::function<base::Result<int>(Document&)> change;
    // Number of entries the change reports. Zero is a success with nothing to do, not an error,
    // and then the bytes must equal the input.
    int count;
    std::string after;
  };
  // An empty LinkRole matches whatever role an entry has. An entry with a key such as weight can
  // be removed but is skipped when re-aiming. Re-aiming swaps the name alone and keeps the written
  // form: "[[Plans#Part|shown]]" becomes "[[Goals 2#Part|shown]]", quotes included. A name such as
  // "a|b" would be cut at the bar when read back, so it changes nothing.
  std::vector<Case> cases = {
      {"remove one keeps the rest", two,
       [](Document& d) { return d.RemoveLink(Name("Plans"), LinkRole()); }, 1,
       "---\nlinks:\n\n  # between\n  - to: Other\n    role: child\ntitle: T\n---\n"},
      {"role must match", two,
       [](Document& d) { return d.RemoveLink(Name("Plans"), domain::RoleChild); }, 0, two},
      {"the only entry takes the key with it",
       "---\na: 1\nlinks:\n  - to: Plans\n    role: parent\n# after\nb: 2\n---\n",
       [](Document& d) { return d.RemoveLink(Name("Plans"), domain::RoleParent); }, 1,
       "---\na: 1\n# after\nb: 2\n---\n"},
      {"entries with keys of their own are removed too",
       "---\nlinks:\n  - to: Plans\n    role: parent\n    weight: 3\n  - to: X\n    role: "
       "ref\n---\n",
       [](Document& d) { return d.RemoveLink(Name("Plans"), LinkRole()); }, 1,
       "---\nlinks:\n  - to: X\n    role: ref\n---\n"},
      {"update rewrites the entry", two,
       [](Document& d) {
         // The target in the given link is not used: the entry still says "to: Other" afterwards.
         // The empty type and label ask for no change to those fields.
         return d.UpdateLink(Name("Other"),
                             Link{Name("ignored"), domain::RoleJump, "", "a note", ""});
       },
       1,
       "---\nlinks:\n  - to: Plans\n    role: parent\n\n  # between\n  - to: Other\n    role: "
       "jump\n    note: a note\ntitle: T\n---\n"},
      {"re-aim keeps single quotes", "---\nlinks:\n  - to: 'Plans'   # c\n    role: parent\n---\n",
       [](Document& d) { return d.PointLinksAt(Name("Plans"), "Goals"); }, 1,
       "---\nlinks:\n  - to: 'Goals'   # c\n    role: parent\n---\n"},
      {"re-aim keeps brackets and heading",
       "---\nlinks:\n  - to: \"[[Plans#Part|shown]]\"\n    role: child\n---\n",
       [](Document& d) { return d.PointLinksAt(Name("Plans"), "Goals 2"); }, 1,
       "---\nlinks:\n  - to: \"[[Goals 2#Part|shown]]\"\n    role: child\n---\n"},
      {"re-aim of a plain value after unicode",
       "---\nt: 日本\nlinks:\n- to: Plans\n  role: ref\n---\n",
       [](Document& d) { return d.PointLinksAt(Name("Plans"), "Ziel"); }, 1,
       "---\nt: 日本\nlinks:\n- to: Ziel\n  role: ref\n---\n"},
      {"re-aim skips entries that are not ours",
       "---\nlinks:\n  - to: Plans\n    role: parent\n    weight: 1\n---\n",
       [](Document& d) { return d.PointLinksAt(Name("Plans"), "Goals"); }, 0,
       "---\nlinks:\n  - to: Plans\n    role: parent\n    weight: 1\n---\n"},
      {"re-aim at a name that cannot stand bare", two,
       [](Document& d) { return d.PointLinksAt(Name("Plans"), "a|b"); }, 0, two},
      {"re-aim of an item whose dash stands alone",
       "---\nlinks:\n  -\n    to: Plans\n    role: parent\n  - to: Plans\n    role: child\n---\n",
       [](Document& d) { return d.PointLinksAt(Name("Plans"), "New"); }, 2,
       "---\nlinks:\n  -\n    to: New\n    role: parent\n  - to: New\n    role: child\n---\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = MustOpen(c.before);
    auto r = c.change(d);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.count);
    EXPECT_EQ(d.Bytes(), c.after);
  }
}

// Both entries reach Plans, but the second carries weight. The first could be rewritten, yet it
// must stay as it was too: an update covers the entries it matches together or refuses as a whole.
TEST(Document, UpdateRefusesEntriesWithKeysOfTheirOwn) {
  const std::string raw =
      "---\nlinks:\n  - to: Plans\n    role: child\n  - to: '[[Plans]]'\n    role: parent\n    "
      "weight: 3\n---\n";
  Document d = MustOpen(raw);
  auto r = d.UpdateLink(Name("Plans"), Link{Name("Plans"), domain::RoleJump});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrNotOurs));
  EXPECT_EQ(r.error().Message(),
            "this link carries something the application does not own: name://Plans");
  EXPECT_EQ(d.Bytes(), raw);
}

TEST(Document, ChangesTheBody) {
  struct Case {
    std::string name, before;
    std::function<base::Result<int>(Document&)> change;
    // Means what the operation reports: links re-aimed for prose, 1 or 0 for a heading that was
    // set or not found, and a plain 0 where there is nothing to count.
    int result;
    std::string after;
  };
  // Fits changes that return a bare status into the table's Result<int>, passing a refusal on as
  // it is.
  auto ok = [](base::Status s) -> base::Result<int> {
    if (!s) return base::Fail(s.error());
    return 0;
  };
  // Keeps "no such heading" (0) apart from a refused text, which arrives as an error.
  auto heading = [](Document& d, std::string_view text) -> base::Result<int> {
    auto r = d.SetHeading(text);
    if (!r) return base::Fail(r.error());
    return *r ? 1 : 0;
  };
  // Setting a heading passes over "# fenced", as it stands in a code fence, and changes the first
  // real level-one heading. Prose links inside a fence are re-aimed all the same. Of the links in
  // that case three count: [[Old]], [[ Old#Part|shown]] and [[Old|in fence]]. [[Older]] and
  // [[old]] are other names, and a link broken over two lines is not taken for one.
  std::vector<Case> cases = {
      {"body gets the note's line endings", "---\r\na: 1\r\n---\r\nold\r\n",
       [&](Document& d) {
         d.SetBody("one\ntwo\rthree");
         return 0;
       },
       0, "---\r\na: 1\r\n---\r\none\r\ntwo\r\nthree\r\n"},
      {"a body that ended without a line break keeps ending so", "\xEF\xBB\xBF# T\r\nlast",
       [&](Document& d) {
         d.SetBody("# T\nlast words");
         return 0;
       },
       0, "\xEF\xBB\xBF# T\r\nlast words"},
      {"empty body stays empty", "---\na: 1\n---\nold\n",
       [&](Document& d) {
         d.SetBody("");
         return 0;
       },
       0, "---\na: 1\n---\n"},
      {"set heading keeps the CR", "x\r\n```\n# fenced\n```\n# Old\r\n# Second\r\n",
       [&](Document& d) { return heading(d, "New"); }, 1,
       "x\r\n```\n# fenced\n```\n# New\r\n# Second\r\n"},
      {"no level-one heading, no change", "## Two\ntext\n",
       [&](Document& d) { return heading(d, "New"); }, 0, "## Two\ntext\n"},
      {"insert on an empty body", "---\na: 1\n---\n",
       [&](Document& d) { return ok(d.InsertHeading("Plans")); }, 0, "---\na: 1\n---\n# Plans\n"},
      {"insert above text after blank lines", "\xEF\xBB\xBF\r\n\r\ntext\r\n",
       [&](Document& d) { return ok(d.InsertHeading("Plans")); }, 0,
       "\xEF\xBB\xBF# Plans\r\n\r\ntext\r\n"},
      {"prose links keep what follows the target",
       "[[Old]] [[ Old#Part|shown]] [[Older]]\n```\n[[Old|in fence]]\n```\n[[old]] [[Old\n]]\n",
       [](Document& d) { return d.PointProseAt(Name("Old"), "New"); }, 3,
       "[[New]] [[New#Part|shown]] [[Older]]\n```\n[[New|in fence]]\n```\n[[old]] [[Old\n]]\n"},
      {"prose to a name that cannot stand bare", "[[Old]]\n",
       [](Document& d) { return d.PointProseAt(Name("Old"), "x#y"); }, 0, "[[Old]]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = MustOpen(c.before);
    auto r = c.change(d);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(d.Bytes(), c.after);
  }
}

TEST(Document, ReplacesAStretchOfTheBodyAndNothingElse) {
  struct Case {
    std::string raw;
    // Offsets into text where a line break is one character, so they differ from byte offsets.
    // "x\r\ny\r\n" reads as "x\ny\n", which puts y at 2 to 3 although it is the fourth byte.
    std::size_t from, to;  // in the body as Normalised reads it
    std::string text, after;
  } cases[] = {
      {"---\na: 1\n---\nx\r\ny\r\n", 2, 3, "Y", "---\na: 1\n---\nx\r\nY\r\n"},
      {"---\na: 1\n---\nx\r\ny\r\n", 1, 2, "\n\n", "---\na: 1\n---\nx\r\n\r\ny\r\n"},
      // An end inside "\r\n" counts the pair as one.
      {"x\r\ny", 0, 2, "", "y"},
      // A lone "\r" ends the line: the document's own line ending ("\n" for a mixed file).
      {"x\ry\r\n", 0, 1, "a\nb", "a\nb\ry\r\n"},
      {"x", 1, 1, "\nmore", "x\nmore"},
      {"", 0, 0, "new", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Document d = MustOpen(c.raw);
    // The range is half-open, and equal ends insert without removing. With 1 to 2 the range is the
    // first break itself, and the "\n\n" put there is written as two CRLF pairs.
    d.ReplaceInBody(c.from, c.to, c.text);
    EXPECT_EQ(d.Bytes(), c.after);
  }
}

TEST(Document, RefusesHeadingsThatCannotSayTheText) {
  Document d = MustOpen("# Old\n");
  // Markdown could not give these texts back: a heading is a single line, spaces after the marker
  // are dropped, and a closing run of # set off by a space is not part of the text.
  for (std::string bad : {"", "two\nlines", "trailing #", " lead"}) {
    auto r = d.SetHeading(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), ErrNotAHeading));
    auto s = d.InsertHeading(bad);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(base::Is(s.error(), ErrNotAHeading));
  }
  EXPECT_EQ(d.Bytes(), "# Old\n");
}

TEST(Document, ReadsTitleAndIdentifier) {
  struct Case {
    std::string raw;
    // The flag is not simply "the text is not empty". An id key without a value gives {"", true},
    // while an empty title gives {"", false}. Surrounding spaces are trimmed, a number does not
    // count as a title, and a block that is never closed yields neither.
    std::pair<std::string, bool> title, id;
  };
  std::vector<Case> cases = {
      {"---\ntitle: '  T  '\nid:\n---\n", {"T", true}, {"", true}},
      {"---\ntitle: ''\nid: ' X '\n---\n", {"", false}, {"X", true}},
      {"---\ntitle: 42\n---\n", {"", false}, {"", false}},
      {"no frontmatter\n", {"", false}, {"", false}},
      {"---\ntitle: T\n", {"", false}, {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Document d = MustOpen(c.raw);
    EXPECT_EQ(d.Title(), c.title);
    EXPECT_EQ(d.Identifier(), c.id);
  }
}

TEST(Document, CreatesNewNotes) {
  EXPECT_EQ(Create("01ARZ3NDEKTSV4RRFFQ69G5FAV", ""), "---\nid: 01ARZ3NDEKTSV4RRFFQ69G5FAV\n---\n");
  // A body without a final line break gets one, so this call and the next give the same file.
  EXPECT_EQ(Create("X", "body"), "---\nid: X\n---\nbody\n");
  EXPECT_EQ(Create("X", "body\n"), "---\nid: X\n---\nbody\n");
  // There is no title key in the new note, so the title read back comes from the heading.
  domain::Note n = Parse({"a.md"}, Create("01ARZ3NDEKTSV4RRFFQ69G5FAV", "# Hello"));
  EXPECT_EQ(n.ID, "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(n.Title, "Hello");
}

}  // namespace
}  // namespace tarvo::core::markdown
