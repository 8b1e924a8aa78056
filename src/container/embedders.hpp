// The options of the two embedders, from the settings' `local` and `service` blocks: the one
// place that knows both shapes. The key is looked up here (settings first, then the variable
// they name) and handed on only inside the service's options.
#pragma once

#include <string>

#include "adapter/embed/onnx/embedder.hpp"
#include "adapter/embed/openai/client.hpp"
#include "adapter/settings/settings.hpp"
#include "base/error.hpp"

namespace tarvo::container {

// Where fetched sentence encoders are kept: the cache folder / "tarvo" / "models".
base::Result<std::string> ModelsFolder();

// `cache` is where fetched repositories go; `runtime` the ONNX Runtime library to load.
adapter::embed::onnx::Options LocalOptions(const adapter::settings::LocalModel& local,
                                           std::string cache, std::string runtime);

adapter::embed::openai::Options ServiceOptions(const adapter::settings::ServiceModel& service);

}  // namespace tarvo::container
