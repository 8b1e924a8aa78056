// Upkeep of the index that a scan asks for. Implementations are safe from several threads (the
// index serialises the work with its other writes).
#pragma once

#include <cstdint>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::port {

class IndexMaintenance {
 public:
  virtual ~IndexMaintenance() = default;
  // Tells the index that its content changed, so that it refreshes its query statistics.
  virtual base::Status Changed(const base::Context& ctx) = 0;
  // A vault's first scan is about to save `notes` notes the index has never held: the index may
  // set aside what only questions and later changes read, to build it at once in Loaded.
  virtual base::Status Loading(const base::Context& ctx, int64_t notes) = 0;
  // The scan that called Loading ended, however it ended: whatever was set aside is built
  // again. Questions are answered meanwhile, only slower.
  virtual base::Status Loaded(const base::Context& ctx) = 0;
};

}  // namespace tarvo::core::port
