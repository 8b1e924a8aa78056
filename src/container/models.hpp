// The embedders the settings place: one that fills the index with vectors, and the one that
// questions are embedded with (the same one unless the settings place questions elsewhere). A
// local model is opened in the background, since it may first have to be fetched: its holder
// exists at once, knows the model's description, and answers for the model while it arrives
// (filling waits for it, questions are told it is still arriving). The background work shows as
// tasks. When indexing and questions use two placements, a check in the background compares
// them on one sentence and disowns the questions' embedder when they are not one model.
//
// Models is made once and lives as long as the program's wiring; its members are safe from any
// thread. Close stops the background work and closes both embedders.
//
// Opening a local model loads a large library (ONNX Runtime, or the HTTP client that fetches the
// model), and while the dynamic loader works no other thread of the process can start. A program
// starting up passes `begin`: the models are opened once it fires, when the program has started
// what it shows first.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "container/config.hpp"
#include "core/embedding/embedding.hpp"
#include "core/task/tasks.hpp"

namespace tarvo::container {

class Models {
 public:
  // Nothing placed gives a Models with no embedders. A placement that cannot be made at all (an
  // unknown `use`, a service without what it needs) fails.
  // With `begin`, nothing is opened before it fires; it must outlive the Models.
  static base::Result<std::unique_ptr<Models>> Make(const base::Context& ctx, const Config& cfg,
                                                    core::task::Tasks* tasks,
                                                    base::Event* begin = nullptr);
  ~Models();
  Models(const Models&) = delete;
  Models& operator=(const Models&) = delete;

  // The holder that fills the index; null when none is placed.
  core::embedding::Embedding* Indexing() const { return indexing_.get(); }
  // The holder questions are embedded with; null when none is placed.
  core::embedding::Embedding* Asking() const { return query_ ? query_.get() : indexing_.get(); }

  // Stops the background work and closes the embedders; the first failure (the questions' one
  // before the index's). Later calls do nothing.
  base::Status Close();

 private:
  Models(base::Context ctx, base::CancelFunc cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  base::Result<std::unique_ptr<core::embedding::Embedding>> placed(
      const Config& cfg, const std::string& role, const adapter::settings::Placement& placement,
      core::task::Tasks* tasks);
  void agreeing(const Config& cfg, core::task::Tasks* tasks);

  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Event* begin_ = nullptr;
  std::unique_ptr<core::embedding::Embedding> indexing_;
  std::unique_ptr<core::embedding::Embedding> query_;
  std::vector<std::jthread> background_;
  bool closed_ = false;
};

// The ONNX Runtime library to load: $TARVO_ONNXRUNTIME when set, else the one beside the program
// (base/beside.hpp) when it is there, else its bare name for the system's loader to find.
std::string RuntimeLibrary();

}  // namespace tarvo::container
