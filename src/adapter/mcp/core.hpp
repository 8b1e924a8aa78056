// Core is everything the agent tools work with, for one endpoint: the vault shown when the
// endpoint started, the use cases the program wired once (the same record the window's service
// works with: nothing is built twice), the window's view and folder picker, and the way to show
// another vault. It is handed by value to every tool.
//
// New builds the MCP server with every tool registered over a Core; the tools are registered
// in this order: notes, links, the vault, the vaults, the view, the sources. Tools that need
// something the Core lacks (a view, a way to open vaults) are left out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "adapter/mcp/server.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/domain/types.hpp"
#include "core/port/folders.hpp"
#include "core/port/vault_switch.hpp"
#include "core/port/view.hpp"
#include "core/usecase/use_cases.hpp"

namespace tarvo::adapter::mcp {

// The vault an endpoint serves, and the absolute path of its folder.
struct Shown {
  core::domain::Vault Vault;
  std::string Root;
};

struct Core {
  // The vault shown when the endpoint started, fixed for the endpoint's life, by its name now.
  std::function<Shown()> Showing;
  // Every use case and question on notes, sources and vaults; required.
  const core::usecase::UseCases* Cases = nullptr;
  // The window as the tools see it; none: the view tools are left out.
  core::port::View* View = nullptr;
  // The window's folder picker as it is now; may be empty or give none.
  std::function<core::port::Folders*()> Choosing;
  // Shows another vault in the window (ShowLater: the switch closes this very endpoint, which
  // waits for the request that asked first); none: vault_open is left out.
  core::port::VaultSwitch* Switch = nullptr;
  // Told why a question could not be turned into a vector; may be empty.
  std::function<void(const base::Error&)> WordsAlone;
};

// The server's name, title, description and version.
Identity Who();
// What the server tells a client about the vault and how to work it, on initialize.
std::string instructions(const Core& core);

// The MCP server with every tool registered.
std::shared_ptr<const Server> New(const Core& core);

}  // namespace tarvo::adapter::mcp
