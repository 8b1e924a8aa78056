/*
 * Pins down what Parse returns for given bytes: the split into frontmatter and body, the decoding
 * of YAML values, headings with their positions, links, problems and identity. Most tests feed a
 * literal note through Read and compare fields of the Note, several of them from a table of named
 * cases. Others build large or broken input to show that aliases are bounded, and that deep
 * nesting, overlong lines and bytes that are not UTF-8 still give a note with a title.
 */
#include "core/markdown/parse.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvo::core::markdown {
namespace {

using domain::Address;
using domain::Heading;
using domain::Link;
using domain::LinkRole;
using domain::Note;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The default path matters to the expectations: "Plain name" is the title of a note that offers no
// other.
Note Read(std::string_view raw, std::string path = "notes/Plain name.md") {
  return Parse(domain::FileRef{std::move(path), domain::KindNote, 0, 0}, raw);
}

// The link a prose mention gives: a reference by name, with type, note and label empty.
Link Ref(std::string value) {
  return Link{Address{"name", std::move(value)}, domain::RoleRef};
}
Link With(std::string value, std::string role) {
  return Link{Address{"name", std::move(value)}, LinkRole(std::move(role))};
}

TEST(Parse, SplitsFrontmatterFromBody) {
  struct Case {
    std::string name, raw;
    json frontmatter;
    std::string body, title, err_prefix;
  };
  std::vector<Case> cases = {
      {"unclosed block is body", "---\ntitle: X\n# Head\n", json::object(),
       "---\ntitle: X\n# Head\n", "Head", ""},
      {"unclosed block without heading takes the file name", "---\ntitle: X\n", json::object(),
       "---\ntitle: X\n", "Plain name", ""},
      {"empty frontmatter", "---\n---\n", json::object(), "", "Plain name", ""},
      {"closing line ends the file", "---\ntitle: T\n---", {{"title", "T"}}, "", "T", ""},
      {"byte-order mark and CRLF",
       "\xEF\xBB\xBF---\r\ntitle: T\r\n---\r\nbody\r\n",
       {{"title", "T"}},
       "body\r\n",
       "T",
       ""},
      {"lone CR lines are one line", "---\rtitle: T\r---\r", json::object(), "---\rtitle: T\r---\r",
       "Plain name", ""},
      {"blank title gives the heading",
       "---\ntitle: '   '\n---\n# Plans\n",
       {{"title", "   "}},
       "# Plans\n",
       "Plans",
       ""},
      {"a list is not a mapping", "---\n- a\n- b\n---\nx\n", json::object(), "x\n", "Plain name",
       "the frontmatter is not a mapping"},
      {"tabs as indentation are refused", "---\nlinks:\n\t- to: x\n---\n", json::object(), "",
       "Plain name", "line 2, column 1: found character that cannot start any token"},
      {"duplicate keys are refused", "---\ntitle: a\ntitle: b\n---\n", json::object(), "",
       "Plain name", "line 2: mapping key \"title\" already defined at line 1"},
      {"binary bytes in the frontmatter", std::string("---\nt: \x01\xff\n---\nb\n", 16),
       json::object(), "b\n", "Plain name", "byte"},
      {"only comments", "---\n# nothing here\n---\nb\n", json::object(), "b\n", "Plain name", ""},
      {"a second document is refused", "---\na: 1\n...\n--- \nb: 2\n---\n", json::object(), "",
       "Plain name", "line 3, column 1: the frontmatter holds more than one document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = Read(c.raw);
    EXPECT_EQ(*n.Frontmatter, c.frontmatter);
    EXPECT_EQ(n.Body, c.body);
    EXPECT_EQ(n.Title, c.title);
    // An empty prefix would match any message, so the cases without an error compare exactly.
    if (c.err_prefix.empty())
      EXPECT_EQ(n.FrontmatterErr, "");
    else
      EXPECT_THAT(n.FrontmatterErr, StartsWith(c.err_prefix));
  }
}

TEST(Parse, DecodesYamlValuesByTheCoreSchema) {
  Note n = Read(
      "---\n"
      "s: plain text\nq: '42'\ni: 42\nneg: -7\nhex: 0x1F\nf: 1.5\nb: true\nyes_word: yes\n"
      "nul: ~\nempty:\nlist: [1, two]\nnested: {a: {b: c}}\ndate: 2024-01-02\n"
      "big: 123456789012345678901234567890\nstr: !!str 5\n"
      "base: &base {x: 1, y: 2}\nmerged:\n  <<: *base\n  y: 3\nuni: \"caf\\u00e9\"\n"
      "---\n");
  // Stops here on an error, because operator[] on a const json requires the key to be there.
  ASSERT_EQ(n.FrontmatterErr, "");
  const json& f = *n.Frontmatter;
  EXPECT_EQ(f["s"], "plain text");
  EXPECT_EQ(f["q"], "42");
  EXPECT_EQ(f["i"], 42);
  EXPECT_EQ(f["neg"], -7);
  // 0x1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(f["hex"], 31);
  EXPECT_EQ(f["f"], 1.5);
  EXPECT_EQ(f["b"], true);
  // `yes` is a boolean only in older YAML; under the core schema it stays text, as does the date
  // below.
  EXPECT_EQ(f["yes_word"], "yes");
  EXPECT_TRUE(f["nul"].is_null());
  EXPECT_TRUE(f["empty"].is_null());
  EXPECT_EQ(f["list"], json::parse(R"([1, "two"])"));
  EXPECT_EQ(f["nested"]["a"]["b"], "c");
  EXPECT_EQ(f["date"], "2024-01-02");
  // Thirty digits do not fit a 64-bit integer, so the number becomes a float rather than an error.
  EXPECT_TRUE(f["big"].is_number_float());
  EXPECT_EQ(f["str"], "5");
  // x comes from the merged mapping, while the mapping's own y: 3 wins over the merged y: 2.
  EXPECT_EQ(f["merged"], json::parse(R"({"x": 1, "y": 3})"));
  EXPECT_EQ(f["uni"], "café");
}

TEST(Parse, RefusesAliasBombs) {
  std::string raw = "---\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // `a` holds 10 values and each of the ten keys b to k repeats the one before it 9 times, so k
  // alone would expand to 10 * 9^10, about 35 billion values, from a few hundred bytes. The cast
  // is needed because c - 1 is an int, which fmt would print as a number.
  for (char c = 'b'; c <= 'k'; ++c)
    raw += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c,
                       static_cast<char>(c - 1));
  raw += "---\nbody\n";
  Note n = Read(raw);
  EXPECT_EQ(n.FrontmatterErr, "the frontmatter's aliases expand to too many values");
  EXPECT_EQ(n.Body, "body\n");
}

// Aliases may add a bounded number of values and of bytes to what is written; what is written
// is never refused for its size.
TEST(Parse, BoundsWhatAliasesAddInValuesAndBytes) {
  struct Case {
    std::string name;
    std::string front;
    std::string err;  // empty: decoded
  };
  const std::string long_text(100'000, 'x');
  std::string aliased = "a: &a \"" + long_text + "\"\nb: [";
  // Only 20,000 values, but 20,000 * 100,000 bytes is 2 GB of text from a source of about 180 KB.
  // This is the case that a limit on the number of values alone would not describe.
  for (int i = 0; i < 20'000; ++i) aliased += i ? ", *a" : "*a";
  aliased += "]\n";
  std::string links = "links:\n";
  // Doubled braces are literal in fmt, so i = 5 gives {to: "[[note 5]]", type: cites, note: n5}.
  // The entries have no role and so leave problems, which this test does not look at.
  for (int i = 0; i < 20'000; ++i)
    links += fmt::format("  - {{to: \"[[note {0}]]\", type: cites, note: n{0}}}\n", i);
  std::string few = "a: &a \"" + long_text + "\"\nb: [*a, *a, *a]\n";
  for (const Case& c :
       {Case{"20,000 aliases of 100 KB", aliased, "the frontmatter's aliases expand to more than "},
        Case{"20,000 written links, no alias", links, ""},
        Case{"three aliases of 100 KB", few, ""}}) {
    SCOPED_TRACE(c.name);
    Note n = Read("---\n" + c.front + "---\nbody\n");
    EXPECT_TRUE(c.err.empty() ? n.FrontmatterErr.empty() : n.FrontmatterErr.starts_with(c.err))
        << n.FrontmatterErr;
    EXPECT_EQ(n.Body, "body\n");
  }
}

TEST(Parse, FindsHeadingsOutsideFences) {
  Note n = Read(
      "# One #\r\n"
      "text\n"
      "```\n"
      "# not a heading\n"
      "~~~\n"
      "###### Six ###   \n"
      "####### seven is too many\n"
      "#no space\n"
      "  # indented\n"
      "Under\n"
      "=====\n"
      "## C# ##\n");
  // The third and fourth numbers are the line's index and byte offset in the body, both from 0.
  // Six follows lines of 9 + 5 + 4 + 16 + 4 = 38 bytes, the CR included. The "~~~" line closes the
  // fence that "```" opened. Closing hashes are dropped only after a space, so "C#" keeps its own.
  // Indented and underlined headings are not recognised.
  EXPECT_THAT(n.Headings, ElementsAre(Heading{1, "One", 0, 0}, Heading{6, "Six", 5, 38},
                                      Heading{2, "C#", 11, 117}));
  EXPECT_EQ(n.Title, "One");
}

TEST(Parse, ReadsTheFirstLineAfterAByteOrderMark) {
  Note n = Read("\xEF\xBB\xBF# Plans\nbody\n");
  // Were the mark left on the line, "# Plans" would not match as a heading and the title would be
  // "Plain name".
  EXPECT_EQ(n.Title, "Plans");
  EXPECT_EQ(n.Body, "\xEF\xBB\xBF# Plans\nbody\n");
}

TEST(Parse, ReadsLinksOfFrontmatterAndProse) {
  Note n = Read(
      "---\n"
      "links:\n"
      "  - to: '[[Plans#Goals|the plans]]'\n"
      "    role: parent\n"
      "    type: ' part of '\n"
      "    label: 7\n"
      "  - to: note://01ARZ3NDEKTSV4RRFFQ69G5FAV\n"
      "    role: jump\n"
      "  - to: Plans\n"
      "    role: child\n"
      "---\n"
      "See [[Plans]] and [[ Other |x]] and [[Other#Part]] and [[Third]].\n"
      "```\n[[Fenced]]\n```\n"
      "[text](Target) [[]] [[|alias]] [[a[b]]\n");
  // Fragment and alias are cut from the target, the type is trimmed, and the label 7 is dropped
  // because it is not text. Plans keeps both its frontmatter roles, and its prose mention adds
  // nothing. The fenced link, the Markdown link and the malformed brackets on the last line give
  // no links.
  EXPECT_THAT(n.Links,
              ElementsAre(Link{Address{"name", "Plans"}, LinkRole("parent"), "part of", "", ""},
                          Link{Address{"note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}, LinkRole("jump")},
                          With("Plans", "child"), Ref("Other"), Ref("Third")));
  EXPECT_THAT(n.Problems, IsEmpty());
}

TEST(Parse, ReportsProblemsOfEntriesAndIdentity) {
  struct Case {
    std::string name, front;
    std::vector<std::string> problems;
    std::string id;
  };
  // Fields are trimmed before use, so a target of blanks counts as missing and ' boss ' is
  // reported as boss. The number 42 is not text and is treated the same as no target. In the last
  // case `id` is written first, yet its problem comes second, since Parse reads the links before
  // the identity.
  std::vector<Case> cases = {
      {"links as a mapping", "links:\n  to: x\n  role: parent\n", {}, ""},
      {"entry that is text", "links:\n  - Plans\n", {"links: entry is not a mapping"}, ""},
      {"entry without target",
       "links:\n  - role: parent\n  - to: '  '\n    role: child\n",
       {"links: an entry has no target", "links: an entry has no target"},
       ""},
      {"number as target",
       "links:\n  - to: 42\n    role: parent\n",
       {"links: an entry has no target"},
       ""},
      {"missing role", "links:\n  - to: Plans\n", {"links: Plans has no role"}, ""},
      {"unknown role",
       "links:\n  - to: ' Plans '\n    role: ' boss '\n",
       {"links: Plans has an unknown role boss"},
       ""},
      {"id as number", "id: 42\n", {"id is not text"}, ""},
      {"id in lower case",
       "id: 01arz3ndektsv4rrffq69g5fav\n",
       {"id 01arz3ndektsv4rrffq69g5fav is not a ULID"},
       ""},
      {"valid id", "id: 01ARZ3NDEKTSV4RRFFQ69G5FAV\n", {}, "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"link problems come first",
       "id: x\nlinks:\n  - 3\n",
       {"links: entry is not a mapping", "id x is not a ULID"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = Read("---\n" + c.front + "---\n");
    EXPECT_EQ(n.FrontmatterErr, "");
    EXPECT_EQ(n.Problems, c.problems);
    EXPECT_EQ(n.ID, c.id);
  }
}

TEST(Parse, NeverFailsOnHostileBytes) {
  // 5 MiB, or 5,242,880 bytes, which is above the 4 MiB limit for lines searched for links.
  std::string long_line(5u << 20, 'x');
  // The fifth input needs its length, 13, because it contains zero bytes. The runs of 300 and
  // 100,000 opening brackets are nested that deep, so a reader recursing without a limit could run
  // out of stack.
  std::vector<std::string> inputs = {
      "",
      "---",
      "---\n",
      "\xEF\xBB\xBF",
      std::string("\0\0\0---\n\0\n---\n", 13),
      "---\n\xff\xfe: \xc3\n---\n[[\xff\xfe]]\n# \xc3\x28\n",
      "---\n" + std::string(300, '[') + "\n---\n",
      "---\na: " + std::string(100000, '{') + "\n---\n",
      "---\n" + long_line + "\n---\n",
  };
  for (const auto& raw : inputs) {
    Note n = Read(raw);
    // Holds even for the empty input, because the title falls back on the file's name.
    EXPECT_FALSE(n.Title.empty());
  }
  // A line longer than 4 MiB ends the search for links; headings are still found after it.
  Note n = Read("[[Before]]\n" + long_line + "[[Inside]]\n[[After]]\n# Late\n");
  EXPECT_THAT(n.Links, ElementsAre(Ref("Before")));
  EXPECT_EQ(n.Title, "Late");
  // Bytes that are not UTF-8 are repaired in the texts taken out of the body.
  Note bad = Read("# a\xff\n[[b\xfe]]\n");
  // EF BF BD is U+FFFD in UTF-8: one bad byte becomes these three in the title and the target,
  // while the body below keeps the original byte.
  EXPECT_EQ(bad.Title, "a\xEF\xBF\xBD");
  EXPECT_EQ(bad.Links.at(0).Target.Value, "b\xEF\xBF\xBD");
  EXPECT_EQ(bad.Body, "# a\xff\n[[b\xfe]]\n");
}

}  // namespace
}  // namespace tarvo::core::markdown
