/*
 * Ties a document's life to the engine that parsed it. Open takes an engine, parses the bytes and
 * counts the pages, and any failure on the way releases what was already held. Refused then
 * translates the adapter's errors for callers that know only the port's.
 */
#include "adapter/pdf/opened.hpp"

#include <utility>

#include <fmt/format.h>

#include "adapter/pdf/documents.hpp"
#include "core/port/documents.hpp"

namespace tarvo::adapter::pdf {

namespace {

// "%w: %w" of a named error and the engine's words.
base::Error Joined(const base::Error& named, const engine::Failure& failure) {
  return base::Join(named, base::Error::New(failure.message));
}

}  // namespace

Opened::Opened(Opened&& other) noexcept
    : engine_(std::move(other.engine_)),
      doc_(std::exchange(other.doc_, nullptr)),
      pages_(std::exchange(other.pages_, 0)) {}

Opened& Opened::operator=(Opened&& other) noexcept {
  if (this != &other) {
    // Must come before engine_ is replaced, since that assignment destroys the old engine, which
    // the old document still needs in order to be dropped.
    Close();
    engine_ = std::move(other.engine_);
    doc_ = std::exchange(other.doc_, nullptr);
    pages_ = std::exchange(other.pages_, 0);
  }
  return *this;
}

void Opened::Close() {
  if (doc_) engine::DropDocument(engine_.get(), std::exchange(doc_, nullptr));
  engine_ = Engine();
}

base::Result<Opened> Opened::Open(const base::Context& ctx, Engines& engines,
                                  base::Clock::duration wait, std::string_view bytes) {
  auto engine = engines.Take(ctx, wait);
  if (!engine) return base::Fail(base::Wrap(engine.error(), "pdf"));
  Opened o;
  // From here o owns the engine, so the early returns below give it back through the destructor,
  // along with the document if only the page count failed.
  o.engine_ = std::move(*engine);
  engine::Failure failure;
  if (!engine::Open(o.ctx(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    &o.doc_, &failure))
    return base::Fail(Joined(failure.encrypted ? ErrEncrypted : ErrNotPDF, failure));
  if (!engine::CountPages(o.ctx(), o.doc_, &o.pages_, &failure))
    return base::Fail(Joined(ErrNotPDF, failure));
  return o;
}

base::Error Refused(const base::Error& err) {
  // The original error stays joined behind the port's, so the engine's message survives.
  if (base::Is(err, ErrEncrypted)) return base::Join(core::port::ErrEncrypted, err);
  if (base::Is(err, ErrNotPDF)) return base::Join(core::port::ErrNotADocument, err);
  return err;
}

}  // namespace tarvo::adapter::pdf
