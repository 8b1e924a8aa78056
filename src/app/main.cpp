// tarvo: reads the command line, finds what the window needs, chooses the vault to show, and
// when start-up fails explains why in a small window of its own.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/display.hpp"
#include "app/refusal.hpp"
#include "app/refusal_window.hpp"
#include "app/start.hpp"
#include "base/context.hpp"

namespace {

using namespace tarvo;

// Start-up after the command line. Every error returned here is fatal.
base::Status run(const base::Context& root, const app::Parsed& parsed) {
  (void)root;  // the vault's background work will run under it
  auto registry = parsed.Config.Registry();
  if (!registry) return base::Fail(registry.error());
  auto vault = app::VaultToShow(**registry, parsed.Vault);
  if (!vault) return base::Fail(vault.error());
  if (*vault)
    fmt::print("{}: the vault to show, at {}\n", (*vault)->Name, (*vault)->Path);
  else
    fmt::print("no vault known yet\n");
  std::fflush(stdout);
  return base::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = app::Parse(args);
  if (!parsed) {
    std::fputs(parsed.error().Text.c_str(), stderr);
    return parsed.error().Code;
  }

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
