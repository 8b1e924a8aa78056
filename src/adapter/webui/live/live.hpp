// Live is the vault service's live side, made once and kept across vault switches: the three
// audiences the streams listen on, the pages and their flush rounds, and the write gate. It is
// also the window as the agent tools see it (the View port): a focus place goes to Watching, a
// live edit to Drawing, a moved note to Listeners; and the pages as the shown vault's session
// sees them (the Pages port).
//
//   Listeners  change notices; up to 8 wait per listener, and a listener that lost one is told to
//              read everything again in place of its next notice
//   Watching   places to show; only the newest waits
//   Drawing    live edits; up to 8 edits wait, each in its newest state, except that an edit's
//              final (done) state is never replaced
//
// Every member is safe from any thread. Live must outlive the service its streams are
// registered on (streams.hpp).
#pragma once

#include "adapter/webui/live/audience.hpp"
#include "adapter/webui/live/leaving.hpp"
#include "adapter/webui/live/notice.hpp"
#include "adapter/webui/live/writing.hpp"
#include "core/domain/types.hpp"
#include "core/port/pages.hpp"
#include "core/port/view.hpp"

namespace tarvo::adapter::webui::live {

struct Live final : core::port::View, core::port::Pages {
  Live();

  Audience<live::Changed> Listeners;
  Audience<core::domain::Place> Watching;
  Audience<core::domain::Editing> Drawing;
  live::Leaving Leaving;
  live::Writing Writing;

  void Focus(const base::Context& ctx, const core::domain::Place& place) override;
  void Editing(const base::Context& ctx, const core::domain::Editing& edit) override;
  void Moved(const base::Context& ctx, const core::domain::Went& went) override;

  // The pages as the shown vault's session sees them: change notices go to Listeners, a settle
  // is a flush round of Leaving with the write gate sealed after it.
  void Changed(const std::vector<std::string>& paths, bool reload) override;
  bool Settle(const base::Context& ctx) override;
  bool Answered(const base::Context& ctx) override;
  void Resume() override;
};

}  // namespace tarvo::adapter::webui::live
