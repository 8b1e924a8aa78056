// Wired is everything the program builds over the open index for the vaults it shows, put
// together once: the vault list, the vault folders' adapters, the index's repositories and
// questions, the window's live side, the keeping of the index in step with the shown vault, the
// use cases over all of them, and the session of the vault shown. The start-up command opens
// one, shows the first vault, and hands it to the front doors (the window's services and the
// agent endpoint), which take what they serve from here and build nothing themselves.
//
// The members are safe from any thread as their own types say. Close (or the destructor) ends
// the session's background work, then closes the embedders and the index; the front doors must
// have stopped their work before.
#pragma once

#include <memory>
#include <optional>

#include "adapter/filesystem/derived.hpp"
#include "adapter/filesystem/identity.hpp"
#include "adapter/filesystem/move_log.hpp"
#include "adapter/filesystem/reader.hpp"
#include "adapter/filesystem/watcher.hpp"
#include "adapter/filesystem/writer.hpp"
#include "adapter/index/chunk/sources.hpp"
#include "adapter/index/note/queries.hpp"
#include "adapter/index/note/repository.hpp"
#include "adapter/index/vault/repository.hpp"
#include "adapter/pdf/documents.hpp"
#include "adapter/trash/trash.hpp"
#include "adapter/webui/api.hpp"
#include "adapter/webui/live/live.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "container/config.hpp"
#include "container/held_folders.hpp"
#include "container/models.hpp"
#include "core/port/vault_registry.hpp"
#include "core/usecase/use_cases.hpp"
#include "core/usecase/vault/keeping.hpp"
#include "core/usecase/vault/shown.hpp"

namespace tarvo::container {

class Wired {
 public:
  // Opens the vault list and the index (with its migrations) and wires the rest over them. With
  // `modelsBegin`, the embedders' models are opened once it fires (see Models).
  static base::Result<std::unique_ptr<Wired>> Open(const base::Context& ctx, Config cfg,
                                                   base::Event* modelsBegin = nullptr);
  ~Wired();
  Wired(const Wired&) = delete;
  Wired& operator=(const Wired&) = delete;

  const Config& Configuration() const { return cfg_; }
  core::port::VaultRegistry& Registry() { return *registry_; }
  // The vault folders, read.
  const core::port::VaultReaders& Readers() const { return readers_; }
  const core::usecase::UseCases& Cases() const { return *cases_; }
  adapter::webui::live::Live& Live() { return live_; }
  core::task::Tasks& Tasks() { return tasks_; }
  // The index's questions about notes.
  core::port::NoteQueries& Notes() { return queries_; }
  // The index's questions about books and the windows cut from them.
  core::port::SourceQueries& Sources() { return sources_; }
  // The windows of the vaults' notes and books, found by words, part names and meaning.
  core::port::PassageQueries& Passages() { return sources_; }

  // Shows the vault asked for (a name, a path or an identity; empty: the one opened last, else
  // the first listed, else a new one), with `jobs` added to the session's own for every vault
  // shown. Once; fails when that vault cannot be had. `report` takes progress lines.
  base::Status Show(const base::Context& ctx, std::string_view asked,
                    std::function<void(const std::string&)> report,
                    std::vector<core::usecase::vault::Job> jobs = {});
  // The session of the vault shown; Show must have succeeded.
  core::usecase::vault::Shown& Session() { return *shown_; }
  // The window's folder picker, held while the window is up.
  HeldFolders& Folders() { return folders_; }
  // The conversations with the agent answering for the vault shown (set by the agent endpoint).
  core::usecase::agent::Conversations& Talking() { return talking_; }
  // What the window's services work over; Show must have succeeded.
  adapter::webui::API Window();

  // Ends the session, then closes the embedders and the index; the first call's outcome is
  // kept, later calls return it again.
  base::Status Close();

 private:
  Wired(const base::Context& ctx, Config cfg, std::unique_ptr<core::port::VaultRegistry> registry,
        Index index, base::Event* modelsBegin);

  Config cfg_;
  std::unique_ptr<core::port::VaultRegistry> registry_;
  Index index_;

  adapter::filesystem::Readers readers_;
  adapter::filesystem::Writers writers_;
  adapter::filesystem::MoveLog moves_;  // moves in progress, finished after a crash
  adapter::filesystem::Watcher watcher_;
  adapter::filesystem::Identity identity_;
  adapter::index::vault::Repository vaults_;
  adapter::index::note::Repository notes_;  // cut at the configured sizes
  adapter::index::note::Queries queries_;
  adapter::index::Statistics statistics_;
  adapter::index::chunk::Sources sources_;
  adapter::filesystem::DerivedStores derived_;
  adapter::pdf::Documents documents_;
  core::usecase::source::Texts texts_;  // texts of books found again by their fingerprints
  adapter::trash::Trash trash_;

  core::task::Tasks tasks_;
  adapter::webui::live::Live live_;
  std::unique_ptr<Models> models_;           // the embedders; none when nothing is placed
  std::optional<base::Error> notEmbedding_;  // why no embedder could be prepared
  core::usecase::vault::Keeping keeping_;
  std::optional<core::usecase::UseCases> cases_;
  HeldFolders folders_;
  core::usecase::agent::Conversations talking_;
  std::unique_ptr<core::usecase::vault::Shown> shown_;
  std::optional<base::Status> closed_;
};

}  // namespace tarvo::container
