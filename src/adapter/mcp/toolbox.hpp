// The tools an MCP server offers, each with the schemas of its input and output generated from
// its records. A tool's Run checks the arguments against the input record before the tool's
// own code sees them: input its schema refuses never reaches the tool.
//
// A Toolbox is filled once, before it is served, and then only read: reading it is safe from
// any thread, and so is running a tool when the tool itself is.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/mcp/record.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::adapter::mcp {

struct Tool {
  std::string Name;
  std::string Title;
  std::string Description;
  // JSON Schemas of the arguments and of the structured answer, made when a client lists the
  // tools (most never do): making them all costs start-up a millisecond.
  std::function<Json()> Input;
  std::function<Json()> Output;
  // The answer's JSON, or the refusal; the arguments are checked against Input first.
  std::function<base::Result<Json>(const base::Context&, const Json& arguments)> Run;
};

class Toolbox {
 public:
  template <typename In, typename Out>
  void Add(std::string name, std::string title, std::string description,
           std::function<base::Result<Out>(const base::Context&, const In&)> run) {
    tools_.push_back(Tool{
        .Name = std::move(name),
        .Title = std::move(title),
        .Description = std::move(description),
        .Input = [] { return SchemaOf<In>(); },
        .Output = [] { return SchemaOf<Out>(); },
        .Run = [run = std::move(run)](const base::Context& ctx,
                                      const Json& arguments) -> base::Result<Json> {
          auto in = Decode<In>(arguments);
          if (!in) return base::Fail(base::Wrap(in.error(), "input"));
          auto out = run(ctx, *in);
          if (!out) return base::Fail(out.error());
          return Encode(*out);
        },
    });
  }

  // The tool called `name`; null when there is none.
  const Tool* Find(std::string_view name) const {
    for (const auto& t : tools_)
      if (t.Name == name) return &t;
    return nullptr;
  }
  const std::vector<Tool>& All() const { return tools_; }

 private:
  std::vector<Tool> tools_;
};

}  // namespace tarvo::adapter::mcp
