/*
 * Puts together page drawing, the disk shelf for drawn pages and the placing of marks, then hands
 * them out as one set of sources for the asset handler. A shelf that cannot be had is reported
 * through `say` and is no failure: the viewer is made without one.
 */
#include "container/viewing.hpp"

#include <fmt/format.h>

namespace tarvo::container {

Viewing::Viewing(const Config& cfg, const core::port::VaultReaders& readers,
                 core::port::SourceQueries& sources,
                 const std::function<void(const std::string&)>& say)
    : readers_(readers), sources_(sources), derived_(cfg.DerivedStores()) {
  auto dir = cfg.PagesFolder();
  if (dir) {
    auto shelf = adapter::webui::assets::Shelf::At(*dir);
    if (shelf)
      shelf_ = std::move(*shelf);
    else if (say)
      say(fmt::format("not keeping page pictures: {}", shelf.error().Message()));
  } else if (say) {
    say(fmt::format("not keeping page pictures: {}", dir.error().Message()));
  }
  adapter::webui::assets::Viewer::Options options;
  options.Kept.Most = kKept;
  // Made only once the shelf is settled, since it takes the bare pointer, which is null when there
  // is no shelf.
  viewer_ = std::make_unique<adapter::webui::assets::Viewer>(drawing_, shelf_.get(), options);
  marks_ = core::usecase::source::Marks{
      .Readers = &readers_, .Sources = &sources_, .Derived = &derived_, .Documents = &documents_};
}

adapter::webui::assets::Sources Viewing::Sources(std::function<core::domain::Vault()> shown) {
  // The result points into this object and its callback captures `this`.
  return {.Shown = std::move(shown),
          .Readers = &readers_,
          .Viewing = viewer_.get(),
          .Marks = [this](const base::Context& ctx, const core::domain::Vault& vault,
                          const std::string& path, const std::vector<core::placed::Run>& runs) {
            return marks_.Execute(ctx, vault, path, runs);
          }};
}

}  // namespace tarvo::container
