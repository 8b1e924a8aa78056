// The methods of the vault service the window calls, over the service record of the open vault:
// State (what the shown vault is and how far its indexing is), Opening (the note it opens on)
// and the Tasks stream (the background task list, sent whole after every change and once more a
// second later). Every other method answers "unimplemented".
//
// Registration happens once, before serving; the handlers then run on any number of threads
// and read only the atomic fields of `API`, which must outlive the service.
#pragma once

#include "adapter/webui/connect/service.hpp"
#include "adapter/webui/opened.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::webui {

// Registers the vault service's methods on `service` ("tarvo.v1.VaultService").
base::Status RegisterVaultService(connect::Service& service, API& api);

}  // namespace tarvo::adapter::webui
