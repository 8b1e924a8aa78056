// Finding the files of a local model: in a folder, or in a hub repository's "onnx/" folder,
// fetched into the cache with progress told while they arrive.
#pragma once

#include <string>

#include "adapter/embed/onnx/embedder.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::embed::onnx {

struct Located {
  std::string Model;      // the model file
  std::string Tokenizer;  // its tokenizer.json
};

base::Result<Located> Locate(const base::Context& ctx, const Options& options,
                             const Fetching& tell);

}  // namespace tarvo::adapter::embed::onnx
