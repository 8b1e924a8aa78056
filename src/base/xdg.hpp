// The XDG base folders: $XDG_CONFIG_HOME (else $HOME/.config), $XDG_CACHE_HOME (else
// $HOME/.cache), $XDG_DATA_HOME (else $HOME/.local/share). An empty or relative variable counts
// as unset.
// Fails, naming the variable, when neither it nor $HOME is set.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tarvo::base {

Result<std::string> ConfigHome();
Result<std::string> CacheHome();
Result<std::string> DataHome();

}  // namespace tarvo::base
