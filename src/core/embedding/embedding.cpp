/*
 * Holds the state behind both views: Landed, Disown and Close change it under mu_ and fire here_
 * only afterwards, so a woken waiter finds the outcome through Held. Each closes an embedder after
 * releasing the lock, so a slow close does not block readers.
 */
#include "core/embedding/embedding.hpp"

#include <mutex>

namespace tarvo::core::embedding {

const base::Error ErrArriving = base::Error::New("the model is still arriving");

Embedding::Embedding(port::EmbeddingModel is) : is_(std::move(is)) {}

Embedding::~Embedding() {
  (void)Close();
}

void Embedding::Landed(std::shared_ptr<port::Embedder> embedder, std::optional<base::Error> why) {
  std::shared_ptr<port::Embedder> late;
  {
    std::unique_lock lock(mu_);
    if (!settled_) {
      held_ = std::move(embedder);
      why_ = std::move(why);
      settled_ = true;
    } else {
      late = std::move(embedder);
    }
  }
  here_.Fire();
  if (late) (void)late->Close();
}

base::Status Embedding::Disown(base::Error why) {
  std::shared_ptr<port::Embedder> taken;
  {
    std::unique_lock lock(mu_);
    taken = std::move(held_);
    held_.reset();
    // Replaces a reason recorded earlier, so the latest Disown decides what both views answer.
    why_ = std::move(why);
    settled_ = true;
  }
  here_.Fire();
  return taken ? taken->Close() : base::Ok();
}

base::Status Embedding::Close() {
  std::shared_ptr<port::Embedder> taken;
  {
    std::unique_lock lock(mu_);
    taken = std::move(held_);
    held_.reset();
    settled_ = true;
  }
  // A filling run still waiting would otherwise wait for a landing that can no longer happen.
  here_.Fire();
  return taken ? taken->Close() : base::Ok();
}

base::Result<std::shared_ptr<port::Embedder>> Embedding::Held() {
  std::shared_lock lock(mu_);
  // The reason goes first; a holder that was closed without one falls through to ErrArriving.
  if (why_) return base::Fail(*why_);
  if (!held_) return base::Fail(ErrArriving);
  return held_;
}

base::Status Embedding::Wait(const base::Context& ctx) {
  if (!here_.Wait(ctx)) return ctx.Err();
  auto held = Held();
  if (!held) return base::Fail(held.error());
  return base::Ok();
}

base::Result<std::vector<std::vector<float>>> Embedding::View::Embed(
    const base::Context& ctx, const std::vector<std::string>& texts) {
  if (waits_) {
    if (auto ok = of_.Wait(ctx); !ok) return base::Fail(ok.error());
  } else if (!of_.here_.Fired()) {
    return base::Fail(ErrArriving);
  }
  // This copy of the shared pointer keeps the embedder object alive while Embed runs unlocked,
  // even if Disown or Close drops the holder's own reference.
  auto held = of_.Held();
  if (!held) return base::Fail(held.error());
  return (*held)->Embed(ctx, texts);
}

}  // namespace tarvo::core::embedding
