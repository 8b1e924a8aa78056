// The start-up configuration, and the one place that knows where the program's files live and
// how its components are put together. Each operation builds one component (or works out one
// path) from the configuration as given; the configuration itself never changes, so a Config is
// a plain value that may be copied freely and used from several threads at once. The only side
// effects are the folders named below, which are made with mode 0755 when a path is asked for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/port/vault_registry.hpp"

namespace tarvo::container {

// A folder the configuration names, with the outcome of making it. `Path` is empty only when it
// could not be worked out; `Made` then holds why. When the folder could not be made, `Path`
// still names it and `Made` holds the failure, so a caller may report it and go on.
struct Folder {
  std::string Path;
  base::Status Made;
};

struct Config {
  std::string IndexPath;     // the index database file; empty: the cache folder's
  std::string RegistryPath;  // the vault list file; empty: the configuration folder's
  std::string ServiceDir;    // name of each vault's service folder; empty: ".tarvo"
  std::string SettingsPath;  // the settings file; empty: beside the vault list, else default
  std::string ThemesPath;    // the person's own themes; empty: beside the vault list, else default
  std::vector<std::string> Extensions;      // note file extensions; empty: ".md"
  std::vector<std::string> BookExtensions;  // book file extensions; empty: ".epub", ".pdf"
  bool RebuildIndex = false;                // read every file again, whatever the index remembers

  // The vault list at RegistryPath (the file need not exist yet), else the default list. Fails
  // only when the configuration folder cannot be worked out.
  base::Result<std::unique_ptr<core::port::VaultRegistry>> Registry() const;

  // The index database file: IndexPath, after making its folder; else the cache folder's
  // "tarvo/index.db", after making "tarvo". Fails when the folder cannot be made or the cache
  // folder cannot be worked out.
  base::Result<std::string> IndexPathOrDefault() const;

  // The settings file: SettingsPath; else "tarvo.json" beside the vault list; else the
  // configuration folder's "tarvo/tarvo.json". Nothing is made.
  base::Result<std::string> SettingsFile() const;

  // The folder of the person's own themes: ThemesPath; else "themes" beside the vault list;
  // else the configuration folder's "tarvo/themes". The folder is made.
  Folder ThemesFolder() const;

  // `name` in the folder of the vault list, when RegistryPath is given; nothing otherwise. This
  // lets a person keep a whole separate installation in one folder by giving only the list.
  std::optional<std::string> Beside(std::string_view name) const;
};

}  // namespace tarvo::container
