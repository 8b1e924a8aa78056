// The document assets under "/assets/": a document's shape, a page's picture and the marks of
// runs of its text, for the vault shown.
//
//   /assets/DOC                      the pages and their sizes (JSON)
//   /assets/DOC/pages/N?wide=W       page N (from 0) as a JPEG at least W pixels wide
//   /assets/DOC/marks?start=S&length=L (1 to 8 pairs)   the rectangles of each run (JSON)
//
// DOC is the vault-relative path as one escaped segment (its slashes written %2F). Every file is
// read through the vault's reader, beneath its folder: a path that climbs out, or a link that
// leads out, names nothing. Refusals are plain-text answers with the error's message: 503 with
// "Retry-After: 1" when busy, 404 for a missing file or page, 400 for a malformed request, 415
// for a file that is no document this reads, 501 when the build cannot draw.
//
// The handler is safe from any number of threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "adapter/webui/assets/viewer.hpp"
#include "base/error.hpp"
#include "base/http/handler.hpp"
#include "core/domain/types.hpp"
#include "core/placed/placed.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::webui::assets {

// "this build cannot draw a document"
extern const base::Error errNoDrawing;

using Marking = std::function<base::Result<std::vector<std::vector<core::placed::Page>>>(
    const base::Context& ctx, const core::domain::Vault& vault, const std::string& path,
    const std::vector<core::placed::Run>& runs)>;

struct Sources {
  std::function<core::domain::Vault()> Shown;      // the vault shown
  const core::port::VaultReaders* Readers = nullptr;  // none: nothing is drawn
  Viewer* Viewing = nullptr;                          // none: nothing is drawn
  Marking Marks;                                      // none: no marks
};

base::http::Handler Asset(Sources sources);

}  // namespace tarvo::adapter::webui::assets
