// The folder picker as the front doors see it: the picker the window holds while it is up, and
// none before or after (then a choice fails with ErrNoFolderPicker). The window hands its picker
// in and takes it back; the doors were given this holder when they were built.
//
// Safe from any thread. The picker held must stay alive until it is taken back.
#pragma once

#include <atomic>

#include "core/port/folders.hpp"

namespace tarvo::container {

class HeldFolders final : public core::port::Folders {
 public:
  // Holds `picker` from now on; nullptr holds none.
  void Hold(core::port::Folders* picker) { picker_.store(picker); }
  // Whether a picker is held now.
  bool Holding() const { return picker_.load() != nullptr; }

  base::Result<core::port::Chosen> Choose(const base::Context& ctx, std::string_view title,
                                          std::string_view startingAt) override {
    auto* picker = picker_.load();
    if (!picker) return base::Fail(core::port::ErrNoFolderPicker);
    return picker->Choose(ctx, title, startingAt);
  }

 private:
  std::atomic<core::port::Folders*> picker_{nullptr};
};

}  // namespace tarvo::container
