/*
 * Defines five tool-adding functions with empty bodies, so calling one leaves the Toolbox as it
 * was.
 */
#include "adapter/mcp/core.hpp"
namespace tarvo::adapter::mcp {
void addLinkTools(Toolbox&, const Core&) {}
void addVaultTools(Toolbox&, const Core&) {}
void addVaultsTools(Toolbox&, const Core&) {}
void addViewTools(Toolbox&, const Core&) {}
void addSourceTools(Toolbox&, const Core&) {}
}  // namespace tarvo::adapter::mcp
