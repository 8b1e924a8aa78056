#include "core/text/document.hpp"

#include <algorithm>

namespace tarvo::core::text {

namespace {

// The last mark at or before `offset` (marks are sorted by offset); null when none.
const Mark* LastAt(const std::vector<Mark>& marks, int64_t offset) {
  auto it = std::upper_bound(marks.begin(), marks.end(), offset,
                             [](int64_t o, const Mark& m) { return o < m.Offset; });
  return it == marks.begin() ? nullptr : &*std::prev(it);
}

}  // namespace

std::string Document::Locate(int64_t offset) const {
  const Mark* named = LastAt(Named, offset);
  const Mark* paged = LastAt(Paged, offset);
  if (named && paged) return named->Name + ", " + paged->Name;
  if (named) return named->Name;
  if (paged) return paged->Name;
  return {};
}

}  // namespace tarvo::core::text
