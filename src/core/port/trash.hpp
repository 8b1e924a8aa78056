// The desktop's trash, where a whole vault folder goes when the person erases the vault, so that
// it can still be restored with the file manager. Safe from any thread.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tarvo::core::port {

// "this machine has nowhere to put what is deleted"
inline const base::Error ErrNoTrash =
    base::Error::New("this machine has nowhere to put what is deleted");

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or folder at the absolute `path` into a trash. The item stays where it was
  // unless it was moved whole.
  virtual base::Status Put(std::string_view path) const = 0;
};

}  // namespace tarvo::core::port
