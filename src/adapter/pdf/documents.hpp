// The PDF reader: the Documents port on MuPDF. Read gives a file's text page by page with the
// places of its outline; Placed the boxes of the words of chosen pages; Draw an open document
// whose pages are drawn as pictures.
//
// What a hostile or broken file can cost is bounded: at most 20000 pages are read, text stops
// growing past 268435455 bytes, the outline is walked 32 levels deep and for 10000 places with
// its cycles broken, and each engine allocates at most 768 MiB. Every operation is safe from
// any thread; each open document holds one engine of the shared pool (Shared in engines.hpp),
// waiting at most 120 seconds for one.
#pragma once

#include <chrono>
#include <functional>

#include "adapter/pdf/engines.hpp"
#include "core/port/documents.hpp"

namespace tarvo::adapter::pdf {

// The engine's refusals, wrapped by the port's ErrNotADocument and ErrEncrypted.
inline const base::Error ErrNotPDF = base::Error::New("pdf: not a PDF file");
inline const base::Error ErrEncrypted = base::Error::New("pdf: the file is encrypted");

// The bounds of one reading.
struct Limits {
  int Pages = 20000;
  int64_t Text = 268435455;
  int Depth = 32;
  int Places = 10000;
  std::chrono::seconds Wait{120};
};

class Documents : public core::port::Documents {
 public:
  // Over the process's shared pool of engines.
  Documents() = default;
  // Over a pool of one's own (tests), with other limits.
  Documents(Engines* engines, Limits limits) : engines_(engines), limits_(limits) {}

  base::Result<core::port::Reading> Read(const base::Context& ctx, std::string_view bytes) override;
  base::Result<std::vector<core::placed::Box>> Placed(const base::Context& ctx,
                                                      std::string_view bytes,
                                                      std::span<const int64_t> starts,
                                                      std::span<const int> pages) override;
  base::Result<std::unique_ptr<core::port::Drawn>> Draw(const base::Context& ctx,
                                                        std::string_view bytes) override;

 private:
  base::Result<Engines*> Pool() const;
  Engines* engines_ = nullptr;
  Limits limits_;
};

}  // namespace tarvo::adapter::pdf
