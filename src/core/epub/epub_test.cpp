/*
 * Checks Read from the outside: helpers pack small books into ZIP bytes in memory, Read turns them
 * into a Book, and the tests compare its text and the byte offsets of its places and pages with
 * values worked out by hand. Further tests cover the size limits, cancelling, broken input, the
 * failure messages and Resolve on its own. The last two read real books from the corpora
 * directory, and skip when a book is not there. Python's own reading of a book's navigation serves
 * there as the second opinion.
 */
#include "core/epub/epub.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/epub/paths.hpp"
#include "core/epub/test_zip.hpp"

namespace tarvo::core::epub {
namespace {

using testing::BookOf;
using testing::Container;
using testing::Files;
using testing::Opf;
using testing::Xhtml;
using testing::Zip;

using Places = std::vector<std::pair<std::string, int64_t>>;

// Places and pages are flattened into the same pair type, so one braced list of expected values
// compares against either, and a failing check shows the whole list at once.
Places PlacesOf(const Book& b) {
  Places out;
  for (const auto& p : b.Places) out.emplace_back(p.Title, p.Offset);
  return out;
}
Places PagesOf(const Book& b) {
  Places out;
  for (const auto& p : b.Pages) out.emplace_back(p.Label, p.Offset);
  return out;
}

// Returns a value, so it cannot use a fatal assertion: a failed reading is reported with its
// message and an empty Book is handed back for the caller's own checks.
Book MustRead(const std::string& bytes, const Limits& limits = {}) {
  auto b = Read(bytes, limits);
  EXPECT_TRUE(b) << (b ? "" : b.error().Message());
  return b ? *b : Book{};
}

// The expected texts end in a line break because the end of a document closes its last line. In
// the blanks case the leading run is dropped at the start of the text, the middle run becomes one
// blank, and the trailing one gives way to the line break: "a b\n".
TEST(Text, FollowsTheMarkupsLinesBlanksAndPreformattedText) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"two paragraphs are two lines", "<p>One</p><p>Two</p>", "One\nTwo\n"},
      {"a break inside a paragraph", "<p>One<br/>two</p>", "One\ntwo\n"},
      {"runs of white space are one blank", "<p>  a \n\t  b   </p>", "a b\n"},
      {"table cells are parted by a blank", "<table><tr><td>x</td><td>y</td></tr></table>", "x y\n"},
      {"preformatted text stays", "<pre>a  b\n  c</pre><p>d</p>", "a  b\n  c\nd\n"},
      {"inline elements run on", "<p>a <em>b</em>c <span>d</span></p>", "a bc d\n"},
      {"scripts and styles are skipped", "<script>x()</script><style>p{}</style><p>t</p>", "t\n"},
      {"entities and non-breaking spaces", "<p>a&amp;b&#160;c&nbsp;d</p>", "a&b c d\n"},
      {"a heading then a list", "<h1>Title</h1><ul><li>one</li><li>two</li></ul>", "Title\none\ntwo\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MustRead(BookOf({c.body})).Text, c.text) << c.name;
  // Documents follow each other on their own lines, in spine order.
  EXPECT_EQ(MustRead(BookOf({"first", "<p>second</p>"})).Text, "first\nsecond\n");
}

// Labels and targets are pasted in without escaping, so callers pass text that is already valid
// XML. The page list, a whole element, goes after the navMap unchanged.
std::string Ncx(const std::vector<std::pair<std::string, std::string>>& points,
                const std::string& pageList = "") {
  std::string map;
  for (const auto& [label, src] : points)
    map += "<navPoint><navLabel><text>" + label + "</text></navLabel><content src=\"" + src +
           "\"/></navPoint>";
  return "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
         map + "</navMap>" + pageList + "</ncx>";
}

// The landmarks list comes first on purpose: a reader that took the first nav element it met would
// find the single "Skip me" link instead of the table of contents.
std::string Nav(const std::vector<std::pair<std::string, std::string>>& links) {
  std::string items;
  for (const auto& [label, href] : links) items += "<li><a href=\"" + href + "\">" + label + "</a></li>";
  return Xhtml("<nav epub:type=\"landmarks\"><ol><li><a href=\"c1.xhtml\">Skip me</a></li></ol></nav>"
               "<nav epub:type=\"toc\"><ol>" + items + "</ol></nav>");
}

const std::string kNcxItem =
    "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
// The property stands in capitals beside a second token, so the item is recognised only by
// comparing token by token and without regard to case.
const std::string kNavItem =
    "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"NAV scripted\"/>";

// Neither navigation file is in the spine, so the text is the same in each case and only the
// places differ. In the case of dropped entries, "Gone" names no file and the second entry has no
// title; "Two" alone is left, one entry is too few, and the headings take over.
TEST(Places, ComeFromTheTableOfContentsOrElseTheHeadings) {
  const std::vector<std::string> bodies = {"<h1>One</h1><p>a</p><p id=\"deep\">b</p>",
                                           "<h2>Two</h2><p>c</p>"};
  // c1 is "One\na\nb\n" (8 bytes): c2 starts at 8, the element #deep at 6.
  std::vector<std::pair<std::string, std::string>> twelve;
  // Even entries point at c1 and odd ones at c2, so sorting by offset has to regroup them: 0, 2, 4
  // and so on at offset 0, then 1, 3, 5 at offset 8.
  for (int i = 0; i < 12; ++i) twelve.emplace_back("Entry " + std::to_string(i), i % 2 ? "c2.xhtml" : "c1.xhtml");
  struct Case {
    const char* name;
    Files extra;
    std::string items;
    Places places;
  } cases[] = {
      {"the NCX", {{"OEBPS/toc.ncx", Ncx({{"Start", "c1.xhtml"}, {" Deep\n  in ", "c1.xhtml#deep"}, {"Two", "c2.xhtml"}})}},
       kNcxItem, {{"Start", 0}, {"Deep in", 6}, {"Two", 8}}},
      {"a missing fragment falls back to its document",
       {{"OEBPS/toc.ncx", Ncx({{"A", "c1.xhtml#nowhere"}, {"B", "c2.xhtml#nowhere"}})}}, kNcxItem,
       {{"A", 0}, {"B", 8}}},
      {"an NCX of one entry gives way to the navigation document",
       {{"OEBPS/toc.ncx", Ncx({{"Only", "c2.xhtml"}})}, {"OEBPS/nav.xhtml", Nav(twelve)}},
       kNcxItem + kNavItem, {}},
      {"entries naming files that were not read are dropped; too few: the headings",
       {{"OEBPS/toc.ncx", Ncx({{"Gone", "missing.xhtml"}, {"", "c1.xhtml"}, {"Two", "c2.xhtml"}})}},
       kNcxItem, {{"One", 0}, {"Two", 8}}},
      {"a navigation document that is not there: the headings", {}, kNavItem, {{"One", 0}, {"Two", 8}}},
  };
  for (auto& c : cases) {
    Book b = MustRead(BookOf(bodies, c.extra, c.items));
    EXPECT_EQ(b.Text, "One\na\nb\nTwo\nc\n") << c.name;
    // An empty list marks the case with twelve entries, which is checked by its count and its
    // second title instead of pair by pair.
    if (c.places.empty()) {
      EXPECT_EQ(b.Places.size(), 12u) << c.name;
      EXPECT_EQ(b.Places[1].Title, "Entry 2") << c.name;  // stable: c1's entries first
      continue;
    }
    EXPECT_EQ(PlacesOf(b), c.places) << c.name;
  }
  // One heading alone gives no places.
  EXPECT_TRUE(MustRead(BookOf({"<h1>Alone</h1><p>x</p>"})).Places.empty());
  // The spine's toc attribute names the NCX even when its item says nothing else.
  Book byToc = MustRead(BookOf(bodies, {{"OEBPS/t.ncx", Ncx({{"X", "c1.xhtml"}, {"Y", "c2.xhtml"}})}},
                               "<item id=\"t\" href=\"t.ncx\" media-type=\"application/x-dtbncx+xml\"/>",
                               "toc=\"t\""));
  // The titles X and Y differ from the headings One and Two at the same offsets, so falling back
  // to the headings would show here.
  EXPECT_EQ(PlacesOf(byToc), (Places{{"X", 0}, {"Y", 8}}));
}

// Each of the three markers takes its label from another source: the title attribute with its
// blanks trimmed, the aria-label, and the element's own text. The last one also has its type as
// one token among two.
TEST(Pages, ComeFromThePageListOrElseTheMarkers) {
  const std::vector<std::string> bodies = {
      "<p>a</p><span epub:type=\"pagebreak\" id=\"p1\" title=\" xi \"/><p>b</p>"
      "<span role=\"doc-pagebreak\" aria-label=\"xii\"></span><p>c</p>"
      "<div epub:type=\"chapter pagebreak\">13</div>"};
  // Text: "a\nb\nc\n13\n": the markers sit at 2, 4 and 6.
  auto pageList = [](const std::string& src) {
    // The first target has both a value and a label, and the value "7" is expected to win over
    // "seven"; the second has no value, so its label is used.
    return "<pageList><pageTarget value=\"7\"><navLabel><text>seven</text></navLabel><content src=\"" +
           src + "\"/></pageTarget><pageTarget><navLabel><text>eight</text></navLabel>"
           "<content src=\"c1.xhtml\"/></pageTarget></pageList>";
  };
  Book markers = MustRead(BookOf(bodies));
  EXPECT_EQ(PagesOf(markers), (Places{{"xi", 2}, {"xii", 4}, {"13", 6}}));

  Book listed = MustRead(BookOf(bodies, {{"OEBPS/toc.ncx", Ncx({}, pageList("c1.xhtml#p1"))}}, kNcxItem));
  // The list replaces the markers altogether. "eight" is listed second but comes first, because
  // pages are sorted by offset: it points at the document's start, 0, and "7" at the element p1,
  // 2.
  EXPECT_EQ(PagesOf(listed), (Places{{"eight", 0}, {"7", 2}}));

  Book unread = MustRead(BookOf(bodies, {{"OEBPS/toc.ncx", Ncx({}, "<pageList><pageTarget value=\"1\">"
      "<content src=\"gone.xhtml\"/></pageTarget></pageList>")}}, kNcxItem));
  // The only target names a file the archive lacks, so the list yields no page and the markers are
  // used as if there were no list.
  EXPECT_EQ(PagesOf(unread), PagesOf(markers));
}

TEST(Limits, LeaveOutWhatIsTooLargeAndReadTheRest) {
  // 17 MiB of one letter compresses to almost nothing: the file is left out, the next one read.
  std::string huge = "<p>" + std::string(17 << 20, 'a') + "</p>";
  Book b = MustRead(BookOf({huge, "<p>after</p>"}));
  EXPECT_EQ(b.Text, "after\n");

  // The content budget: once spent, later documents are left out.
  Book budget = MustRead(BookOf({"<p>one</p>", "<p>two</p>", "<p>three</p>"}),
                         Limits{.Content = 2 * int64_t(Xhtml("<p>one</p>").size()) + 1});
  // "one" and "two" are equally long, so their documents use up the budget but for one byte, and
  // the third does not fit into that.
  EXPECT_EQ(budget.Text, "one\ntwo\n");
}

// The archive is read once, in its own order: documents past the content budget are never
// looked up again, and a reading whose context ends stops between documents.
TEST(Limits, OnePassStopsAtTheBudgetAndWhenAsked) {
  std::vector<std::string> chapters;
  for (int i = 0; i < 2'000; ++i) chapters.push_back(fmt::format("<p>chapter {}</p>", i));
  const std::string book = BookOf(chapters);
  // Measured on a four-digit number, while chapters 0 to 2 have one digit and are 3 bytes shorter
  // each. The three together leave 9 bytes of the budget, far too few for a fourth document.
  const int64_t each = int64_t(Xhtml("<p>chapter 1000</p>").size());
  Book b = MustRead(book, Limits{.File = 1 << 20, .Content = 3 * each});
  EXPECT_EQ(b.Text, "chapter 0\nchapter 1\nchapter 2\n");

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The context has ended before Read starts, so the result has to be the cancel error and not a
  // book with part of the text.
  cancel();
  auto stopped = Read(book, {}, ctx);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrCanceled)) << stopped.error().Message();
}

// Covers hrefs with an escaped blank and a fragment, a file that is not there, a path that climbs
// out of the archive, a path from its root, and an id the manifest lacks. What cannot be found is
// skipped without an error.
TEST(Read, IsLenientAboutBrokenBooks) {
  const std::string items =
      "<item id=\"c1\" href=\"Text/c%201.xhtml#frag\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"gone\" href=\"gone.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"up\" href=\"../../../etc/passwd\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"abs\" href=\"/OEBPS/abs.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"broken\" href=\"broken.xhtml\" media-type=\"application/xhtml+xml\"/>";
  Files files = {
      {"META-INF/container.xml", Container("/OEBPS/content.opf")},
      {"OEBPS/content.opf", Opf(items, {"c1", "gone", "unknown-id", "up", "abs", "broken"})},
      {"OEBPS/Text/c 1.xhtml", Xhtml("<p>first</p>")},
      {"OEBPS/abs.xhtml", Xhtml("<p>rooted</p>")},
      {"OEBPS/broken.xhtml", "<html><body><p>unclosed <b>bold<p>next</i></div>"},
      {"../evil.xhtml", Xhtml("<p>outside</p>")},
  };
  Book b = MustRead(Zip(files));
  // "outside" must not appear, as no spine item leads to that entry. In the broken document the
  // second p closes the first, which gives two lines, and the stray end tags add nothing.
  EXPECT_EQ(b.Text, "first\nrooted\nunclosed bold\nnext\n");
}

// The text "root:" stands for the content of the system file the entity points at. The same
// declarations are put into the NCX and into a chapter, so both ways of reading markup are tried.
TEST(Read, NeverResolvesExternalEntities) {
  const std::string doctype =
      "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"><!ENTITY big \"bigbigbig\">]>";
  std::string ncx = "<?xml version=\"1.0\"?>" + doctype +
                    "<ncx><navMap><navPoint><navLabel><text>A&xxe;&big;</text></navLabel>"
                    "<content src=\"c1.xhtml\"/></navPoint><navPoint><navLabel><text>B</text>"
                    "</navLabel><content src=\"c2.xhtml\"/></navPoint></navMap></ncx>";
  std::string body = "<?xml version=\"1.0\"?>" + doctype + "<html><body><p>x&xxe;y</p></body></html>";
  Files files = {{"META-INF/container.xml", Container()},
                 {"OEBPS/content.opf",
                  Opf(kNcxItem + "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                 "<item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\"/>",
                      {"c1", "c2"})},
                 {"OEBPS/toc.ncx", ncx},
                 {"OEBPS/c1.xhtml", body},
                 {"OEBPS/c2.xhtml", Xhtml("<p>z</p>")}};
  Book b = MustRead(Zip(files));
  EXPECT_EQ(b.Text.find("root:"), std::string::npos) << b.Text;
  // The chapters have no headings, so two places can only come from the NCX: it was still read in
  // spite of its entities.
  ASSERT_EQ(b.Places.size(), 2u);
  EXPECT_EQ(b.Places[0].Title.find("root:"), std::string::npos);
}

TEST(Read, FailsOnlyWithoutArchiveContainerOrPackage) {
  // On an unexpected success it returns an error with an empty message, so the checks that follow
  // fail too instead of touching an error that is not there.
  auto fails = [](const std::string& bytes) {
    auto r = Read(bytes);
    EXPECT_FALSE(r);
    return r ? base::Error::New("") : r.error();
  };
  auto notZip = fails("plain text, not a zip archive");
  EXPECT_TRUE(base::Is(notZip, ErrNotArchive));
  // The fixed text comes first and the cause after a colon, while base::Is still finds the error
  // it was made from.
  EXPECT_TRUE(notZip.Message().starts_with("epub: not a zip archive: ")) << notZip.Message();
  EXPECT_TRUE(base::Is(fails(""), ErrNotArchive));

  EXPECT_EQ(fails(Zip({{"mimetype", "application/epub+zip"}})).Message(), "epub: no META-INF/container.xml");
  EXPECT_TRUE(base::Is(fails(Zip({{"META-INF/container.xml", "<<<"}})), ErrNoContainer));
  EXPECT_EQ(fails(Zip({{"META-INF/container.xml", "<container><rootfiles/></container>"}})).Message(),
            "epub: no META-INF/container.xml: it names no rootfile");
  EXPECT_EQ(fails(Zip({{"META-INF/container.xml", Container()}})).Message(),
            "epub: no package document: OEBPS/content.opf is not in the archive");
  auto badOpf = fails(Zip({{"META-INF/container.xml", Container()}, {"OEBPS/content.opf", "\x01\x02"}}));
  EXPECT_TRUE(base::Is(badOpf, ErrNoPackage)) << badOpf.Message();

  // A cut archive still gives what its local headers hold, or fails as no archive; never more.
  std::string whole = BookOf({"<p>kept</p>"});
  // The three cuts fall inside the end record, which is at least 22 bytes long, somewhere in the
  // middle, and right after the fixed 30 bytes of the first local header. Either outcome is
  // accepted, but a failure has to carry a message.
  for (size_t cut : {whole.size() - 10, whole.size() / 2, size_t(30)}) {
    auto r = Read(whole.substr(0, cut));
    if (!r) {
      EXPECT_FALSE(r.error().Message().empty());
    }
  }
}

// Only the first # splits off the fragment, and a malformed escape stays as written. Each ".."
// removes one directory and the rest are kept: from "a/", "../../../up.xhtml" uses one on "a" and
// gives "../../up.xhtml".
TEST(Paths, ResolveAgainstTheNamingFile) {
  struct Case {
    const char* from;
    const char* href;
    const char* path;
    const char* fragment;
  } cases[] = {
      {"OEBPS/toc.ncx", "Text/a.xhtml#x", "OEBPS/Text/a.xhtml", "x"},
      {"OEBPS/Text/nav.xhtml", "../b.xhtml", "OEBPS/b.xhtml", ""},
      {"OEBPS/x.opf", "/root.xhtml", "root.xhtml", ""},
      {"x.opf", "a%20b.xhtml#y#z", "a b.xhtml", "y#z"},
      {"x.opf", "bad%zzescape.xhtml", "bad%zzescape.xhtml", ""},
      {"a/x.opf", "#only", "", ""},
      {"a/x.opf", "../../../up.xhtml", "../../up.xhtml", ""},
  };
  for (const auto& c : cases) {
    auto r = Resolve(c.from, c.href);
    EXPECT_EQ(r.Path, c.path) << c.href;
    EXPECT_EQ(r.Fragment, c.path[0] ? c.fragment : "") << c.href;
  }
}

// ---- real books -------------------------------------------------------------------------

const std::filesystem::path kBooks = std::filesystem::path(TARVO_CORPORA) / "books";

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The titles of a book's own navigation (the NCX's navMap, else the navigation document's toc),
// as Python's zipfile and ElementTree read them, one per line.
std::vector<std::string> NavigationTitles(const std::filesystem::path& book) {
  // Elements are matched by local name, whatever their namespace prefix, and blanks are squeezed
  // so that titles compare equal to collapsed ones. An NCX with fewer than two titles gives way to
  // the navigation document, the rule Read follows as well.
  const std::string script = R"(
import sys, zipfile, re, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
local = lambda t: t.rsplit('}', 1)[-1]
squeeze = lambda s: ' '.join(s.split())
names = z.namelist()
ncx = [n for n in names if n.endswith('.ncx')]
titles = []
if ncx:
    root = ET.fromstring(z.read(ncx[0]))
    for el in root.iter():
        if local(el.tag) == 'navMap':
            for p in el.iter():
                if local(p.tag) == 'navPoint':
                    for l in p:
                        if local(l.tag) == 'navLabel':
                            titles.append(squeeze(''.join(l.itertext())))
if len(titles) < 2:
    titles = []
    nav = [n for n in names if re.search(r'nav\.x?html$', n)]
    root = ET.fromstring(z.read(nav[0]))
    for el in root.iter():
        if local(el.tag) == 'nav' and 'toc' in el.get('{http://www.idpf.org/2007/ops}type', '').split():
            for a in el.iter():
                if local(a.tag) == 'a' and a.get('href'):
                    titles.append(squeeze(''.join(a.itertext())))
print('\n'.join(t for t in titles if t))
)";
  std::string out;
  // The quoted EOF keeps the shell from expanding anything inside the script. The path stands in
  // single quotes, so it must not contain one itself.
  std::string cmd = "python3 - '" + book.string() + "' <<'EOF'\n" + script + "\nEOF\n";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // A script that raised an error exits with a status other than 0 and is reported here, not just
  // as a short list of titles.
  EXPECT_EQ(pclose(f), 0);
  std::vector<std::string> titles;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) titles.push_back(line);
  return titles;
}

// GTEST_SKIP returns from the function it stands in, so it has to be in the test body; this helper
// only reports through the flag that the book is missing.
Book RealBookOrSkip(const char* name, bool* skipped) {
  const auto path = kBooks / name;
  *skipped = !std::filesystem::exists(path);
  return *skipped ? Book{} : MustRead(Slurp(path));
}

// An EPUB 2 book: its chapters are its NCX's entries.
TEST(RealBook, ChaptersOfAnEpub2BookAreItsNcxEntries) {
  bool skipped;
  Book b = RealBookOrSkip("live-manual.en.epub", &skipped);
  if (skipped) GTEST_SKIP() << "live-manual.en.epub is missing (scripts/fetch-books)";
  EXPECT_GT(b.Text.size(), 100000u);
  auto want = NavigationTitles(kBooks / "live-manual.en.epub");
  ASSERT_GE(want.size(), 10u);
  // Multisets, because places are sorted by offset while the script lists titles in navigation
  // order, and a title that occurs twice has to be matched twice.
  std::multiset<std::string> got, expected(want.begin(), want.end());
  for (const auto& p : b.Places) got.insert(p.Title);
  EXPECT_EQ(got, expected);
  // Every chapter title is found in the text at or soon after its place.
  int near = 0;
  // A title that is not found gives npos, the largest value, which fails the comparison and counts
  // as 0.
  for (const auto& p : b.Places) near += b.Text.find(p.Title, p.Offset) < size_t(p.Offset) + 400;
  EXPECT_GE(near, int(b.Places.size() * 0.9));
}

// An EPUB 3 book whose NCX and navigation document point at files the archive does not hold
// (they name "x.xhtml" where the spine has "ubuntu-packaging-guide/x.xhtml"): at most one entry
// can be placed, so the chapters are its headings.
TEST(RealBook, ChaptersOfABookWithBrokenNavigationAreItsHeadings) {
  bool skipped;
  Book b = RealBookOrSkip("ubuntu-packaging-guide.epub", &skipped);
  if (skipped) GTEST_SKIP() << "ubuntu-packaging-guide.epub is missing (scripts/fetch-books)";
  auto nav = NavigationTitles(kBooks / "ubuntu-packaging-guide.epub");
  ASSERT_GE(nav.size(), 10u);
  ASSERT_GT(b.Places.size(), 100u);
  int atPlace = 0;
  // Asks for the title at the exact offset. A heading with a line break inside reads "A\nB" in the
  // text but "A B" as a title, so a small share may differ.
  for (const auto& p : b.Places) atPlace += b.Text.compare(p.Offset, p.Title.size(), p.Title) == 0;
  EXPECT_GE(atPlace, int(b.Places.size() * 0.95));
  // The English chapters the navigation names are among the headings (which number them).
  int named = 0;
  for (const auto& t : nav)
    named += std::any_of(b.Places.begin(), b.Places.end(), [&](const Place& p) {
      // A heading such as "2. Setup" counts for the navigation's "Setup"; the blank in front keeps
      // a title from matching the tail of a longer word.
      return p.Title == t || p.Title.ends_with(" " + t);
    });
  EXPECT_GE(named, int(nav.size() * 0.8));
}

}  // namespace
}  // namespace tarvo::core::epub
