// The questions of the chunk index: the three searches of a vault's windows (by words over their
// texts, by names over the parts books divide into, by meaning over their vectors), and the
// questions of the background work (which books changed, which owe a cut, which windows owe a
// vector, how far vectors have got, which vectors were already made, where a recognised text is
// kept). Names and lists travel as one JSON array each, so every statement has one shape.
//
// Queries runs on the index's reader pool; every operation is safe from any thread and sees the
// last committed state. A vault the index does not hold gets empty answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/index/db.hpp"
#include "adapter/index/prepared.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/sources.hpp"
#include "core/port/vectors.hpp"

namespace tarvo::adapter::index::chunk {

// The bits of a vector's coarse row: bit i set when component i is above 0, eight to a byte,
// component 0 in the top bit of byte 0.
std::string CoarseOf(const std::vector<float>& v);
std::string CoarseOf(const std::vector<int8_t>& v);

// Full-text hits best first: (score, row), lower scores first, equal scores by row.
using Hit = std::pair<double, int64_t>;

// The hits of `expr` in the order of their score, given one at a time to `take` until it says
// it has enough (returns true). `all` names the statement that gives every matching row with its
// score; `best` the one that, for words of one phrase, gives the best rows already ranked (see
// lexical_best.sql), asked for more only when `take` wants more than they hold. Ties between
// equal scores are offered as the full ranking offers them.
base::Status ByScore(Prepared& st, std::string_view all, std::string_view best,
                     const std::string& expr, std::size_t first,
                     const std::function<base::Result<bool>(const Hit&)>& take,
                     const std::function<void()>& restart);

class Queries {
 public:
  // Over the index's read pool (DB::ReadPool()).
  explicit Queries(Pool read) : read_(std::move(read)) {}

  // Searches. A limit below 1 fails.
  base::Result<std::vector<core::domain::Passage>> Lexical(
      const base::Context& ctx, std::string_view vaultID, std::string_view typed,
      const std::vector<core::domain::SourceKind>& kinds, int limit, bool growing);
  base::Result<std::vector<core::domain::Passage>> Named(
      const base::Context& ctx, std::string_view vaultID, std::string_view typed,
      const std::vector<core::domain::SourceKind>& kinds, int limit, bool growing);
  base::Result<std::vector<core::domain::Passage>> Nearest(
      const base::Context& ctx, std::string_view vaultID, std::string_view recipe,
      const std::vector<float>& query, const std::vector<core::domain::SourceKind>& kinds,
      int limit, double floor);

  base::Result<core::port::Progress> Progress(const base::Context& ctx, std::string_view vaultID,
                                              std::string_view recipe);

  base::Result<std::map<std::string, core::domain::FileRef>> Fingerprints(
      const base::Context& ctx, std::string_view vaultID, const core::domain::SourceKind& kind);
  base::Result<std::vector<std::string>> Unchunked(const base::Context& ctx,
                                                   std::string_view vaultID,
                                                   const core::domain::SourceKind& kind, int limit);
  base::Result<std::vector<std::string>> ByOtherRecipe(const base::Context& ctx,
                                                       std::string_view vaultID,
                                                       const core::domain::SourceKind& kind,
                                                       const std::vector<std::string>& recipes,
                                                       int limit);
  // Small windows after `after` with no vector under `recipe`, in id order.
  base::Result<std::vector<core::domain::Passage>> Unembedded(const base::Context& ctx,
                                                              std::string_view vaultID,
                                                              std::string_view recipe,
                                                              int64_t after, int limit);
  base::Result<std::map<std::string, std::vector<int8_t>>> Kept(
      const base::Context& ctx, std::string_view recipe,
      const std::vector<std::string>& fingerprints);
  base::Result<std::optional<core::port::Recognised>> Reading(const base::Context& ctx,
                                                              std::string_view vaultID,
                                                              std::string_view path);
  base::Result<std::vector<core::port::Recognised>> Recognised(
      const base::Context& ctx, std::string_view vaultID, const core::domain::SourceKind& kind);

 private:
  Pool read_;
};

}  // namespace tarvo::adapter::index::chunk
