// The theme service the window calls: Themes (every theme, the one applied and the mode), Theme
// (a theme's CSS; empty for one that cannot be read), Choose (stores the choice; a refusal is a
// text in the answer) and Changed (a stream of the theme names whose files changed, one watch of
// the themes folder per call).
//
// Registration happens once, before serving; the handlers then run on any number of threads.
#pragma once

#include "adapter/webui/connect/service.hpp"
#include "base/error.hpp"
#include "core/port/themes.hpp"

namespace tarvo::adapter::webui {

// Registers the service's methods on `service` ("tarvo.v1.ThemeService") over `themes`, which
// must outlive it.
base::Status RegisterThemeService(connect::Service& service, const core::port::Themes& themes);

}  // namespace tarvo::adapter::webui
