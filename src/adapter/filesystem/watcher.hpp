// Watching a vault folder with Linux inotify. Every folder below the vault (also the ones the
// vault leaves alone, and folders made or moved in later) gets a watch for files created,
// removed, written and renamed. Raw events are folded into settled batches of the vault-relative
// paths of notes and books that may have changed: a burst of events becomes one batch, handed
// over no earlier than Options::Hold (50 ms by default) after the burst's first event, each
// path once; a folder that appears is reported with the notes it already holds. When track is
// lost (a remembered folder removed or moved away, the vault folder itself removed or moved,
// the kernel's queue overflowing, or 4096 raw events waiting at once) the watch drops what was
// pending and gives a loss instead: the consumer reads the whole vault again.
//
// Watcher is immutable and Watch is safe from several threads. Each watch owns one background
// thread and its inotify descriptor; both end when the watch's context ends or the watch is
// destroyed. Next is for one consumer at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "adapter/filesystem/options.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/vault_watcher.hpp"

namespace tarvo::adapter::filesystem {

// How many raw events may wait at once; a full queue means events may have been missed.
inline constexpr std::size_t kRawQueue = 4096;

class Watcher : public core::port::VaultWatcher {
 public:
  // `queue` is the room for raw events (kRawQueue unless a caller needs another bound).
  explicit Watcher(Options options, std::size_t queue = kRawQueue)
      : opts_(std::move(options)), queue_(queue ? queue : 1) {}

  // Opens the vault folder (its error returned as it is), remembers and watches every folder
  // below it, and starts folding. A failure of the platform's watch gives "watch <path>: <the
  // platform's error>"; a context already ended gives its error.
  base::Result<std::unique_ptr<core::port::Watching>> Watch(
      const base::Context& ctx, const domain::Vault& vault) const override;

 private:
  Options opts_;
  std::size_t queue_;
};

}  // namespace tarvo::adapter::filesystem
