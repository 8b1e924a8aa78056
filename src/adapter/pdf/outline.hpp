// The places of a document's outline: each entry's title tidied and the start of the page it
// points at, walked depth first with cycles broken and bounds on depth and count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "adapter/pdf/opened.hpp"
#include "core/window/window.hpp"

namespace tarvo::adapter::pdf {

struct OutlinePlace {
  std::string Title;
  int64_t Offset = 0;
  int Level = 0;  // 1 for the outline's top level
};

// The entries that point at one of the pages read (`starts`), in the outline's order.
std::vector<OutlinePlace> Outline(const Opened& doc, std::span<const int64_t> starts,
                                  int maxDepth, int maxPlaces);

}  // namespace tarvo::adapter::pdf
