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

#include "adapter/filesystem/derived.hpp"
#include "adapter/filesystem/identity.hpp"
#include "adapter/filesystem/options.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/watcher.hpp"
#include "adapter/filesystem/writer.hpp"
#include "adapter/index/chunk/fit.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/db.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"
#include "adapter/settings/settings.hpp"
#include "adapter/theme/service.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/vault_registry.hpp"
#include "core/window/window.hpp"

namespace tarvo::container {

// A folder the configuration names, with the outcome of making it. `Path` is empty only when it
// could not be worked out; `Made` then holds why. When the folder could not be made, `Path`
// still names it and `Made` holds the failure, so a caller may report it and go on.
struct Folder {
  std::string Path;
  base::Status Made;
};

// The open index: the database handle and the file it came from, with the repositories and
// questions of the index built over its two pools. The accessors hold no state of their own and
// are safe from several threads; Close waits for every connection in use to come back.
class Index {
 public:
  Index(adapter::index::DB db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}
  Index(Index&&) noexcept = default;
  Index& operator=(Index&&) noexcept = default;

  adapter::index::vault::Repository Vaults() const {
    return adapter::index::vault::Repository(db_.WritePool());
  }
  adapter::index::note::Repository Notes() const {
    return adapter::index::note::Repository(db_.WritePool());
  }
  // Notes cut into windows of these sizes as they are saved.
  adapter::index::note::Repository NotesCutAt(const core::window::Sizes& sizes) const {
    return adapter::index::note::Repository(db_.WritePool(), sizes);
  }
  adapter::index::note::Queries Queries() const {
    return adapter::index::note::Queries(db_.ReadPool());
  }
  adapter::index::Statistics Maintenance() const { return db_.Statistics(); }
  // Books and the windows cut from every text, with their vectors, and the questions about them.
  adapter::index::chunk::Sources Sources() const { return adapter::index::chunk::Sources(db_); }
  // Keeps the coarse table of vectors at the width of the model in use.
  base::Status FitVectors(const base::Context& ctx, int dims, std::string_view recipe) const {
    return adapter::index::chunk::FitVectors(ctx, db_.WritePool(), dims, recipe);
  }
  const std::string& Path() const { return path_; }
  base::Status Close() { return db_.Close(); }

 private:
  adapter::index::DB db_;
  std::string path_;
};

struct Config {
  std::string IndexPath;     // the index database file; empty: the cache folder's
  std::string RegistryPath;  // the vault list file; empty: the configuration folder's
  std::string ServiceDir;    // name of each vault's service folder; empty: ".tarvo"
  std::string SettingsPath;  // the settings file; empty: beside the vault list, else default
  std::string ThemesPath;    // the person's own themes; empty: beside the vault list, else default
  std::vector<std::string> Extensions;               // note file extensions; empty: ".md"
  std::vector<std::string> BookExtensions;           // book file extensions; empty: ".epub", ".pdf"
  adapter::settings::RecognitionConfig Recognition;  // from the settings file
  adapter::settings::EmbeddingConfig Embedding;      // from the settings file
  adapter::settings::ProofreadingConfig Proofreading;  // from the settings file
  adapter::settings::AgentConfig Agent;                // from the settings file
  bool RebuildIndex = false;  // read every file again, whatever the index remembers

  // The settings file at SettingsFile(), created with its defaults when missing.
  base::Result<adapter::settings::Config> Settings() const;

  // A copy that takes Embedding, Recognition and Proofreading from the settings' indexing section.
  Config Indexing(const adapter::settings::Indexing& section) const;

  // The folder options: ServiceDir and the extensions; ignore patterns and hold time default.
  adapter::filesystem::Options VaultOptions() const;
  adapter::filesystem::Readers VaultReaders() const;
  adapter::filesystem::Writers VaultWriters() const;
  adapter::filesystem::Watcher VaultWatcher() const;
  adapter::filesystem::Identity VaultIdentity() const;
  // The derived stores of the vaults, in the area of recognised readings ("ocr").
  adapter::filesystem::DerivedStores DerivedStores() const;

  // Opens (and migrates) the index at IndexPathOrDefault(). A file a later build wrote fails
  // with core::port::Ahead.
  base::Result<Index> OpenIndex(const base::Context& ctx) const;

  // The window sizes notes and books are cut at: the cutter's own defaults, except that a small
  // window holds at most twice the model's tokens in code points (1000 when the model gives
  // none) when vectors are made, and has no such bound when they are not.
  core::window::Sizes Cutting() const;

  // Makes the documents folder's "tarvo" into a vault, lists it as "tarvo" and returns it. Used
  // when no vault is known at all.
  base::Result<core::domain::Vault> FirstVault(core::port::VaultRegistry& registry) const;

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

  // The theme service over ThemesFolder(), which reads and saves the settings file's
  // `appearance.theme` and `appearance.mode` when it needs them (keeping every other byte of the
  // file). `say` is told what the person should know. `made` gets why the folder could not be
  // made; the service works all the same.
  adapter::theme::Service Themes(std::function<void(const std::string&)> say,
                                 base::Status* made) const;

  // The folder of drawn page pictures: the cache folder's "tarvo/pages" (not made here).
  base::Result<std::string> PagesFolder() const;

  // `name` in the folder of the vault list, when RegistryPath is given; nothing otherwise. This
  // lets a person keep a whole separate installation in one folder by giving only the list.
  std::optional<std::string> Beside(std::string_view name) const;
};

}  // namespace tarvo::container
