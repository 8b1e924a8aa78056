/*
 * Turns a dialog that ends by callback into a call that blocks. Choose claims the single dialog
 * slot, puts the dialog up and sleeps until the callback stores a result or the context ends. The
 * callback frees the slot, whichever way the dialog ended.
 */
#include "app/picker.hpp"

#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo::app {

namespace {

// What Choose waits for: the dialog's end, handed over from whichever thread it ended on.
struct Outcome {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<base::Result<std::string>> result;
};

}  // namespace

picker::picker(Show show, std::function<bool()> settled)
    : show_(std::move(show)), settled_(std::move(settled)) {}

bool picker::alone() {
  std::lock_guard lock(mu_);
  if (up_) return false;
  up_ = true;
  return true;
}

void picker::done() {
  std::lock_guard lock(mu_);
  up_ = false;
}

base::Result<core::port::Chosen> picker::Choose(const base::Context& ctx, std::string_view title,
                                                std::string_view startingAt) {
  // Tested before the slot is claimed, so this refusal has nothing to release.
  if (settled_ && !settled_()) return base::Fail(core::port::ErrNoPicker);
  if (!alone()) return base::Fail(core::port::ErrChoosing);
  if (auto err = ctx.Err(); !err) {
    done();
    return base::Fail(err.error());
  }

  // Shared with the callback, which may still run after Choose has returned on an ended context.
  auto outcome = std::make_shared<Outcome>();
  auto dismiss = show_(title.empty() ? std::string("Choose a folder") : std::string(title),
                       std::string(startingAt), [this, outcome](base::Result<std::string> r) {
                         // The slot is freed before the result is handed over, so a caller that
                         // wakes can choose again at once.
                         done();
                         std::lock_guard lock(outcome->mu);
                         outcome->result.emplace(std::move(r));
                         outcome->cv.notify_all();
                       });

  std::unique_lock lock(outcome->mu);
  if (!ctx.Wait(outcome->cv, lock, [&] { return outcome->result.has_value(); })) {
    // Dismissing may run the callback on this very thread, and the callback locks the same mutex.
    lock.unlock();
    // The dialog goes away; `up` clears once it has.
    if (dismiss) dismiss();
    return base::Fail(ctx.Err().error());
  }
  auto r = std::move(*outcome->result);
  if (!r) return base::Fail(r.error());
  return core::port::Chosen{.path = *r, .chose = !r->empty()};
}

picker::Show picker::Over(shell::Application& app, shell::Window& window) {
  return [&app, &window](const std::string& title, const std::string& startingAt,
                         Ended ended) -> std::function<void()> {
    // Shell thread only: the dialog's own dismiss, or that it was dismissed before it was up.
    struct Handle {
      std::function<void()> dismiss;
      bool dismissed = false;
    };
    auto handle = std::make_shared<Handle>();
    auto once = std::make_shared<Ended>(std::move(ended));
    bool posted = app.Post([&window, handle, once, title, startingAt] {
      // Dismissed before the dialog came up: the end is still reported, or the slot would stay
      // taken.
      if (handle->dismissed) return (*once)(std::string());
      handle->dismiss = window.ChooseFolder(title, startingAt, *once);
    });
    if (!posted) (*once)(base::Fail("the window is closed"));
    return [&app, handle] {
      // Posted like the opening, so both touch the handle on the shell's thread and it needs no
      // lock.
      app.Post([handle] {
        if (handle->dismiss)
          handle->dismiss();
        else
          handle->dismissed = true;
      });
    };
  };
}

}  // namespace tarvo::app
