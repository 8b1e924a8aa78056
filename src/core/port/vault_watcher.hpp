// Watching a vault folder: the operating system's change notifications turned into settled
// batches of vault-relative paths of notes and books that may have changed, and a signal that
// track was lost and the whole vault must be read again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::port {

// One hand-over from a watch: either a batch of paths (each once, in no particular order; a
// path may name a file that is gone) or the news that track was lost.
struct WatchEvent {
  bool Lost = false;
  std::vector<std::string> Paths;
};

// A running watch. It ends with the context it was started with; Next is for one consumer.
class Watching {
 public:
  virtual ~Watching() = default;
  // The next batch or loss, waiting for it; nothing once the watch ended or `ctx` ended. A loss
  // that happened while a batch was waiting replaces the batch (the rescan covers it), and
  // repeated losses before the consumer looks count as one.
  virtual std::optional<WatchEvent> Next(const base::Context& ctx) = 0;
};

class VaultWatcher {
 public:
  virtual ~VaultWatcher() = default;
  // Starts watching the vault's folder until `ctx` ends; fails with "watch %s: %w".
  virtual base::Result<std::unique_ptr<Watching>> Watch(const base::Context& ctx,
                                                        const domain::Vault& vault) const = 0;
};

}  // namespace tarvo::core::port
