// tarvo: reads the command line, finds what the window needs, chooses the vault to show, and
// shows the interface in a window of its own (or, asked to, serves it to a browser); when
// start-up fails it explains why in a small window.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/pages/pages.hpp"
#include "adapter/webui/serving.hpp"
#include "app/command_line.hpp"
#include "app/display.hpp"
#include "app/going.hpp"
#include "app/picker.hpp"
#include "app/refusal.hpp"
#include "app/refusal_window.hpp"
#include "app/serve.hpp"
#include "app/shell/shell.hpp"
#include "app/start.hpp"
#include "base/context.hpp"

namespace {

using namespace tarvo;

std::string TitleFor(const std::optional<core::domain::Vault>& vault) {
  if (!vault) return "tarvo";
  return "tarvo — " + vault->Name;
}

// The main window over `handler`, until the application quits. Closing and quitting first
// settle the interface through `going`.
base::Status window(const base::Context& root, const app::Parsed& parsed,
                    const std::optional<core::domain::Vault>& vault, base::http::Handler handler) {
  // Nothing holds unwritten work yet: the interface is settled at once.
  auto settle = [](const base::Context&) { return true; };
  auto answered = [](const base::Context&) { return true; };

  // The waiting of the closing hook and of the quit question ends with `life`.
  auto [life, end_life] = base::WithCancel(root);
  auto g = std::make_unique<app::going>(settle);
  app::shell::Application* running = nullptr;
  app::shell::Application shell({
      .Name = "tarvo",
      .Handler = std::move(handler),
      .MayQuit = app::asked(*g,
                            [&running] {
                              if (running) running->Quit();
                            }),
  });
  running = &shell;

  std::unique_ptr<app::picker> folders;
  const double zoom = app::drawnAt(parsed.Zoom, 0);
  base::Status status = shell.Run([&](app::shell::Application& a) {
    app::shell::Window& w = a.Open(
        {.Title = TitleFor(vault), .Width = 1280, .Height = 860, .Zoom = zoom, .Address = "/"});
    // The folder chooser the vaults service will ask through.
    folders = std::make_unique<app::picker>(app::picker::Over(a, w), app::settled);
    w.OnClosing(app::closing(*g, answered, life, [&w] { w.Close(); }));
  });
  // Cleanups: the interface settles first, then what waits in the background ends.
  g->wait();
  end_life();
  g.reset();
  running = nullptr;
  return status;
}

// Start-up after the command line. Every error returned here is fatal.
base::Status run(const base::Context& root, const app::Parsed& parsed) {
  auto registry = parsed.Config.Registry();
  if (!registry) return base::Fail(registry.error());
  auto vault = app::VaultToShow(**registry, parsed.Vault);
  if (!vault) return base::Fail(vault.error());
  if (*vault)
    fmt::print("{}: the vault to show, at {}\n", (*vault)->Name, (*vault)->Path);
  else
    fmt::print("no vault known yet\n");
  std::fflush(stdout);

  auto pages = adapter::pages::interfaceIn();
  if (!pages) return base::Fail(pages.error());
  // No service is registered yet: every call answers "unimplemented".
  auto handler = adapter::webui::Serving({.Pages = adapter::pages::Pages(*pages)});

  if (!parsed.Serve.empty())
    return app::ServeUntilSignalled(parsed.Serve, std::move(handler), stdout, stderr);
  return window(root, parsed, *vault, std::move(handler));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = app::Parse(args);
  if (!parsed) {
    std::fputs(parsed.error().Text.c_str(), stderr);
    return parsed.error().Code;
  }

  // A page or browser that goes away while its answer is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before the toolkit is first used, while this is the only thread.
  app::findSchemas();

  auto [root, cancel] = base::WithCancel(base::Context::Background());
  base::Status status = run(root, *parsed);
  cancel();
  if (status) return 0;

  fmt::print(stderr, "tarvo: {}\n", status.error().Message());
  std::fflush(stderr);
  app::refusal r = app::refuse(status.error(), parsed->Config);
  if (auto shown = app::ShowRefusal(r, app::drawnAt(parsed->Zoom, 0)); !shown)
    fmt::print(stderr, "tarvo: the refusal window cannot be shown: {}\n", shown.error().Message());
  return 1;
}
