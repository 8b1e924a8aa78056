// The catalogue of themes: the presets this build ships and the person's own CSS files in the
// themes folder. A theme gives some or all of the interface's colour tokens ("--tarvo-*") other
// values; its name is a shelf ("preset" or "mine"), ":" and a title (one file name without its
// ".css").
//
// Nothing is cached: the folder is read afresh for every question, so an edited file shows at
// once. Files of the folder are opened beneath it without following a symbolic link, so no
// theme name or link ever makes the catalogue read a file outside the folder. A Catalogue is an
// immutable value, safe from any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::theme {

// "there is no themes folder"
extern const base::Error ErrNoFolder;

// The theme worn when none is chosen, or when the chosen one cannot be read.
inline constexpr std::string_view kDefault = "preset:tarvo";
// The largest theme file read, in bytes.
inline constexpr std::size_t kMostBytes = 262144;

struct Theme {
  std::string Name;   // shelf + ":" + title
  std::string Title;  // the file name without ".css"
  std::string Shelf;  // "preset" or "mine"
  bool Pinned = false;  // the CSS fixes its own colour scheme: the mode setting does not apply
  bool operator==(const Theme&) const = default;
};

// A title that names exactly one file: not empty, not "." or "..", no "/", "\" or NUL.
bool Plain(std::string_view title);
// Whether the CSS declares `color-scheme` outside its comments.
bool Pins(std::string_view css);

// What the folder's watch reports: lists of theme names whose files changed.
class Changes {
 public:
  virtual ~Changes() = default;
  // The names gathered since the last call, once there are any; nothing when `ctx` ended or the
  // watch stopped.
  virtual std::optional<std::vector<std::string>> Next(const base::Context& ctx) = 0;
};

class Catalogue {
 public:
  // A catalogue of the presets alone.
  Catalogue() = default;
  // Over the themes folder `dir` (not made here; empty: none).
  static Catalogue At(std::string dir) {
    Catalogue c;
    c.dir_ = std::move(dir);
    return c;
  }

  // Every preset in title order, then every theme of the folder in file-name order (files that
  // cannot be read or are larger than kMostBytes are left out).
  std::vector<Theme> Themes() const;
  // The CSS of the theme `name`.
  base::Result<std::string> Text(std::string_view name) const;
  // The theme applied when `name` is asked for, and the name asked for when it could not be
  // (empty when nothing is missing).
  std::pair<std::string, std::string> Applied(std::string_view name) const;
  // Watches the folder itself for theme files created, removed, written or renamed; names that
  // change within `hold` of the first are reported together (50 ms when `hold` is not
  // positive). The watch ends with `ctx` or when the Changes is destroyed.
  base::Result<std::unique_ptr<Changes>> Watching(const base::Context& ctx,
                                                  base::Clock::duration hold) const;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

// The shipped presets, title → CSS, in title order (defined by the build).
struct Preset {
  std::string_view title;
  std::string_view css;
};
extern const Preset* const kPresets;
extern const std::size_t kPresetCount;

}  // namespace tarvo::adapter::theme
