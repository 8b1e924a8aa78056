/*
 * Splits texts into requests by character count and reduces vectors to what is stored. Normalise
 * gives the unit length Bytes expects, and Coarse takes its bits from the result of Bytes.
 */
#include "core/embedding/vectors.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::core::embedding {

std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts "é", two bytes,
  // once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::size_t> BatchSizes(const std::vector<std::string>& texts, int max_chars) {
  const std::size_t limit = max_chars > 0 ? std::size_t(max_chars) : kDefaultBatchCharacters;
  std::vector<std::size_t> sizes;
  std::size_t in_batch = 0, chars = 0;
  for (const auto& t : texts) {
    const std::size_t n = Characters(t);
    // The in_batch test lets an oversized text into an empty group; without it a group of size 0
    // would be pushed first.
    if (in_batch > 0 && chars + n > limit) {
      sizes.push_back(in_batch);
      in_batch = 0;
      chars = 0;
    }
    ++in_batch;
    chars += n;
  }
  if (in_batch > 0) sizes.push_back(in_batch);
  return sizes;
}

std::vector<std::vector<std::string>> Batches(const std::vector<std::string>& texts,
                                              int max_chars) {
  std::vector<std::vector<std::string>> out;
  std::size_t at = 0;
  for (std::size_t n : BatchSizes(texts, max_chars)) {
    out.emplace_back(texts.begin() + at, texts.begin() + at + n);
    at += n;
  }
  return out;
}

void Normalise(std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * double(x);
  // Dividing by a zero length would fill the vector with NaN.
  if (sum == 0) return;
  const double length = std::sqrt(sum);
  for (float& x : v) x = float(double(x) / length);
}

std::vector<std::int8_t> Bytes(const std::vector<float>& v) {
  std::vector<std::int8_t> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    double q = std::round(double(v[i]) / 0.4 * 127.0);  // std::round rounds halves away from 0
    // A NaN would pass through clamp, and converting it to an integer is undefined.
    if (std::isnan(q)) q = 0;
    out[i] = std::int8_t(std::clamp(q, -127.0, 127.0));
  }
  return out;
}

std::vector<std::uint8_t> Coarse(const std::vector<std::int8_t>& value) {
  // Rounds up: nine values need two bytes, and the unused low bits stay 0.
  std::vector<std::uint8_t> bits((value.size() + 7) / 8);
  for (std::size_t i = 0; i < value.size(); ++i)
    if (value[i] > 0) bits[i / 8] |= std::uint8_t(0x80u >> (i % 8));
  return bits;
}

}  // namespace tarvo::core::embedding
