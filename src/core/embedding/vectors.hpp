// What a vector becomes before it is stored, and how texts are grouped into requests. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::core::embedding {

// The most characters per request when none is configured.
inline constexpr int kDefaultBatchCharacters = 32000;

// Consecutive texts in their order, grouped so that no group holds more than `max_chars`
// characters (code points) unless a single text does; a text that would bring a non-empty group
// above the limit starts a new one. `max_chars` not positive means 32000.
std::vector<std::vector<std::string>> Batches(const std::vector<std::string>& texts, int max_chars);

// The same grouping given as the number of texts in each group, for callers that keep their own
// list.
std::vector<std::size_t> BatchSizes(const std::vector<std::string>& texts, int max_chars);

// Code points in UTF-8 text (an invalid byte counts as one).
std::size_t Characters(const std::string& text);

// Divides the vector by its length (square root of the sum of squares, in double precision),
// unless that is 0.
void Normalise(std::vector<float>& v);

// The stored value of a unit-length vector: x / 0.4 × 127 per component, rounded half away from
// zero and clamped to -127..127, one signed byte each.
std::vector<std::int8_t> Bytes(const std::vector<float>& v);

// The coarse bits of a stored value: bit i set when byte i is above 0, eight to a byte,
// dimension 0 in the most significant bit of byte 0.
std::vector<std::uint8_t> Coarse(const std::vector<std::int8_t>& value);

}  // namespace tarvo::core::embedding
