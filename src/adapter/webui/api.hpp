// API is what the window's RPC methods work over: the session of the vault shown (its switch and
// its state), the use cases both doors share, the window's live side, the task registry, the
// folder picker and the conversations with the agent. The wiring builds it once; nothing writes
// it afterwards. The methods map what these answer to messages and hold no rule of their own.
//
// Every member is safe from any thread as its own type says, and outlives the services.
#pragma once

#include "adapter/webui/live/live.hpp"
#include "core/port/folders.hpp"
#include "core/task/tasks.hpp"
#include "core/usecase/agent/conversations.hpp"
#include "core/usecase/use_cases.hpp"
#include "core/usecase/vault/shown.hpp"

namespace tarvo::adapter::webui {

struct API {
  core::usecase::vault::Shown& Session;
  const core::usecase::UseCases& Cases;
  live::Live& Live;
  core::task::Tasks& Tasking;
  // The window's folder picker; it says ErrNoPicker while there is no window to put it on.
  core::port::Folders& Choosing;
  // The conversations with the agent answering for the vault shown.
  const core::usecase::agent::Conversations& Talking;
};

}  // namespace tarvo::adapter::webui
