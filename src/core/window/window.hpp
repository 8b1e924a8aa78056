// Cutting a text into windows for search. A text is cut twice over: large windows, which are
// what a search result shows, and small windows inside them, which are what carries a vector.
// Both are counted in words, overlap their neighbours, stay inside one section (the stretch
// between two section titles), and are dropped when they are not legible prose (tables of
// numbers, a broken text layer, runs of symbols). A small window also stays under a limit of
// code points, so that an embedding model never truncates what it reads.
//
// Everything here is a pure function of its arguments; it is safe from any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core::window {

// How to cut. A zero field takes its default (see resolve).
struct Sizes {
  int Large = 0;          // words in a large window; negative: one window over the whole text
  int Small = 0;          // words in a small window
  int LargeOverlap = 0;   // words shared by consecutive large windows
  int SmallOverlap = 0;   // words shared by consecutive small windows
  int Limit = 0;          // the most code points a small window may hold
  double Alphabetic = 0;  // the least share of letters among a window's non-space characters
  double Dirty = 0;       // the greatest share of unspelled words; negative turns the test off

  // The sizes with defaults and bounds applied: Large 200 (negative: -1), Small 50,
  // LargeOverlap 40, SmallOverlap 10, Limit 1000, Alphabetic 0.65, Dirty 0.25; an overlap is
  // never negative and always below its window.
  Sizes resolve() const;

  bool operator==(const Sizes&) const = default;
};

// A section title in the text: the section begins at byte `Offset`.
struct Place {
  std::string Title;
  int64_t Offset = 0;
};

// A cut window, as a byte range of the text. It begins at the first byte of a word and ends
// after the last byte of a word. `Location` is the title of its section (empty before the first
// title, and for the one window over a whole text). A large window holds its small windows.
struct Window {
  int64_t Start = 0;
  int64_t Length = 0;
  std::string Location;
  std::vector<Window> Small;

  bool operator==(const Window&) const = default;
};

// The large windows of `text`, in text order, each with the small windows that lie in it.
std::vector<Window> Cut(std::string_view text, std::span<const Place> places, const Sizes& sizes);

}  // namespace tarvo::core::window
