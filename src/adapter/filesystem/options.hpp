// Options of the vault folder services (readers, writers, identity, the watcher and the derived
// store): which folder belongs to the application, which file endings make notes and books,
// extra ignore patterns and the watcher's settling time. An empty field means its default.
// A plain value; safe to copy and share.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/types.hpp"

namespace tarvo::adapter::filesystem {

namespace domain = core::domain;

inline constexpr std::string_view kServiceDir = ".tarvo";
inline constexpr std::chrono::milliseconds kHold{50};

struct Options {
  std::string ServiceDir;                   // ".tarvo" when empty
  std::vector<std::string> Extensions;      // {".md"} when empty
  std::vector<std::string> BookExtensions;  // {".epub", ".pdf"} when empty
  std::vector<std::string> Ignore;          // extra gitignore patterns; none by default
  std::chrono::nanoseconds Hold{0};         // the watcher's settling time; 50 ms when not positive

  // A copy with every empty field given its default.
  Options WithDefaults() const;

  // The kind of a file by its name: "note" for a name ending in a note ending, else "book" for
  // one ending in a book ending, else empty. Endings are compared without regard to letter
  // case and the name must be longer than the ending. Expects WithDefaults() to have been
  // applied.
  domain::SourceKind KindOf(std::string_view name) const;
};

}  // namespace tarvo::adapter::filesystem
