// View is the window as the agent tools see it: they point it at the place they read, show the
// edits they make as they happen, and tell it about notes they moved. Telling the window never
// fails and never waits for it; a window that is not looking simply misses what it was told.
//
// Every operation is safe from any thread.
#pragma once

#include "base/context.hpp"
#include "core/domain/types.hpp"

namespace tarvo::core::port {

class View {
 public:
  virtual ~View() = default;
  // Brings the window to `place` (a newer place replaces one the window has not shown yet).
  virtual void Focus(const base::Context& ctx, const domain::Place& place) = 0;
  // Shows one state of a live edit; the edit's last state has Done set.
  virtual void Editing(const base::Context& ctx, const domain::Editing& edit) = 0;
  // Tells the window that a note moved, so that tabs showing it follow.
  virtual void Moved(const base::Context& ctx, const domain::Went& went) = 0;
};

}  // namespace tarvo::core::port
