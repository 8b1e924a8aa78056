/*
 * Works out where the program's files live and builds the components that use them. A path given
 * explicitly wins; settings and themes then look beside the vault list, and the XDG folders come
 * last. Failures travel up as results, except in ThemesFolder, which carries its own in the
 * returned Folder. The environment is consulted only when a fallback needs it, so explicit paths
 * work without HOME.
 */
#include "container/config.hpp"

#include <chrono>

#include "adapter/appstate/vault_registry.hpp"
#include "adapter/filesystem/documents.hpp"
#include "base/files.hpp"
#include "base/vault_path.hpp"
#include "base/xdg.hpp"
#include "core/usecase/vault/vaults.hpp"

namespace tarvo::container {

namespace {

// The configuration folder's "tarvo/<name>".
base::Result<std::string> InConfigFolder(std::string_view name) {
  auto home = base::ConfigHome();
  if (!home) return base::Fail(home.error());
  return base::JoinPath(base::JoinPath(*home, "tarvo"), name);
}

}  // namespace

base::Result<std::unique_ptr<core::port::VaultRegistry>> Config::Registry() const {
  using adapter::appstate::VaultRegistry;
  if (!RegistryPath.empty()) {
    return std::unique_ptr<core::port::VaultRegistry>(VaultRegistry::At(RegistryPath));
  }
  auto opened = VaultRegistry::Open();
  if (!opened) return base::Fail(opened.error());
  return std::unique_ptr<core::port::VaultRegistry>(std::move(*opened));
}

// Only the folder is made here, never the database file. RegistryPath plays no part: moving the
// vault list leaves the index in the cache folder.
base::Result<std::string> Config::IndexPathOrDefault() const {
  if (!IndexPath.empty()) {
    if (auto made = base::MakeFolders(base::DirOf(IndexPath), 0755); !made)
      return base::Fail(made.error());
    return IndexPath;
  }
  auto cache = base::CacheHome();
  if (!cache) return base::Fail(cache.error());
  std::string folder = base::JoinPath(*cache, "tarvo");
  if (auto made = base::MakeFolders(folder, 0755); !made) return base::Fail(made.error());
  return base::JoinPath(folder, "index.db");
}

base::Result<std::string> Config::SettingsFile() const {
  if (!SettingsPath.empty()) return SettingsPath;
  // Beside gives nothing only when RegistryPath is empty, so a given list settles the matter even
  // if no settings file exists there yet.
  if (auto beside = Beside("tarvo.json")) return *beside;
  return InConfigFolder("tarvo.json");
}

Folder Config::ThemesFolder() const {
  Folder out;
  if (!ThemesPath.empty()) {
    out.Path = ThemesPath;
  } else if (auto beside = Beside("themes")) {
    out.Path = *beside;
  } else if (auto path = InConfigFolder("themes")) {
    out.Path = *path;
  } else {
    // `path` from the condition above is still in scope here and holds the error. Returning now
    // keeps MakeFolders from being called with an empty path.
    out.Made = base::Fail(path.error());
    return out;
  }
  out.Made = base::MakeFolders(out.Path, 0755);
  return out;
}

base::Result<adapter::settings::Config> Config::Settings() const {
  auto path = SettingsFile();
  if (!path) return base::Fail(path.error());
  return adapter::settings::At(*path);
}

// Paths, extensions, Agent and RebuildIndex carry over unchanged from this configuration.
Config Config::Indexing(const adapter::settings::Indexing& section) const {
  Config out = *this;
  out.Embedding = section.Embedding;
  out.Recognition = section.Recognition;
  out.Proofreading = section.Proofreading;
  return out;
}

// The vault components below all take their options from here, so they agree on the service folder
// and on which extensions count.
adapter::filesystem::Options Config::VaultOptions() const {
  adapter::filesystem::Options o;
  o.ServiceDir = ServiceDir;
  o.Extensions = Extensions;
  o.BookExtensions = BookExtensions;
  return o;
}

adapter::filesystem::Readers Config::VaultReaders() const {
  return adapter::filesystem::Readers(VaultOptions());
}

adapter::filesystem::Writers Config::VaultWriters() const {
  return adapter::filesystem::Writers(VaultOptions());
}

adapter::filesystem::Watcher Config::VaultWatcher() const {
  return adapter::filesystem::Watcher(VaultOptions());
}

adapter::filesystem::Identity Config::VaultIdentity() const {
  return adapter::filesystem::Identity(VaultOptions());
}

adapter::filesystem::DerivedStores Config::DerivedStores() const {
  return adapter::filesystem::DerivedStores(VaultOptions(), "ocr");
}

base::Result<Index> Config::OpenIndex(const base::Context& ctx) const {
  auto path = IndexPathOrDefault();
  if (!path) return base::Fail(path.error());
  auto db = adapter::index::Open(ctx, *path);
  if (!db) return base::Fail(db.error());
  return Index(std::move(*db), *path);
}

core::window::Sizes Config::Cutting() const {
  core::window::Sizes sizes;
  // An empty Use means no vectors are made, and Limit keeps its default. Otherwise 256 tokens give
  // 512, while 0 or a negative count gives 1000.
  if (!Embedding.Indexing.Use.empty())
    sizes.Limit = Embedding.Model.MaxTokens >= 1 ? 2 * Embedding.Model.MaxTokens : 1000;
  return sizes;
}

// The folder must exist before Add runs on it. The new vault is recorded in the `registry` passed
// in, not in one opened from RegistryPath.
base::Result<core::domain::Vault> Config::FirstVault(core::port::VaultRegistry& registry) const {
  std::string folder = base::JoinPath(adapter::filesystem::Documents(), "tarvo");
  if (auto made = base::MakeFolders(folder, 0755); !made) return base::Fail(made.error());
  auto identity = VaultIdentity();
  return core::usecase::vault::Add{identity, registry, {}}.Execute(folder, "tarvo");
}

// Only joins names: nothing is checked on disk, and a relative list path gives a relative result.
std::optional<std::string> Config::Beside(std::string_view name) const {
  if (RegistryPath.empty()) return std::nullopt;
  return base::JoinPath(base::DirOf(RegistryPath), name);
}

}  // namespace tarvo::container
