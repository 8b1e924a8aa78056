// The methods of the vault service the window calls, over the service record of the open vault:
// State (what the shown vault is and how far its indexing is), Opening (the note it opens on),
// the reading methods (Neighbourhood, Names, Read), the writing methods (Write, Create, Join,
// Rename, Remove), the live streams (Changes, Focus, Editing, Quitting and the Flushed answer)
// and the Tasks stream (the background task list, sent whole after every change and once more a
// second later). Search answers "unimplemented" in this build.
//
// Each method is a named function registered from a table (methods.hpp).
//
// Registration happens once, before serving; the handlers then run on any number of threads
// and read only the atomic fields of `API` and the use cases it holds, which must outlive the
// service. Each call works on the vault shown when it began.
#pragma once

#include "adapter/webui/api.hpp"
#include "adapter/webui/connect/service.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::webui {

// Registers the vault service's methods on `service` ("tarvo.v1.VaultService").
base::Status RegisterVaultService(connect::Service& service, API& api);

}  // namespace tarvo::adapter::webui
