// Folders is the port through which the program asks the person to choose a folder (a vault to
// add, a place to start from). Implementations say whether they are safe from several threads;
// the window's picker is, and allows one dialog at a time.
#pragma once

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::core::port {

inline const base::Error ErrNoPicker =
    base::Error::New("this machine cannot put a folder picker up");
inline const base::Error ErrChoosing = base::Error::New("a folder picker is already open");
// No picker is held at all (no window to put one on, as in the browser mode).
inline const base::Error ErrNoFolderPicker = base::Error::New("this build has no folder picker");

// What a folder dialog ended with: the folder, and whether one was chosen (false, with an empty
// path, when the person cancelled).
struct Chosen {
  std::string path;
  bool chose = false;
};

class Folders {
 public:
  virtual ~Folders() = default;
  // Asks for one folder, in a dialog titled `title` ("Choose a folder" when empty), opened at
  // `startingAt` when that is not empty. ErrNoPicker when no dialog can be shown here,
  // ErrChoosing while another is up, the context's error when it ends first.
  virtual base::Result<Chosen> Choose(const base::Context& ctx, std::string_view title,
                                      std::string_view startingAt) = 0;
};

}  // namespace tarvo::core::port
