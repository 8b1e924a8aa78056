// The Model Context Protocol server: it answers JSON-RPC messages (initialize with version
// negotiation, ping, tools/list, tools/call) from the tools of one Toolbox. It knows nothing of
// HTTP: the transport (transport.hpp) carries the messages and keeps the sessions.
//
// A tool that fails answers with a tool result marked as an error whose text is the error's
// message; one that succeeds answers with its output record as structured content and the same
// JSON as text. Arguments that do not match the tool's input schema are refused the same way,
// before the tool runs.
//
// Immutable once made; Answer is safe from any number of threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/mcp/record.hpp"
#include "adapter/mcp/toolbox.hpp"
#include "base/context.hpp"

namespace tarvo::adapter::mcp {

// The protocol revisions this server speaks, newest first.
inline const std::vector<std::string>& Versions() {
  static const std::vector<std::string> v = {"2025-11-25", "2025-06-18", "2025-03-26",
                                             "2024-11-05"};
  return v;
}
bool Speaks(std::string_view version);

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// What the transport and the endpoint refuse with.
inline constexpr int kRefused = -32000;
inline constexpr int kNoSession = -32001;

// A JSON-RPC error answer to `id` (null when the request's id is unknown).
Json ErrorAnswer(const Json& id, int code, std::string_view message);

struct Identity {
  std::string Name;
  std::string Title;
  std::string Description;
  std::string Version;
};

class Server {
 public:
  Server(Identity identity, std::string instructions, Toolbox tools);

  // The answer to one message: a response for a request, nothing for a notification or for a
  // response the client sent. A message that is no JSON-RPC 2.0 message is answered with
  // "invalid request".
  std::optional<Json> Answer(const base::Context& ctx, const Json& message) const;

  const Toolbox& Tools() const { return tools_; }
  const Identity& Who() const { return identity_; }

 private:
  Json initialize(const Json& params) const;
  Json list() const;
  Json call(const base::Context& ctx, const Json& id, const Json& params) const;

  Identity identity_;
  std::string instructions_;
  Toolbox tools_;
  mutable std::once_flag listing_;
  mutable Json listed_;  // the answer to tools/list, made the first time it is asked
};

// True for a message that is a request (it has a method and an id).
bool IsRequest(const Json& message);

}  // namespace tarvo::adapter::mcp
