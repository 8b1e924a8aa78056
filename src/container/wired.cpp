/*
 * Builds the running program's object graph: the registry and the index first, then the ports
 * drawn from them, then the use cases over those ports. The use cases share the same readers,
 * writers and index queries, and the writing ones on notes are given one callback that brings the
 * index level with what they wrote. The order of use is Open, then Show to start a vault's
 * session, then Window to hand the parts to the interface, and Close at the end.
 */
#include "container/wired.hpp"

#include <utility>

namespace tarvo::container {

namespace note = core::usecase::note;
namespace vault = core::usecase::vault;

// The registry and the index are opened before anything is built, so a failure in either returns
// its error and leaves no half-made Wired. The object lives on the heap and is handed out by
// pointer because its callbacks capture `this`, so its address has to stay the same.
base::Result<std::unique_ptr<Wired>> Wired::Open(const base::Context& ctx, Config cfg,
                                                 base::Event* modelsBegin) {
  auto registry = cfg.Registry();
  if (!registry) return base::Fail(registry.error());
  auto index = cfg.OpenIndex(ctx);
  if (!index) return base::Fail(index.error());
  return std::unique_ptr<Wired>(
      new Wired(ctx, std::move(cfg), std::move(*registry), std::move(*index), modelsBegin));
}

// The ports are made from cfg_ and index_, not from the parameters, which have been moved from by
// then. Members are initialised in the order the class declares them, so cfg_, registry_ and
// index_ must be declared ahead of what is built from them, and readers_, vaults_, notes_,
// queries_ and statistics_ ahead of keeping_. A failure to get models does not stop the
// construction.
Wired::Wired(const base::Context& ctx, Config cfg,
             std::unique_ptr<core::port::VaultRegistry> registry, Index index,
             base::Event* modelsBegin)
    : cfg_(std::move(cfg)),
      registry_(std::move(registry)),
      index_(std::move(index)),
      readers_(cfg_.VaultReaders()),
      writers_(cfg_.VaultWriters()),
      moves_(cfg_.VaultOptions()),
      watcher_(cfg_.VaultWatcher()),
      identity_(cfg_.VaultIdentity()),
      vaults_(index_.Vaults()),
      notes_(index_.NotesCutAt(cfg_.Cutting())),
      queries_(index_.Queries()),
      statistics_(index_.Maintenance()),
      sources_(index_.Sources()),
      derived_(cfg_.DerivedStores()),
      keeping_({.Readers = readers_,
                .Vaults = vaults_,
                .Notes = notes_,
                .Known = queries_,
                .Maintenance = statistics_}) {
  // The embedders, with the index's vectors fitted to the model's width; without them the
  // vault is searched by words and names only.
  if (auto models = Models::Make(ctx, cfg_, &tasks_, modelsBegin); !models) {
    // Kept for Show, which passes it to the session as the reason there are no vectors.
    notEmbedding_ = models.error();
  } else if ((*models)->Indexing()) {
    const auto model = (*models)->Indexing()->Model();
    // The models are kept only if the index accepts their width and recipe. When the fit fails
    // they are dropped at the end of this block and the fit's error is kept instead, so a set
    // models_ means that Indexing() is there and the vectors match it.
    if (auto fit = index_.FitVectors(ctx, model.Dimensions, core::port::Recipe(model)); !fit)
      notEmbedding_ = fit.error();
    else
      models_ = std::move(*models);
  }
  // Both stay null without models, and the use cases below are built all the same. Embed fills the
  // index with one, Search puts its questions to the other.
  core::port::Embedder* filling = models_ ? &models_->Indexing()->Filling() : nullptr;
  core::port::Embedder* asking = models_ ? &models_->Asking()->Asking() : nullptr;

  // What a use case wrote reaches the index through the shown vault's refresh.
  note::Indexing level = [this](const base::Context& ctx, const core::domain::Vault& vault,
                                const std::vector<std::string>& paths) {
    return keeping_.Level(ctx, vault, paths);
  };
  // Live edits and moved notes are shown in the window, whoever made them.
  note::Teller drawing = [this](const base::Context& ctx, const core::domain::Editing& e) {
    live_.Editing(ctx, e);
  };
  note::Moving moving = [this](const base::Context& ctx, const core::domain::Went& went) {
    live_.Moved(ctx, went);
  };
  // New notes get the first extension configured: of a list of two, Create sees only the first,
  // and an empty list gives it an empty text.
  const std::string extension = cfg_.Extensions.empty() ? std::string() : cfg_.Extensions.front();
  // Made once and copied into both Move and Rename below, so a rename updates links, index and
  // window just as a move does.
  note::Move move{.Readers = readers_,
                  .Writers = writers_,
                  .Links = queries_,
                  .Index = level,
                  .Moving = moving,
                  .Names = &queries_,
                  .Log = &moves_};
  // Filled in here and not in the initialiser list because it needs the embedders and callbacks
  // worked out above. Many entries hold pointers to members of this object, so those members have
  // to live as long as the use cases do.
  cases_.emplace(core::usecase::UseCases{
      .Questions = note::Questions{.Index = queries_, .Readers = readers_},
      .Read = note::Read{readers_},
      .Write =
          note::Write{.Readers = readers_, .Writers = writers_, .Index = level, .Telling = drawing},
      .Create =
          note::Create{
              .Writers = writers_, .Names = &queries_, .Index = level, .Extension = extension},
      .Replace =
          note::Replace{
              .Readers = readers_, .Writers = writers_, .Index = level, .Telling = drawing},
      .Linking = note::Linking{.Readers = readers_,
                               .Writers = writers_,
                               .Links = &queries_,
                               .Notes = &queries_,
                               .Index = level},
      .Move = move,
      .Rename = note::Rename{.Move = move},
      .Remove =
          note::Remove{.Readers = readers_, .Writers = writers_, .Links = queries_, .Index = level},
      .Links = note::ShowLinks{queries_},
      .Neighbourhood = note::ShowNeighbourhood{queries_, queries_},
      .Books = core::usecase::source::Extract{.Readers = &readers_,
                                              .Sources = &sources_,
                                              .Owing = &sources_,
                                              .Derived = &derived_,
                                              .Documents = &documents_,
                                              .Sizes = cfg_.Cutting()},
      .Vectors = core::usecase::source::Embed{.Readers = &readers_,
                                              .Chunks = &sources_,
                                              .Vectors = &sources_,
                                              .Derived = &derived_,
                                              .Documents = &documents_,
                                              .Cache = &texts_,
                                              .Embedder = filling},
      .Find = core::usecase::search::Search{.Passages = sources_,
                                            .Readers = readers_,
                                            .Embedder = asking,
                                            .Derived = &derived_,
                                            .Documents = &documents_,
                                            .Cache = &texts_,
                                            .Floor = cfg_.Embedding.Floor,
                                            .Trouble =
                                                [this](const base::Error& err) {
                                                  // The ID is a fixed text, so repeated failures name
                                                  // one and the same task and do not add a new one for
                                                  // each search.
                                                  tasks_.Set({.ID = "answering by words alone",
                                                              .Doing = "Answering by words alone",
                                                              .Failed = err.Message()});
                                                }},
      .Documents = core::usecase::source::List{sources_},
      .ReadSource = core::usecase::source::Read{.Readers = &readers_,
                                                .Sources = &sources_,
                                                .Derived = &derived_,
                                                .Documents = &documents_,
                                                .Cache = &texts_},
      .Problems = core::lint::Standard(&queries_),
      .Listing = vault::List{*registry_, identity_},
      .Finding = vault::Find{*registry_},
      .Adding = vault::Add{identity_, *registry_, {}},
      // Whichever door renames the vault shown, its session follows.
      .Renaming = vault::Rename{*registry_, vaults_,
                                [this](const core::domain::Vault& v) {
                                  // There is no session until Show has succeeded, so a vault
                                  // renamed before that has nothing to follow it.
                                  if (shown_) shown_->Renamed(v);
                                }},
      .Forgetting = vault::Forget{*registry_, vaults_},
      .Erasing = vault::Erase{identity_, trash_, vault::Forget{*registry_, vaults_}},
  });
}

// A destructor cannot report a failure, so a caller who wants the status calls Close first; the
// call here then finds the work done.
Wired::~Wired() {
  (void)Close();
}

// Opens a session on the vault `asked` names, over the ports built in the constructor. Without
// models, Indexing is null and NotEmbedding carries the reason, if one was recorded.
base::Status Wired::Show(const base::Context& ctx, std::string_view asked,
                         std::function<void(const std::string&)> report,
                         std::vector<vault::Job> jobs) {
  auto shown = vault::Shown::Open(ctx, asked,
                                  vault::Shown::Ports{
                                      .Watcher = watcher_,
                                      .Identity = identity_,
                                      .Keeping = keeping_,
                                      .Cases = *cases_,
                                      .Registry = *registry_,
                                      .Progress = sources_,
                                      .Pages = live_,
                                      .Tasks = tasks_,
                                      .FirstVault = [this] { return cfg_.FirstVault(*registry_); },
                                      .RebuildIndex = cfg_.RebuildIndex,
                                      .Indexing = models_ ? models_->Indexing() : nullptr,
                                      .NotEmbedding = notEmbedding_,
                                      .Report = std::move(report),
                                      .Jobs = std::move(jobs),
                                  });
  if (!shown) return base::Fail(shown.error());
  // Replaced only after the new session has opened, so a failed Show leaves the earlier session,
  // if any, in place.
  shown_ = std::move(*shown);
  return base::Ok();
}

// Dereferences shown_, so it may be called only after a Show that succeeded.
adapter::webui::API Wired::Window() {
  return adapter::webui::API{
      .Session = *shown_, .Cases = *cases_, .Live = live_, .Tasking = tasks_, .Choosing = folders_,
      .Talking = talking_};
}

// Closes from the users down to what they use: the session, then the models, then the index, which
// is closed even if the models failed. The outcome is kept in closed_, so later calls do nothing
// but return it again. The models' error comes first: if both they and the index fail, the index's
// error is not returned. The session's own status is not part of the result.
base::Status Wired::Close() {
  if (!closed_) {
    if (shown_) (void)shown_->Close();
    auto models = models_ ? models_->Close() : base::Ok();
    auto index = index_.Close();
    closed_ = !models ? models : index;
  }
  return *closed_;
}

}  // namespace tarvo::container
