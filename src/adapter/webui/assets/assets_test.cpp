/*
 * Runs the asset handler against a vault of real files, without a server, and checks status,
 * headers and body. The fixture sets a real book beside files and links that must be refused, and
 * its Marks function is a stub that records the runs it receives. One test covers the good
 * answers, a table covers the refusals, and the last holds drawing back to provoke the busy
 * answer.
 */
#include "adapter/webui/assets/assets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "adapter/webui/assets/test_vault.hpp"
#include "base/http/recorder.hpp"

namespace tarvo::adapter::webui::assets {
namespace {

using testing::Book;
using testing::Counting;
using testing::Vault;
namespace fs = std::filesystem;

class AssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests need no check of their
    // own for the book.
    if (!fs::exists(Book("gnuplot.pdf"))) GTEST_SKIP() << "run scripts/fetch-books";
    v.copy(Book("gnuplot.pdf"), "books/gnuplot.pdf");
    // Begins like a PDF but has none of the structure, so it must be refused for its content
    // rather than its name.
    v.put("notes.pdf", "%PDF-1.7 this is no document at all");
    // The text "outside" marks the file: the refusal table checks that no answer is this content.
    // The file is then moved out of the vault, and a link inside is left pointing at it.
    v.put("secret.pdf", "outside");
    fs::rename(v.root() / "secret.pdf", v.outside() / "secret.pdf");
    fs::create_symlink(v.outside() / "secret.pdf", v.root() / "link.pdf");
    // What no ordinary condition of a folder should make a fault of the program.
    ASSERT_EQ(::mkfifo((v.root() / "pipe.pdf").c_str(), 0644), 0);
    // The link's target is its own name in the same folder, so following it never ends.
    fs::create_symlink("loop.pdf", v.root() / "loop.pdf");
    fs::create_directory(v.root() / "folder.pdf");
    pdf::testing::PdfBuilder b;
    b.AddPage(pdf::testing::TestPage{});
    std::string lying = b.Build();
    // Claims 50 pages where one was added, so a request for page 7 passes the claimed count and
    // fails only when the page itself is wanted. If the builder wrote no such count, find would
    // give npos and replace would throw, so the setup cannot quietly lose its point.
    lying.replace(lying.find("/Count 1 "), 9, "/Count 50 ");
    v.put("lying.pdf", lying);
  }

  // Splits the target at the first "?" and leaves both halves escaped, because the handler does
  // the unescaping itself.
  base::http::Recorder get(const std::string& target) {
    base::http::Request r;
    r.method = "GET";
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    base::http::Recorder w;
    handler(r, w);
    return w;
  }

  // The handler keeps pointers to the readers and the viewer, and its functions capture the
  // fixture. Members are destroyed in reverse order, so being declared last makes it go first.
  Vault v;
  Counting docs;
  Viewer viewer{docs, nullptr};
  // One entry for each request that got as far as the stub; it stays empty while all are refused.
  std::vector<std::vector<core::placed::Run>> asked;
  base::http::Handler handler = Asset(Sources{
      .Shown = [this] { return v.vault(); },
      .Readers = &v.readers,
      .Viewing = &viewer,
      .Marks = [this](const base::Context&, const core::domain::Vault&, const std::string& path,
                      const std::vector<core::placed::Run>& runs)
          -> base::Result<std::vector<std::vector<core::placed::Page>>> {
        if (path != "books/gnuplot.pdf") return base::Fail(base::ErrNotExist);
        asked.push_back(runs);
        std::vector<std::vector<core::placed::Page>> out;
        // Each run's start comes back as its page number, which shows in the answer that runs keep
        // their order and reach the stub unchanged. The coordinates are exact binary fractions, so
        // they compare equal after the trip through JSON.
        for (const auto& r : runs)
          out.push_back({{int32_t(r.Start), {{0.25f, 0.5f, 0.75f, 0.625f}}}});
        return out;
      },
  });
};

TEST_F(AssetTest, AnswersTheShapeAPictureAndMarks) {
  auto doc = get("/assets/books%2Fgnuplot.pdf");
  ASSERT_EQ(doc.status, 200) << doc.body;
  EXPECT_EQ(doc.Header("Content-Type"), "application/json");
  EXPECT_EQ(doc.Header("Cache-Control"), "no-store");
  auto j = nlohmann::json::parse(doc.body);
  EXPECT_EQ(j["path"], "books/gnuplot.pdf");
  EXPECT_EQ(j["pages"], 311);
  EXPECT_EQ(j["sheets"].size(), 311u);
  EXPECT_GT(j["sheets"][0]["wide"].get<double>(), 500);

  auto page = get("/assets/books%2Fgnuplot.pdf/pages/2?wide=640");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(page.Header("Content-Length"), std::to_string(page.body.size()));
  // FF D8 is the marker that opens every JPEG.
  EXPECT_EQ(page.body.substr(0, 2), "\xff\xd8");

  // Two runs in one query: the first start goes with the first length, giving (10, 5) and (400,
  // 20).
  auto marks = get("/assets/books%2Fgnuplot.pdf/marks?start=10&length=5&start=400&length=20");
  ASSERT_EQ(marks.status, 200) << marks.body;
  EXPECT_EQ(nlohmann::json::parse(marks.body),
            nlohmann::json::parse(R"({"runs":[
              {"marks":[{"page":10,"rects":[{"minX":0.25,"minY":0.5,"maxX":0.75,"maxY":0.625}]}]},
              {"marks":[{"page":400,"rects":[{"minX":0.25,"minY":0.5,"maxX":0.75,"maxY":0.625}]}]}
            ]})"));
  viewer.Settle();
}

TEST_F(AssetTest, RefusesWhatIsNoAssetOrNoPageWithTheRightStatus) {
  struct Case {
    std::string target;
    int status;
    std::string body;  // empty: not compared
  };
  // Several rows sit just past a limit: page 311 of a book whose pages run from 0 to 310, nine
  // pairs where eight are allowed, and a length of 100001 against 100000. Others use forms that a
  // lenient number reader would let through, such as "-1" or twenty digits.
  const std::vector<Case> cases = {
      {"/assets/", 400, "not an asset"},
      {"/assets/a.pdf/pages/1/more", 400, "not an asset"},
      {"/assets/%zz.pdf", 400, "not an asset"},
      {"/assets/a%00.pdf", 400, "not an asset"},
      {"/assets/books%2Fgnuplot.pdf/thumbs", 404, "an asset has no thumbs"},
      {"/assets/books%2Fgnuplot.pdf/pages/x?wide=100", 400, "\"x\" is not a page"},
      {"/assets/books%2Fgnuplot.pdf/pages/-1?wide=100", 400, "\"-1\" is not a page"},
      {"/assets/books%2Fgnuplot.pdf/pages/99999999999999999999?wide=100", 400,
       "\"99999999999999999999\" is not a page"},
      {"/assets/books%2Fgnuplot.pdf/pages/0?wide=0", 400, "wide: \"0\" is not a width"},
      {"/assets/books%2Fgnuplot.pdf/pages/0?wide=5000", 400, "wide: \"5000\" is not a width"},
      {"/assets/books%2Fgnuplot.pdf/pages/0?wide=-3", 400, "wide: \"-3\" is not a width"},
      {"/assets/books%2Fgnuplot.pdf/pages/0", 400, "wide: \"\" is not a width"},
      {"/assets/books%2Fgnuplot.pdf/pages/311?wide=100", 404,
       "no such page in this document: page 311 of 311"},
      {"/assets/missing.pdf", 404, ""},
      {"/assets/..%2Fsecret.pdf", 404, ""},
      {"/assets/books%2F..%2F..%2Fsecret.pdf/pages/0?wide=100", 404, ""},
      {"/assets/link.pdf", 404, ""},
      {"/assets/notes.pdf", 415, "not a document this reads"},
      {"/assets/pipe.pdf", 415, ""},
      {"/assets/loop.pdf", 415, ""},
      {"/assets/folder.pdf", 415, ""},
      {"/assets/lying.pdf/pages/7?wide=100", 404, "no such page in this document: page 7"},
      {"/assets/books%2Fgnuplot.pdf/marks?start=1", 400, "1 places begin and 0 have a length"},
      {"/assets/books%2Fgnuplot.pdf/marks", 400, "ask about between one and 8 places, not 0"},
      {"/assets/books%2Fgnuplot.pdf/marks?start=1&length=1&start=1&length=1&start=1&length=1"
       "&start=1&length=1&start=1&length=1&start=1&length=1&start=1&length=1&start=1&length=1"
       "&start=1&length=1",
       400, "ask about between one and 8 places, not 9"},
      {"/assets/books%2Fgnuplot.pdf/marks?start=-1&length=3", 400,
       "start: \"-1\" is not a place in the text"},
      {"/assets/books%2Fgnuplot.pdf/marks?start=1&length=0", 400,
       "length: \"0\" is not a run of the text"},
      {"/assets/books%2Fgnuplot.pdf/marks?start=1&length=100001", 400,
       "length: \"100001\" is not a run of the text"},
  };
  for (const auto& c : cases) {
    auto w = get(c.target);
    EXPECT_EQ(w.status, c.status) << c.target << ": " << w.body;
    // Comparing only the beginning lets an empty body match anything and lets a row leave out the
    // end of a longer message.
    EXPECT_TRUE(w.body.starts_with(c.body)) << c.target << ": " << w.body;
    EXPECT_NE(w.body, "outside") << c.target;
  }
  // The table's marks requests must all fail on their numbers, before the Marks function is
  // called.
  EXPECT_TRUE(asked.empty()) << "no refused marks request reached the use case";
  viewer.Settle();
}

// Opens documents only once the test lets it.
class Held : public Counting {
 public:
  base::Event open;
  base::Result<std::unique_ptr<core::port::Drawn>> Draw(const base::Context& ctx,
                                                        std::string_view bytes) override {
    // Blocks the drawing side until the test fires the event, then draws as the base class does.
    open.Wait();
    return Counting::Draw(ctx, bytes);
  }
};

TEST_F(AssetTest, ABusyDocumentAsksToBeAskedAgain) {
  Held held;
  // With Draw held, the first request cannot succeed however long the patience is, so the busy
  // answer does not hang on timing. The second request does have to finish within it.
  Viewer slow(held, nullptr, Viewer::Options{.Patience = std::chrono::milliseconds(1000)});
  auto h = Asset(Sources{.Shown = [this] { return v.vault(); }, .Readers = &v.readers,
                         .Viewing = &slow});
  base::http::Request r{.method = "GET", .path = "/assets/books%2Fgnuplot.pdf/pages/5",
                        .query = "wide=600"};
  base::http::Recorder w;
  h(r, w);
  EXPECT_EQ(w.status, 503);
  EXPECT_EQ(w.Header("Retry-After"), "1");
  EXPECT_EQ(w.body, "the document is busy");
  // Must come before the second request, which would otherwise find the document still held.
  held.open.Fire();
  base::http::Recorder again;
  // The same request is sent again unchanged, as a client following "Retry-After" would do.
  h(r, again);
  EXPECT_EQ(again.status, 200) << again.body;
  slow.Settle();

  // Without a viewer nothing is drawn.
  auto none = Asset(Sources{.Shown = [this] { return v.vault(); }});
  base::http::Recorder n;
  none(r, n);
  EXPECT_EQ(n.status, 501);
  EXPECT_EQ(n.body, "this build cannot draw a document");
}

}  // namespace
}  // namespace tarvo::adapter::webui::assets
