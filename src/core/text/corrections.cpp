/*
 * Turns corrections and heading parts into bytes and back, and applies corrections to a text and
 * to the offsets that point into it. Prose and Boxes both start from Plan, which picks the
 * corrections that apply and sums their growth, so the text and the boxes move by the same
 * amounts. Offsets in a plan are those of the uncorrected text; GrowthBefore turns them into
 * shifts.
 */
#include "core/text/corrections.hpp"

#include <map>

namespace tarvo::core::text {

namespace {

// Needs four readable bytes at p. Each byte is widened before its shift, since a top byte of 0x80
// or more would not fit a signed int when shifted by 24.
uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One applied change: the box's stretch, the corrected text, and the growth up to and
// including this change.
struct Change {
  int64_t Start = 0, Length = 0;
  int32_t Line = 0;
  std::string_view Text;
  int64_t Grown = 0;
};

// The map puts the corrections in line order and keeps the last one for a line. The plan's Text
// views point into `corrections`, which must outlive it.
std::vector<Change> Plan(std::span<const placed::Box> boxes, std::span<const Correction> corrections,
                         int64_t textLength) {
  std::map<int32_t, std::string_view> byLine;
  for (const auto& c : corrections)
    if (c.At >= 0 && static_cast<size_t>(c.At) < boxes.size()) byLine[c.At] = c.Text;
  std::vector<Change> plan;
  int64_t end = 0, grown = 0;
  for (const auto& [line, fixed] : byLine) {
    const auto& b = boxes[line];
    // Skips a box that overlaps the last applied one or leaves the text. With `end` at 0 this also
    // refuses a negative first start, and it lets Prose cut the text without further checks.
    if (b.Start < end || b.Length < 0 || int64_t(b.Start) + b.Length > textLength) continue;
    // Putting 12 bytes in a box of 5 grows the text by 7; a following change of 7 bytes for 7
    // leaves the sum at 7.
    grown += int64_t(fixed.size()) - b.Length;
    plan.push_back({b.Start, b.Length, line, fixed, grown});
    end = int64_t(b.Start) + b.Length;
  }
  return plan;
}

// The growth of the changes that start before `offset`.
int64_t GrowthBefore(const std::vector<Change>& plan, int64_t offset) {
  int64_t grown = 0;
  for (const auto& c : plan) {
    // The plan ascends by Start, so the search can stop here. A change starting exactly at
    // `offset` does not count: a heading keeps its start when its own first word grows.
    if (c.Start >= offset) break;
    grown = c.Grown;
  }
  return grown;
}

}  // namespace

std::vector<Correction> DecodeCorrections(std::string_view bytes) {
  std::vector<Correction> out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 0;
  // `at` advances only over records that were found to fit, so this unsigned subtraction cannot
  // wrap.
  while (bytes.size() - at >= 8) {
    const uint32_t n = U32(p + at + 4);
    // Compares n with what is left instead of adding it to `at`, so a huge count cannot overflow
    // the test.
    if (bytes.size() - at - 8 < n) break;
    out.push_back({static_cast<int32_t>(U32(p + at)), std::string(bytes.substr(at + 8, n))});
    at += 8 + size_t(n);
  }
  return out;
}

std::string EncodeCorrections(std::span<const Correction> corrections) {
  std::string out;
  for (const auto& c : corrections) {
    Put(out, static_cast<uint32_t>(c.At));
    Put(out, static_cast<uint32_t>(c.Text.size()));
    out += c.Text;
  }
  return out;
}

std::vector<ocr::Part> DecodeParts(std::string_view bytes) {
  std::vector<ocr::Part> out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t at = 0; bytes.size() - at >= 12; at += 12)
    out.push_back({static_cast<int32_t>(U32(p + at)), static_cast<int32_t>(U32(p + at + 4)),
                   static_cast<int32_t>(U32(p + at + 8))});
  return out;
}

std::string EncodeParts(std::span<const ocr::Part> parts) {
  std::string out;
  for (const auto& part : parts) {
    Put(out, static_cast<uint32_t>(part.Start));
    Put(out, static_cast<uint32_t>(part.Length));
    Put(out, static_cast<uint32_t>(part.Depth));
  }
  return out;
}

Corrected Prose(std::string_view text, std::span<const int64_t> pageStarts,
                std::span<const placed::Box> boxes, std::span<const ocr::Part> parts,
                std::span<const Correction> corrections) {
  const auto plan = Plan(boxes, corrections, int64_t(text.size()));
  Corrected out{std::string(text), {pageStarts.begin(), pageStarts.end()}, {parts.begin(), parts.end()}};
  if (plan.empty()) return out;
  out.Text.clear();
  int64_t at = 0;
  for (const auto& c : plan) {
    // Copies the untouched stretch between two changes; Plan ensures that c.Start is not before
    // `at`.
    out.Text.append(text.substr(at, c.Start - at));
    out.Text.append(c.Text);
    at = c.Start + c.Length;
  }
  out.Text.append(text.substr(at));
  for (auto& s : out.PageStarts) s += GrowthBefore(plan, s);
  for (auto& part : out.Parts) {
    // Counted before part.Start moves, because the plan holds old offsets. A part {6, 5} whose box
    // {6, 5} receives 12 bytes gets 7 inside and 0 before, and becomes {6, 12}.
    int64_t inside = 0;
    for (const auto& c : plan)
      if (c.Start >= part.Start && c.Start + c.Length <= part.Start + part.Length)
        inside += int64_t(c.Text.size()) - c.Length;
    part.Start += GrowthBefore(plan, part.Start);
    part.Length += inside;
  }
  return out;
}

std::vector<placed::Box> Boxes(std::span<const placed::Box> boxes,
                               std::span<const Correction> corrections, int64_t textLength) {
  const auto plan = Plan(boxes, corrections, textLength);
  std::vector<placed::Box> out(boxes.begin(), boxes.end());
  if (plan.empty()) return out;
  std::map<int32_t, size_t> corrected;
  for (const auto& c : plan) corrected[c.Line] = c.Text.size();
  for (size_t i = 0; i < out.size(); ++i) {
    // Start is still the old offset when it is looked up, as the plan requires.
    out[i].Start = static_cast<int32_t>(out[i].Start + GrowthBefore(plan, out[i].Start));
    if (auto it = corrected.find(int32_t(i)); it != corrected.end())
      out[i].Length = static_cast<int32_t>(it->second);
  }
  return out;
}

}  // namespace tarvo::core::text
