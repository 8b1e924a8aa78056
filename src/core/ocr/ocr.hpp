// Recognised pages in the order a person reads them, and the one text file a document's
// recognised pages are kept in. Regions (from a page-layout model) and lines (from a text-line
// reader) come with boxes in whole pixels of the page picture, X to the right and Y downwards.
// Distinct keeps the regions worth reading, Assemble joins a region's lines into one text in
// reading order with the box of every piece, and Write and Read turn recognised pages into the
// file and back into text and page starts.
//
// The file: each page begins with a form feed, a label, a form feed and a newline (Write leaves
// the label empty); then the page's blocks separated by an empty line; then a newline. A line
// whose first byte is 0 is a note and no part of the text. A file without a form feed is plain
// text. Offsets (spans, boxes, parts, marks) count bytes of the text, not of the file.
//
// Everything here is a pure function of its arguments; it is safe from any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/placed/placed.hpp"

namespace tarvo::core::ocr {

struct Point {
  int X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  Point Min, Max;
  int Width() const { return Max.X - Min.X; }
  int Height() const { return Max.Y - Min.Y; }
  bool operator==(const Rect&) const = default;
};

struct Region {
  std::string Label;  // the layout class
  float Score = 0;
  Rect Box;
  int Order = 0;  // the reading position the layout gives it
};

struct Line {
  Rect Box;
  std::string Text;
  float Score = 0;
};

// One recognised line piece within a block's text.
struct Span {
  Rect Box;
  int64_t Start = 0;
  int64_t Length = 0;
  bool operator==(const Span&) const = default;
};

struct Block {
  std::string Label;
  std::string Text;
  bool Head = false;  // a heading
  int Depth = 0;      // the heading's level
  std::vector<Span> Spans;
};

struct Page {
  int At = 0;  // the page's number in the document
  int Width = 0, Height = 0;  // of the picture, in pixels
  std::vector<Block> Blocks;  // in reading order
};

// A heading in the document's text.
struct Part {
  int64_t Start = 0;
  int64_t Length = 0;
  int Depth = 0;
  bool operator==(const Part&) const = default;
};

// Where a page begins in the document's text.
struct Mark {
  int64_t Offset = 0;
  bool operator==(const Mark&) const = default;
};

// The regions to read: best first, each one kept unless it overlaps a kept one by more than
// `most` (intersection over union) or lies more than 90% inside one; answered in their Order.
std::vector<Region> Distinct(std::span<const Region> regions, double most);

struct Assembled {
  std::string Text;
  std::vector<Span> Spans;
};
// The lines of one region in reading order (rows top to bottom, each left to right), joined by
// blanks; a word hyphenated at a row's end is joined again.
Assembled Assemble(std::span<const Line> lines);

struct Written {
  std::string File;
  std::vector<placed::Box> Boxes;  // fractions of the page picture, not clamped
  std::vector<Part> Parts;
};
Written Write(std::span<const Page> pages);

struct Reading {
  std::string Text;
  std::vector<Mark> Marks;  // one per page mark
};
Reading Read(std::string_view file);

}  // namespace tarvo::core::ocr
