/*
 * Stores word boxes as fixed-size records and finds which boxes or pages a stretch of text
 * overlaps. Pack and Unpack must agree on field order and on PackedBoxSize, since the records
 * carry no header. Marks and PagesTouched treat stretches as half-open and begin with a binary
 * search, so both rely on sorted input without checking it.
 */
#include "core/placed/placed.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

namespace tarvo::core::placed {

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetU32(const unsigned char* p) {
  // Bytes are widened to unsigned first; promoted to int, a top byte of 0x80 or more would shift
  // into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string Pack(std::span<const Box> boxes) {
  std::string out;
  out.reserve(boxes.size() * PackedBoxSize);
  for (const auto& b : boxes) {
    PutU32(out, static_cast<uint32_t>(b.Page));
    PutU32(out, static_cast<uint32_t>(b.Start));
    PutU32(out, static_cast<uint32_t>(b.Length));
    for (float f : {b.MinX, b.MinY, b.MaxX, b.MaxY}) PutU32(out, std::bit_cast<uint32_t>(f));
  }
  return out;
}

std::vector<Box> Unpack(std::string_view bytes) {
  std::vector<Box> boxes;
  const size_t n = bytes.size() / PackedBoxSize;
  boxes.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < n; ++i, p += PackedBoxSize) {
    Box b;
    b.Page = static_cast<int32_t>(GetU32(p));
    b.Start = static_cast<int32_t>(GetU32(p + 4));
    b.Length = static_cast<int32_t>(GetU32(p + 8));
    b.MinX = std::bit_cast<float>(GetU32(p + 12));
    b.MinY = std::bit_cast<float>(GetU32(p + 16));
    b.MaxX = std::bit_cast<float>(GetU32(p + 20));
    b.MaxY = std::bit_cast<float>(GetU32(p + 24));
    boxes.push_back(b);
  }
  return boxes;
}

std::vector<Page> Marks(std::span<const Box> boxes, int64_t start, int64_t length) {
  std::vector<Page> pages;
  if (length <= 0 || boxes.empty()) return pages;
  // Box ends must ascend for this search, and starts for the loop below. The sum is 64-bit because
  // Start + Length can exceed int32_t. With start 6, a word covering [0, 5) is skipped and one
  // covering [6, 10) is kept.
  auto it = std::partition_point(boxes.begin(), boxes.end(), [&](const Box& b) {
    return int64_t(b.Start) + b.Length <= start;
  });
  const int64_t end = start + length;
  for (; it != boxes.end() && it->Start < end; ++it) {
    if (pages.empty() || pages.back().Page != it->Page) pages.push_back(Page{it->Page, {}});
    pages.back().Rects.push_back(Rect{it->MinX, it->MinY, it->MaxX, it->MaxY});
  }
  return pages;
}

std::vector<int> PagesTouched(std::span<const Run> runs, std::span<const int64_t> pageStarts,
                              int64_t textLength) {
  std::set<int> touched;
  if (pageStarts.empty()) return {};
  for (const auto& r : runs) {
    const int64_t end = std::min(r.Start + r.Length, textLength);
    if (r.Length <= 0 || r.Start >= end) continue;
    // Pages without text repeat a start, and upper_bound passes all equal ones: with starts 0, 10,
    // 20, 20, 30 a run at 20 begins on page 3.
    auto after = std::upper_bound(pageStarts.begin(), pageStarts.end(), r.Start);
    size_t i = after == pageStarts.begin() ? 0 : size_t(after - pageStarts.begin()) - 1;
    for (; i < pageStarts.size() && pageStarts[i] < end; ++i) touched.insert(int(i));
  }
  return {touched.begin(), touched.end()};
}

}  // namespace tarvo::core::placed
