// How each tool is shown in a conversation: its title, the input field a step is about (and,
// for a list of records, the field inside them), what kind of step it is, and for a live edit
// the fields holding the old and the new text. Titles and fields come from the tools as the
// server lists them, so they never drift from the schemas; kinds come from a fixed table.
#pragma once

#include <map>
#include <string>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/server.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "core/port/agent.hpp"

namespace tarvo::adapter::mcp {

struct Words {
  std::string Title;
  std::string About;   // the tool's first required input field
  std::string Inside;  // when that field is a list of records, their first required field
  core::port::Kind Is = core::port::Kind::Outside;  // what kind of step it is
  std::string Stood;    // the input field holding the old text of a live edit
  std::string Becomes;  // the input field holding its new text
  bool operator==(const Words&) const = default;
};

// The words of every tool `server` lists (a tool missing from the fixed table is Outside).
base::Result<std::map<std::string, Words>> Vocabulary(const base::Context& ctx,
                                                      const Server& server);
// The same for the server built over `core`.
base::Result<std::map<std::string, Words>> Vocabulary(const base::Context& ctx, const Core& core);

}  // namespace tarvo::adapter::mcp
