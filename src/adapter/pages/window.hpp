// The start page of the interface ("", "/" and "/index.html"), served with the style blocks of
// the worn theme put in just before its last "</head>", so the page is drawn in its colours from
// the first frame. Without a page in the tree the page files answer instead.
//
// The handler keeps no state of its own and is safe from any number of threads as long as
// `dress` is.
#pragma once

#include <functional>
#include <string>

#include "adapter/pages/tree.hpp"
#include "base/http/handler.hpp"

namespace tarvo::adapter::pages {

// `dress` gives the style blocks to put in (may be empty, and may answer an empty text: then
// the page goes out as it was built). `files` answers when the tree has no "index.html".
base::http::Handler Window(Tree tree, std::function<std::string()> dress,
                           base::http::Handler files);

}  // namespace tarvo::adapter::pages
