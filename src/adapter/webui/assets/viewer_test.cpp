/*
 * Drives Viewer over PDFs placed in a test vault and judges it by the counters of Counting, the
 * document source that every viewer here draws through. Each Page call may start a background
 * drawing of the next page, so the tests call Settle, or destroy the viewer, before they compare
 * those counters. Most viewers get no shelf, which leaves memory and a fresh drawing as the two
 * sources of a picture. The last test exercises the in-memory store alone, with strings in place
 * of pictures.
 */
#include "adapter/webui/assets/viewer.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>

#include <fmt/format.h>

#include "adapter/webui/assets/test_vault.hpp"

namespace tarvo::adapter::webui::assets {
namespace {

using testing::Book;
using testing::Counting;
using testing::Vault;
namespace fs = std::filesystem;

// Only the JPEG header is parsed, so the width is read without decoding the picture.
int widthOf(const std::string& jpeg) {
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h,
                      &sub, &space);
  tjDestroy(d);
  return w;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp returns at once and keeps googletest from running the test body, so no
    // test goes on without the book.
    if (!fs::exists(Book("gnuplot.pdf"))) GTEST_SKIP() << "run scripts/fetch-books";
    v.copy(Book("gnuplot.pdf"), "books/gnuplot.pdf");
  }
  // The vault and the documents are fixture members while viewers are locals of the test bodies,
  // so a viewer and its read-ahead thread end before what they refer to.
  Vault v;
  Counting docs;
  base::Context ctx = base::Context::Background();
};

// Documents made in the test, of shapes no book has.
class ShapedTest : public ::testing::Test {
 protected:
  std::string Made(const std::vector<pdf::testing::TestPage>& pages, std::size_t fan = 0) {
    pdf::testing::PdfBuilder b;
    for (const auto& p : pages) b.AddPage(p);
    return b.Build("", fan);
  }
  Vault v;
  Counting docs;
  base::Context ctx = base::Context::Background();
};

// The picture's size is checked before anything is drawn: a page 1 point wide and 300 high,
// asked 800 pixels wide, would be 800 by 240,000 pixels.
TEST_F(ShapedTest, APictureLargerThanItsBudgetIsRefusedBeforeItIsDrawn) {
  struct Case {
    double width, height;
    int wide;
    bool drawn;
  };
  // With no shelf, nothing drawn in an earlier run can stand in for a drawing here.
  Viewer viewer(docs, nullptr);
  int i = 0;
  // The fourth and first cases are the same page: 1 by 300 pixels passes, 800 by 240,000 does not.
  // A 612 by 792 page at 4096 needs 482 dpi and comes to about 4097 by 5302, or 21.7 million
  // pixels, just under kMostPixels.
  for (Case c : {Case{1, 300, 800, false}, Case{10, 14400, 4096, false},
                 Case{14400, 10, 4096, true}, Case{1, 300, 1, true}, Case{612, 792, 800, true},
                 Case{612, 792, 4096, true}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.wide);
    // A new name for each case gives each document its own fingerprint, so no case is answered
    // with the picture of another.
    const std::string name = fmt::format("p{}.pdf", i++);
    v.put(name, Made({pdf::testing::TestPage{.width = c.width, .height = c.height}}));
    const int before = docs.drawn;
    auto jpeg = viewer.Page(ctx, v.reader(), name, 0, c.wide);
    // The read-ahead must be over before the counter is compared; as the document has one page, it
    // finds nothing to draw.
    viewer.Settle();
    EXPECT_EQ(bool(jpeg), c.drawn) << (jpeg ? "" : jpeg.error().Message());
    if (c.drawn) continue;
    EXPECT_EQ(docs.drawn, before) << "drawn before it was refused";
    EXPECT_TRUE(base::Is(jpeg.error(), errTooLarge));
    EXPECT_TRUE(jpeg.error().Message().starts_with(
        fmt::format("the picture would be too large to draw: page 0 at {} pixels wide", c.wide)))
        << jpeg.error().Message();
  }
}

// A document's shape covers the pages extraction reads, and is measured only while a request
// waits for it: one that ends leaves what was measured for the next.
TEST_F(ShapedTest, TheShapeIsBoundedInPagesAndEndsWithItsRequest) {
  std::vector<pdf::testing::TestPage> pages(core::port::kMostPages + 50);
  // The very last page, 50 past the bound, is the odd one: if the bound were not kept, the last
  // sheet would be 100 points wide instead of 612.
  pages.back().width = 100;
  v.put("long.pdf", Made(pages, 100));
  Viewer viewer(docs, nullptr);
  // Far too short for 20,000 pages: it ends, busy, however far it came.
  auto [brief, cancel] = base::WithTimeout(ctx, std::chrono::milliseconds(5));
  auto cut = viewer.Document(brief, v.reader(), "long.pdf");
  ASSERT_FALSE(cut);
  auto shape = viewer.Document(ctx, v.reader(), "long.pdf");
  ASSERT_TRUE(shape) << shape.error().Message();
  EXPECT_EQ(shape->Pages, core::port::kMostPages);
  EXPECT_EQ(shape->Sheets.size(), std::size_t(core::port::kMostPages));
  EXPECT_EQ(shape->Sheets.back(), (std::pair{612.0, 792.0}));
  // Pages count from 0, so this index is the first past the bound. The file does have such a page,
  // yet it is refused like one past the end.
  auto past = viewer.Page(ctx, v.reader(), "long.pdf", core::port::kMostPages, 100);
  ASSERT_FALSE(past);
  EXPECT_TRUE(base::Is(past.error(), errNoPage));
}

TEST_F(ViewerTest, DrawsAPageAtTheSmallestResolutionThatFillsTheWidthAndReadsTheNextAhead) {
  Viewer viewer(docs, nullptr);
  auto shape = viewer.Document(ctx, v.reader(), "books/gnuplot.pdf");
  ASSERT_TRUE(shape) << shape.error().Message();
  EXPECT_EQ(shape->Pages, 311);
  ASSERT_EQ(shape->Sheets.size(), 311u);
  const int points = int(shape->Sheets[3].first);

  auto jpeg = viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 3, 800);
  ASSERT_TRUE(jpeg) << jpeg.error().Message();
  EXPECT_GE(widthOf(*jpeg), 800);
  // Rounding the resolution up by less than 1 dpi adds less than width ÷ 72 pixels. For a page 612
  // points wide, 94.1 becomes 95 dpi and the picture about 807 pixels, within the margin of 12.
  EXPECT_LT(widthOf(*jpeg), 800 + 12);
  viewer.Settle();
  // Page 3 and, read ahead, page 4: both at ceil(72 × 800 ÷ width in points).
  const double dpi = std::ceil(72.0 * 800 / points);
  EXPECT_EQ(docs.dpis, (std::vector<double>{dpi, dpi}));
  // Page 4 is in memory by now, so this request draws only page 5, as its read-ahead. Page 3 is in
  // memory too, and so is the page after it.
  ASSERT_TRUE(viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 4, 800));
  ASSERT_TRUE(viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 3, 800));
  viewer.Settle();
  EXPECT_EQ(docs.drawn, 3) << "pages 3 and 4 came from memory; page 5 was read ahead";
  EXPECT_EQ(docs.opened, 1);
}

TEST_F(ViewerTest, TheSamePageAskedAtOnceIsDrawnOnce) {
  Viewer viewer(docs, nullptr);
  std::vector<std::jthread> askers;
  // Atomic because four threads count into it.
  std::atomic<int> fine{0};
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      if (viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 10, 600)) ++fine;
    });
  // Clearing the vector joins the threads. It has to come before Settle, or a request still
  // running could start a read-ahead after the wait.
  askers.clear();
  viewer.Settle();
  EXPECT_EQ(fine, 4);
  EXPECT_EQ(docs.drawn, 2) << "page 10 once, page 11 read ahead once";
}

TEST_F(ViewerTest, RefusesPagesPastTheEndAndDoesNotKeepTheFailure) {
  Viewer viewer(docs, nullptr);
  // The document has 311 pages counted from 0, so 310 is the last and 311 the first that is
  // refused.
  auto past = viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 311, 600);
  ASSERT_FALSE(past);
  EXPECT_TRUE(base::Is(past.error(), errNoPage));
  EXPECT_EQ(past.error().Message(), "no such page in this document: page 311 of 311");
  ASSERT_TRUE(viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 310, 600));
  viewer.Settle();  // the read-ahead of page 311 fails and keeps nothing
  EXPECT_FALSE(viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 311, 600));
}

TEST_F(ViewerTest, KeepsTwoDocumentsBeyondThoseInUseAndOpensAChangedFileAnew) {
  v.copy(Book("gnuplot.pdf"), "b.pdf");
  v.copy(Book("gnuplot.pdf"), "c.pdf");
  Viewer viewer(docs, nullptr);
  // Same bytes under three paths: the path is part of a fingerprint, so each copy is opened as a
  // document of its own.
  for (const char* path : {"books/gnuplot.pdf", "b.pdf", "c.pdf"})
    ASSERT_TRUE(viewer.Document(ctx, v.reader(), path));
  EXPECT_EQ(viewer.Held().first, 2u);
  EXPECT_EQ(docs.opened, 3);
  EXPECT_EQ(docs.closed, 1) << "the first was closed when the third was taken";

  auto before = viewer.Page(ctx, v.reader(), "b.pdf", 0, 300);
  ASSERT_TRUE(before);
  // The read-ahead of page 1 has to finish with the old b.pdf before the file is replaced.
  viewer.Settle();
  // Another document under the same name: a new fingerprint, a new picture.
  v.copy(Book("debian-reference.en.pdf"), "b.pdf");
  auto after = viewer.Page(ctx, v.reader(), "b.pdf", 0, 300);
  ASSERT_TRUE(after);
  EXPECT_NE(*before, *after);
}

TEST_F(ViewerTest, TheShelfServesPicturesAcrossViewers) {
  // This second vault lends only its folder, a place for the shelf apart from the documents.
  Vault cache;
  auto shelf = Shelf::At((cache.root() / "pages").string());
  ASSERT_TRUE(shelf);
  std::string first;
  {
    Viewer viewer(docs, shelf->get());
    first = *viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 0, 400);
  }
  // The first viewer's destructor has joined its read-ahead, so the count no longer moves.
  const int drawn = docs.drawn;
  // A new viewer starts with empty memory, so an unchanged count can only mean that the shelf
  // answered.
  Viewer again(docs, shelf->get());
  auto kept = again.Page(ctx, v.reader(), "books/gnuplot.pdf", 0, 400);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, first);
  again.Settle();
  EXPECT_EQ(docs.drawn, drawn) << "page 0 and the page read ahead were on the shelf";
  // The shelf keeps no file but its pictures, named by their shot.
  for (const auto& e : fs::directory_iterator(cache.root() / "pages"))
    EXPECT_EQ(e.path().extension(), ".jpg");
}

TEST(Pictures, TrimsTheLeastRecentlyUsedBeyondItsBound) {
  Pictures pictures(250);
  const auto ctx = base::Context::Background();
  auto shot = [](int at) { return Shot{Fingerprint{"/v", "a.pdf", 1, 1}, at, 100}; };
  // Three pictures of 100 bytes make 300, over the bound of 250, so the oldest goes and 200
  // remain.
  for (int at = 0; at < 3; ++at)
    ASSERT_TRUE(pictures.Draw(ctx, shot(at), [] { return std::string(100, 'x'); }));
  // The picture is still held, so the function is not run: its 11 bytes would otherwise show in
  // the total below.
  ASSERT_TRUE(pictures.Draw(ctx, shot(1), [] { return std::string("drawn again"); }));
  EXPECT_FALSE(pictures.Has(shot(0)));
  EXPECT_TRUE(pictures.Has(shot(1)));
  EXPECT_EQ(pictures.Bytes(), 200);
  auto failed = pictures.Draw(ctx, shot(7), [] { return base::Result<std::string>(base::Fail("no")); });
  EXPECT_FALSE(failed);
  EXPECT_FALSE(pictures.Has(shot(7))) << "a failure is not kept";
}

}  // namespace
}  // namespace tarvo::adapter::webui::assets
