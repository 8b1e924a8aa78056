// A drawn page as a JPEG file, encoded by libjpeg-turbo. Safe from any number of threads (each
// call has its own encoder).
#pragma once

#include <string>

#include "base/error.hpp"
#include "core/port/documents.hpp"

namespace tarvo::adapter::webui::assets {

// The picture as a baseline JPEG of `quality` (1 to 100), colours subsampled 4:2:0.
base::Result<std::string> Jpeg(const core::port::Picture& picture, int quality);

}  // namespace tarvo::adapter::webui::assets
