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
#include "adapter/pages/window.hpp"
#include "adapter/theme/wearing.hpp"
#include "adapter/webui/api.hpp"
#include "adapter/webui/assets/assets.hpp"
#include "adapter/webui/connect/service.hpp"
#include "adapter/webui/serving.hpp"
#include "adapter/webui/theme_service.hpp"
#include "adapter/webui/vault_service.hpp"
#include "adapter/webui/agent_service.hpp"
#include "adapter/webui/vaults_service.hpp"
#include "app/command_line.hpp"
#include "app/display.hpp"
#include "app/going.hpp"
#include "app/refusal.hpp"
#include "app/serve.hpp"
#include "app/window_part.hpp"
#include "base/context.hpp"
#include "base/signals.hpp"
#include "container/agents.hpp"
#include "container/viewing.hpp"
#include "container/wired.hpp"

namespace {

using namespace tarvo;

// The window's title while it is up; "show another vault" sets it from any thread.
app::titles shownIn;

// Start-up after the command line. Every error returned here is fatal.
base::Status run(const base::Context& root, const app::Parsed& parsed,
                 const app::WindowPart* part) {
  auto settings = parsed.Config.Settings();
  if (!settings) return base::Fail(settings.error());
  container::Config cfg = parsed.Config.Indexing(settings->Indexing);
  cfg.Agent = settings->Agent;

  auto report = [](const std::string& line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
  };
  // The models are opened once what the program shows first has started (see Models).
  base::Event modelsBegin;
  auto opened = container::Wired::Open(root, cfg, &modelsBegin);
  if (!opened) return base::Fail(opened.error());
  container::Wired& wired = **opened;
  // The open vault is closed last of all, whatever happens below: its background work first,
  // then the embedders and the index.
  struct closing {
    container::Wired& w;
    ~closing() {
      if (auto closed = w.Close(); !closed)
        fmt::print(stderr, "tarvo: {}\n", closed.error().Message());
    }
  } close_at_end{wired};
  if (auto shown = wired.Show(root, parsed.Vault, report); !shown) return shown;
  auto& session = wired.Session();

  auto pages = adapter::pages::interfaceIn();
  if (!pages) return base::Fail(pages.error());

  // Agents reach the shown vault through their endpoint; it is turned off after the interface
  // settled, before the open vault closes, and for the length of every switch.
  container::Reaching reaching(root, wired, {.addr = parsed.Agent.addr, .off = parsed.Agent.off},
                               report, stderr);

  // The first cleanup to run: the interface settles before anything is torn down.
  app::going g([&session](const base::Context& ctx) { return session.Settle(ctx); });
  struct settling {
    app::going& g;
    ~settling() { g.wait(); }
  } settle_at_end{g};

  // Pages of documents as pictures, for the vault shown.
  container::Viewing viewing(cfg, wired.Readers(), wired.Sources(), report);

  // A switch lets the viewer drop the documents of the vault left, and sets the window's title
  // to the vault then shown, whatever happened.
  struct following final : core::port::SwitchListener {
    core::usecase::vault::Shown& session;
    container::Viewing& viewing;
    following(core::usecase::vault::Shown& s, container::Viewing& v) : session(s), viewing(v) {
      session.Listen(this);
    }
    ~following() override { session.Unlisten(this); }
    void Leaving(const core::domain::Vault&) override { viewing.Viewer().Empty(); }
    void Arrived(const core::domain::Vault& shown) override { shownIn.set(app::TitleFor(shown)); }
  } follow_switches{session, viewing};

  adapter::webui::API api = wired.Window();
  auto vaultService = adapter::webui::connect::Service::Make("tarvo.v1.VaultService");
  if (!vaultService) return base::Fail(vaultService.error());
  if (auto registered = adapter::webui::RegisterVaultService(*vaultService, api); !registered)
    return registered;
  auto vaultsService = adapter::webui::connect::Service::Make("tarvo.v1.VaultsService");
  if (!vaultsService) return base::Fail(vaultsService.error());
  if (auto registered = adapter::webui::RegisterVaultsService(*vaultsService, api); !registered)
    return registered;
  auto agentService = adapter::webui::connect::Service::Make("tarvo.v1.AgentService");
  if (!agentService) return base::Fail(agentService.error());
  if (auto registered = adapter::webui::RegisterAgentService(*agentService, api); !registered)
    return registered;
  // Themes: a failure the theme service has to tell the person shows as a task.
  base::Status themesFolder;
  const adapter::theme::Service themes = cfg.Themes(
      [&wired](const std::string& text) {
        wired.Tasks().Set({.ID = "wearing a theme", .Doing = "Wearing a theme", .Failed = text});
      },
      &themesFolder);
  if (!themesFolder) report(fmt::format("themes: {}", themesFolder.error().Message()));
  auto themeService = adapter::webui::connect::Service::Make("tarvo.v1.ThemeService");
  if (!themeService) return base::Fail(themeService.error());
  const adapter::theme::Wearing wearing(themes);
  if (auto registered = adapter::webui::RegisterThemeService(*themeService, wearing); !registered)
    return registered;

  auto pageFiles = adapter::pages::Pages(*pages);
  auto handler =
      adapter::webui::Serving({.VaultsService = vaultsService->Handler(),
                               .VaultService = vaultService->Handler(),
                               .AgentService = agentService->Handler(),
                               .ThemeService = themeService->Handler(),
                               .Asset = adapter::webui::assets::Asset(
                                   viewing.Sources([&session] { return session.Showing(); })),
                               .Window = adapter::pages::Window(
                                   *pages, [&themes] { return themes.Dressing(); }, pageFiles),
                               .Pages = pageFiles});

  reaching.on();
  if (!parsed.Serve.empty())
    return app::ServeUntilSignalled(
        parsed.Serve, std::move(handler), stdout, stderr, [&g] { g.wait(); },
        [&modelsBegin] { modelsBegin.Fire(); });
  modelsBegin.Fire();
  app::windowing w{
      root,   parsed, settings->Appearance.Zoom, session, wired.Folders(), g, std::move(handler),
      shownIn};
  return part->window(w);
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
  // In browser mode the stop signals are waited for by the main thread alone: blocked before any
  // thread starts, so that no other thread inherits them and is ended by one.
  if (!parsed->Serve.empty()) base::BlockStopSignals();
  // The window part is loaded only when a window is shown; then, while this is the only thread
  // and before the toolkit is first used, the toolkit's settings are looked for.
  base::Status status = base::Ok();
  const app::WindowPart* part = nullptr;
  if (parsed->Serve.empty()) {
    auto loaded = app::LoadWindowPart();
    if (loaded) {
      part = *loaded;
      app::findSchemas();
    } else {
      status = base::Fail(loaded.error());
    }
  }

  if (status) {
    auto [root, cancel] = base::WithCancel(base::Context::Background());
    status = run(root, *parsed, part);
    cancel();
    if (status) return 0;
  }

  fmt::print(stderr, "tarvo: {}\n", status.error().Message());
  std::fflush(stderr);
  app::refusal r = app::refuse(status.error(), parsed->Config);
  auto loaded = app::LoadWindowPart();
  if (!loaded) {
    fmt::print(stderr, "tarvo: the refusal window cannot be shown: {}\n", loaded.error().Message());
    return 1;
  }
  if (!part) app::findSchemas();
  if (auto shown = (*loaded)->showRefusal(r, app::drawnAt(parsed->Zoom, 0)); !shown)
    fmt::print(stderr, "tarvo: the refusal window cannot be shown: {}\n", shown.error().Message());
  return 1;
}
