// The agent service the window calls: Ask puts a question to the agent answering for the vault
// shown and streams each step it takes (said, doing, answered, thinking, and stopped last);
// Finish ends a conversation. Both map messages to the conversations of the core; with no agent
// set up they answer "unimplemented".
#pragma once

#include "adapter/webui/api.hpp"
#include "adapter/webui/connect/service.hpp"
#include "base/error.hpp"
#include "core/port/agent.hpp"
#include "tarvo/v1/agent.pb.h"

namespace tarvo::adapter::webui {

// The message one step of the agent becomes.
::tarvo::v1::AskResponse StepOf(const core::port::Step& step);

// Registers the service's methods on `service` ("tarvo.v1.AgentService").
base::Status RegisterAgentService(connect::Service& service, API& api);

}  // namespace tarvo::adapter::webui
