// picker is the window's folder chooser: the Folders port over a modal dialog attached to the
// main window. One dialog is up at a time; Choose may be called from any thread (the dialog
// itself lives on the shell's thread) and waits for the person's answer or for its context.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/shell/shell.hpp"
#include "core/port/folders.hpp"

namespace tarvo::app {

class picker final : public core::port::Folders {
 public:
  // Puts a folder dialog up (from any thread) and returns at once; `ended` is called exactly
  // once when it ends, from any thread, with the chosen path (empty when cancelled or
  // dismissed) or an error. The function returned dismisses the dialog; it may be called from
  // any thread, also after the dialog ended.
  using Ended = std::function<void(base::Result<std::string>)>;
  using Show = std::function<std::function<void()>(const std::string& title,
                                                   const std::string& startingAt, Ended ended)>;

  // `show` puts the dialog up; `settled` says whether the toolkit's settings schemas can be
  // found (the dialog cannot work without them).
  picker(Show show, std::function<bool()> settled);

  // The dialog over `window` of `app`; both must outlive the picker.
  static Show Over(shell::Application& app, shell::Window& window);

  base::Result<core::port::Chosen> Choose(const base::Context& ctx, std::string_view title,
                                          std::string_view startingAt) override;

 private:
  bool alone();  // claims `up`; false when a dialog is already up
  void done();   // clears `up`

  const Show show_;
  const std::function<bool()> settled_;
  std::mutex mu_;
  bool up_ = false;
};

}  // namespace tarvo::app
