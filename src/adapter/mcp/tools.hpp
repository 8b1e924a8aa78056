// The agent tools as tables: each tool is a named function over the Core, and one row per tool
// registers it with its name, title, description and records. Adding a tool is adding a
// function and a row to its area's table; New registers the tables in order: notes, links, the
// vault, the vaults, the view, the sources.
//
// The tables are made once, on first use, and only read afterwards: safe from any thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "adapter/mcp/core.hpp"
#include "adapter/mcp/toolbox.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::mcp {

// What a tool does: its answer to the arguments `in`, over the Core the endpoint serves.
template <typename In, typename Out>
using ToolFn = base::Result<Out> (*)(const Core& core, const base::Context& ctx, const In& in);

// One row of a table: adds one tool to a toolbox over a Core.
struct ToolRow {
  std::function<void(Toolbox& box, const Core& core)> Add;
  // False for a Core that lacks what the tool needs: the tool is left out. Null: always added.
  bool (*Needs)(const Core& core) = nullptr;
};

// The row of the tool `name` that takes In, answers Out and runs `fn`; `about` is the
// description the client shows the model.
template <typename In, typename Out>
ToolRow Offer(std::string_view name, std::string_view title, std::string_view about,
              ToolFn<In, Out> fn, bool (*needs)(const Core&) = nullptr) {
  return ToolRow{
      .Add =
          [name = std::string(name), title = std::string(title), about = std::string(about), fn](
              Toolbox& box, const Core& core) {
            box.Add<In, Out>(
                name, title, about,
                [core, fn](const base::Context& ctx, const In& in) -> base::Result<Out> {
                  return fn(core, ctx, in);
                });
          },
      .Needs = needs,
  };
}

// Adds the tool of every row whose needs `core` meets, in order.
inline void Register(Toolbox& box, const Core& core, std::span<const ToolRow> rows) {
  for (const auto& row : rows)
    if (!row.Needs || row.Needs(core)) row.Add(box, core);
}

// Each area's table.
std::span<const ToolRow> NoteTools();    // note_tools.cpp
std::span<const ToolRow> LinkTools();    // link_tools.cpp
std::span<const ToolRow> VaultTools();   // vault_tools.cpp: the vault served
std::span<const ToolRow> VaultsTools();  // vault_tools.cpp: the installation's list of vaults
std::span<const ToolRow> ViewTools();    // view_tools.cpp
std::span<const ToolRow> SourceTools();  // source_tools.cpp

}  // namespace tarvo::adapter::mcp
