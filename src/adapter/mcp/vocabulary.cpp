/*
 * Builds the display words of each tool by asking the server for its tool list, just as a client
 * would, and reading the titles and schemas in the reply. The kind of step and the live-edit
 * fields cannot be read from a schema, so they are looked up by tool name in a fixed table. One
 * entry point takes a server, and the other builds one from a core and hands over to the first. A
 * tool added to the server needs a row in the table too, or it keeps the default kind.
 */
#include "adapter/mcp/vocabulary.hpp"

#include <utility>

namespace tarvo::adapter::mcp {

namespace {

using core::port::Kind;

struct Row {
  core::port::Kind Is;
  // Empty by default, so a row that gives only a kind leaves both live-edit fields blank.
  const char* Stood = "";
  const char* Becomes = "";
};

const std::map<std::string, Row>& Doing() {
  // Filled once, on the first call, and only read afterwards.
  static const std::map<std::string, Row> table = [] {
    std::map<std::string, Row> t;
    for (const char* n : {"note_get", "note_read", "note_neighbourhood", "note_focus", "link_list",
                          "vault_get", "vault_named", "vault_problems", "vault_list", "vault_open",
                          "source_list", "source_read", "source_show"})
      t[n] = {Kind::Looking};
    for (const char* n : {"note_create", "note_write", "link_add", "link_update", "link_remove",
                          "vault_add", "source_recognise"})
      t[n] = {Kind::Writing};
    // The only row that names the fields holding the old and the new text.
    t["note_edit"] = {Kind::Writing, "stood", "becomes"};
    for (const char* n : {"note_remove", "vault_forget"}) t[n] = {Kind::Removing};
    for (const char* n : {"note_rename", "note_move", "vault_rename"}) t[n] = {Kind::Moving};
    t["note_search"] = {Kind::Searching};
    return t;
  }();
  return table;
}

// The first entry of a schema's "required" list when it is a text.
std::string FirstRequired(const Json& schema) {
  // Every unexpected form gives an empty text, which callers take as "no field". A schema
  // requiring ["path", "start"] gives "path".
  if (!schema.is_object()) return {};
  auto it = schema.find("required");
  if (it == schema.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) return {};
  return (*it)[0].get<std::string>();
}

// JSON Schema lets a type be one text or a list of them, so both "array" and ["array", "null"]
// count.
bool IsArray(const Json& type) {
  if (type.is_string()) return type == "array";
  if (type.is_array())
    for (const auto& t : type)
      if (t == "array") return true;
  return false;
}

}  // namespace

base::Result<std::map<std::string, Words>> Vocabulary(const base::Context& ctx,
                                                      const Server& server) {
  // The tools as a client listing them sees them.
  const Json ask = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
  auto answer = server.Answer(ctx, ask);
  // A refusal by the server passes its message on; no answer at all, or a result without tools,
  // gets the general text.
  if (!answer || !answer->contains("result") || !(*answer)["result"].contains("tools"))
    return base::Fail(answer && answer->contains("error")
                          ? "listing the tools: " + (*answer)["error"].value("message", "")
                          : std::string("listing the tools gave no list"));
  std::map<std::string, Words> out;
  for (const auto& tool : (*answer)["result"]["tools"]) {
    const std::string name = tool.value("name", "");
    Words w;
    w.Title = tool.value("title", "");
    // The title is the tool's own, then the one in its annotations, then its bare name, so it is
    // blank only if the name is.
    if (w.Title.empty() && tool.contains("annotations"))
      w.Title = tool["annotations"].value("title", "");
    if (w.Title.empty()) w.Title = name;
    const Json input = tool.value("inputSchema", Json::object());
    w.About = FirstRequired(input);
    if (!w.About.empty() && input.contains("properties") &&
        input["properties"].contains(w.About)) {
      // A first required field "links" whose items require "from" would give About "links" and
      // Inside "from". A list of plain texts leaves Inside empty.
      const Json& field = input["properties"][w.About];
      if (field.contains("type") && IsArray(field["type"]) && field.contains("items"))
        w.Inside = FirstRequired(field["items"]);
    }
    // A tool without a row keeps the defaults of Words.
    if (auto it = Doing().find(name); it != Doing().end()) {
      w.Is = it->second.Is;
      w.Stood = it->second.Stood;
      w.Becomes = it->second.Becomes;
    }
    // Should a name be listed twice, the first entry stays.
    out.emplace(name, std::move(w));
  }
  return out;
}

base::Result<std::map<std::string, Words>> Vocabulary(const base::Context& ctx, const Core& core) {
  // The server lives only for this call; the words returned own their texts and outlast it.
  auto server = New(core);
  if (!server) return base::Fail("the tools could not be made");
  return Vocabulary(ctx, *server);
}

}  // namespace tarvo::adapter::mcp
