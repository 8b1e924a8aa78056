// The document viewer: a document's pages and their sizes, and the picture of one page at a
// width, from a few documents kept open (Pool), the pictures drawn lately (Pictures, in memory)
// and those drawn before (Shelf, on disk). After each page asked for, the next one is drawn in
// the background (one such drawing at a time in the whole viewer), so turning the page is quick.
//
// Every request waits at most `Patience`, a read-ahead at most `Ahead`. A vault switch empties
// the viewer (fresh pool and memory; the shelf stays). Safe from any number of threads; the
// read-ahead thread is joined by the destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter/webui/assets/pictures.hpp"
#include "adapter/webui/assets/pool.hpp"
#include "adapter/webui/assets/shelf.hpp"
#include "adapter/webui/assets/shot.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/documents.hpp"
#include "core/port/vault_folder.hpp"

namespace tarvo::adapter::webui::assets {

// "no such page in this document"
extern const base::Error errNoPage;
// "the picture would be too large to draw": a page at the width asked would pass the pixels one
// picture may have.
extern const base::Error errTooLarge;
// The most pixels one picture may have (a page of A4 at 4096 pixels wide has 23.7 million), and
// the longest side (JPEG's own bound).
inline constexpr int64_t kMostPixels = 25'000'000;
inline constexpr int64_t kMostSide = 65'500;

// A document's shape: its pages' widths and heights in points (0 and 0 for one that cannot be
// measured).
struct Shape {
  int Pages = 0;
  std::vector<std::pair<double, double>> Sheets;
};

class Viewer {
 public:
  struct Options {
    std::chrono::milliseconds Patience{5000};
    std::chrono::milliseconds Ahead{30000};
    Pool::Options Kept;
    int64_t Memory = Pictures::kMost;
    int Quality = 82;
  };

  // Draws through `documents`; keeps pictures on `shelf` when there is one. Both must outlive
  // the viewer.
  Viewer(core::port::Documents& documents, Shelf* shelf, Options options);
  Viewer(core::port::Documents& documents, Shelf* shelf) : Viewer(documents, shelf, Options{}) {}
  ~Viewer();

  // The shape of the document at `path` in the vault `reader` reads: its first kMostPages
  // pages. Measuring stops when `ctx` ends (errBusy); what was measured is kept, and the next
  // request goes on from there.
  base::Result<Shape> Document(const base::Context& ctx,
                               std::shared_ptr<const core::port::VaultReader> reader,
                               const std::string& path);
  // The page `page` (from 0) as a JPEG at least `wide` pixels wide; the next page is then read
  // ahead.
  base::Result<std::string> Page(const base::Context& ctx,
                                 std::shared_ptr<const core::port::VaultReader> reader,
                                 const std::string& path, int page, int wide);
  // Puts a fresh pool and memory in place and closes the old pool once its documents are back.
  void Empty();

  // For measuring: documents open and bytes of pictures in memory.
  std::pair<std::size_t, int64_t> Held() const;
  // Waits until no read-ahead runs (tests and benchmarks).
  void Settle();

 private:
  struct state {
    std::shared_ptr<Pool> docs;
    std::shared_ptr<Pictures> drawn;
  };
  std::shared_ptr<state> now() const { return state_.load(); }
  base::Result<Fingerprint> standing(const base::Context& ctx,
                                     const core::port::VaultReader& reader,
                                     const std::string& path) const;
  base::Result<Pool::Taken> opening(const base::Context& ctx, state& s,
                                    std::shared_ptr<const core::port::VaultReader> reader,
                                    const Fingerprint& fp);
  base::Result<std::string> picture(const base::Context& ctx, state& s,
                                    std::shared_ptr<const core::port::VaultReader> reader,
                                    const Shot& shot);
  base::Result<std::string> drawing(const base::Context& ctx, state& s,
                                    std::shared_ptr<const core::port::VaultReader> reader,
                                    const Shot& shot);
  void readAhead(std::shared_ptr<state> s, std::shared_ptr<const core::port::VaultReader> reader,
                 Shot shot);

  core::port::Documents& documents_;
  Shelf* shelf_;
  const Options options_;
  std::atomic<std::shared_ptr<state>> state_;

  std::mutex aheadMu_;
  std::atomic<bool> reading_{false};
  std::jthread ahead_;
};

}  // namespace tarvo::adapter::webui::assets
