// The coarse table kept at the width of the model in use. A search by meaning reads one bit per
// dimension of every window from `chunks_vec`; when the model's width changes the table is made
// again at the new width and filled from the vectors already stored under the new recipe, so no
// vector bought before is lost and every window without one owes it again.
#pragma once

#include <string_view>

#include "adapter/index/db.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::index::chunk {

// Makes `chunks_vec` exactly `dims` bits wide, filled from the stored vectors of `recipe` that
// are `dims` bytes long, in one transaction on the writer; on failure the old table stays. Does
// nothing when the table already has that width.
base::Status FitVectors(const base::Context& ctx, const Pool& write, int dims,
                        std::string_view recipe);

}  // namespace tarvo::adapter::index::chunk
