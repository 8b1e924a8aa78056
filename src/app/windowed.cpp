// The window part (window_part.hpp): the main window over the program's handler and the
// refusal window, built as the module tarvo-window.so.
#include <memory>

#include "app/display.hpp"
#include "app/picker.hpp"
#include "app/refusal_window.hpp"
#include "app/shell/shell.hpp"
#include "app/window_part.hpp"

namespace tarvo::app {

namespace {

base::Status window(windowing& in) {
  core::usecase::vault::Shown& session = in.session;
  auto answered = [&session](const base::Context& ctx) { return session.Answered(ctx); };

  // The waiting of the closing hook and of the quit question ends with `life`.
  auto [life, end_life] = base::WithCancel(in.root);
  shell::Application* running = nullptr;
  shell::Application shell({
      .Name = "tarvo",
      .Handler = std::move(in.handler),
      .MayQuit = asked(in.g,
                       [&running] {
                         if (running) running->Quit();
                       }),
  });
  running = &shell;

  std::unique_ptr<picker> folders;
  const double zoom = drawnAt(in.parsed.Zoom, in.configuredZoom);
  base::Status status = shell.Run([&](shell::Application& a) {
    shell::Window& w = a.Open({.Title = TitleFor(session.Showing()),
                               .Width = 1280,
                               .Height = 860,
                               .Zoom = zoom,
                               .Address = "/"});
    // The folder chooser the vaults service asks through, and the title that follows the vault
    // shown.
    folders = std::make_unique<picker>(picker::Over(a, w), settled);
    in.folders.Hold(folders.get());
    in.title.shown([&w](std::string_view title) { w.SetTitle(title); });
    w.OnClosing(closing(in.g, answered, life, [&w] { w.Close(); }));
  });
  // The interface settles first, then what waits in the background ends.
  in.folders.Hold(nullptr);
  in.title.shown(nullptr);
  in.g.wait();
  end_life();
  running = nullptr;
  return status;
}

const WindowPart kPart{
    .window = window,
    .showRefusal = ShowRefusal,
};

}  // namespace

}  // namespace tarvo::app

extern "C" __attribute__((visibility("default"))) const tarvo::app::WindowPart*
tarvo_window_part() {
  return &tarvo::app::kPart;
}
