// What the core asks of the index about vectors: which small windows owe one under a model's
// recipe, which texts were already embedded under it (a vector is addressed by the text it was
// made from, so it is bought once whatever window holds the text), and where new ones go.
// Every operation is safe from any thread; a vault the index does not hold gives empty answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/embedder.hpp"

namespace tarvo::core::port {

// A vector as the use cases hand it to the index.
struct Vector {
  int64_t Chunk = 0;
  std::string Fingerprint;  // the 32 raw bytes of the chunk's text hash
  EmbeddingModel Model;     // the index stores it under the model's recipe
  std::string Kind;         // not read by the index
  std::vector<int8_t> Value;  // one signed byte per dimension
  std::string Coarse;         // one bit per dimension, dimension 0 in the top bit of byte 0
};

class VectorQueries {
 public:
  virtual ~VectorQueries() = default;
  // The next small windows after chunk id `after`, in id order, with no vector under the
  // model's recipe; each with its source (path, producer, content hash), place and Fingerprint
  // (the window's text hash, 64 hex digits). A limit below 1 fails.
  virtual base::Result<std::vector<domain::Passage>> Unembedded(const base::Context& ctx,
                                                                std::string_view vaultID,
                                                                const EmbeddingModel& model,
                                                                int64_t after, int limit) = 0;
};

class VectorRepository {
 public:
  virtual ~VectorRepository() = default;
  // The stored values already made under `recipe` for these fingerprints (raw bytes), keyed by
  // fingerprint in lowercase hex. Empty fingerprints are skipped.
  virtual base::Result<std::map<std::string, std::vector<int8_t>>> Kept(
      const base::Context& ctx, std::string_view recipe,
      const std::vector<std::string>& fingerprints) = 0;
  // Stores each vector under its model's recipe, with its chunk's coarse row.
  virtual base::Status SaveVectors(const base::Context& ctx, const std::vector<Vector>& vectors) = 0;
};

// The three ways a vault's windows are found, best first. Kinds filter the sources (empty: all).
class PassageQueries {
 public:
  virtual ~PassageQueries() = default;
  // Windows whose text matches the words; `growing`: the last word is a prefix.
  virtual base::Result<std::vector<domain::Passage>> Lexical(
      const base::Context& ctx, std::string_view vaultID, std::string_view typed,
      const std::vector<domain::SourceKind>& kinds, int limit, bool growing) = 0;
  // Parts whose names match the words, each as the large window that opens it.
  virtual base::Result<std::vector<domain::Passage>> Named(
      const base::Context& ctx, std::string_view vaultID, std::string_view typed,
      const std::vector<domain::SourceKind>& kinds, int limit, bool growing) = 0;
  // Windows nearest in meaning to `query` under `recipe`, none below `floor` (cosine).
  virtual base::Result<std::vector<domain::Passage>> Nearest(
      const base::Context& ctx, std::string_view vaultID, std::string_view recipe,
      const std::vector<float>& query, const std::vector<domain::SourceKind>& kinds, int limit,
      double floor) = 0;
};

// How far the making of vectors has got.
struct Progress {
  int64_t Chunks = 0;    // small windows of the vault
  int64_t Embedded = 0;  // of them, those with a vector under the recipe
};

class IndexProgress {
 public:
  virtual ~IndexProgress() = default;
  virtual base::Result<port::Progress> Progress(const base::Context& ctx, std::string_view vaultID,
                                                std::string_view recipe) = 0;
};

}  // namespace tarvo::core::port
