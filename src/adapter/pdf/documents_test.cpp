/*
 * Checks the PDF reader on small documents built in memory and, where the files are present, on
 * real books compared with the output of other PDF tools. The Placed tests first Read a document
 * and hand its page starts on, so the boxes' offsets can be looked up in that same text. Tests
 * that need tight limits or a known number of engines make their own Engines, which must outlive
 * the Documents pointing to it; the others share the process's pool. The tests on encryption and
 * real books run command-line tools through Shell.
 */
#include "adapter/pdf/documents.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "adapter/pdf/opened.hpp"
#include "adapter/pdf/test_pdf.hpp"

namespace tarvo::adapter::pdf {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::PdfBuilder;
using testing::TestPage;

// A background context is never cancelled and has no deadline, so only the limits of the reader
// can end a call made with it.
const base::Context kBg = base::Context::Background();

// Reads in binary mode so the bytes stay exact. A file that cannot be opened gives an empty
// string, not an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command and gives its standard output; fails the test when it fails.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // pclose waits for the command and gives its status. This is an EXPECT because the ASSERT macros
  // return without a value and cannot be used in a function that returns one.
  EXPECT_EQ(pclose(f), 0) << command;
  return out;
}

// A folder for one test's files, removed with everything in it on destruction. Its name holds only
// the process number, so two alive at once in one process would share the folder, and the first to
// go would delete the other's files.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / fmt::format("tarvo-pdf-{}", ::getpid())) {
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

// Outline entries as raw dictionaries: `pages` are page indexes into b.Pages().
struct Entry {
  // Written unescaped between the parentheses of a PDF string, so a backslash or an unpaired
  // parenthesis here would change how the dictionary is parsed.
  std::string title;
  int page = -1;  // -1: no destination
  std::vector<Entry> children;
};

// Writes one level of the outline as linked dictionaries and gives the object numbers of its first
// and last entry back through `first` and `last`, which the caller needs for its own /First and
// /Last. `entries` must not be empty, because front() and back() are taken at the end; both
// callers check this.
void WriteEntries(PdfBuilder& b, int parent, const std::vector<Entry>& entries, int& first,
                  int& last) {
  std::vector<int> numbers;
  // All siblings get their numbers before any is written, since an entry's /Next names one that
  // comes later.
  for (size_t i = 0; i < entries.size(); ++i) numbers.push_back(b.Reserve());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string dict = fmt::format("<< /Title ({}) /Parent {} 0 R ", e.title, parent);
    // The pages must already have been added to the builder, as the index is looked up here.
    if (e.page >= 0) dict += fmt::format("/Dest [{} 0 R /Fit] ", b.Pages()[e.page]);
    if (i > 0) dict += fmt::format("/Prev {} 0 R ", numbers[i - 1]);
    if (i + 1 < entries.size()) dict += fmt::format("/Next {} 0 R ", numbers[i + 1]);
    if (!e.children.empty()) {
      int f = 0, l = 0;
      // The children go first: this entry's dictionary needs their first and last numbers, while
      // they need only its number, which is already reserved.
      WriteEntries(b, numbers[i], e.children, f, l);
      dict += fmt::format("/First {} 0 R /Last {} 0 R /Count {} ", f, l, e.children.size());
    }
    b.Set(numbers[i], dict + ">>");
  }
  first = numbers.front();
  last = numbers.back();
}

// A document of `pages` pages, page i saying "page i", with the outline given.
std::string WithOutline(int pages, const std::vector<Entry>& outline) {
  // The pages are added before the outline so that destinations can name them. The root is
  // reserved before its entries are written because each top entry names it as /Parent, and it is
  // filled in last, once `first` and `last` are known.
  PdfBuilder b;
  for (int i = 0; i < pages; ++i) b.AddPage(Lines({fmt::format("page {}", i)}));
  if (outline.empty()) return b.Build();
  int root = b.Reserve();
  int first = 0, last = 0;
  WriteEntries(b, root, outline, first, last);
  b.Set(root, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R >>", first, last));
  return b.Build(fmt::format("/Outlines {} 0 R", root));
}

// Turns the places into plain pairs, which compare with == and can be written as literals in the
// tests.
std::vector<std::pair<std::string, int64_t>> PlacesOf(const core::port::Reading& r) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& p : r.Places) out.emplace_back(p.Title, p.Offset);
  return out;
}

// Read gives places only when the outline yields at least two, then sorts them stably by offset.
// So "Three" on page 3 (7 * 3 = 21) moves behind "One" on page 1 (7), while "Part" and "Chapter",
// both at 7, keep the order in which the outline was walked.
TEST(Read, GivesPageStartsAndTheOutlinesPlaces) {
  Documents docs;
  using Places = std::vector<std::pair<std::string, int64_t>>;
  // Each page's text is "page i\n" (7 bytes), so page i starts at 7 * i.
  struct Case {
    const char* name;
    std::vector<Entry> outline;
    // The expected title and text offset of each place, in the order Read gives them.
    Places places;
  } cases[] = {
      {"no outline", {}, {}},
      {"one bookmark gives no places", {{"Only", 2}}, {}},
      {"two bookmarks ordered by their pages", {{"Three", 3}, {"One", 1}}, {{"One", 7}, {"Three", 21}}},
      {"nested, equal pages keep the outline's order",
       {{"Part", 1, {{"Chapter", 1}, {"Later", 2}}}, {"End", 3}},
       {{"Part", 7}, {"Chapter", 7}, {"Later", 14}, {"End", 21}}},
      {"no destination, or a blank title, give no place but children are walked",
       {{"Nowhere", -1}, {"  \t ", 1, {{"Child  of\n  blank ", 2}}}, {"Last", 3}},
       {{"Child of blank", 14}, {"Last", 21}}},
  };
  for (const auto& c : cases) {
    auto r = docs.Read(kBg, WithOutline(4, c.outline));
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->Text, "page 0\npage 1\npage 2\npage 3\n") << c.name;
    EXPECT_EQ(r->Pages, (std::vector<int64_t>{0, 7, 14, 21})) << c.name;
    EXPECT_EQ(PlacesOf(*r), c.places) << c.name;
  }
}

TEST(Read, BreaksOutlineCyclesAndKeepsToItsBounds) {
  // Two entries whose /Next point at each other, and a child that is its own parent's sibling.
  PdfBuilder b;
  for (int i = 0; i < 3; ++i) b.AddPage(Lines({fmt::format("page {}", i)}));
  int root = b.Reserve(), a = b.Reserve(), c = b.Reserve(), d = b.Reserve();
  const auto& p = b.Pages();
  // The links run root to A, A down to D and on to C, with D and C both leading back to A. A walk
  // that did not remember its entries would never end. Children come before the next sibling, so
  // the order is A, D, C, on pages 0, 1 and 2.
  b.Set(root, fmt::format("<< /First {} 0 R >>", a));
  b.Set(a, fmt::format("<< /Title (A) /Dest [{} 0 R /Fit] /Next {} 0 R /First {} 0 R >>", p[0], c, d));
  b.Set(c, fmt::format("<< /Title (C) /Dest [{} 0 R /Fit] /Next {} 0 R >>", p[2], a));
  // D reaches its page through a /GoTo action instead of a /Dest, so both ways of naming a
  // destination are covered.
  b.Set(d, fmt::format("<< /Title (D) /A << /S /GoTo /D [{} 0 R /XYZ 0 0 0] >> /Next {} 0 R >>", p[1], a));
  auto r = Documents().Read(kBg, b.Build(fmt::format("/Outlines {} 0 R", root)));
  ASSERT_TRUE(r) << r.error().Message();
  using Places = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(PlacesOf(*r), (Places{{"A", 0}, {"D", 7}, {"C", 14}}));

  // A deep chain is walked 2 levels deep when the limit says so, and the count is bounded.
  Engines engines(2, size_t(256) << 20);
  // Three entries, each one level below the last. Both limits below leave out L3, the first
  // because it lies on the third level, the second because two places have already been gathered.
  std::vector<Entry> deep = {{"L1", 0, {{"L2", 1, {{"L3", 2}}}}}};
  auto shallow = Documents(&engines, Limits{.Depth = 2}).Read(kBg, WithOutline(3, deep));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(PlacesOf(*shallow), (Places{{"L1", 0}, {"L2", 7}}));
  auto few = Documents(&engines, Limits{.Places = 2}).Read(kBg, WithOutline(3, deep));
  ASSERT_TRUE(few);
  EXPECT_EQ(PlacesOf(*few), (Places{{"L1", 0}, {"L2", 7}}));
}

TEST(Read, AnEmptyPageStartsWhereTheNextBegins) {
  PdfBuilder b;
  b.AddPage(Lines({"first"}));
  b.AddPage(TestPage{});
  b.AddPage(Lines({"third", "line two"}));
  // "first\n" takes 6 bytes, so the empty page starts at 6 and, adding nothing, leaves the third
  // page to start at 6 too. Every page keeps an entry, which keeps indexes into Pages equal to
  // page numbers.
  auto r = Documents().Read(kBg, b.Build());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Text, "first\nthird\nline two\n");
  EXPECT_EQ(r->Pages, (std::vector<int64_t>{0, 6, 6}));
}

// With 130 pages the document is above the 64 at which Read splits it, into pages 0 to 64 and 65
// to 129. A pool of one has no second engine to lend, so it reads everything in one run and serves
// as the measure for the pool of two.
TEST(Read, ALongDocumentReadInTwoHalvesGivesWhatOneEngineGives) {
  // 130 pages, some empty, with a text bound that falls in the second half.
  PdfBuilder b;
  for (int i = 0; i < 130; ++i)
    b.AddPage(i % 7 == 3 ? TestPage{} : Lines({"page " + std::to_string(i), "more words"}));
  const std::string pdf = b.Build();
  Engines one(1, size_t(256) << 20), two(2, size_t(256) << 20);
  // Under the bound of 1500 the first half gives 1055 bytes and the second 1070, so neither run
  // reaches the bound by its own count. The cut is made only when the halves are joined, and it
  // must fall on the same page as in the single run.
  for (int64_t bound : {int64_t(268435455), int64_t(1500)}) {
    auto serial = Documents(&one, Limits{.Text = bound}).Read(kBg, pdf);
    auto halves = Documents(&two, Limits{.Text = bound}).Read(kBg, pdf);
    ASSERT_TRUE(serial && halves);
    EXPECT_EQ(halves->Text, serial->Text) << bound;
    EXPECT_EQ(halves->Pages, serial->Pages) << bound;
  }
  // Both engines were given back.
  auto a = Opened::Open(kBg, two, std::chrono::seconds(0), pdf);
  // With no waiting time this succeeds only if a second engine is free while `a` still holds the
  // first.
  auto c = Opened::Open(kBg, two, std::chrono::seconds(0), pdf);
  EXPECT_TRUE(a && c);
}

TEST(Read, StopsAtThePageAndTextBounds) {
  // 50,000 pages: only the first 20,000 are read. The tree is balanced (100 pages a node), as
  // writers make them; a flat list of 50,000 kids is read too, but slowly (MuPDF walks it).
  PdfBuilder b;
  for (int i = 0; i < 50000; ++i) b.AddPage(i < 3 ? Lines({"x"}) : TestPage{});
  auto r = Documents().Read(kBg, b.Build(/*catalogExtra=*/"", /*fanOut=*/100));
  ASSERT_TRUE(r) << r.error().Message();
  // Empty pages count towards the page limit and keep their entries, though only the first three
  // add text.
  EXPECT_EQ(r->Pages.size(), 20000u);
  EXPECT_EQ(r->Text, "x\nx\nx\n");

  // The text bound is checked before each page: the page that crosses it is still read.
  PdfBuilder small;
  for (int i = 0; i < 5; ++i) small.AddPage(Lines({"abcdefghi"}));
  Engines engines(2, size_t(256) << 20);
  // Each page gives 10 bytes with its newline. Pages are read while the total is at most 15, that
  // is at 0 and at 10; at 20 the reading stops, with two pages and 20 bytes.
  auto bounded = Documents(&engines, Limits{.Text = 15}).Read(kBg, small.Build());
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->Pages, (std::vector<int64_t>{0, 10}));
  EXPECT_EQ(bounded->Text.size(), 20u);
}

TEST(Read, RefusesWhatIsNoReadableDocument) {
  Scratch dir;
  PdfBuilder b;
  b.AddPage(Lines({"secret words"}));
  const std::string plain = b.Build();
  auto in = dir.Write("plain.pdf", plain);
  // qpdf takes the user password, the owner password and the key length before the "--", then the
  // input and the output file.
  Shell(fmt::format("qpdf --encrypt user owner 256 -- {} {}", in.string(), (dir / "locked.pdf").string()));
  Shell(fmt::format("qpdf --encrypt '' owner 256 -- {} {}", in.string(), (dir / "owner.pdf").string()));

  auto locked = Documents().Read(kBg, Slurp(dir / "locked.pdf"));
  ASSERT_FALSE(locked);
  // The one error must match both the port's ErrEncrypted, which callers outside the adapter can
  // test for, and the adapter's own. The message check below fixes the order of wrapping: the
  // port's text, the adapter's, then the detail.
  EXPECT_TRUE(base::Is(locked.error(), core::port::ErrEncrypted));
  EXPECT_TRUE(base::Is(locked.error(), ErrEncrypted));
  EXPECT_TRUE(locked.error().Message().starts_with("the document is locked: pdf: the file is encrypted: "))
      << locked.error().Message();

  // Only an owner password: anyone may read it.
  auto owner = Documents().Read(kBg, Slurp(dir / "owner.pdf"));
  ASSERT_TRUE(owner) << owner.error().Message();
  EXPECT_EQ(owner->Text, "secret words\n");

  // Plain text, no bytes at all, a block of NULs, and the first third of a real document.
  for (std::string bad : {std::string("garbage, not a PDF at all"), std::string(),
                          std::string(4096, '\0'), plain.substr(0, plain.size() / 3)}) {
    auto r = Documents().Read(kBg, bad);
    // A truncated file may still be repaired far enough to read; it must never crash.
    if (r) continue;
    EXPECT_TRUE(base::Is(r.error(), core::port::ErrNotADocument)) << r.error().Message();
    EXPECT_TRUE(r.error().Message().starts_with("not a document this reads: pdf: not a PDF file: "))
        << r.error().Message();
  }
  // The loop passes over any input that happens to be read, so this makes sure that plain garbage
  // is refused.
  EXPECT_FALSE(Documents().Read(kBg, "garbage"));

  // A document without pages is still a document: the reading succeeds and is empty.
  PdfBuilder none;
  auto empty = Documents().Read(kBg, none.Build());
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->Pages.empty());

  // Read looks at the context before it takes an engine, so a call already cancelled returns the
  // context's error even though the bytes are good.
  auto [cancelled, cancel] = base::WithCancel(kBg);
  cancel();
  auto r = Documents().Read(cancelled, plain);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
}

TEST(Placed, ReadsTheWantedPagesOnceInOrder) {
  PdfBuilder b;
  for (int i = 0; i < 10; ++i) b.AddPage(Lines({fmt::format("page {}", i)}));
  const std::string bytes = b.Build();
  Documents docs;
  auto r = docs.Read(kBg, bytes);
  ASSERT_TRUE(r);
  // Page 5 is asked for twice and out of order, and -1 and 99 lie outside the ten page starts.
  // Placed gathers the numbers in a set, which leaves 2 and 5 in that order.
  std::vector<int> wanted = {5, 2, 5, -1, 99};
  auto boxes = docs.Placed(kBg, bytes, r->Pages, wanted);
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 4u);  // "page" and the number, on pages 2 and 5
  EXPECT_EQ((*boxes)[0].Page, 2);
  // Start counts from the beginning of the whole text, not of the page: page 2 starts at 14, so
  // "page" is at 14 and "2" at 19.
  EXPECT_EQ(r->Text.substr((*boxes)[0].Start, (*boxes)[0].Length), "page");
  EXPECT_EQ(r->Text.substr((*boxes)[1].Start, (*boxes)[1].Length), "2");
  EXPECT_EQ((*boxes)[3].Page, 5);
  EXPECT_EQ(r->Text.substr((*boxes)[3].Start, (*boxes)[3].Length), "5");
  // Helvetica 12 at x = 72 on a 612-wide page.
  EXPECT_NEAR((*boxes)[0].MinX, 72.0 / 612, 0.005);

  // No page it can place: the bytes are not even opened.
  std::vector<int> none = {-1, 10};
  auto nothing = docs.Placed(kBg, "not a pdf", r->Pages, none);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST(Placed, FollowsThePagesTurn) {
  TestPage p;
  // The page is 612 by 792 points, so 396 is half its height. After the turn that height runs
  // across, which puts the word at 0.5, and its distance from the left edge becomes the distance
  // from the top.
  p.lines.push_back({10, 396, "Left"});  // near the left edge, halfway up
  p.rotate = 90;
  PdfBuilder b;
  b.AddPage(p);
  const std::string bytes = b.Build();
  Documents docs;
  auto r = docs.Read(kBg, bytes);
  ASSERT_TRUE(r);
  std::vector<int> first = {0};
  auto boxes = docs.Placed(kBg, bytes, r->Pages, first);
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 1u);
  const auto& w = (*boxes)[0];
  // Turned a quarter clockwise, the left edge is the top: the word stands near the top, in the
  // middle across.
  EXPECT_LT(w.MaxY, 0.1);
  EXPECT_NEAR((w.MinX + w.MaxX) / 2, 0.5, 0.05);
  // The two sides are fractions of different lengths, 612 points down and 792 across on the turned
  // page.
  EXPECT_GT(w.MaxY - w.MinY, w.MaxX - w.MinX);  // a horizontal word stands upright when turned
}

TEST(Draw, MeasuresAndDrawsPages) {
  PdfBuilder b;
  b.AddPage(Lines({"drawn"}));
  TestPage turned = Lines({"turned"});
  turned.rotate = 90;
  b.AddPage(turned);
  // Both the Documents and the built bytes are temporaries that end with this statement. The drawn
  // document lives on because it holds its own copy of the bytes and an engine from the shared
  // pool.
  auto drawn = Documents().Draw(kBg, b.Build());
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ((*drawn)->Pages(), 2);
  auto size = (*drawn)->Size(1);
  ASSERT_TRUE(size);
  // Size measures the page as shown, so the quarter turn swaps 612 by 792.
  EXPECT_EQ(*size, (std::pair<double, double>{792, 612}));
  auto outside = (*drawn)->Size(-1);
  ASSERT_FALSE(outside);
  // Page numbers are checked before anything is loaded, and the message gives the number as
  // passed, counted from 0, with the page count.
  EXPECT_EQ(outside.error().Message(), "pdf: page -1 of 2");
  EXPECT_EQ((*drawn)->Image(2, 72).error().Message(), "pdf: page 2 of 2");

  // A resolution of zero or less falls back to 300, which gives 612 * 300 / 72 = 2550 by 792 * 300
  // / 72 = 3300 pixels, of four bytes each.
  auto picture = (*drawn)->Image(0, 0);  // 300 dpi
  ASSERT_TRUE(picture) << picture.error().Message();
  EXPECT_EQ(picture->Width, 2550);
  EXPECT_EQ(picture->Height, 3300);
  ASSERT_EQ(picture->Pixels.size(), size_t(2550) * 3300 * 4);
  EXPECT_EQ(picture->Pixels[0], 255);  // white paper
  EXPECT_EQ(picture->Pixels[3], 255);  // opaque
  // At 36 dpi a point is half a pixel, so the turned page of 792 by 612 becomes 396 by 306.
  auto small = (*drawn)->Image(1, 36);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Width, 396);
  EXPECT_EQ(small->Height, 306);
  (*drawn)->Close();
}

TEST(Engines, ADocumentHoldsItsEngineUntilClosedAndOthersWait) {
  Engines engines(1, size_t(256) << 20);
  // The short wait keeps the test quick: the refused Read below has to sit out the whole of it.
  Documents docs(&engines, Limits{.Wait = std::chrono::seconds(1)});
  PdfBuilder b;
  b.AddPage(Lines({"one"}));
  const std::string bytes = b.Build();
  // The open document keeps the pool's only engine until Close, not just for the length of the
  // call to Draw.
  auto drawn = docs.Draw(kBg, bytes);
  ASSERT_TRUE(drawn);
  auto waited = docs.Read(kBg, bytes);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Message(), "pdf: no PDF engine came free within 1 seconds");
  (*drawn)->Close();
  // `drawn` still exists here; closing it was enough to give the engine back.
  EXPECT_TRUE(docs.Read(kBg, bytes));

  // Many readers at once share two engines.
  Engines two(2, size_t(256) << 20);
  Documents shared(&two, Limits{});
  std::atomic<int> read = 0;
  {
    // The threads are joined when the vector goes out of scope, so the count below is complete: 6
    // readers with 5 readings each make 30. Readers beyond the two engines wait their turn, up to
    // the default 120 seconds.
    std::vector<std::jthread> readers;
    for (int i = 0; i < 6; ++i)
      readers.emplace_back([&] {
        for (int j = 0; j < 5; ++j)
          if (auto r = shared.Read(kBg, bytes); r && r->Text == "one\n") ++read;
      });
  }
  EXPECT_EQ(read, 30);
}

// ---- real books -------------------------------------------------------------------------

const fs::path kBooks = fs::path(TARVO_CORPORA) / "books";

// Turns each run of white space into one space and drops it at both ends, as the reader does with
// outline titles: " A \n B " becomes "A B".
std::string Squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    // isspace is undefined for negative values, which bytes of UTF-8 text can be where char is
    // signed, hence the cast.
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> WordsOf(std::string_view s) {
  std::vector<std::string> words;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The share of poppler's words on a page that our text of that page has too.
double Agreement(const std::string& ours, const std::string& theirs) {
  // A multiset, so that a repeated word must be matched as often as it occurs: for "a b" against
  // "a a b c" the share is 2 of 4, or 0.5. Extra words on our side do not lower it.
  std::multiset<std::string> have;
  for (auto& w : WordsOf(ours)) have.insert(w);
  auto want = WordsOf(theirs);
  // Without words to look for there is no share to work out, so the page agrees only if ours is
  // blank too.
  if (want.empty()) return ours.find_first_not_of(" \n\f") == std::string::npos ? 1 : 0;
  int found = 0;
  for (auto& w : want)
    if (auto it = have.find(w); it != have.end()) {
      ++found;
      // Erasing by iterator takes away one copy; erasing by value would take them all.
      have.erase(it);
    }
  return double(found) / want.size();
}

// A page's text runs from its own start to the start of the next, or to the end of the text for
// the last page. An empty page shares its start with the next and gives an empty string. `page`
// must be below the number of pages.
std::string PageText(const core::port::Reading& r, size_t page) {
  const int64_t end = page + 1 < r.Pages.size() ? r.Pages[page + 1] : int64_t(r.Text.size());
  return r.Text.substr(r.Pages[page], end - r.Pages[page]);
}

// The parameter is a file name below kBooks.
class Book : public ::testing::TestWithParam<const char*> {};

TEST_P(Book, PagesAgreeWithPopplerAndPlacesWithTheOutline) {
  const fs::path path = kBooks / GetParam();
  if (!fs::exists(path)) GTEST_SKIP() << path << " is missing (scripts/fetch-books)";
  const std::string bytes = Slurp(path);
  auto r = Documents().Read(kBg, bytes);
  ASSERT_TRUE(r) << r.error().Message();
  // sed leaves only the number from the "Pages:" line.
  const int pages = std::stoi(Shell(fmt::format("pdfinfo '{}' | sed -n 's/^Pages: *//p'", path.string())));
  ASSERT_EQ(r->Pages.size(), size_t(pages));

  // About 25 pages spread over the book (and the last) against pdftotext's text of each.
  const int step = std::max(1, pages / 25 + 1);
  // The step shrinks at the end so that the last page is always reached. With 310 pages it is 13:
  // the walk goes 0, 13, and so on to 299, then 10 further to 309.
  for (int p = 0; p < pages; p += (p + step < pages ? step : std::max(1, pages - 1 - p))) {
    std::string theirs =
        Shell(fmt::format("pdftotext -q -enc UTF-8 -f {} -l {} '{}' -", p + 1, p + 1, path.string()));
    EXPECT_GE(Agreement(PageText(*r, p), theirs), 0.9) << GetParam() << " page " << p + 1;
    if (p == pages - 1) break;
  }

  // Places: mutool's outline entries with a page, in page order, titles tidied.
  std::vector<std::pair<std::string, int64_t>> expected;
  std::istringstream outline(Shell(fmt::format("mutool show '{}' outline", path.string())));
  for (std::string line; std::getline(outline, line);) {
    // The last quote on the line ends the title, so quotes inside a title stay part of it.
    auto open = line.find('"'), close = line.rfind('"'), at = line.find("#page=");
    if (open == std::string::npos || close <= open || at == std::string::npos) continue;
    std::string title = Squeezed(line.substr(open + 1, close - open - 1));
    // Skips the six characters of "#page=" and turns the number counted from 1 into an index from
    // 0; atoi stops at the first character that is no digit.
    int page = std::atoi(line.c_str() + at + 6) - 1;
    if (title.empty() || page < 0 || page >= pages) continue;
    expected.emplace_back(title, r->Pages[page]);
  }
  // The sort must be stable, as in Read, or titles on the same page could come in another order
  // and fail the comparison.
  std::stable_sort(expected.begin(), expected.end(),
                   [](auto& a, auto& b) { return a.second < b.second; });
  ASSERT_GE(expected.size(), 2u);
  auto got = PlacesOf(*r);
  ASSERT_EQ(got.size(), expected.size());
  int same = 0;
  // Offsets have to match one by one; only the titles are given some room.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].second, expected[i].second) << i;
    same += got[i].first == expected[i].first;
  }
  // mutool escapes a few characters in titles; the rest must be word for word.
  EXPECT_GE(same, int(got.size() * 0.98)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Books, Book,
                         ::testing::Values("gnuplot.pdf", "refman.pdf", "debian-reference.en.pdf"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // is cut at the first dot or hyphen: "debian-reference.en.pdf" becomes
                           // "debian". Books added here must still differ in that first part.
                           std::string n = info.param;
                           return n.substr(0, n.find_first_of(".-"));
                         });

// Word boxes against pdftotext -bbox on a real page, upright and turned.
TEST(Placed, AgreesWithPopplersWordBoxesOnARealPage) {
  const fs::path book = kBooks / "gnuplot.pdf";
  if (!fs::exists(book)) GTEST_SKIP() << book << " is missing (scripts/fetch-books)";
  Scratch dir;
  const fs::path turned = dir / "turned.pdf";
  Shell(fmt::format("qpdf --rotate=+90 '{}' '{}'", book.string(), turned.string()));
  const int page = 30;  // from 0
  for (const fs::path& path : {book, turned}) {
    const std::string bytes = Slurp(path);
    Documents docs;
    auto r = docs.Read(kBg, bytes);
    ASSERT_TRUE(r);
    std::vector<int> wanted = {page};
    auto boxes = docs.Placed(kBg, bytes, r->Pages, wanted);
    ASSERT_TRUE(boxes);
    ASSERT_GT(boxes->size(), 50u);

    // pdftotext -bbox: <page width=".." height=".."> then <word xMin=".." ...>text</word>.
    std::string html = Shell(fmt::format("pdftotext -q -bbox -f {} -l {} '{}' -", page + 1, page + 1,
                                       path.string()));
    double W = 0, H = 0;
    // The size turns poppler's coordinates in points into fractions of the page, the measure the
    // boxes use.
    std::sscanf(html.c_str() + html.find("<page"), "<page width=\"%lf\" height=\"%lf\"", &W, &H);
    // poppler gives the unturned page's size but the words where the turned page shows them.
    if (path == turned) std::swap(W, H);
    std::multimap<std::string, std::array<double, 4>> theirs;
    for (size_t at = html.find("<word"); at != std::string::npos; at = html.find("<word", at + 1)) {
      double x0, y0, x1, y1;
      std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                  &x0, &y0, &x1, &y1);
      auto gt = html.find('>', at) + 1;
      // A multimap keeps repeated words apart, so that the comparison below can tell which occur
      // only once.
      theirs.emplace(html.substr(gt, html.find('<', gt) - gt), std::array{x0 / W, y0 / H, x1 / W, y1 / H});
    }
    int compared = 0, close = 0;
    for (const auto& b : *boxes) {
      std::string word = r->Text.substr(b.Start, b.Length);
      auto [lo, hi] = theirs.equal_range(word);
      // A word found several times could be paired with the wrong box, so only words with exactly
      // one match are compared.
      if (lo == hi || std::next(lo) != hi) continue;  // words poppler has once only
      ++compared;
      const auto& t = lo->second;
      const double cx = (b.MinX + b.MaxX) / 2, cy = (b.MinY + b.MaxY) / 2;
      // The centres may differ by 0.01 of the page's width and height, about 6 points across an
      // upright page 612 wide. Centres are compared because the two tools may draw the edges of a
      // word differently.
      close += std::abs(cx - (t[0] + t[2]) / 2) < 0.01 && std::abs(cy - (t[1] + t[3]) / 2) < 0.01;
    }
    // Without enough compared words the share below would say little, and with none it would hold
    // trivially.
    ASSERT_GT(compared, 20) << path;
    EXPECT_GE(close, compared * 0.95) << path << ": " << close << " of " << compared;
  }
}

}  // namespace
}  // namespace tarvo::adapter::pdf
