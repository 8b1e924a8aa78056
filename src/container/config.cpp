#include "container/config.hpp"

#include "adapter/appstate/vault_registry.hpp"
#include "base/files.hpp"
#include "base/vault_path.hpp"
#include "base/xdg.hpp"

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
    out.Made = base::Fail(path.error());
    return out;
  }
  out.Made = base::MakeFolders(out.Path, 0755);
  return out;
}

std::optional<std::string> Config::Beside(std::string_view name) const {
  if (RegistryPath.empty()) return std::nullopt;
  return base::JoinPath(base::DirOf(RegistryPath), name);
}

}  // namespace tarvo::container
