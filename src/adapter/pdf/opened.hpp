// An open PDF document with the engine it holds; closing it (or destroying it) gives the engine
// back to its pool. Belongs to one thread at a time.
#pragma once

#include <string_view>

#include "adapter/pdf/engines.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::pdf {

class Opened {
 public:
  Opened() = default;
  Opened(Opened&& other) noexcept;
  Opened& operator=(Opened&& other) noexcept;
  ~Opened() { Close(); }

  // Opens `bytes` (which must outlive the document) with an engine taken from `engines`.
  // Failures: "pdf: %w" of the pool's; ErrNotPDF or ErrEncrypted joined with the engine's words.
  static base::Result<Opened> Open(const base::Context& ctx, Engines& engines,
                                   base::Clock::duration wait, std::string_view bytes);

  fz_context* ctx() const { return engine_.get(); }
  pdf_document* doc() const { return doc_; }
  int pages() const { return pages_; }
  void Close();

 private:
  Engine engine_;
  pdf_document* doc_ = nullptr;
  int pages_ = 0;
};

// Turns an opening failure into the port's words: ErrEncrypted (the port's) or ErrNotADocument
// in front of it; any other failure as it is.
base::Error Refused(const base::Error& err);

}  // namespace tarvo::adapter::pdf
