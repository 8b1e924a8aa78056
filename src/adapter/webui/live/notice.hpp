// Changed is the notice the Changes stream carries to every page: notes whose files changed,
// notes that moved, or the news that the page must drop what it holds and read everything again.
// A plain value; copy it freely between threads.
#pragma once

#include <string>
#include <vector>

#include "core/domain/types.hpp"

namespace tarvo::adapter::webui::live {

struct Changed {
  std::vector<std::string> Paths;           // notes changed (written, made or removed)
  bool Reload = false;                      // drop everything and read again
  std::vector<core::domain::Went> Renamed;  // notes moved, each from one path to another
  bool operator==(const Changed&) const = default;
};

}  // namespace tarvo::adapter::webui::live
