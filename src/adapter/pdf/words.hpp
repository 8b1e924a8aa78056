// Words from a page's characters, and where they lie on the page as shown. Characters come in
// text order with their boxes in the page's own coordinates (before the page's turn, y growing
// upwards, origin at the page box's lower-left corner); the words' boxes come out as fractions
// of the shown page, origin top-left, whatever way the page is turned.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/placed/placed.hpp"

namespace tarvo::adapter::pdf {

struct Character {
  int Bytes = 0;       // length of its text in the page's text; 0: it has none
  bool Blank = false;  // its text is only white space
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The page before it is turned, and its turn in quarter turns clockwise (0 to 3).
struct Frame {
  double Width = 0;
  double Height = 0;
  int QuarterTurns = 0;
};

// The words of page `page`, whose text begins at byte `start` of the document's text.
std::vector<core::placed::Box> Words(int page, int64_t start, std::span<const Character> chars,
                                     const Frame& frame);

}  // namespace tarvo::adapter::pdf
