// The document viewer as the program wires it: the PDF reader, the shelf of drawn pages in the
// cache folder, the viewer itself and the marks use case, over the vault readers the rest of the
// program uses. The window's service serves them under "/assets/".
//
// Marks are read from a document's own text layer: the index does not record sources yet, so
// every source counts as read by its own reader (`OwnTexts`). Once the index answers the source
// questions, its questions take that place.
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

// Source questions that know of no producer: each file's text is the one its reader gives.
class OwnTexts final : public core::port::SourceQueries {
 public:
  base::Result<std::map<std::string, core::domain::FileRef>> Fingerprints(
      const base::Context&, std::string_view, const core::domain::SourceKind&) override {
    return std::map<std::string, core::domain::FileRef>{};
  }
  base::Result<std::vector<std::string>> Unchunked(const base::Context&, std::string_view,
                                                   const core::domain::SourceKind&,
                                                   int) override {
    return std::vector<std::string>{};
  }
  base::Result<std::vector<std::string>> ByOtherRecipe(const base::Context&, std::string_view,
                                                       const core::domain::SourceKind&,
                                                       const std::vector<std::string>&,
                                                       int) override {
    return std::vector<std::string>{};
  }
  base::Result<std::vector<core::port::Recognised>> Recognised(
      const base::Context&, std::string_view, const core::domain::SourceKind&) override {
    return std::vector<core::port::Recognised>{};
  }
  // The file as it is: its own text, no producer.
  base::Result<std::optional<core::port::Recognised>> Reading(const base::Context&,
                                                              std::string_view,
                                                              std::string_view path) override {
    return std::optional<core::port::Recognised>(core::port::Recognised{.Path = std::string(path)});
  }
};

class Viewing {
 public:
  // Over `readers`, which must outlive it. `say` hears why pictures are not kept on disk.
  Viewing(const Config& cfg, const core::port::VaultReaders& readers,
          const std::function<void(const std::string&)>& say);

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
  OwnTexts texts_;
  adapter::filesystem::DerivedStores derived_;
  core::usecase::source::Marks marks_;
};

}  // namespace tarvo::container
