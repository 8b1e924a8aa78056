// Sources presents the chunk repository (on the writer) and the chunk questions (on the readers)
// to the use cases through their ports, turning model descriptions into recipes on the way.
// Safe from any thread, as the two it joins.
#pragma once

#include "adapter/index/chunk/queries.hpp"
#include "adapter/index/chunk/repository.hpp"
#include "adapter/index/db.hpp"
#include "core/port/sources.hpp"
#include "core/port/vectors.hpp"

namespace tarvo::adapter::index::chunk {

// One object stands behind six ports, so a use case can be handed just the port it needs. The port
// does not tell which pool a method runs on: Kept belongs to VectorRepository, yet it reads
// through ask_.
class Sources : public core::port::SourceRepository,
                public core::port::SourceQueries,
                public core::port::VectorQueries,
                public core::port::VectorRepository,
                public core::port::PassageQueries,
                public core::port::IndexProgress {
 public:
  explicit Sources(const DB& db) : repo_(db.WritePool()), ask_(db.ReadPool()) {}

  // SourceRepository
  base::Status SaveSource(const base::Context& ctx, std::string_view vaultID,
                          const core::port::Source& source) override;
  // The windows are the source's whole new cut, not an addition: chunks whose text is no longer
  // among them go, and an empty list leaves the source with none. A window with unchanged text
  // keeps its row and vector at its new place, so text moved from 0 to 15 keeps its chunk id.
  base::Status SaveExtraction(const base::Context& ctx, std::string_view vaultID,
                              const core::port::Source& source,
                              const std::vector<core::port::SourceWindow>& windows) override;
  // Only sources of the given kind are removed; paths of another kind or not in the index are
  // passed over without an error. The vectors of the removed text stay stored.
  base::Status RemoveSources(const base::Context& ctx, std::string_view vaultID,
                             const core::domain::SourceKind& kind,
                             const std::vector<std::string>& paths) override;

  // SourceQueries
  base::Result<std::map<std::string, core::domain::FileRef>> Fingerprints(
      const base::Context& ctx, std::string_view vaultID,
      const core::domain::SourceKind& kind) override {
    // The values are FileRefs, not the text hashes that Kept and SaveVectors call fingerprints.
    return ask_.Fingerprints(ctx, vaultID, kind);
  }
  base::Result<std::vector<std::string>> Unchunked(const base::Context& ctx,
                                                   std::string_view vaultID,
                                                   const core::domain::SourceKind& kind,
                                                   int limit) override {
    return ask_.Unchunked(ctx, vaultID, kind, limit);
  }
  base::Result<std::vector<std::string>> ByOtherRecipe(const base::Context& ctx,
                                                       std::string_view vaultID,
                                                       const core::domain::SourceKind& kind,
                                                       const std::vector<std::string>& recipes,
                                                       int limit) override {
    return ask_.ByOtherRecipe(ctx, vaultID, kind, recipes, limit);
  }
  base::Result<std::vector<core::port::Recognised>> Recognised(
      const base::Context& ctx, std::string_view vaultID,
      const core::domain::SourceKind& kind) override {
    return ask_.Recognised(ctx, vaultID, kind);
  }
  base::Result<std::optional<core::port::Recognised>> Reading(const base::Context& ctx,
                                                              std::string_view vaultID,
                                                              std::string_view path) override {
    // An empty optional is a successful answer, distinct from a failed Result, so callers have two
    // things to test.
    return ask_.Reading(ctx, vaultID, path);
  }

  // VectorQueries
  base::Result<std::vector<core::domain::Passage>> Unembedded(
      const base::Context& ctx, std::string_view vaultID, const core::port::EmbeddingModel& model,
      int64_t after, int limit) override {
    // Must derive the recipe with the same function as SaveVectors, or vectors saved for a model
    // would not be matched to it here.
    return ask_.Unembedded(ctx, vaultID, core::port::Recipe(model), after, limit);
  }

  // VectorRepository
  base::Result<std::map<std::string, std::vector<int8_t>>> Kept(
      const base::Context& ctx, std::string_view recipe,
      const std::vector<std::string>& fingerprints) override {
    // Takes the finished recipe string, unlike Unembedded, so the caller has to build it with
    // port::Recipe to match what SaveVectors stored.
    return ask_.Kept(ctx, recipe, fingerprints);
  }
  // A batch is saved whole or not at all: one coarse value of the wrong width fails every vector
  // in it. A vector whose chunk is gone is still stored, but without a coarse row.
  base::Status SaveVectors(const base::Context& ctx,
                           const std::vector<core::port::Vector>& vectors) override;

  // PassageQueries
  base::Result<std::vector<core::domain::Passage>> Lexical(
      const base::Context& ctx, std::string_view vaultID, std::string_view typed,
      const std::vector<core::domain::SourceKind>& kinds, int limit, bool growing) override {
    return ask_.Lexical(ctx, vaultID, typed, kinds, limit, growing);
  }
  base::Result<std::vector<core::domain::Passage>> Named(
      const base::Context& ctx, std::string_view vaultID, std::string_view typed,
      const std::vector<core::domain::SourceKind>& kinds, int limit, bool growing) override {
    return ask_.Named(ctx, vaultID, typed, kinds, limit, growing);
  }
  base::Result<std::vector<core::domain::Passage>> Nearest(
      const base::Context& ctx, std::string_view vaultID, std::string_view recipe,
      const std::vector<float>& query, const std::vector<core::domain::SourceKind>& kinds,
      int limit, double floor) override {
    // The recipe has to be that of the model that produced the query, as vectors of different
    // models are not comparable.
    return ask_.Nearest(ctx, vaultID, recipe, query, kinds, limit, floor);
  }

  // IndexProgress
  base::Result<core::port::Progress> Progress(const base::Context& ctx, std::string_view vaultID,
                                              std::string_view recipe) override {
    return ask_.Progress(ctx, vaultID, recipe);
  }

 private:
  // The two members share no transaction, so a chunk returned by Unembedded may be gone by the
  // time its vector reaches SaveVectors, which accepts that.
  Repository repo_;
  Queries ask_;
};

}  // namespace tarvo::adapter::index::chunk
