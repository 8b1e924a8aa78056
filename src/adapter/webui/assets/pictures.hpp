// Page pictures in memory: the JPEG bytes of the shots drawn lately, at most `most` bytes of them
// (pictures still being drawn may exceed it for a moment), least recently used dropped first.
// Two requests for one shot share one drawing: the second waits for the first's picture. A
// drawing that failed is not kept, so the next request draws again.
//
// Safe from any number of threads; the drawing runs on the caller's thread, outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "adapter/webui/assets/shot.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"

namespace tarvo::adapter::webui::assets {

// "the document is busy"
extern const base::Error errBusy;

class Pictures {
 public:
  static constexpr int64_t kMost = 64LL << 20;
  using Drawing = std::function<base::Result<std::string>()>;

  explicit Pictures(int64_t most = kMost) : most_(most) {}

  // The picture of `shot`: the one held, the one being drawn (waited for until `ctx` ends:
  // errBusy), or `draw`'s.
  base::Result<std::string> Draw(const base::Context& ctx, const Shot& shot, const Drawing& draw);
  // Whether the shot is held or being drawn.
  bool Has(const Shot& shot) const;
  int64_t Bytes() const;

 private:
  struct picture {
    base::Event ready;
    std::string body;
    std::optional<base::Error> why;
  };
  struct element {
    std::string key;
    std::shared_ptr<picture> pic;
    bool counted = false;  // its size is in bytes_
  };
  void trim();  // under mu_
  void drop(std::list<element>::iterator it);  // under mu_

  const int64_t most_;
  mutable std::mutex mu_;
  std::list<element> order_;  // most recent first
  std::unordered_map<std::string, std::list<element>::iterator> by_;
  int64_t bytes_ = 0;
};

}  // namespace tarvo::adapter::webui::assets
