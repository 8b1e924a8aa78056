// Themes is the port through which the window's theme service lists the themes, reads one,
// stores the person's choice and follows the themes folder. Operations are safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::port {

// Which half of a theme's light-dark pairs the window reads (the RPC enum's numbers).
enum class ThemeMode { Unspecified = 0, System = 1, Light = 2, Dark = 3 };

struct ThemeEntry {
  std::string Name;     // shelf + ":" + title
  std::string Title;    // the file name without ".css"
  std::string Shelf;    // "preset" or "mine"
  bool Pinned = false;  // the CSS fixes its own colour scheme: the mode setting does not apply
};

// Every theme, the one applied and the mode worn.
struct Wardrobe {
  std::vector<ThemeEntry> Themes;
  std::string Applied;
  ThemeMode Mode = ThemeMode::System;
};

// The names of themes whose files changed, as they change.
class ThemeChanges {
 public:
  virtual ~ThemeChanges() = default;
  // The names gathered since the last call, once there are any; nothing when `ctx` ended or the
  // watch stopped.
  virtual std::optional<std::vector<std::string>> Next(const base::Context& ctx) = 0;
};

class Themes {
 public:
  virtual ~Themes() = default;
  // Every theme with the one applied and the mode. Never fails.
  virtual Wardrobe All() const = 0;
  // The CSS of `name`; empty for a theme that cannot be read.
  virtual std::string Css(std::string_view name) const = 0;
  // Stores the choice; the answer is empty on success, else the refusal's text.
  virtual std::string Choose(std::string_view name, ThemeMode mode) const = 0;
  // Follows the themes folder until `ctx` ends or the watch is dropped.
  virtual base::Result<std::unique_ptr<ThemeChanges>> Watch(const base::Context& ctx) const = 0;
};

}  // namespace tarvo::core::port
