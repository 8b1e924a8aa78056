// Corrections of a recognised reading (what proofreading put right), the heading parts kept
// beside it, and how corrections move the text, its page starts, its parts and its word boxes.
// A correction names a line by the index of its word box in the reading's boxes and gives that
// line's text put right.
//
// Everything here is a pure function of its arguments; it is safe from any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ocr/ocr.hpp"
#include "core/placed/placed.hpp"

namespace tarvo::core::text {

struct Correction {
  int32_t At = 0;  // the line: an index into the reading's boxes
  std::string Text;
  bool operator==(const Correction&) const = default;
};

// ".fixes": records of a signed 32-bit line, an unsigned 32-bit byte count n and n bytes, all
// little-endian; reading stops at the first record that does not fit whole.
std::vector<Correction> DecodeCorrections(std::string_view bytes);
std::string EncodeCorrections(std::span<const Correction> corrections);

// ".parts": 12-byte records of start, length and depth (signed 32-bit little-endian); trailing
// bytes that make no whole record are ignored.
std::vector<ocr::Part> DecodeParts(std::string_view bytes);
std::string EncodeParts(std::span<const ocr::Part> parts);

struct Corrected {
  std::string Text;
  std::vector<int64_t> PageStarts;
  std::vector<ocr::Part> Parts;
};
// The text with the corrections that apply (by line, each starting at or after the end of the
// last applied one; a later correction of the same line replaces an earlier), the page starts
// and parts moved by what grew or shrank before them (a part also grows by what changed inside
// it). When none applies, the inputs as they are.
Corrected Prose(std::string_view text, std::span<const int64_t> pageStarts,
                std::span<const placed::Box> boxes, std::span<const ocr::Part> parts,
                std::span<const Correction> corrections);
// The boxes moved to where the corrected text puts their words; a corrected box takes the
// corrected text's length.
std::vector<placed::Box> Boxes(std::span<const placed::Box> boxes,
                               std::span<const Correction> corrections, int64_t textLength);

}  // namespace tarvo::core::text
