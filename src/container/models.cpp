/*
 * Turns the settings' placements into embedding holders and brings local models up on background
 * threads. Make places the indexing embedder first, then the one for questions if it has its own
 * placement, and starts a comparison of the two. A service is landed in its holder at once, while
 * a local model lands later, as an embedder or as an error, which releases those waiting on the
 * holder. The threads use the holders through plain pointers and the shared context, so Close
 * cancels that context, closes the holders and joins the threads before anything is destroyed.
 */
#include "container/models.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "adapter/embed/onnx/embedder.hpp"
#include "adapter/embed/openai/client.hpp"
#include "base/beside.hpp"
#include "container/embedders.hpp"
#include "core/embedding/same_model.hpp"

namespace tarvo::container {

namespace {

constexpr const char* kPreparing = "Preparing the model";

core::port::EmbeddingModel Described(const adapter::settings::Model& m) {
  return {m.Name, m.Dimensions, m.MaxTokens, m.Pooling};
}

// Any use other than "local" reads the service block, so this is meant for placements that placed
// has already accepted.
std::string NameOf(const adapter::settings::Placement& p) {
  return p.Use == "local" ? p.Local.Name : p.Service.Name;
}

// The role is part of the id, so one model placed for both uses still has two tasks. The check in
// agreeing builds the same id and thereby replaces the query model's own task.
std::string TaskOf(const std::string& role, const adapter::settings::Placement& p) {
  return fmt::format("getting ready: {}: {}", role, NameOf(p));
}

}  // namespace

std::string RuntimeLibrary() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("TARVO_ONNXRUNTIME"); env && *env) return env;
  // With an error code, is_regular_file answers false for a path it cannot examine instead of
  // throwing.
  std::error_code ec;
  if (auto beside = base::Beside(base::kRuntimeLibrary);
      beside && std::filesystem::is_regular_file(*beside, ec))
    return *beside;
  return std::string(base::kRuntimeLibrary);
}

base::Result<std::unique_ptr<core::embedding::Embedding>> Models::placed(
    const Config& cfg, const std::string& role, const adapter::settings::Placement& placement,
    core::task::Tasks* tasks) {
  const core::port::EmbeddingModel model = Described(cfg.Embedding.Model);
  // No placement is a success with a null holder, not an error; Make tests for null afterwards.
  if (placement.Use.empty()) return nullptr;
  if (placement.Use == "service") {
    auto client = adapter::embed::openai::Client::New(model, ServiceOptions(placement.Service));
    if (!client) return base::Fail(client.error());
    // The holder takes its description from the client, which must be read before the client is
    // moved into it on the next line.
    auto holder = std::make_unique<core::embedding::Embedding>((*client)->Model());
    holder->Landed(std::shared_ptr<core::port::Embedder>(std::move(*client)), std::nullopt);
    return holder;
  }
  if (placement.Use != "local")
    return base::Failf("vectors are made \"{}\", and they are made \"{}\" or \"{}\"", placement.Use,
                       "local", "service");

  auto holder = std::make_unique<core::embedding::Embedding>(model);
  const std::string id = TaskOf(role, placement), name = placement.Local.Name;
  // Shown before the thread starts, so the task is visible even while the thread is still waiting
  // for begin_.
  if (tasks)
    tasks->Set(
        {.ID = id, .Doing = kPreparing, .About = name, .Counting = core::task::Counting::Bytes});
  // Without a cache folder the options get an empty path, and placing the model goes on.
  auto cache = ModelsFolder();
  auto options = LocalOptions(placement.Local, cache ? *cache : std::string(), RuntimeLibrary());
  if (const char* hub = std::getenv("TARVO_MODEL_HUB"); hub && *hub) options.Hub = hub;
  // The thread gets a plain pointer because the caller receives the holder itself. model, options
  // and the names are copied, since this call returns long before the thread ends.
  background_.emplace_back([this, holder = holder.get(), model, options, id, name, tasks] {
    // Cancelling ends this wait too. The holder is still landed, with the context's error, so that
    // nobody waiting on it is left hanging.
    if (begin_ && !begin_->Wait(ctx_)) return holder->Landed(nullptr, ctx_.Err().error());
    auto tell = [&](int64_t arrived, int64_t expected) {
      if (tasks)
        tasks->Set({.ID = id,
                    .Doing = kPreparing,
                    .About = name,
                    .Done = arrived,
                    .Total = expected,
                    .Counting = core::task::Counting::Bytes});
    };
    auto opened = adapter::embed::onnx::Embedder::Open(ctx_, model, tell, options);
    if (!opened) {
      holder->Landed(nullptr, opened.error());
      // An opening ended by cancellation is a shutdown, not a failure to show.
      if (tasks && !ctx_.Done())
        tasks->Set({.ID = id,
                    .Doing = kPreparing,
                    .About = name,
                    .Failed = opened.error().Message(),
                    .Counting = core::task::Counting::Bytes});
      return;
    }
    holder->Landed(std::shared_ptr<core::port::Embedder>(std::move(*opened)), std::nullopt);
    if (tasks) tasks->Done(id);
  });
  return holder;
}

// Runs only when both holders exist. The query placement is copied into the thread because cfg may
// be gone by the time both models have arrived.
void Models::agreeing(const Config& cfg, core::task::Tasks* tasks) {
  background_.emplace_back([this, tasks, query = cfg.Embedding.Query] {
    const auto first = indexing_->Model(), second = query_->Model();
    auto disagree = [&](const std::string& message) {
      // After cancellation the outcome says nothing about the models, so the questions' embedder
      // is not disowned.
      if (ctx_.Done()) return;
      (void)query_->Disown(base::Error::New(message));
      if (tasks)
        tasks->Set({.ID = TaskOf("query", query),
                    .Doing = kPreparing,
                    .About = NameOf(query),
                    .Failed = message});
    };
    // Models that could not be compared are treated like models that differ: questions are refused
    // rather than answered from vectors that may not match.
    auto unreached = [&](const base::Error& err) {
      disagree(fmt::format("{} and {} were not compared as one model: {}", core::port::Short(first),
                           core::port::Short(second), err.Message()));
    };
    // Both must have landed before the probe is embedded; one that failed ends the check with its
    // error.
    for (auto* holder : {indexing_.get(), query_.get()})
      if (auto st = holder->Wait(ctx_); !st) return unreached(st.error());
    const std::string probe(core::embedding::kProbe);
    auto a = indexing_->Filling().Embed(ctx_, {probe});
    if (!a) return unreached(a.error());
    auto b = query_->Filling().Embed(ctx_, {probe});
    if (!b) return unreached(b.error());
    if (!core::embedding::SameModel(*a, *b))
      disagree(
          fmt::format("{} and {} are not one model, and a question embedded by the second "
                      "finds nothing the first indexed",
                      core::port::Short(first), core::port::Short(second)));
  });
}

base::Result<std::unique_ptr<Models>> Models::Make(const base::Context& ctx, const Config& cfg,
                                                   core::task::Tasks* tasks, base::Event* begin) {
  auto [bg, cancel] = base::WithCancel(ctx);
  std::unique_ptr<Models> m(new Models(bg, cancel));
  m->begin_ = begin;
  auto indexing = m->placed(cfg, "indexing", cfg.Embedding.Indexing, tasks);
  if (!indexing) return base::Fail(indexing.error());
  m->indexing_ = std::move(*indexing);
  // Without an indexing embedder the query placement is not even looked at, since there would be
  // no vectors to search.
  if (!m->indexing_ || cfg.Embedding.Query.Use.empty()) return m;
  auto query = m->placed(cfg, "query", cfg.Embedding.Query, tasks);
  if (!query) return base::Fail(query.error());  // the destructor closes the indexing one
  m->query_ = std::move(*query);
  if (m->query_) m->agreeing(cfg, tasks);
  return m;
}

base::Status Models::Close() {
  if (closed_) return base::Ok();
  closed_ = true;
  // Cancelling comes first. A thread still waiting for begin_ would otherwise never end, and the
  // join below would block for good.
  cancel_();
  // A model still loading ends with the cancelled context; the check ends once a wait does.
  base::Status q = base::Ok(), i = base::Ok();
  if (query_) q = query_->Close();
  if (indexing_) i = indexing_->Close();
  for (auto& t : background_)
    if (t.joinable()) t.join();
  if (!q) return q;
  return i;
}

Models::~Models() {
  (void)Close();
}

}  // namespace tarvo::container
