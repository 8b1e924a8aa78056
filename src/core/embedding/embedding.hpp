// Embedding holds an embedder that arrives later: the local model may still be downloading when
// the program starts, and a service may not be reached. The model's description is known at
// once (it names the recipe vectors are stored under). Two views lend the holder out as an
// Embedder: Filling(), for filling the index, waits for the embedder to land; Asking(), for
// questions, never waits and fails with ErrArriving while the model is on its way.
//
// Every operation is safe from any thread. The held embedder's own Embed runs outside the
// holder's lock; Disown and Close close it, and its Close waits for a run under way. The holder
// must outlive the views it lends.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "core/port/embedder.hpp"

namespace tarvo::core::embedding {

extern const base::Error ErrArriving;  // "the model is still arriving"

class Embedding {
 public:
  explicit Embedding(port::EmbeddingModel is);
  Embedding(const Embedding&) = delete;
  Embedding& operator=(const Embedding&) = delete;
  ~Embedding();

  // The embedder arrived (`embedder` set) or failed to (`why` set). The first call settles the
  // holder; an embedder that lands after that is closed at once and never used.
  void Landed(std::shared_ptr<port::Embedder> embedder, std::optional<base::Error> why);
  // Gives the embedder up for `why`: later questions fail with it. Returns the close error of
  // the embedder that was held.
  base::Status Disown(base::Error why);
  // The description, known before the embedder exists.
  port::EmbeddingModel Model() const { return is_; }
  // Waits until the embedder landed or was given up (or the context ended: its error). Then:
  // the reason it is not there, if one was recorded; success when an embedder is held;
  // ErrArriving otherwise (it was closed).
  base::Status Wait(const base::Context& ctx);
  // Whether the embedder has landed or was given up (Wait would not wait).
  bool Settled() { return here_.Fired(); }
  // Closes the held embedder and settles the holder. A waiter still waiting wakes and gets
  // ErrArriving.
  base::Status Close();

  port::Embedder& Filling() { return filling_; }
  port::Embedder& Asking() { return asking_; }

 private:
  class View : public port::Embedder {
   public:
    View(Embedding& of, bool waits) : of_(of), waits_(waits) {}
    base::Result<std::vector<std::vector<float>>> Embed(
        const base::Context& ctx, const std::vector<std::string>& texts) override;
    port::EmbeddingModel Model() const override { return of_.Model(); }
    base::Status Close() override { return of_.Close(); }

   private:
    Embedding& of_;
    bool waits_;
  };

  // The held embedder, or why there is none; never waits.
  base::Result<std::shared_ptr<port::Embedder>> Held();

  const port::EmbeddingModel is_;
  base::Event here_;  // raised once the embedder landed, was given up, or the holder closed
  mutable std::shared_mutex mu_;
  std::shared_ptr<port::Embedder> held_;  // guarded by mu_
  std::optional<base::Error> why_;        // guarded by mu_
  bool settled_ = false;                  // guarded by mu_
  View filling_{*this, true};
  View asking_{*this, false};
};

}  // namespace tarvo::core::embedding
