// The theme service: the catalogue with the person's choice of theme and light or dark mode,
// read from and written to the settings through two hooks, and told to the person through a
// third when the chosen theme cannot be worn. The RPC front door (webui's ThemeService) and the
// start page (its style blocks, Dressing) both ask it.
//
// The service holds no state of its own; its operations are safe from any number of threads as
// long as its hooks are.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "adapter/theme/catalogue.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::theme {

// Which half of a theme's light-dark pairs the window reads (the RPC enum's numbers).
enum class Mode { Unspecified = 0, System = 1, Light = 2, Dark = 3 };

// The theme and mode the person chose.
struct Dress {
  std::string Theme;
  theme::Mode Mode = theme::Mode::Unspecified;
  bool operator==(const Dress&) const = default;
};

// What Themes answers: every theme, the one applied and the mode worn.
struct Wardrobe {
  std::vector<theme::Theme> Themes;
  std::string Applied;
  theme::Mode Mode = theme::Mode::System;
};

struct Service {
  theme::Catalogue Catalogue;
  std::function<base::Result<theme::Dress>()> Dressed;  // the dress stored; may be empty
  std::function<base::Status(const theme::Dress&)> Wear;  // stores a dress; may be empty
  std::function<void(const std::string&)> Say;  // tells the person something; may be empty
  base::Clock::duration Hold{};  // settling time of change notices; 50 ms when not positive

  // The dress worn: the stored one, with the default theme and the system mode for what it
  // leaves out; the default dress when the settings cannot be read (the person is told).
  theme::Dress Worn() const;
  // Every theme with the one applied (the person is told when the chosen one is missing) and
  // the mode. Never fails.
  Wardrobe Themes() const;
  // The CSS of `name`; empty for a theme that cannot be read.
  std::string Theme(std::string_view name) const;
  // Stores the choice; the answer is empty on success, else the refusal's text.
  std::string Choose(std::string_view name, theme::Mode mode) const;
  // The style blocks the start page carries: its colour scheme, then the worn theme's CSS, each
  // in a <style> element that no text of the theme can close early.
  std::string Dressing() const;
};

// `css` made safe to put between <style> and </style>: every "</style", in any letter case,
// becomes "<\/style".
std::string Contained(std::string_view css);

}  // namespace tarvo::adapter::theme
