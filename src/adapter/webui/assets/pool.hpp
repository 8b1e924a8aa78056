// The pool of open documents: a document is opened once (in the background, on bytes read with
// a context no request can cancel) and shared by every request for it; beyond those in use at
// most `most` are kept open, least recently taken closed first, and one unused for `idleFor` is
// closed. A document that failed to open is not kept, so a mended file is tried again at once.
//
// Each document draws one page at a time (its drawing lock). Safe from any number of threads;
// the pool's threads (openings and the idle timer) are joined by its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/webui/assets/shot.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "core/port/documents.hpp"

namespace tarvo::adapter::webui::assets {

// An open document (or one being opened).
struct Document {
  base::Event ready;  // the opening attempt finished
  std::unique_ptr<core::port::Drawn> scan;  // set before `ready`, when it opened
  std::optional<base::Error> why;           // set before `ready`, when it did not
  std::timed_mutex drawing;                 // one drawing at a time
  // page → width and height in points (the width truncated to whole points); under `drawing`
  std::map<int, std::pair<int, double>> points;
  // The pages' widths and heights in points, in page order as far as they were measured (a
  // measuring cut short by its request goes on at the next); under `drawing`.
  std::vector<std::pair<double, double>> sheets;
  ~Document() {
    if (scan) scan->Close();
  }
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Reads the document's bytes and opens them; runs on a thread of the pool.
  using Opener = std::function<base::Result<std::unique_ptr<core::port::Drawn>>(
      const base::Context& ctx)>;

  struct Options {
    std::size_t Most = 2;
    std::chrono::milliseconds IdleFor{120000};
  };

  static std::shared_ptr<Pool> Make(Options options);
  static std::shared_ptr<Pool> Make() { return Make(Options{}); }
  ~Pool();

  // A taken document, given back when this goes.
  class Taken {
   public:
    Taken(std::shared_ptr<Pool> pool, std::string key, std::shared_ptr<Document> doc)
        : pool_(std::move(pool)), key_(std::move(key)), doc_(std::move(doc)) {}
    Taken(Taken&&) = default;
    Taken& operator=(Taken&&) = default;
    ~Taken() {
      if (pool_) pool_->giveBack(key_, doc_);
    }
    Document& operator*() const { return *doc_; }
    Document* operator->() const { return doc_.get(); }

   private:
    std::shared_ptr<Pool> pool_;
    std::string key_;
    std::shared_ptr<Document> doc_;
  };

  // The document of `fp`, opened with `open` when the pool has none; errBusy when the pool is
  // closing or the opening did not finish before `ctx` ended; the opening's failure otherwise.
  base::Result<Taken> Take(const base::Context& ctx, const Fingerprint& fp, Opener open);

  // Closes every document once it is given back; later takes fail with errBusy. Waits until the
  // documents in use are given back.
  void Close();

  std::size_t Open() const;  // documents held (in use or kept)

 private:
  struct entry {
    std::shared_ptr<Document> doc;
    int uses = 0;
    std::optional<base::Clock::time_point> idleUntil;
  };
  struct opening {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> over;
  };

  explicit Pool(Options options);
  void giveBack(const std::string& key, const std::shared_ptr<Document>& doc);
  void evict(std::vector<std::shared_ptr<Document>>& shut);  // under mu_
  void retire();  // the idle timer's thread
  void failed(const std::string& key, const std::shared_ptr<Document>& doc);

  const Options options_;
  base::Context ctx_;  // the openings' context, cancelled by the destructor
  base::CancelFunc cancel_;

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, entry> open_;
  std::list<std::string> order_;  // most recently taken last
  bool closing_ = false;
  bool stopping_ = false;
  base::Event empty_;
  std::vector<opening> openings_;
  std::jthread timer_;
};

}  // namespace tarvo::adapter::webui::assets
