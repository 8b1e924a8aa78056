// The window part of the program: the GTK shell with its web view, the folder chooser and the
// refusal window. It is a module of its own (tarvo-window.so beside the program), loaded only
// when a window is to be shown, so that the browser mode never maps the toolkit and the web
// engine, which cost most of the program's start-up and a good share of its memory.
//
// Both sides are built from this tree with the same compiler; the module binds to the program's
// own code (exported from the program), so the types below cross between them as they are.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/going.hpp"
#include "app/refusal.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http/handler.hpp"
#include "container/held_folders.hpp"
#include "core/usecase/vault/shown.hpp"

namespace tarvo::app {

// Where the window's title is set from any thread: the window takes it while it is up.
class titles {
 public:
  void shown(std::function<void(std::string_view)> set) {
    std::lock_guard lk(mu_);
    set_ = std::move(set);
  }
  void set(std::string_view title) {
    std::lock_guard lk(mu_);
    if (set_) set_(title);
  }

 private:
  std::mutex mu_;
  std::function<void(std::string_view)> set_;
};

// What the main window needs of the rest of the program.
struct windowing {
  const base::Context& root;
  const Parsed& parsed;
  double configuredZoom;
  // The session of the vault shown: its name titles the window, its pages answer before quitting.
  core::usecase::vault::Shown& session;
  // Where the window hands in its folder picker while it is up.
  container::HeldFolders& folders;
  going& g;
  base::http::Handler handler;
  titles& title;
};

struct WindowPart {
  // The main window over `w.handler`, until the application quits. Closing and quitting first
  // settle the interface through `w.g`.
  base::Status (*window)(windowing& w);
  // Shows the refusal page in a window of its own, drawn at `zoom`, until the person closes
  // it. Fails when no window can be shown (no display).
  base::Status (*showRefusal)(const refusal& r, double zoom);
};

// The window's title for the vault shown, also when it has no name yet.
std::string TitleFor(const core::domain::Vault& vault);

// Loads the window part from beside the program, once;
// later calls give the same part. Fails, naming the file and why, when it cannot be loaded.
base::Result<const WindowPart*> LoadWindowPart();

}  // namespace tarvo::app

// The one symbol the module exports.
extern "C" const tarvo::app::WindowPart* tarvo_window_part();
