// What a search result shows of a passage: a short excerpt around the hit with the words of the
// question marked. Offsets are UTF-16 code units, as the interface's editor counts them (a
// character above U+FFFF counts 2). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/types.hpp"

namespace tarvo::adapter::webui {

struct Excerpt {
  std::string Text;
  std::vector<core::domain::Span> At;
};

// Where the words of `query` stand in `text`, without regard to case: each match starts at a
// word's beginning and, but for the last word (which may still be being typed), ends at a
// word's end. Overlapping and touching spans are merged.
std::vector<core::domain::Span> Marks(std::string_view text, std::string_view query);

// At most 240 units of `text` around the first mark (or `hit` when there is none), "…" at
// either end that was cut, with the marks clipped and moved to count from the excerpt.
Excerpt Around(std::string_view text, const std::vector<core::domain::Span>& marks, int64_t hit);

// The excerpt of a passage's text whose hit begins at byte `hitAt`, with `query` marked.
Excerpt ExcerptOf(std::string_view text, int64_t hitAt, std::string_view query);

}  // namespace tarvo::adapter::webui
