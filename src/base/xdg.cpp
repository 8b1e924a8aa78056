#include "base/xdg.hpp"

#include <cstdlib>

namespace tarvo::base {

namespace {

Result<std::string> Home(const char* variable, const char* below) {
  const char* v = std::getenv(variable);
  // A relative value is not a base folder (it would move with the working folder): ignored.
  if (v && *v == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/" + below;
  return Failf("neither ${} nor $HOME are defined", variable);
}

}  // namespace

Result<std::string> ConfigHome() { return Home("XDG_CONFIG_HOME", ".config"); }
Result<std::string> CacheHome() { return Home("XDG_CACHE_HOME", ".cache"); }
Result<std::string> DataHome() { return Home("XDG_DATA_HOME", ".local/share"); }

}  // namespace tarvo::base
