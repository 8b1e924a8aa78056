/*
 * Answers JSON-RPC messages for the tools of one Toolbox. Server::Answer checks the envelope,
 * drops what needs no reply, and hands the rest to initialize, list or call by method name.
 * Failures take two forms: a malformed request or an unknown name becomes a JSON-RPC error, while
 * a tool that fails becomes an ordinary result marked isError. The only state that changes after
 * construction is the cached tool list, filled once under a once_flag.
 */
#include "adapter/mcp/server.hpp"

#include <utility>

namespace tarvo::adapter::mcp {

bool Speaks(std::string_view version) {
  for (const auto& v : Versions())
    if (v == version) return true;
  return false;
}

Json ErrorAnswer(const Json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", code}, {"message", std::string(message)}}}};
}

bool IsRequest(const Json& message) {
  return message.is_object() && message.contains("method") && message.contains("id");
}

namespace {

Json Result(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// A JSON-RPC id is a string or a number.
bool ValidId(const Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

Json ToolError(std::string_view message) {
  return {{"content", Json::array({{{"type", "text"}, {"text", std::string(message)}}})},
          {"isError", true}};
}

}  // namespace

Server::Server(Identity identity, std::string instructions, Toolbox tools)
    : identity_(std::move(identity)),
      instructions_(std::move(instructions)),
      tools_(std::move(tools)) {}

std::optional<Json> Server::Answer(const base::Context& ctx, const Json& message) const {
  if (!message.is_object() || message.value("jsonrpc", "") != "2.0")
    return ErrorAnswer(message.is_object() && message.contains("id") ? message["id"] : Json(),
                       kInvalidRequest, "not a JSON-RPC 2.0 message");
  auto method = message.find("method");
  // This test comes before the one on the id because a client's response carries an id but no
  // method; it must not be answered as a broken request.
  if (method == message.end()) return std::nullopt;  // a response the client sent: nothing owed
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;  // a notification
  if (!method->is_string() || !ValidId(*id))
    return ErrorAnswer(ValidId(*id) ? *id : Json(), kInvalidRequest,
                       "a request needs a method name and an id");
  // Params left out become an empty object, so the handlers can look up keys without a test. An
  // explicit null is not an object and is refused.
  Json params = message.value("params", Json::object());
  if (!params.is_object()) return ErrorAnswer(*id, kInvalidParams, "params must be an object");

  const std::string& m = method->get_ref<const std::string&>();
  if (m == "initialize") return Result(*id, initialize(params));
  if (m == "ping") return Result(*id, Json::object());
  if (m == "tools/list") return Result(*id, list());
  if (m == "tools/call") return call(ctx, *id, params);
  return ErrorAnswer(*id, kMethodNotFound, "no method called " + m);
}

Json Server::initialize(const Json& params) const {
  // The client's version when this server speaks it, else the newest this server speaks: the
  // client then decides whether it can go on.
  std::string asked = params.value("protocolVersion", "");
  // A client asking for "2025-03-26" gets it back; one asking for a version not in the list gets
  // "2025-11-25", the front of Versions(), which is why that list must stay newest first.
  std::string version = Speaks(asked) ? asked : Versions().front();
  Json info = {
      {"name", identity_.Name}, {"title", identity_.Title}, {"version", identity_.Version}};
  if (!identity_.Description.empty()) info["description"] = identity_.Description;
  Json out = {{"protocolVersion", version},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"serverInfo", std::move(info)}};
  if (!instructions_.empty()) out["instructions"] = instructions_;
  return out;
}

Json Server::list() const {
  // Concurrent first callers wait here until the list is built; afterwards listed_ is only read,
  // so it needs no lock. If building throws, the flag stays unset and the next call tries again.
  std::call_once(listing_, [this] {
    Json list = Json::array();
    for (const auto& t : tools_.All()) {
      list.push_back({{"name", t.Name},
                      {"title", t.Title},
                      {"description", t.Description},
                      {"inputSchema", t.Input()},
                      {"outputSchema", t.Output()},
                      {"annotations", {{"title", t.Title}}}});
    }
    listed_ = {{"tools", std::move(list)}};
  });
  return listed_;
}

Json Server::call(const base::Context& ctx, const Json& id, const Json& params) const {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string())
    return ErrorAnswer(id, kInvalidParams, "name the tool to call");
  const Tool* tool = tools_.Find(name->get_ref<const std::string&>());
  if (!tool) return ErrorAnswer(id, kInvalidParams, "no tool called " + name->get<std::string>());
  Json arguments = params.value("arguments", Json::object());
  // A null is treated like arguments left out, so a tool that takes no input can be called either
  // way.
  if (arguments.is_null()) arguments = Json::object();

  base::Result<Json> out = base::Fail("the tool did not answer");
  // An exception derived from std::exception is turned into a tool error here, so the client still
  // gets an answer under its own id.
  try {
    out = tool->Run(ctx, arguments);
  } catch (const std::exception& e) {
    out = base::Fail(std::string("the tool failed: ") + e.what());
  }
  if (!out) return Result(id, ToolError(out.error().Message()));
  // The text is written with the replace handler because dump throws on invalid UTF-8 by default,
  // and this line stands outside the try block above.
  Json result = {
      {"content",
       Json::array({{{"type", "text"},
                     {"text", out->dump(-1, ' ', false, Json::error_handler_t::replace)}}})},
      {"structuredContent", *out}};
  return Result(id, std::move(result));
}

}  // namespace tarvo::adapter::mcp
