// The small window that explains why tarvo cannot start. Shell thread (the main thread) only.
#pragma once

#include "app/refusal.hpp"
#include "base/error.hpp"

namespace tarvo::app {

// Shows the refusal page in a window of its own, drawn at `zoom`, until the person closes it.
// Fails when no window can be shown (no display).
base::Status ShowRefusal(const refusal& r, double zoom);

}  // namespace tarvo::app
