/*
 * Drives the Window handler directly, without a server: `get` passes one request to it and returns
 * the recorder holding the answer. The pages come from small in-memory trees, so each test decides
 * whether index.html exists.
 */
#include "adapter/pages/window.hpp"

#include <gtest/gtest.h>

#include "base/http/recorder.hpp"

namespace tarvo::adapter::pages {
namespace {

// The path is fixed, since Window does not look at it; only the method changes the answer.
base::http::Recorder get(const base::http::Handler& h, const std::string& method = "GET") {
  base::http::Request r;
  r.method = method;
  r.path = "/";
  base::http::Recorder w;
  h(r, w);
  return w;
}

TEST(Window, PutsTheStyleBlocksBeforeTheLastHeadEnd) {
  // The script holds an earlier "</head>" as text. Inserting at the first match would put the
  // style block inside the script.
  const auto tree = Tree::Of(
      {{"index.html", "<html><head><script>'</head>'</script></head><body></body></html>"}},
      std::chrono::sys_seconds{});
  auto w = get(Window(tree, [] { return std::string("<style>x</style>\n"); }, nullptr));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "<html><head><script>'</head>'</script><style>x</style>\n</head><body></body></html>");
  EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.Header("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(w.Header("Cache-Control"), "no-store");
  // HEAD must announce the length of the dressed page, though no body follows.
  auto head = get(Window(tree, [] { return std::string("<style>x</style>\n"); }, nullptr), "HEAD");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(head.body, "");

  // No dress, or an empty one: the page as it was built.
  EXPECT_EQ(get(Window(tree, nullptr, nullptr)).body,
            "<html><head><script>'</head>'</script></head><body></body></html>");
  EXPECT_EQ(get(Window(tree, [] { return std::string(); }, nullptr)).body,
            "<html><head><script>'</head>'</script></head><body></body></html>");
}

TEST(Window, LeavesAMissingPageToThePageFiles) {
  // The handler runs within the statement below, so capturing this local by reference is enough.
  bool asked = false;
  auto w = get(Window(Tree(), [] { return std::string("<style></style>"); },
                      [&](const base::http::Request&, base::http::ResponseWriter& out) {
                        asked = true;
                        out.Start(404, {});
                        out.Finish();
                      }));
  EXPECT_TRUE(asked);
  EXPECT_EQ(w.status, 404);
}

}  // namespace
}  // namespace tarvo::adapter::pages
