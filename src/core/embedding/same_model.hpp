// Whether two embedders are one model: the one that fills the index and the one that embeds
// questions may be placed apart (a local model and a service, say), and a question embedded by
// a different model finds nothing the first indexed. Both are asked for the vectors of one
// sentence (kProbe) and the answers compared. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::core::embedding {

// One sentence in several scripts that both embedders are asked for.
inline constexpr std::string_view kProbe =
    "Příliš žluťoučký kůň — быстрая лиса — the quick brown fox reads a book by the river";

// The least cosine of the two embedders' vectors of kProbe for them to be one model.
inline constexpr double kSameModel = 0.99;

// The cosine of the angle between `a` and `b`, in double precision. Both lengths are divided
// out, although embedders give unit-length vectors, so that a stray length does not decide a
// comparison. Nothing when the sizes differ, when they are empty, or when either is all zeros.
std::optional<double> Cosine(const std::vector<float>& a, const std::vector<float>& b);

// True when each embedder gave exactly one vector for kProbe (`first` and `second`, as Embed
// returned them) and their cosine is at least kSameModel.
bool SameModel(const std::vector<std::vector<float>>& first,
               const std::vector<std::vector<float>>& second);

}  // namespace tarvo::core::embedding
