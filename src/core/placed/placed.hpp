// Word boxes on pages, and the marks a stretch of a document's text leaves on them. A box ties a
// run of the text (byte offsets) to a rectangle on one page, as fractions of the drawn page's
// width and height with the origin at its top-left corner; the packed form is what a recognised
// reading keeps beside its text. Marks are what the document viewer lights for a found passage.
//
// Everything here is a pure function of its arguments; it is safe from any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core::placed {

// One word on a page: the run of the text it occupies and its rectangle.
struct Box {
  int32_t Page = 0;  // from 0
  int32_t Start = 0;
  int32_t Length = 0;
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  bool operator==(const Box&) const = default;
};

// A stretch of the text to mark.
struct Run {
  int64_t Start = 0;
  int64_t Length = 0;
};

struct Rect {
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  bool operator==(const Rect&) const = default;
};

// The rectangles of a stretch on one page, in text order.
struct Page {
  int32_t Page = 0;
  std::vector<Rect> Rects;
  bool operator==(const placed::Page&) const = default;
};

// Bytes in one packed box: page, start, length (signed 32-bit) and the four corners (32-bit
// IEEE floats), all little-endian, with no header.
inline constexpr size_t PackedBoxSize = 28;

std::string Pack(std::span<const Box> boxes);
// The boxes of a packed form; trailing bytes that make no whole record are ignored.
std::vector<Box> Unpack(std::string_view bytes);

// The rectangles the words of [start, start+length) occupy, page by page. `boxes` are in text
// order. A stretch that returns to a page it left gives that page again.
std::vector<Page> Marks(std::span<const Box> boxes, int64_t start, int64_t length);

// The pages (ascending, each once) that the runs touch, given where each page's text begins in a
// text of `textLength` bytes.
std::vector<int> PagesTouched(std::span<const Run> runs, std::span<const int64_t> pageStarts,
                              int64_t textLength);

}  // namespace tarvo::core::placed
