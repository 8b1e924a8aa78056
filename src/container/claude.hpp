// The agent that answers in the window, built from the settings' agent section for the vault an
// endpoint serves: the outside coding agent given that endpoint, the words of its tools, and the
// window's live edits.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "adapter/agent/claudecode.hpp"
#include "adapter/mcp/vocabulary.hpp"
#include "adapter/settings/settings.hpp"

namespace tarvo::container {

// The words of the endpoint's tools as the agent names them ("mcp__tarvo__" + the tool's name).
std::map<std::string, adapter::agent::Words> AgentWords(
    const std::map<std::string, adapter::mcp::Words>& vocabulary);

// The agent for the vault in the folder `root`, reaching it at `url` with `token`; `out` takes
// the lines of a failed run ("agent: ...").
std::shared_ptr<adapter::agent::Agent> Claude(
    const adapter::settings::Claude& settings, std::string root, std::string url, std::string token,
    const std::map<std::string, adapter::mcp::Words>& vocabulary,
    std::function<void(const std::string&)> out, adapter::agent::Drafting drafts);

}  // namespace tarvo::container
