/*
 * Turns the stored choice into what the window shows. Worn() fills gaps in the stored dress,
 * Themes() replaces a missing theme with the one the catalogue applies, and Dressing() builds the
 * style blocks from that result. Problems on this path go to the Say hook and a fallback is used;
 * Choose() instead returns its refusal as text.
 */
#include "adapter/theme/service.hpp"

#include <strings.h>

#include <fmt/format.h>

namespace tarvo::adapter::theme {

namespace {

void say(const Service& s, const std::string& text) {
  if (s.Say) s.Say(text);
}

}  // namespace

Dress Service::Worn() const {
  Dress worn{std::string(kDefault), Mode::System};
  if (!Dressed) return worn;
  auto stored = Dressed();
  if (!stored) {
    say(*this, fmt::format("the settings could not be read, so the window wears {}: {}", kDefault,
                           stored.error().Message()));
    return worn;
  }
  if (!stored->Theme.empty()) worn.Theme = stored->Theme;
  if (stored->Mode != Mode::Unspecified) worn.Mode = stored->Mode;
  return worn;
}

Wardrobe Service::Themes() const {
  const Dress worn = Worn();
  auto [applied, missing] = Catalogue.Applied(worn.Theme);
  if (!missing.empty())
    say(*this, fmt::format("there is no theme called {}, so the window wears {}", missing, applied));
  return Wardrobe{.Themes = Catalogue.Themes(), .Applied = applied, .Mode = worn.Mode};
}

std::string Service::Theme(std::string_view name) const {
  auto css = Catalogue.Text(name);
  return css ? std::move(*css) : std::string();
}

std::string Service::Choose(std::string_view name, Mode mode) const {
  // The theme is read before anything is stored, so a name that cannot be worn never reaches the
  // settings.
  if (auto css = Catalogue.Text(name); !css) return css.error().Message();
  if (mode == Mode::Unspecified)
    return fmt::format("{}: which half of a pair to read was not said", name);
  if (!Wear) return "this build writes no settings";
  if (auto worn = Wear(Dress{std::string(name), mode}); !worn) return worn.error().Message();
  return {};
}

std::string Contained(std::string_view css) {
  constexpr std::string_view kClose = "</style";
  std::string out;
  out.reserve(css.size());
  for (std::size_t at = 0; at < css.size();) {
    // The length check keeps strncasecmp from reading past the end of `css`, which need not be
    // null-terminated.
    if (css.size() - at >= kClose.size() &&
        strncasecmp(css.data() + at, kClose.data(), kClose.size()) == 0) {
      out += "<\\";
      // Copying from the input keeps its letter case: "</STYLE>" becomes "<\/STYLE>", the ">"
      // following as an ordinary character.
      out.append(css.substr(at + 1, kClose.size() - 1));
      at += kClose.size();
      continue;
    }
    out.push_back(css[at++]);
  }
  return out;
}

std::string Service::Dressing() const {
  const Wardrobe w = Themes();
  const char* scheme = w.Mode == Mode::Light ? "light" : w.Mode == Mode::Dark ? "dark" : "light dark";
  std::string out = fmt::format("<style>:root {{ color-scheme: {}; }}</style>\n", scheme);
  const std::string css = Theme(w.Applied);
  if (!css.empty()) out += fmt::format("<style>{}</style>\n", Contained(css));
  return out;
}

}  // namespace tarvo::adapter::theme
