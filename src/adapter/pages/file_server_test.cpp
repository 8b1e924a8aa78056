/*
 * Drives the page file server and its tree in memory, with no socket: requests are built by hand,
 * and a Recorder catches the status, headers and body. Tests on the fixture go through Get or Do,
 * which call one handler over a small fixed tree. Expected bytes and tags are either written out
 * or read from that same tree. The larger checks are tables of cases run in a loop, with the
 * case's path or name shown on failure. The last two tests build trees of their own, one to cut a
 * transfer short and one to check path cleaning and lookups directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "adapter/pages/http_date.hpp"
#include "adapter/pages/pages.hpp"
#include "base/http/recorder.hpp"

namespace tarvo::adapter::pages {
namespace {

using base::http::Headers;
using base::http::Recorder;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Doubles as the expected Last-Modified of the fixture's files; the date tests step a second or
// more away from it, the finest step an HTTP date can show.
const sys_seconds kBuilt{seconds{1700000000}};  // Tue, 14 Nov 2023 22:13:20 GMT
// The length is given because the bytes hold NULs: built from the bare literal, the string would
// end at the first one, after 8 of its 18 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\xff", 18);
// The range tests spell out offsets into this text, so a change in its length or wording changes
// their expected values too.
const std::string kScript = "console.log('tarvo');\n";

// Several entries exist for one edge each: NOTES.TXT has an extension in capitals, blob.bin an
// unknown one, empty.txt has no byte a range could name, and pictures/ has no index page. The text
// in secret.txt occurs in no other file, so finding it in a response proves that file was read.
Tree Fixture() {
  return Tree::Of(
      {
          {"index.html", "<!doctype html><div id=app></div>"},
          {"built/app.js", kScript},
          {"built/app.mjs", "export {};"},
          {"built/app.css", "body{}"},
          {"built/app.js.map", "{}"},
          {"docs/index.html", "<p>docs</p>"},
          {"pictures/logo.png", kPng},
          {"pictures/logo.svg", "<svg/>"},
          {"fonts/sans.woff2", "wOF2"},
          {"data.json", "[]"},
          {"favicon.ico", "ico"},
          {"NOTES.TXT", "hello"},
          {"empty.txt", ""},
          {"blob.bin", "bytes"},
          {"secret.txt", "only by its own name"},
      },
      kBuilt);
}

// The test framework makes a new fixture object for each test, so the tree and handler are built
// afresh and nothing carries over between tests.
class PagesTest : public ::testing::Test {
 protected:
  // Sends one request straight to the handler and returns what was recorded. The path goes in as
  // given, still percent-encoded, since decoding is part of what is tested. Each request also
  // checks that the handler finished its response, whatever the status.
  Recorder Do(std::string method, std::string path, Headers headers = {}, std::string query = "") {
    base::http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    r.headers = std::move(headers);
    Recorder w;
    handler_(r, w);
    EXPECT_TRUE(w.finished);
    return w;
  }
  Recorder Get(std::string path, Headers headers = {}) {
    return Do("GET", std::move(path), std::move(headers));
  }

  // Must stay above handler_: members are initialised in the order they are declared, and handler_
  // is built from this tree.
  Tree tree_ = Fixture();
  base::http::Handler handler_ = Pages(tree_);
};

TEST_F(PagesTest, ServesFilesWithTheirContentTypeAndLength) {
  struct Case {
    std::string path, type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/built/app.js", "text/javascript; charset=utf-8"},
      {"/built/app.mjs", "text/javascript; charset=utf-8"},
      {"/built/app.css", "text/css; charset=utf-8"},
      {"/built/app.js.map", "application/json"},
      {"/pictures/logo.png", "image/png"},
      {"/pictures/logo.svg", "image/svg+xml"},
      {"/fonts/sans.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/NOTES.TXT", "text/plain; charset=utf-8"},
      {"/blob.bin", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder w = Get(c.path);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), c.type);
    // Tree paths have no leading slash, so "/data.json" is looked up as "data.json". The view
    // points at bytes the tree holds, so it stays valid through the checks below.
    std::string_view want = *tree_.Read(c.path.substr(1));
    EXPECT_EQ(w.body, want);
    EXPECT_EQ(w.Header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(w.Header("Accept-Ranges"), "bytes");
  }
}

TEST_F(PagesTest, HashedFilesAreKeptForGoodAndThePageNever) {
  struct Case {
    std::string path, caching;
  };
  // The caching rule goes by place and kind: files under built/ may be kept for a year, HTML pages
  // are not stored, and other files such as the icon must be revalidated. The 404 for
  // "/nothing.js" is not stored either, so a file that appears later is not hidden by a remembered
  // miss.
  const Case cases[] = {
      {"/built/app.js", "public, max-age=31536000, immutable"},
      {"/built/app.css", "public, max-age=31536000, immutable"},
      {"/", "no-store"},
      {"/index.html", "no-store"},
      {"/docs/", "no-store"},
      {"/favicon.ico", "no-cache"},
      {"/nothing.js", "no-store"},
  };
  for (const Case& c : cases) {
    Recorder w = Get(c.path);
    EXPECT_EQ(w.Header("Cache-Control"), c.caching) << c.path;
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff") << c.path;
  }
}

TEST_F(PagesTest, KeepsBinaryFilesByteForByte) {
  // The file holds NULs and bytes above 0x7f, so a body passed through a C string on the way would
  // come out shorter than 18 bytes.
  Recorder w = Get("/pictures/logo.png");
  EXPECT_EQ(w.body, kPng);
  EXPECT_EQ(w.Header("Content-Length"), "18");
}

TEST_F(PagesTest, AnswersFoldersWithTheirIndexPage) {
  EXPECT_EQ(Get("/").body, "<!doctype html><div id=app></div>");
  // An empty path counts as the root, although any other path without a leading slash is refused
  // with 400.
  EXPECT_EQ(Get("").body, "<!doctype html><div id=app></div>");
  EXPECT_EQ(Get("/docs/").body, "<p>docs</p>");
  EXPECT_EQ(Get("/docs/").Header("Content-Type"), "text/html; charset=utf-8");

  // A folder asked without its slash is sent to it, relative to where the browser is.
  Recorder moved = Do("GET", "/docs", {}, "q=1");
  EXPECT_EQ(moved.status, 301);
  // The browser resolves this against "/docs", giving "/docs/?q=1"; being relative, it also works
  // when the server is mounted below a prefix. The query has to survive the redirect.
  EXPECT_EQ(moved.Header("Location"), "docs/?q=1");

  EXPECT_EQ(Get("/pictures/").status, 404);      // a folder without an index page is no page
  EXPECT_EQ(Get("/built/app.js/").status, 404);  // a file is not a folder
}

TEST_F(PagesTest, AnswersMissingFilesAndOtherMethods) {
  EXPECT_EQ(Get("/nothing.js").status, 404);
  EXPECT_EQ(Get("/built/nothing.css").status, 404);
  EXPECT_EQ(Get("/nothing/").status, 404);

  // A HEAD answer carries no body even when it is an error.
  Recorder head = Do("HEAD", "/nothing.js");
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.body, "");

  // The file exists, so the 405 comes from the method alone; Allow tells the client which methods
  // would work.
  Recorder post = Do("POST", "/index.html");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
}

TEST_F(PagesTest, HeadSendsTheHeadersOfGetWithoutTheBody) {
  Recorder head = Do("HEAD", "/built/app.js");
  Recorder get = Get("/built/app.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // Comparing the whole header sets also catches a header that only one of the two methods sends.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(kScript.size()));
}

TEST_F(PagesTest, RefusesPathsThatTryToLeaveTheTree) {
  using namespace std::string_view_literals;
  // These reach above the root, or hide a separator, dots or a NUL behind percent-encoding, or are
  // not well-formed paths at all. "/built/../secret.txt" would resolve to a file inside the tree
  // and is refused all the same: the ".." element itself is what counts. The sv suffix keeps the
  // whole literal, so the case with a raw NUL reaches the handler with its ".js" ending.
  const std::string_view refused[] = {
      "/../secret.txt"sv,
      "/built/../secret.txt"sv,
      "/%2e%2e/secret.txt"sv,
      "/%2E%2E/secret.txt"sv,
      "/built/%2e%2e/secret.txt"sv,
      "/built/..%2fsecret.txt"sv,
      "/built/.%2e/secret.txt"sv,
      "/.."sv,
      "/built/.."sv,
      "/..\\secret.txt"sv,
      "/built%5c..%5csecret.txt"sv,
      "/\\secret.txt"sv,
      "/secret.txt%00.js"sv,
      "/secret.txt\0.js"sv,
      "/%zz"sv,
      "/%2"sv,
      "secret.txt"sv,
  };
  for (std::string_view p : refused) {
    SCOPED_TRACE(p);
    Recorder w = Get(std::string(p));
    EXPECT_EQ(w.status, 400);
    // Looks at the body as well as the status, so an error response that still carried the file's
    // text would fail.
    EXPECT_EQ(w.body.find("only by its own name"), std::string::npos);
  }
  // Harmless spellings of a path inside the tree are cleaned and served.
  EXPECT_EQ(Get("/./secret.txt").status, 200);
  // Empty elements between slashes are dropped, and "%61" decodes to "a", so both of these name
  // built/app.js.
  EXPECT_EQ(Get("//built//app.js").status, 200);
  EXPECT_EQ(Get("/built/%61pp.js").body, kScript);
  EXPECT_EQ(Get("/built/..app.js").status, 404);  // a name that merely starts with dots
}

TEST_F(PagesTest, EntityTagsFollowTheBytes) {
  std::string js = std::string(Get("/built/app.js").Header("ETag"));
  // 32 characters between two double quotes; the quotes are part of the tag as it is stored and
  // sent.
  EXPECT_EQ(js.size(), 34u);
  EXPECT_EQ(js.front(), '"');
  EXPECT_NE(js, Get("/built/app.css").Header("ETag"));
  // The same bytes in another tree, made at another time, carry the same tag.
  Tree other = Tree::Of({{"x/y.js", kScript}}, kBuilt + seconds{99});
  EXPECT_EQ(other.Find("x/y.js")->etag, js);
}

TEST_F(PagesTest, ConditionalRequests) {
  // Taken from the tree and not from a response, so the cases also check that the server compares
  // with the tag the tree holds.
  const std::string etag = tree_.Find("built/app.js")->etag;
  const std::string built = FormatHttpDate(kBuilt);
  const std::string before = FormatHttpDate(kBuilt - seconds{1});
  const std::string after = FormatHttpDate(kBuilt + seconds{1});
  struct Case {
    std::string name;
    Headers headers;
    int status;
  };
  // If-None-Match accepts the weak form of a tag, while If-Match demands a strong one. For dates
  // the build time itself counts as unchanged: If-Modified-Since at that second gives 304, one
  // second earlier gives 200. A date that cannot be read is ignored, and the file is sent whole.
  const Case cases[] = {
      {"no condition", {}, 200},
      {"same tag", {{"If-None-Match", etag}}, 304},
      {"weak form of the tag", {{"If-None-Match", "W/" + etag}}, 304},
      {"tag in a list", {{"If-None-Match", "\"abc\", " + etag}}, 304},
      {"any tag", {{"If-None-Match", "*"}}, 304},
      {"other tag", {{"If-None-Match", "\"abc\""}}, 200},
      {"tag without quotes", {{"If-None-Match", etag.substr(1, 32)}}, 200},
      {"not modified since the build", {{"If-Modified-Since", built}}, 304},
      {"not modified since later", {{"If-Modified-Since", after}}, 304},
      {"modified since a second before", {{"If-Modified-Since", before}}, 200},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"asctime date", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"a tag that differs outweighs the date",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", built}},
       200},
      {"if-match the tag", {{"If-Match", etag}}, 200},
      {"if-match another tag", {{"If-Match", "\"abc\""}}, 412},
      {"if-match takes no weak tag", {{"If-Match", "W/" + etag}}, 412},
      {"unmodified since before the build", {{"If-Unmodified-Since", before}}, 412},
      {"unmodified since the build", {{"If-Unmodified-Since", built}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder w = Get("/built/app.js", c.headers);
    EXPECT_EQ(w.status, c.status);
    // A 304 repeats the validators so that the client can refresh its stored copy, but leaves out
    // the headers that describe a body, as it has none.
    if (c.status == 304) {
      EXPECT_EQ(w.body, "");
      EXPECT_EQ(w.Header("ETag"), etag);
      EXPECT_EQ(w.Header("Last-Modified"), built);
      EXPECT_FALSE(base::http::HasHeader(w.headers, "Content-Length"));
      EXPECT_FALSE(base::http::HasHeader(w.headers, "Content-Type"));
    }
    if (c.status == 200) {
      EXPECT_EQ(w.body, kScript);
    }
  }
  EXPECT_EQ(Get("/built/app.js").Header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
}

TEST_F(PagesTest, SingleByteRanges) {
  // kScript is "console.log('tarvo');\n": 22 bytes.
  const std::string etag = tree_.Find("built/app.js")->etag;
  struct Case {
    std::string name;
    Headers headers;
    int status;
    std::string range;  // Content-Range
    std::string body;
  };
  // Both ends of a range are inclusive and count from 0. "bytes=-3" asks for the last three bytes:
  // 22 - 3 = 19, so 19 to 21. An end past the file is cut to 21, but a start at 22 or beyond gives
  // 416. The huge start does not fit in 64 bits and must count as past the end, not wrap round to
  // a small offset. An If-Range that does not match drops the range and sends the whole file with
  // 200.
  const Case cases[] = {
      {"first bytes", {{"Range", "bytes=0-6"}}, 206, "bytes 0-6/22", "console"},
      {"from a byte on", {{"Range", "bytes=13-"}}, 206, "bytes 13-21/22", "tarvo');\n"},
      {"last bytes", {{"Range", "bytes=-3"}}, 206, "bytes 19-21/22", ");\n"},
      {"past the end is cut", {{"Range", "bytes=20-99"}}, 206, "bytes 20-21/22", ";\n"},
      {"more last bytes than there are", {{"Range", "bytes=-99"}}, 206, "bytes 0-21/22", kScript},
      {"unit in capitals", {{"Range", "Bytes=0-0"}}, 206, "bytes 0-0/22", "c"},
      {"start at the end", {{"Range", "bytes=22-"}}, 416, "bytes */22", ""},
      {"no last bytes", {{"Range", "bytes=-0"}}, 416, "bytes */22", ""},
      {"backwards", {{"Range", "bytes=5-2"}}, 416, "bytes */22", ""},
      {"malformed", {{"Range", "bytes=abc"}}, 416, "bytes */22", ""},
      {"huge start", {{"Range", "bytes=99999999999999999999999-"}}, 416, "bytes */22", ""},
      {"another unit is ignored", {{"Range", "items=0-1"}}, 200, "", kScript},
      {"several ranges send the whole", {{"Range", "bytes=0-1,4-5"}}, 200, "", kScript},
      {"if-range with the tag",
       {{"Range", "bytes=0-6"}, {"If-Range", etag}},
       206,
       "bytes 0-6/22",
       "console"},
      {"if-range with an old tag",
       {{"Range", "bytes=0-6"}, {"If-Range", "\"old\""}},
       200,
       "",
       kScript},
      {"if-range with a weak tag",
       {{"Range", "bytes=0-6"}, {"If-Range", "W/" + etag}},
       200,
       "",
       kScript},
      {"if-range with the build time",
       {{"Range", "bytes=0-6"}, {"If-Range", FormatHttpDate(kBuilt)}},
       206,
       "bytes 0-6/22",
       "console"},
      {"if-range with another time",
       {{"Range", "bytes=0-6"}, {"If-Range", FormatHttpDate(kBuilt - seconds{5})}},
       200,
       "",
       kScript},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder w = Get("/built/app.js", c.headers);
    EXPECT_EQ(w.status, c.status);
    // For the 200 cases the expected value is empty: a whole file must not claim to be a part.
    EXPECT_EQ(w.Header("Content-Range"), c.range);
    if (c.status != 416) {
      EXPECT_EQ(w.body, c.body);
      EXPECT_EQ(w.Header("Content-Length"), std::to_string(c.body.size()));
    }
  }

  // With no bytes at all, even a range starting at 0 begins past the end.
  Recorder empty = Get("/empty.txt", {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(empty.Header("Content-Range"), "bytes */0");

  // HEAD honours the range as well: the length is that of the part, 7 bytes for 0 to 6, not the
  // file's 22.
  Recorder head = Do("HEAD", "/built/app.js", {{"Range", "bytes=0-6"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.Header("Content-Length"), "7");
  EXPECT_EQ(head.body, "");
}

TEST(PagesLargeFileTest, StopsWritingOnceThePeerIsGone) {
  // One mebibyte, large enough that the server sends it in more than one write; the size check at
  // the end relies on that.
  std::string big(1 << 20, 'x');
  auto handler = Pages(Tree::Of({{"big.js", big}}, kBuilt));
  base::http::Request r{.method = "GET", .path = "/big.js"};

  Recorder whole;
  handler(r, whole);
  EXPECT_EQ(whole.body.size(), big.size());

  Recorder gone;
  // A false return stands for a closed connection. The handler must stop after that first write
  // and not push the rest of the file at it.
  gone.on_write = [](std::string_view) { return false; };
  handler(r, gone);
  EXPECT_EQ(gone.writes, 1);
  EXPECT_LT(gone.body.size(), big.size());
}

TEST(TreeTest, FindsFilesAndFolders) {
  // Paths are cleaned on the way in: "/d.txt" loses its slash, "e/./f.txt" becomes "e/f.txt", and
  // "../up.txt" is left out without an error because it lies outside the tree.
  Tree t = Tree::Of({{"a/b/c.txt", "c"}, {"/d.txt", "d"}, {"../up.txt", "up"}, {"e/./f.txt", "f"}},
                    kBuilt);
  EXPECT_EQ(t.Paths(), (std::vector<std::string>{"a/b/c.txt", "d.txt", "e/f.txt"}));
  EXPECT_TRUE(t.IsFolder(""));
  EXPECT_TRUE(t.IsFolder("a"));
  EXPECT_TRUE(t.IsFolder("a/b"));
  EXPECT_FALSE(t.IsFolder("a/b/c.txt"));
  EXPECT_FALSE(t.IsFolder("x"));
  EXPECT_EQ(*t.Read("a/b/c.txt"), "c");
  auto missing = t.Read("a/nope.txt");
  ASSERT_FALSE(missing);
  // The error is matched by kind and not by text, since Read wraps it with the path that was asked
  // for.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
  EXPECT_TRUE(Tree().Empty());
}

}  // namespace
}  // namespace tarvo::adapter::pages
