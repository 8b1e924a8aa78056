// The text of a source as every reader gives it: the text, the places where its sections begin,
// and the marks that name a position (a chapter; a printed page or a page of the file), so that
// any offset can be told as a place a person recognises.
//
// A Document is a value; its operations are safe from any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/window/window.hpp"

namespace tarvo::core::text {

struct Mark {
  int64_t Offset = 0;
  std::string Name;
  bool operator==(const Mark&) const = default;
};

struct Document {
  std::string Text;
  std::vector<window::Place> Places;
  std::vector<Mark> Named;  // one per place, in the order of the places
  std::vector<Mark> Paged;  // printed page labels, or "page %d of the file"

  // The last named mark and the last paged mark at or before `offset`, those that exist,
  // joined with ", ": "Installing, page 12 of the file".
  std::string Locate(int64_t offset) const;
};

}  // namespace tarvo::core::text
