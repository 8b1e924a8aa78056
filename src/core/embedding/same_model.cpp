/*
 * Compares two embedders' answers by angle; where Cosine has no value, SameModel says no.
 */
#include "core/embedding/same_model.hpp"

#include <cmath>

namespace tarvo::core::embedding {

std::optional<double> Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  if (aa <= 0 || bb <= 0) return std::nullopt;
  // For {1, 1} and {1, 0} the sums are dot 1, aa 2 and bb 1, giving 1 / sqrt(2), about 0.707.
  return dot / std::sqrt(aa * bb);
}

bool SameModel(const std::vector<std::vector<float>>& first,
               const std::vector<std::vector<float>>& second) {
  // Also guarantees that front() below has an element.
  if (first.size() != 1 || second.size() != 1) return false;
  auto cos = Cosine(first.front(), second.front());
  return cos && *cos >= kSameModel;
}

}  // namespace tarvo::core::embedding
