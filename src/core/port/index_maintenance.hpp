// Upkeep of the index that a scan asks for once it changed something. Implementations are safe
// from several threads (the index serialises the work with its other writes).
#pragma once

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::port {

class IndexMaintenance {
 public:
  virtual ~IndexMaintenance() = default;
  // Tells the index that its content changed, so that it refreshes its query statistics.
  virtual base::Status Changed(const base::Context& ctx) = 0;
};

}  // namespace tarvo::core::port
