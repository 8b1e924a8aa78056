// Text functions used around edits of notes: line-ending normalisation, the heading test,
// finding a stretch that a person or an agent quotes from a note, the smallest word-aligned
// difference between two versions, and UTF-16 counting for offsets told to the window.
//
// All offsets are byte offsets into UTF-8 text. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core::markdown {

// A half-open byte range [From, To) of a text.
struct Stretch {
  int64_t From = 0;
  int64_t To = 0;
  bool operator==(const Stretch&) const = default;
};

// The text with every "\r\n" and every lone "\r" turned into "\n".
std::string Normalised(std::string_view text);

// Whether "# " + text is a level-one heading whose text is exactly `text`. Text holding a line
// break of any kind ("\n" or "\r") never is.
bool Headable(std::string_view text);

// Where `wanted` stands in `text`. Exact occurrences, left to right and without overlaps, when
// there are any (Plainly false). Otherwise the occurrences found when typographic spaces, quotes
// and dashes are read as their plain forms, and then also runs of spaces and tabs as one space
// (Plainly true), mapped back to ranges of `text`. An empty `wanted` is found nowhere.
struct Found {
  std::vector<Stretch> At;
  bool Plainly = false;
};
Found Where(std::string_view text, std::string_view wanted);

// The longest beginning of `wanted` that `text` holds, read as Where reads (exactly, or with
// plain forms, or also with runs of spaces squeezed): its length in bytes of `wanted` and where
// in `text` it first stands. Nothing found: length 0. Both Where and this take time in
// proportion to the lengths of the two texts together, never to their product.
struct Beginning {
  std::size_t Length = 0;
  std::size_t At = 0;
};
Beginning LongestBeginning(std::string_view text, std::string_view wanted);

// The smallest replacement, widened to whole words, that turns `was` into `now`: the range of
// `was` it replaces and the text that goes there. Equal texts give the empty range at the end
// of `was` and an empty text.
struct Difference {
  Stretch Range;
  std::string Text;
  bool operator==(const Difference&) const = default;
};
Difference Differs(std::string_view was, std::string_view now);

// UTF-16 code units in the first `at` bytes of `text` (clamped to the text); a byte that is not
// part of a UTF-8 character counts as one.
int64_t Counted(std::string_view text, std::size_t at);

}  // namespace tarvo::core::markdown
