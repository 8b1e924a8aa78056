#include "adapter/webui/assets/viewer.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>

#include "adapter/webui/assets/test_vault.hpp"

namespace tarvo::adapter::webui::assets {
namespace {

using testing::Book;
using testing::Counting;
using testing::Vault;
namespace fs = std::filesystem;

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
    if (!fs::exists(Book("gnuplot.pdf"))) GTEST_SKIP() << "run scripts/fetch-books";
    v.copy(Book("gnuplot.pdf"), "books/gnuplot.pdf");
  }
  Vault v;
  Counting docs;
  base::Context ctx = base::Context::Background();
};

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
  EXPECT_LT(widthOf(*jpeg), 800 + 12);
  viewer.Settle();
  // Page 3 and, read ahead, page 4: both at ceil(72 × 800 ÷ width in points).
  const double dpi = std::ceil(72.0 * 800 / points);
  EXPECT_EQ(docs.dpis, (std::vector<double>{dpi, dpi}));
  ASSERT_TRUE(viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 4, 800));
  ASSERT_TRUE(viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 3, 800));
  viewer.Settle();
  EXPECT_EQ(docs.drawn, 3) << "pages 3 and 4 came from memory; page 5 was read ahead";
  EXPECT_EQ(docs.opened, 1);
}

TEST_F(ViewerTest, TheSamePageAskedAtOnceIsDrawnOnce) {
  Viewer viewer(docs, nullptr);
  std::vector<std::jthread> askers;
  std::atomic<int> fine{0};
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      if (viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 10, 600)) ++fine;
    });
  askers.clear();
  viewer.Settle();
  EXPECT_EQ(fine, 4);
  EXPECT_EQ(docs.drawn, 2) << "page 10 once, page 11 read ahead once";
}

TEST_F(ViewerTest, RefusesPagesPastTheEndAndDoesNotKeepTheFailure) {
  Viewer viewer(docs, nullptr);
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
  for (const char* path : {"books/gnuplot.pdf", "b.pdf", "c.pdf"})
    ASSERT_TRUE(viewer.Document(ctx, v.reader(), path));
  EXPECT_EQ(viewer.Held().first, 2u);
  EXPECT_EQ(docs.opened, 3);
  EXPECT_EQ(docs.closed, 1) << "the first was closed when the third was taken";

  auto before = viewer.Page(ctx, v.reader(), "b.pdf", 0, 300);
  ASSERT_TRUE(before);
  viewer.Settle();
  // Another document under the same name: a new fingerprint, a new picture.
  v.copy(Book("debian-reference.en.pdf"), "b.pdf");
  auto after = viewer.Page(ctx, v.reader(), "b.pdf", 0, 300);
  ASSERT_TRUE(after);
  EXPECT_NE(*before, *after);
}

TEST_F(ViewerTest, TheShelfServesPicturesAcrossViewers) {
  Vault cache;
  auto shelf = Shelf::At((cache.root() / "pages").string());
  ASSERT_TRUE(shelf);
  std::string first;
  {
    Viewer viewer(docs, shelf->get());
    first = *viewer.Page(ctx, v.reader(), "books/gnuplot.pdf", 0, 400);
  }
  const int drawn = docs.drawn;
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
  for (int at = 0; at < 3; ++at)
    ASSERT_TRUE(pictures.Draw(ctx, shot(at), [] { return std::string(100, 'x'); }));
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
