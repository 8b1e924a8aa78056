// Embedder is the port through which the core turns texts into vectors: a sentence encoder run on
// this machine or an embeddings service. The description of the model is known before the
// embedder exists (it names the recipe vectors are stored under), so it is a plain record.
//
// Embed may be called from several threads at once; an implementation serialises what it must.
// After Close every Embed fails.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::port {

// What decides the vectors a model makes.
struct EmbeddingModel {
  std::string Name;
  int Dimensions = 0;
  int MaxTokens = 0;    // where a text is cut off
  std::string Pooling;  // "mean", "head", or empty (mean)
  bool operator==(const EmbeddingModel&) const = default;
};

// The text naming everything that decides a stored vector: "name|dims|tokens|pooling|int8".
inline std::string Recipe(const EmbeddingModel& m) {
  return fmt::format("{}|{}|{}|{}|int8", m.Name, m.Dimensions, m.MaxTokens, m.Pooling);
}
// The model in messages: "name@dims".
inline std::string Short(const EmbeddingModel& m) {
  return fmt::format("{}@{}", m.Name, m.Dimensions);
}

class Embedder {
 public:
  virtual ~Embedder() = default;
  // One vector of Model().Dimensions floats per text, in order; no texts give no vectors.
  virtual base::Result<std::vector<std::vector<float>>> Embed(
      const base::Context& ctx, const std::vector<std::string>& texts) = 0;
  virtual EmbeddingModel Model() const = 0;
  // Releases what the embedder holds, waiting for a run under way.
  virtual base::Status Close() = 0;
};

}  // namespace tarvo::core::port
