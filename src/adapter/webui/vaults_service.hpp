// The vaults service the window calls: List (the installation's vaults, a missing folder marked),
// Choose (the window's folder picker), Add, Rename, Forget, Erase and Open (show another vault).
// Expected refusals travel in the answers as `VaultsRefusal`; Forget and Erase refuse the vault
// the window shows, so the window never loses the ground it stands on.
//
// Registration happens once, before serving; the handlers then run on any number of threads.
#pragma once

#include "adapter/webui/api.hpp"
#include "adapter/webui/connect/service.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::webui {

// Registers the service's methods on `service` ("tarvo.v1.VaultsService").
base::Status RegisterVaultsService(connect::Service& service, API& api);

}  // namespace tarvo::adapter::webui
