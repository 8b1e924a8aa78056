// The document viewer as the program wires it: the PDF reader, the shelf of drawn pages in the
// cache folder, the viewer itself and the marks use case, over the vault readers the rest of the
// program uses. The window's service serves them under "/assets/".
//
// Marks are placed on the text the index says a source was cut from: a recognised reading's
// boxes when a producer made it, else the document's own text layer.
//
// The viewer draws with PDF engines of its own: the documents it keeps open each hold an engine,
// and were they the process's shared ones, two idle documents would leave the extraction of
// books and the marks waiting for an engine until the viewer let them go.
//
// Everything here is safe from any number of threads; it must outlive the handler it feeds.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "adapter/filesystem/derived.hpp"
#include "adapter/pdf/documents.hpp"
#include "adapter/webui/assets/assets.hpp"
#include "container/config.hpp"
#include "core/port/sources.hpp"
#include "core/usecase/source/marks.hpp"

namespace tarvo::container {

class Viewing {
 public:
  // Over `readers` and the index's `sources`, which must outlive it. `say` hears why pictures
  // are not kept on disk.
  Viewing(const Config& cfg, const core::port::VaultReaders& readers,
          core::port::SourceQueries& sources, const std::function<void(const std::string&)>& say);

  // What the asset handler serves, for the vault `shown` gives.
  adapter::webui::assets::Sources Sources(std::function<core::domain::Vault()> shown);
  adapter::webui::assets::Viewer& Viewer() { return *viewer_; }

 private:
  // Documents the viewer keeps beyond those in use, and engines enough for them and a few in use.
  static constexpr int kKept = 2;
  static constexpr int kEngines = kKept + 2;

  const core::port::VaultReaders& readers_;
  adapter::pdf::Engines engines_{kEngines, size_t(768) << 20};
  adapter::pdf::Documents drawing_{&engines_, adapter::pdf::Limits{}};
  adapter::pdf::Documents documents_;  // the shared engines, for the marks
  std::unique_ptr<adapter::webui::assets::Shelf> shelf_;
  std::unique_ptr<adapter::webui::assets::Viewer> viewer_;
  core::port::SourceQueries& sources_;
  adapter::filesystem::DerivedStores derived_;
  core::usecase::source::Marks marks_;
};

}  // namespace tarvo::container
