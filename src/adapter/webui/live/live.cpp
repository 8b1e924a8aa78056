/*
 * Passes the View and Pages calls on to the members of Live: a told value goes straight to its
 * audience, and Settle and Answered return what settling and answering report on the same Leaving.
 * Settle also hands over the write gate, which Resume opens again.
 */
#include "adapter/webui/live/live.hpp"

namespace tarvo::adapter::webui::live {

namespace domain = core::domain;

// Waiting edits are matched by their Change, and one whose Done is set stays as it is.
Live::Live()
    : Listeners({.behind = [](const live::Changed&) { return live::Changed{.Reload = true}; },
                 .room = 8}),
      Watching({.latest = true, .room = 1}),
      Drawing({.latest = true,
               .about = [](const domain::Editing& e) { return e.Change; },
               .keep = [](const domain::Editing& e) { return e.Done; },
               .room = 8}) {}

void Live::Focus(const base::Context&, const domain::Place& place) {
  Watching.tell(place);
}

void Live::Editing(const base::Context&, const domain::Editing& edit) {
  Drawing.tell(edit);
}

void Live::Moved(const base::Context&, const domain::Went& went) {
  Listeners.tell(live::Changed{.Renamed = {went}});
}

void Live::Changed(const std::vector<std::string>& paths, bool reload) {
  Listeners.tell(live::Changed{.Paths = paths, .Reload = reload});
}

bool Live::Settle(const base::Context& ctx) {
  return settling(ctx, Leaving, Writing);
}

bool Live::Answered(const base::Context& ctx) {
  return answering(ctx, Leaving);
}

void Live::Resume() {
  Writing.Open();
  Leaving.over();
}

}  // namespace tarvo::adapter::webui::live
