// The theme service and the folders of the document viewer, as the configuration places them.
#include <filesystem>

#include "base/xdg.hpp"
#include "container/config.hpp"

namespace tarvo::container {

namespace theme = adapter::theme;
namespace settings = adapter::settings;

namespace {

// Any text other than "dark" and "light", the empty one included, gives System, so a mode the
// settings leave out or misspell never fails the read.
theme::Mode modeOf(const std::string& mode) {
  if (mode == "dark") return theme::Mode::Dark;
  if (mode == "light") return theme::Mode::Light;
  return theme::Mode::System;
}

// The way back from modeOf: what Wear saves through this, Dressed reads as the same mode.
const char* modeText(theme::Mode mode) {
  switch (mode) {
    case theme::Mode::Light:
      return "light";
    case theme::Mode::Dark:
      return "dark";
    default:
      return "system";
  }
}

}  // namespace

theme::Service Config::Themes(std::function<void(const std::string&)> say,
                              base::Status* made) const {
  Folder folder = ThemesFolder();
  if (made) *made = folder.Made;
  theme::Service s{.Catalogue = theme::Catalogue::At(folder.Path), .Say = std::move(say)};
  // Both closures hold their own copy of the Config, so the service does not depend on the one it
  // was made from. The settings file is found and read anew at each call, so a change made to it
  // by hand is seen the next time.
  s.Dressed = [cfg = *this]() -> base::Result<theme::Dress> {
    auto path = cfg.SettingsFile();
    if (!path) return base::Fail(path.error());
    auto read = settings::At(*path);
    if (!read) return base::Fail(read.error());
    return theme::Dress{read->Appearance.Theme, modeOf(read->Appearance.Mode)};
  };
  // Names only the two keys it changes, so the rest of the "appearance" group, such as "zoom",
  // stays as it was.
  s.Wear = [cfg = *this](const theme::Dress& d) -> base::Status {
    auto path = cfg.SettingsFile();
    if (!path) return base::Fail(path.error());
    return settings::Save(*path, {{{"appearance", "theme"}, d.Theme},
                                  {{"appearance", "mode"}, modeText(d.Mode)}});
  };
  return s;
}

base::Result<std::string> Config::PagesFolder() const {
  auto cache = base::CacheHome();
  if (!cache) return base::Fail(cache.error());
  return (std::filesystem::path(*cache) / "tarvo" / "pages").string();
}

}  // namespace tarvo::container
