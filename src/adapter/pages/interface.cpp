/*
 * Wraps the embedded file tables in a tree and returns it, or an error when that tree has no index
 * page.
 */
#include <chrono>
#include <span>

#include "adapter/pages/embedded.hpp"
#include "adapter/pages/pages.hpp"

namespace tarvo::adapter::pages {

const base::Error ErrNoInterface =
    base::Error::New("no interface in this binary \xe2\x80\x94 run: make interface");

base::Result<Tree> interfaceIn() {
  // Built once, on the first call; later calls return it without adding the files again.
  static const Tree tree =
      Tree::Static(std::span(embedded::kFiles, embedded::kFileCount),
                   std::span(embedded::kTags, embedded::kFileCount),
                   std::chrono::sys_seconds{std::chrono::seconds{embedded::kBuiltAt}});
  if (tree.Find("index.html") == nullptr) return base::Fail(ErrNoInterface);
  return tree;
}

}  // namespace tarvo::adapter::pages
