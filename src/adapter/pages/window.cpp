/*
 * Answers requests for the start page: reads index.html from the tree, puts in what `dress` gives
 * and sends the result as one uncached response. `dress` is called anew for each request that
 * finds a page.
 */
#include "adapter/pages/window.hpp"

#include <utility>

namespace tarvo::adapter::pages {

base::http::Handler Window(Tree tree, std::function<std::string()> dress,
                           base::http::Handler files) {
  return [tree = std::move(tree), dress = std::move(dress), files = std::move(files)](
             const base::http::Request& r, base::http::ResponseWriter& w) {
    auto page = tree.Read("index.html");
    if (!page) return files(r, w);
    std::string body(*page);
    if (dress) {
      const std::string blocks = dress();
      const auto head = body.rfind("</head>");
      if (!blocks.empty() && head != std::string::npos) body.insert(head, blocks);
    }
    // The length is taken after the insertion. HEAD gets these same headers without the body.
    w.Start(200, {{"Content-Type", "text/html; charset=utf-8"},
                  {"Content-Length", std::to_string(body.size())},
                  {"Cache-Control", "no-store"}});
    if (r.method != "HEAD") w.Write(body);
    w.Finish();
  };
}

}  // namespace tarvo::adapter::pages
